#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvane {

// When refused logins lead to a ban: `failures` refusals from one address within `window` ban
// it for `duration`. failures 0: nobody is ever banned.
struct BanPolicy {
  int failures = 0;
  std::chrono::seconds window{0};
  std::chrono::seconds duration{0};
};

// The refused logins and bans of client addresses, in memory only. Bounded: at most `capacity`
// addresses with recent refusals and at most `capacity` bans; beyond that the oldest entry
// gives way (an attacker with many addresses cannot grow it without end). Entries expire by
// themselves as time passes. Safe to call from any thread.
class BanTable {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  static constexpr std::size_t kDefaultCapacity = 16384;

  enum class Outcome { kCounted, kBanStarted, kAlreadyBanned };

  explicit BanTable(BanPolicy policy, std::size_t capacity = kDefaultCapacity,
                    Now now = &Clock::now);
  BanTable(const BanTable&) = delete;
  BanTable& operator=(const BanTable&) = delete;

  const BanPolicy& Policy() const { return policy_; }
  bool Enabled() const { return policy_.failures > 0; }

  // Records one refused login from the address. kBanStarted when this refusal reaches the
  // threshold (the address is banned from now on); kAlreadyBanned when it was banned already
  // (the refusal counts for nothing more). Does nothing but return kCounted when disabled.
  Outcome RecordFailure(const std::string& address);
  // Whether the address is banned at this moment.
  bool Banned(const std::string& address);
  // Bans the address from now on for the policy's duration, its refusals forgotten (a ban that
  // another table decided). Does nothing when disabled.
  void Impose(const std::string& address);
  // Removes the bans that have run out and returns their addresses, oldest first; forgets
  // refusals older than the window.
  std::vector<std::string> TakeEnded();
  // When the earliest ban runs out (now, when one gave way early); nullopt when there is none.
  std::optional<Clock::time_point> NextEnd() const;

  std::size_t FailingCount() const;
  std::size_t BannedCount() const;

 private:
  struct Failing {
    std::string address;
    std::vector<Clock::time_point> times;  // the refusals inside the window, oldest first
  };
  struct Ban {
    std::string address;
    Clock::time_point until;
  };

  // Callers hold mutex_.
  void ForgetOldFailures(Clock::time_point now);
  std::vector<std::string> TakeEndedLocked(Clock::time_point now);
  void RemoveFailing(const std::string& address);
  void AddBan(const std::string& address, Clock::time_point now);

  const BanPolicy policy_;
  const std::size_t capacity_;
  const Now now_;

  mutable std::mutex mutex_;
  // Least recently refused first. Guarded by mutex_, as are the three members below.
  std::list<Failing> failing_;
  std::unordered_map<std::string, std::list<Failing>::iterator> failing_index_;
  // In the order the bans started, which (one duration for all) is the order they end.
  std::list<Ban> bans_;
  std::unordered_map<std::string, std::list<Ban>::iterator> ban_index_;
  // Bans that gave way to newer ones before their time; TakeEnded reports them.
  std::vector<std::string> evicted_;
};

}  // namespace corvane
