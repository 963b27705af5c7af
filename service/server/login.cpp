// Login: the engine's OnUserLogin and the user table filled from users.xml.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "formats/server_settings.h"
#include "formats/user_accounts.h"
#include "platform/decimal.h"
#include "platform/event_log.h"
#include "platform/password_hash.h"
#include "platform/system_login.h"
#include "service/accounts/account_access.h"
#include "service/accounts/session_count.h"
#include "service/accounts/user_table.h"
#include "service/defence/login_defence.h"
#include "service/ftp/control_session.h"
#include "service/ftp/ftp_engine.h"
#include "service/metrics/server_metrics.h"
#include "service/ftp/refusal.h"
#include "service/server/ftpserver.h"
#include "service/server/mycontext.h"

namespace corvane {
namespace {

// The PAM service whose configuration decides machine-account logins.
constexpr const char* kPamService = "corvane";
// The name of the anonymous account in users.xml.
constexpr const char* kAnonymousName = "anonymous";
// Client texts (names, stated identities) in main.log and the audit trail are cut to this.
constexpr std::size_t kMaxLoggedText = 64;

std::string WithForwardSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// A signed 32-bit decimal number. White space before it is skipped, as it always was, except that
// the text may not begin with a space.
std::int32_t ParseBandwidth(const std::string& text) {
  if (text.empty()) return 0;
  const std::optional<long long> value =
      text.front() == ' '
          ? std::nullopt
          : ParseDecimal(text,
                         {.sign = true, .leading = kCSpace, .low = INT32_MIN, .high = INT32_MAX});
  if (!value) throw std::runtime_error("'" + text + "' is not a valid bandwidth");
  return static_cast<std::int32_t>(*value);
}

bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
         });
}

std::string DateText(std::chrono::sys_days day) {
  const std::chrono::year_month_day date(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

std::string Logged(const std::string& text) {
  return "\"" + SafeLogText(text, kMaxLoggedText) + "\"";
}

}  // namespace

bool TFTPServer::OnUserLogin(TFtpContext& context, const std::string& user,
                             const std::string& password) {
  Log(" Loging in....");
  auto& my_context = static_cast<TMyContext&>(context);
  // A new login ends what the last one brought (its rules, its place among the sessions).
  my_context.EndAccountSession();
  const bool machine_accounts = Settings().TextOr<ConfigKey::kAuthOption>() == "win";
  const bool anonymous = !machine_accounts && IsAnonymousLogin(user);
  const bool accepted = machine_accounts ? CheckWindowsUser(my_context, user, password)
                                         : CheckXmlUser(my_context, user, password);
  metrics_->Login(accepted ? TLoginResult::kOk : TLoginResult::kFailed);
  // SECURITY: an anonymous login has no secret to guess, so its refusals count toward no ban.
  if (!accepted && !anonymous && defence_)
    defence_->RefusedLogin(context.Client(), user, engine_->Stopping());
  return accepted;
}

bool TFTPServer::IsAnonymousLogin(const std::string& user) const {
  if (!EqualsIgnoringCase(user, kAnonymousName) && !EqualsIgnoringCase(user, "ftp")) return false;
  const std::optional<EnabledAccount> account = users_->Find(kAnonymousName);
  return account && account->settings.Flag<AccountKey::kAnonymous>();
}

bool TFTPServer::CheckXmlUser(TMyContext& context, const std::string& user,
                              const std::string& password) {
  const bool anonymous = IsAnonymousLogin(user);
  const std::optional<EnabledAccount> account = users_->Find(anonymous ? kAnonymousName : user);
  if (!account) return false;
  // SECURITY: a stored hash is checked by the crypt library; both forms compare in constant
  // time. The check holds no lock, so that logins do not wait for each other's hashing. The
  // anonymous account takes any password: it is the client's stated identity, not a secret.
  if (!anonymous && !PasswordMatches(account->password, password)) return false;
  if (!MayLogIn(context, *account)) return false;
  if (anonymous && !anonymous_as_) {
    Log("Anonymous login refused: " + anonymous_problem_);
    return false;
  }
  const AccountSettings& settings = account->settings;
  std::optional<TSessionCount::Slot> slot =
      sessions_->Take(account->name, settings.Limit<AccountKey::kMaxSessions>());
  if (!slot) {
    Log("User " + Logged(account->name) + " has its maxsessions (" +
        std::to_string(*settings.Limit<AccountKey::kMaxSessions>()) + ") already");
    throw TRefused(TRefusal::kTooManySessions);
  }
  context.Bandwidth = ParseBandwidth(account->bandwidth);
  context.Identity = anonymous ? anonymous_as_ : run_as_;
  SetDataRate(context);
  context.Username = user;
  context.Authenticated = true;
  context.HomeDir = WithForwardSlashes(account->homedir);
  context.CurrentDir = "/";
  context.Access = std::make_shared<const TAccountAccess>(settings);
  context.SessionSlot = std::move(slot);
  if (anonymous) {
    context.AnonymousIdentity = password;
    const std::string text =
        "Anonymous login from " + context.Client().address + " as " + Logged(password);
    Log(text);
    if (audit_) audit_->Audit(text);
  }
  return true;
}

bool TFTPServer::MayLogIn(const TMyContext& context, const EnabledAccount& account) {
  const AccountSettings& settings = account.settings;
  const std::string& address = context.Client().address;
  // SECURITY: the client's own address (a balancer's header names it), resolved once.
  if (const TIpNetworkList& allowed = settings.Addresses<AccountKey::kAllowFrom>();
      !allowed.Empty() && !allowed.Contains(address)) {
    Log("User " + Logged(account.name) + " may not log in from " + address + " (allowfrom)");
    return false;
  }
  if (const auto expires = settings.Date<AccountKey::kExpires>()) {
    const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    if (today > *expires) {
      Log("User " + Logged(account.name) + " expired on " + DateText(*expires) + " (expires)");
      return false;
    }
  }
  return true;
}

bool TFTPServer::CheckWindowsUser(TMyContext& context, const std::string& user,
                                  const std::string& password) {
  const std::optional<SystemAccount> account = CheckSystemLogin(kPamService, user, password);
  // A home the account cannot enter (missing, or closed to it) is no home: no login.
  if (!account || !CanEnterHome(account->identity, account->home)) return false;
  context.Identity = account->identity;
  SetDataRate(context);
  context.Username = user;
  context.CurrentDir = "/";
  context.Authenticated = true;
  context.HomeDir = WithForwardSlashes(account->home);
  return true;
}

void TFTPServer::ReloadUsers() {
  const bool found = users_->Reload(
      program_directory_ + "/users.xml",
      [this](const EnabledAccount& account) { WarnOfUnusableHash(account); },
      [this](const RefusedAccount& account) { LogRefusedAccount(account); });
  if (found) Log("Users loaded from xml file");
}

void TFTPServer::WarnOfUnusableHash(const EnabledAccount& account) {
  if (account.settings.Flag<AccountKey::kAnonymous>()) return;  // its password is never read
  const std::string problem = PasswordHashProblem(account.password);
  if (!problem.empty())
    Log("The password hash of user \"" + account.name + "\" cannot be checked: " + problem);
}

void TFTPServer::LogRefusedAccount(const RefusedAccount& account) {
  Log("User " + Logged(account.name) + " is not loaded: " + account.error.what());
}

}  // namespace corvane
