#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace corvane {

// How many sessions each users.xml account has on this node, for maxsessions. Safe to use from
// every session's thread.
class TSessionCount {
 public:
  // One session of an account, counted for as long as it lives.
  class Slot {
   public:
    Slot(Slot&& other) noexcept;
    Slot& operator=(Slot&& other) noexcept;
    ~Slot();

   private:
    friend class TSessionCount;
    struct Counts;
    Slot(std::shared_ptr<Counts> counts, std::string account);
    void Release() noexcept;

    std::shared_ptr<Counts> counts_;  // null once released or moved from
    std::string account_;
  };

  TSessionCount();

  // A slot for a new session of the account; std::nullopt when it has `limit` sessions already
  // (std::nullopt as the limit: no limit).
  std::optional<Slot> Take(const std::string& account, std::optional<std::uint64_t> limit);
  // The sessions the account has now.
  std::uint64_t Sessions(const std::string& account) const;

 private:
  // Shared with the slots, so a slot may outlive the count it came from.
  std::shared_ptr<Slot::Counts> counts_;
};

}  // namespace corvane
