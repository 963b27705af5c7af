// Login: the engine's OnUserLogin and the user table filled from users.xml.
#include <algorithm>
#include <stdexcept>

#include "formats/server_settings.h"
#include "formats/user_accounts.h"
#include "platform/decimal.h"
#include "platform/password_hash.h"
#include "platform/system_login.h"
#include "service/accounts/user_table.h"
#include "service/defence/login_defence.h"
#include "service/ftp/control_session.h"
#include "service/ftp/ftp_engine.h"
#include "service/metrics/server_metrics.h"
#include "service/server/ftpserver.h"
#include "service/server/mycontext.h"

namespace corvane {
namespace {

// The PAM service whose configuration decides machine-account logins.
constexpr const char* kPamService = "corvane";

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

}  // namespace

bool TFTPServer::OnUserLogin(TFtpContext& context, const std::string& user,
                             const std::string& password) {
  Log(" Loging in....");
  auto& my_context = static_cast<TMyContext&>(context);
  const bool accepted = Settings().TextOr<ConfigKey::kAuthOption>() == "win"
                            ? CheckWindowsUser(my_context, user, password)
                            : CheckXmlUser(my_context, user, password);
  metrics_->Login(accepted ? TLoginResult::kOk : TLoginResult::kFailed);
  if (!accepted && defence_) defence_->RefusedLogin(context.Client(), user, engine_->Stopping());
  return accepted;
}

bool TFTPServer::CheckXmlUser(TMyContext& context, const std::string& user,
                              const std::string& password) {
  const std::optional<EnabledAccount> account = users_->Find(user);
  // SECURITY: a stored hash is checked by the crypt library; both forms compare in constant
  // time. The check holds no lock, so that logins do not wait for each other's hashing.
  if (!account || !PasswordMatches(account->password, password)) return false;
  context.Bandwidth = ParseBandwidth(account->bandwidth);
  context.Identity = run_as_;
  SetDataRate(context);
  context.Username = user;
  context.Authenticated = true;
  context.HomeDir = WithForwardSlashes(account->homedir);
  context.CurrentDir = "/";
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
  const bool found =
      users_->Reload(program_directory_ + "/users.xml",
                     [this](const EnabledAccount& account) { WarnOfUnusableHash(account); });
  if (found) Log("Users loaded from xml file");
}

void TFTPServer::WarnOfUnusableHash(const EnabledAccount& account) {
  const std::string problem = PasswordHashProblem(account.password);
  if (!problem.empty())
    Log("The password hash of user \"" + account.name + "\" cannot be checked: " + problem);
}

}  // namespace corvane
