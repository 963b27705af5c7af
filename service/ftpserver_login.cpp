// Login: the engine's OnUserLogin and the user table filled from users.xml.
#include <algorithm>
#include <stdexcept>

#include "formats/user_accounts.h"
#include "platform/decimal.h"
#include "platform/password_hash.h"
#include "platform/system_login.h"
#include "service/ftpserver.h"
#include "service/mycontext.h"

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
  const bool accepted = auth_option_ == "win" ? CheckWindowsUser(context, user, password)
                                              : CheckXmlUser(context, user, password);
  if (!accepted) OnRefusedLogin(context, user);
  return accepted;
}

bool TFTPServer::CheckXmlUser(TFtpContext& context, const std::string& user,
                              const std::string& password) {
  auto& my_context = static_cast<TMyContext&>(context);
  std::string home;
  {
    std::lock_guard lock(users_lock_);
    const auto found = user_table_.find(user);
    if (found == user_table_.end()) return false;
    const UserEntry& entry = found->second;
    // SECURITY: a stored hash is checked by the crypt library; both forms compare in constant
    // time.
    if (!PasswordMatches(entry[0], password)) return false;
    home = entry[1];
    my_context.Bandwidth = ParseBandwidth(entry[2]);
  }
  my_context.Identity = run_as_;
  SetDataRate(my_context);
  context.Username = user;
  context.Authenticated = true;
  context.HomeDir = WithForwardSlashes(home);
  context.CurrentDir = "/";
  return true;
}

bool TFTPServer::CheckWindowsUser(TFtpContext& context, const std::string& user,
                                  const std::string& password) {
  const std::optional<SystemAccount> account = CheckSystemLogin(kPamService, user, password);
  // A home the account cannot enter (missing, or closed to it) is no home: no login.
  if (!account || !CanEnterHome(account->identity, account->home)) return false;
  auto& my_context = static_cast<TMyContext&>(context);
  my_context.Identity = account->identity;
  SetDataRate(my_context);
  context.Username = user;
  context.CurrentDir = "/";
  context.Authenticated = true;
  context.HomeDir = WithForwardSlashes(account->home);
  return true;
}

void TFTPServer::LoadUsers() {
  const bool found =
      LoadEnabledAccounts(program_directory_ + "/users.xml", [this](const EnabledAccount& account) {
        user_table_[account.name] = {account.password, account.homedir, account.bandwidth};
        WarnOfUnusableHash(account);
      });
  if (found) Log("Users loaded from xml file");
}

void TFTPServer::WarnOfUnusableHash(const EnabledAccount& account) {
  const std::string problem = PasswordHashProblem(account.password);
  if (!problem.empty())
    Log("The password hash of user \"" + account.name + "\" cannot be checked: " + problem);
}

void TFTPServer::ReloadUsers() {
  std::lock_guard lock(users_lock_);
  user_table_.clear();
  LoadUsers();
}

}  // namespace corvane
