/*
 * Caches one resolver answer, either an address or a failure, together with an expiry. Resolve
 * returns the stored answer until it expires; after that it calls the resolver outside the lock
 * and stores what it got, the last writer winning.
 */
#include "service/net/host_name_cache.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <memory>
#include <stdexcept>

namespace corvane {

Ipv4NameCache::Ipv4NameCache(std::string name, Resolver resolver,
                             std::function<Clock::time_point()> now)
    : name_(std::move(name)), resolver_(std::move(resolver)), now_(std::move(now)) {}

Ipv4NameCache::Answer Ipv4NameCache::Resolve() {
  {
    std::lock_guard lock(mutex_);
    if (expires_ && now_() < *expires_) {
      Answer cached = answer_;
      // A stored failure is returned with fresh_failure cleared, so each failure is reported as
      // fresh only once per expiry.
      cached.fresh_failure = false;
      return cached;
    }
  }
  // Two threads may ask at once when the answer has just expired; both answers are good.
  Answer answer;
  try {
    answer.address = resolver_(name_);
  } catch (const std::runtime_error& error) {
    answer.failure = error.what();
    answer.fresh_failure = true;
  }
  std::lock_guard lock(mutex_);
  answer_ = answer;
  // The expiry counts from when the answer arrived, not from when it was asked for.
  expires_ = now_() + (answer.address ? kKeepAddress : kKeepFailure);
  return answer;
}

std::string Ipv4NameCache::ResolveWithSystem(const std::string& name) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (status != 0) {
    throw std::runtime_error(status == EAI_SYSTEM ? "system error" : ::gai_strerror(status));
  }
  // The owner frees the list on every return below, including the one inside the loop.
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, ::freeaddrinfo);
  for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
    if (entry->ai_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) return text;
  }
  throw std::runtime_error("no IPv4 address");
}

}  // namespace corvane
