/*
 * Converts between Endpoint values and socket address structures, and checks whether the host can
 * create IPv6 sockets. ToSockaddr throws std::runtime_error on text it cannot read, while
 * FromSockaddr has no error path of its own.
 */
#include "service/net/endpoint.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <optional>
#include <stdexcept>

#include "platform/decimal.h"
#include "platform/unique_fd.h"

namespace corvane {

socklen_t ToSockaddr(const Endpoint& endpoint, sockaddr_storage& storage) {
  // Zeroing first leaves the unused fields at 0; the returned length tells the caller which
  // structure was filled.
  std::memset(&storage, 0, sizeof storage);
  if (endpoint.family == AF_INET6) {
    auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
    address->sin6_family = AF_INET6;
    address->sin6_port = htons(endpoint.port);
    // A link-local address names its interface after "%": "fe80::1%eth0" (or its index).
    const std::size_t zone = endpoint.address.find('%');
    const std::string host = endpoint.address.substr(0, zone);
    if (::inet_pton(AF_INET6, host.c_str(), &address->sin6_addr) != 1)
      throw std::runtime_error("Invalid IPv6 address: " + endpoint.address);
    if (zone != std::string::npos) {
      const std::string name = endpoint.address.substr(zone + 1);
      address->sin6_scope_id = ::if_nametoindex(name.c_str());
      // An interface name is tried first. Only when no interface matches does a short all-digit
      // zone count as the index itself, so "fe80::1%3" gets scope 3; the length bound keeps that
      // number within 32 bits.
      if (address->sin6_scope_id == 0 && name.size() < 10) {
        if (const std::optional<long long> index = ParseDecimal(name, {})) {
          address->sin6_scope_id = static_cast<std::uint32_t>(*index);
        }
      }
      if (address->sin6_scope_id == 0)
        throw std::runtime_error("Invalid IPv6 interface: " + endpoint.address);
    }
    return sizeof(sockaddr_in6);
  }
  // Every family other than AF_INET6 is treated as IPv4.
  auto* address = reinterpret_cast<sockaddr_in*>(&storage);
  address->sin_family = AF_INET;
  address->sin_port = htons(endpoint.port);
  if (::inet_pton(AF_INET, endpoint.address.c_str(), &address->sin_addr) != 1)
    throw std::runtime_error("Invalid IP address: " + endpoint.address);
  return sizeof(sockaddr_in);
}

Endpoint FromSockaddr(const sockaddr_storage& storage) {
  Endpoint endpoint;
  // Zero-filled, so a failed inet_ntop leaves an empty address.
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET6) {
    const auto* address = reinterpret_cast<const sockaddr_in6*>(&storage);
    ::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text);
    endpoint.port = ntohs(address->sin6_port);
    endpoint.family = AF_INET6;
  } else {
    const auto* address = reinterpret_cast<const sockaddr_in*>(&storage);
    ::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
    endpoint.port = ntohs(address->sin_port);
    endpoint.family = AF_INET;
  }
  endpoint.address = text;
  return endpoint;
}

bool HostSupportsIpv6() {
  // Creating an IPv6 socket is the test itself; UniqueFd closes it again.
  UniqueFd probe(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return probe.Valid();
}

}  // namespace corvane
