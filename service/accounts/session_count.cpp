/*
 * Counts the sessions of each account in a map that the TSessionCount shares with every Slot it
 * hands out. Take checks the limit and counts up under the mutex. A Slot's destructor or move
 * assignment counts down through Release and drops entries that reach zero, so the map holds only
 * accounts that have live sessions.
 */
#include "service/accounts/session_count.h"

#include <utility>

namespace corvane {

struct TSessionCount::Slot::Counts {
  mutable std::mutex lock;
  std::map<std::string, std::uint64_t> sessions;  // guarded by lock; no entry for 0
};

TSessionCount::Slot::Slot(std::shared_ptr<Counts> counts, std::string account)
    : counts_(std::move(counts)), account_(std::move(account)) {}

// The moved-from slot's counts_ becomes null, so its destructor releases nothing and the session
// is counted once.
TSessionCount::Slot::Slot(Slot&& other) noexcept
    : counts_(std::move(other.counts_)), account_(std::move(other.account_)) {}

TSessionCount::Slot& TSessionCount::Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    // The slot being overwritten gives up its own session first.
    Release();
    counts_ = std::move(other.counts_);
    account_ = std::move(other.account_);
  }
  return *this;
}

TSessionCount::Slot::~Slot() {
  Release();
}

void TSessionCount::Slot::Release() noexcept {
  if (!counts_) return;
  {
    std::lock_guard guard(counts_->lock);
    const auto found = counts_->sessions.find(account_);
    if (found != counts_->sessions.end() && --found->second == 0) counts_->sessions.erase(found);
  }
  counts_.reset();
}

TSessionCount::TSessionCount() : counts_(std::make_shared<Slot::Counts>()) {}

std::optional<TSessionCount::Slot> TSessionCount::Take(const std::string& account,
                                                       std::optional<std::uint64_t> limit) {
  {
    std::lock_guard guard(counts_->lock);
    // operator[] adds a zero entry for a new account; a refusal at zero, possible only with a
    // limit of 0, erases it again.
    std::uint64_t& sessions = counts_->sessions[account];
    if (limit && sessions >= *limit) {
      if (sessions == 0) counts_->sessions.erase(account);
      return std::nullopt;
    }
    ++sessions;
  }
  return Slot(counts_, account);
}

std::uint64_t TSessionCount::Sessions(const std::string& account) const {
  std::lock_guard guard(counts_->lock);
  const auto found = counts_->sessions.find(account);
  return found == counts_->sessions.end() ? 0 : found->second;
}

}  // namespace corvane
