#include "service/defence/login_defence.h"

#include <chrono>

#include "formats/server_settings.h"
#include "platform/event_log.h"
#include "service/defence/ban_directory.h"
#include "service/logs/activity_log.h"
#include "service/net/client_identity.h"
#include "service/net/stop_signal.h"

namespace corvane {
namespace {

// A user name in an audit event is cut to this many characters.
constexpr std::size_t kMaxLoggedUserName = 64;

BanPolicy PolicyOf(const ServerSettings& settings) {
  BanPolicy policy;
  policy.failures = settings.Number<ConfigKey::kBanFailures>().value_or(0);
  policy.window = std::chrono::seconds(settings.Number<ConfigKey::kBanWindow>().value_or(0));
  policy.duration = std::chrono::seconds(settings.Number<ConfigKey::kBanDuration>().value_or(0));
  return policy;
}

}  // namespace

TLoginDefence::TLoginDefence(const ServerSettings& settings, ActivityLog& log, EventSink* audit)
    : delay_ms_(settings.Number<ConfigKey::kLoginDelay>().value_or(0)),
      log_(log),
      audit_(audit),
      bans_(PolicyOf(settings)) {
  if (const auto& directory = settings.Text<ConfigKey::kBanDir>(); directory && bans_.Enabled()) {
    shared_ = std::make_unique<TBanDirectory>(
        *directory, bans_.Policy(), [this](const std::string& text) { log_.Write(text); });
  }
  if (bans_.Enabled()) watcher_ = std::thread([this] { WatchBanEnds(); });
}

TLoginDefence::~TLoginDefence() {
  {
    std::lock_guard lock(watch_lock_);
    watch_stop_ = true;
  }
  watch_wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void TLoginDefence::RefusedLogin(const TClientIdentity& client, const std::string& user,
                                 const StopSignal& stop) {
  Audit("Refused login from " + client.address + " for user \"" +
        SafeLogText(user, kMaxLoggedUserName) + "\"");
  // SECURITY: an IPv6 client is counted and banned by its /64, which one host may fill.
  if (CountFailure(client.key) == BanTable::Outcome::kBanStarted) {
    const BanPolicy& policy = bans_.Policy();
    Audit("Banned " + client.key + " for " + std::to_string(policy.duration.count()) + " s after " +
          std::to_string(policy.failures) + " refused logins within " +
          std::to_string(policy.window.count()) + " s");
    {
      std::lock_guard lock(watch_lock_);
      ban_started_ = true;
    }
    watch_wake_.notify_all();
  }
  // SECURITY: each guess costs the guesser this long. The wait holds no lock and delays no
  // other session; deactivation cuts it short.
  if (delay_ms_ > 0) stop.WaitRaised(delay_ms_);
}

void TLoginDefence::RefusedManagementPassword(const StopSignal& stop) const {
  // SECURITY: as for FTP logins; a management connection serves one request at a time.
  if (delay_ms_ > 0) stop.WaitRaised(delay_ms_);
}

bool TLoginDefence::Banned(const TClientIdentity& client) {
  // SECURITY: a ban holds whatever rules.txt says; an ACCEPT rule does not lift it. A ban any node
  // started holds here.
  if (!bans_.Enabled() || (!bans_.Banned(client.key) && !SharedBan(client.key))) return false;
  log_.Write(client.address + " Rejecting as banned.");
  Audit("Refused connection from " + client.address + ": banned");
  return true;
}

bool TLoginDefence::SharedInReach() {
  if (!shared_) return false;
  if (storage_failure_) {
    if (const std::string failure = storage_failure_(); !failure.empty()) {
      SharedUsable(false, "the storage check fails: " + failure);
      return false;
    }
  }
  return true;
}

BanTable::Outcome TLoginDefence::CountFailure(const std::string& key) {
  if (SharedInReach()) {
    try {
      const BanTable::Outcome outcome = shared_->RecordFailure(key);
      SharedUsable(true, {});
      // Kept here too: this node reports the ban's end, and holds it should the directory fail.
      if (outcome == BanTable::Outcome::kBanStarted) bans_.Impose(key);
      return outcome;
    } catch (const std::exception& error) {
      SharedUsable(false, error.what());
    }
  }
  return bans_.RecordFailure(key);
}

bool TLoginDefence::SharedBan(const std::string& key) {
  if (!SharedInReach()) return false;
  try {
    const std::optional<bool> banned = shared_->Banned(key);
    if (banned) SharedUsable(true, {});  // a file was read: the directory is there
    return banned.value_or(false);
  } catch (const std::exception& error) {
    SharedUsable(false, error.what());
    return false;
  }
}

void TLoginDefence::SharedUsable(bool usable, const std::string& reason) {
  if (shared_usable_.exchange(usable) == usable) return;
  const std::string& directory = shared_->Directory();
  log_.Write(usable ? "Ban directory " + directory +
                          " can be used again: refused logins and bans are shared by every node"
                    : "Ban directory " + directory + " cannot be used (" + reason +
                          "): refused logins and bans are counted by this node alone");
}

void TLoginDefence::Audit(const std::string& text) const {
  if (audit_) audit_->Audit(text);
}

void TLoginDefence::WatchBanEnds() {
  std::unique_lock lock(watch_lock_);
  const auto woken = [this] { return watch_stop_ || ban_started_; };
  while (!watch_stop_) {
    if (const auto next = bans_.NextEnd()) {
      watch_wake_.wait_until(lock, *next, woken);
    } else {
      watch_wake_.wait(lock, woken);
    }
    ban_started_ = false;
    if (watch_stop_) break;
    lock.unlock();
    for (const std::string& key : bans_.TakeEnded()) Audit("Ban of " + key + " ended");
    lock.lock();
  }
}

}  // namespace corvane
