/*
 * Keeps refused logins and bans in two lists, each paired with a hash index from address to list
 * iterator. The order of each list puts what expires or gives way first at its front. failing_ is
 * ordered by latest refusal, since splice moves an entry to the back. bans_ is ordered by start,
 * which is also the order they end because every ban has the same duration. Public methods read
 * the clock before taking mutex_. Bans that give way early wait in evicted_ until TakeEnded hands
 * them out along with the ones that ran out.
 */
#include "service/defence/ban_table.h"

#include <algorithm>

namespace corvane {

BanTable::BanTable(BanPolicy policy, std::size_t capacity, Now now)
    : policy_(policy), capacity_(std::max<std::size_t>(capacity, 1)), now_(std::move(now)) {}

BanTable::Outcome BanTable::RecordFailure(const std::string& address) {
  if (!Enabled()) return Outcome::kCounted;
  // The clock is read before locking, so a slow clock call does not hold up other threads.
  const Clock::time_point now = now_();
  std::lock_guard lock(mutex_);
  // A ban that has run out but was not taken yet does not block; counting resumes, and AddBan
  // later replaces the stale entry.
  if (const auto ban = ban_index_.find(address);
      ban != ban_index_.end() && now < ban->second->until)
    return Outcome::kAlreadyBanned;

  // Dropping stale entries first may free room, so no live entry has to give way.
  ForgetOldFailures(now);
  auto found = failing_index_.find(address);
  if (found == failing_index_.end()) {
    // SECURITY: bounded memory; the address refused longest ago gives way.
    if (failing_.size() >= capacity_) RemoveFailing(failing_.front().address);
    failing_.push_back(Failing{address, {}});
    found = failing_index_.emplace(address, std::prev(failing_.end())).first;
  } else {
    // splice relinks the node in place, so the iterator stored in failing_index_ stays valid.
    failing_.splice(failing_.end(), failing_, found->second);  // now the latest refused
  }
  std::vector<Clock::time_point>& times = found->second->times;
  const Clock::time_point window_start = now - policy_.window;
  times.erase(times.begin(),
              std::find_if(times.begin(), times.end(), [&](auto t) { return t > window_start; }));
  times.push_back(now);
  // With failures 3, the third refusal inside the window reaches the threshold.
  if (times.size() < static_cast<std::size_t>(policy_.failures)) return Outcome::kCounted;

  RemoveFailing(address);
  AddBan(address, now);
  return Outcome::kBanStarted;
}

bool BanTable::Banned(const std::string& address) {
  if (!Enabled()) return false;
  const Clock::time_point now = now_();
  std::lock_guard lock(mutex_);
  const auto ban = ban_index_.find(address);
  return ban != ban_index_.end() && now < ban->second->until;
}

void BanTable::Impose(const std::string& address) {
  if (!Enabled()) return;
  const Clock::time_point now = now_();
  std::lock_guard lock(mutex_);
  RemoveFailing(address);
  AddBan(address, now);
}

std::vector<std::string> BanTable::TakeEnded() {
  const Clock::time_point now = now_();
  std::lock_guard lock(mutex_);
  ForgetOldFailures(now);
  return TakeEndedLocked(now);
}

std::optional<BanTable::Clock::time_point> BanTable::NextEnd() const {
  std::lock_guard lock(mutex_);
  // Returning the current time makes the watcher wake at once to report the evicted bans.
  if (!evicted_.empty()) return now_();
  if (bans_.empty()) return std::nullopt;
  return bans_.front().until;
}

std::size_t BanTable::FailingCount() const {
  std::lock_guard lock(mutex_);
  return failing_.size();
}

std::size_t BanTable::BannedCount() const {
  std::lock_guard lock(mutex_);
  return bans_.size();
}

void BanTable::ForgetOldFailures(Clock::time_point now) {
  const Clock::time_point window_start = now - policy_.window;
  // Since failing_ is ordered by latest refusal, once the front's latest refusal is inside the
  // window, every other entry's is too. Entries always hold at least one time, because each gets
  // one push under the same lock that creates it.
  while (!failing_.empty() && failing_.front().times.back() <= window_start)
    RemoveFailing(failing_.front().address);
}

std::vector<std::string> BanTable::TakeEndedLocked(Clock::time_point now) {
  std::vector<std::string> ended;
  // Evicted addresses come first in the result, ahead of the bans that ran out.
  ended.swap(evicted_);
  while (!bans_.empty() && bans_.front().until <= now) {
    ended.push_back(std::move(bans_.front().address));
    ban_index_.erase(ended.back());
    bans_.pop_front();
  }
  return ended;
}

void BanTable::RemoveFailing(const std::string& address) {
  const auto found = failing_index_.find(address);
  if (found == failing_index_.end()) return;
  // The index entry is erased before the list node, because address may refer to that node's own
  // string (callers pass failing_.front().address).
  const auto entry = found->second;
  failing_index_.erase(found);
  failing_.erase(entry);
}

void BanTable::AddBan(const std::string& address, Clock::time_point now) {
  // A ban that ran out but was not taken yet is replaced by the new one.
  if (const auto old = ban_index_.find(address); old != ban_index_.end()) {
    bans_.erase(old->second);
    ban_index_.erase(old);
  }
  if (bans_.size() >= capacity_) {
    // SECURITY: bounded memory; the ban that would end first ends now.
    if (evicted_.size() < capacity_) evicted_.push_back(bans_.front().address);
    // The index is erased before pop_front, while the front's address is still alive.
    ban_index_.erase(bans_.front().address);
    bans_.pop_front();
  }
  bans_.push_back(Ban{address, now + policy_.duration});
  ban_index_.emplace(address, std::prev(bans_.end()));
}

}  // namespace corvane
