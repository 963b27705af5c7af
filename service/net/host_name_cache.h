#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace corvane {

// Turns one configured host name (or IPv4 address) into an IPv4 address when a reply needs it,
// and keeps each answer for a short time: long enough that a burst of replies asks the resolver
// once, short enough that a dynamic address that changed is seen within a minute. Safe to call
// from any thread; no lock is held while the resolver runs.
class Ipv4NameCache {
 public:
  using Clock = std::chrono::steady_clock;
  // Returns the first IPv4 address of the name; throws std::runtime_error with the resolver's
  // reason when there is none.
  using Resolver = std::function<std::string(const std::string& name)>;

  struct Answer {
    std::optional<std::string> address;  // std::nullopt: the name does not resolve
    std::string failure;                 // the resolver's reason when it does not
    bool fresh_failure = false;          // this call asked the resolver and it failed
  };

  explicit Ipv4NameCache(std::string name, Resolver resolver = ResolveWithSystem,
                         std::function<Clock::time_point()> now = Clock::now);

  Answer Resolve();
  const std::string& Name() const { return name_; }

  // The system's resolver (getaddrinfo, IPv4 only).
  static std::string ResolveWithSystem(const std::string& name);

  static constexpr std::chrono::seconds kKeepAddress{30};
  static constexpr std::chrono::seconds kKeepFailure{10};

 private:
  const std::string name_;
  const Resolver resolver_;
  const std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  Answer answer_;                             // guarded by mutex_
  std::optional<Clock::time_point> expires_;  // guarded by mutex_; none: never asked
};

}  // namespace corvane
