// Login defence: the delay after a refused password, bans of addresses that keep failing, the
// per-address and login time limits, required TLS, and the audit trail of all of it.
#include <algorithm>
#include <string>

#include "formats/server_config.h"
#include "platform/ip_address.h"
#include "service/ftp/control_session.h"
#include "service/ftp/ftp_engine.h"
#include "service/ftpserver.h"
#include "service/net/cmd_server.h"
#include "service/net/tls_server_handler.h"

namespace corvane {
namespace {

// A user name in an audit event is cut to this many characters.
constexpr std::size_t kMaxLoggedUserName = 64;
// The longest login time limit: a day (its milliseconds fit the engine's setting).
constexpr std::int32_t kMaxLoginTimeoutS = 86400;

TTlsRequirement TlsRequirement(std::int32_t level) {
  if (level >= 2) return TTlsRequirement::LoginAndData;
  return level == 1 ? TTlsRequirement::Login : TTlsRequirement::None;
}

}  // namespace

void TFTPServer::ConfigureDefence(const ServerConfig& config) {
  if (const auto delay = config.Number(ConfigKey::kLoginDelay)) SetLoginDelay(*delay);
  if (const auto failures = config.Number(ConfigKey::kBanFailures)) SetBanFailures(*failures);
  if (const auto window = config.Number(ConfigKey::kBanWindow)) SetBanWindow(*window);
  if (const auto duration = config.Number(ConfigKey::kBanDuration)) SetBanDuration(*duration);
  if (const auto per_address = config.Number(ConfigKey::kMaxPerAddress)) {
    SetMaxPerAddress(*per_address);
  }
  if (const auto timeout = config.Number(ConfigKey::kLoginTimeout)) SetLoginTimeout(*timeout);
  if (const auto level = config.Number(ConfigKey::kRequireTls)) SetRequireTls(*level);
  if (const auto& ciphers = config.Text(ConfigKey::kCiphers)) SetCiphers(*ciphers);
}

void TFTPServer::ApplyDefence() {
  engine_->SetMaxPerAddress(max_per_address_);
  engine_->LoginTimeoutMs = std::clamp(login_timeout_s_, 0, kMaxLoginTimeoutS) * 1000;
  engine_->RequireTLS = TlsRequirement(require_tls_);
  if (!ciphers_.empty()) tls_->Options().cipher_list = ciphers_;

  StopDefence();
  bans_ = std::make_unique<BanTable>(ban_policy_);
  if (!bans_->Enabled()) return;
  {
    std::lock_guard lock(watch_lock_);
    watch_stop_ = false;
  }
  ban_watcher_ = std::thread([this] { WatchBanEnds(); });
}

void TFTPServer::StopDefence() {
  {
    std::lock_guard lock(watch_lock_);
    watch_stop_ = true;
  }
  watch_wake_.notify_all();
  if (ban_watcher_.joinable()) ban_watcher_.join();
}

void TFTPServer::OnRefusedLogin(TFtpContext& context, const std::string& user) {
  const TClientIdentity& client = context.Client();
  Audit("Refused login from " + client.address + " for user \"" +
        SafeLogText(user, kMaxLoggedUserName) + "\"");
  // SECURITY: an IPv6 client is counted and banned by its /64, which one host may fill.
  const std::string& key = client.key;
  if (bans_ && bans_->RecordFailure(key) == BanTable::Outcome::kBanStarted) {
    const BanPolicy& policy = bans_->Policy();
    Audit("Banned " + key + " for " + std::to_string(policy.duration.count()) + " s after " +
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
  if (login_delay_ms_ > 0) engine_->Stopping().WaitRaised(login_delay_ms_);
}

void TFTPServer::OnRefusedManagementPassword() {
  // SECURITY: as for FTP logins; a management connection serves one request at a time.
  if (login_delay_ms_ > 0) management_->Stopping().WaitRaised(login_delay_ms_);
}

bool TFTPServer::RefusedByBan(TFtpContext& context) {
  if (!bans_ || !bans_->Enabled()) return false;
  const TClientIdentity& client = context.Client();
  // SECURITY: a ban holds whatever rules.txt says; an ACCEPT rule does not lift it.
  if (!bans_->Banned(client.key)) return false;
  Log(client.address + " Rejecting as banned.");
  Audit("Refused connection from " + client.address + ": banned");
  context.Disconnect();
  return true;
}

void TFTPServer::Audit(const std::string& text) {
  if (audit_) audit_->Audit(text);
}

void TFTPServer::WatchBanEnds() {
  std::unique_lock lock(watch_lock_);
  const auto woken = [this] { return watch_stop_ || ban_started_; };
  while (!watch_stop_) {
    if (const auto next = bans_->NextEnd()) {
      watch_wake_.wait_until(lock, *next, woken);
    } else {
      watch_wake_.wait(lock, woken);
    }
    ban_started_ = false;
    if (watch_stop_) break;
    lock.unlock();
    for (const std::string& address : bans_->TakeEnded()) Audit("Ban of " + address + " ended");
    lock.lock();
  }
}

}  // namespace corvane
