// Client certificates of users.xml accounts: a login by the certificate alone (`certificate`
// `login`) and the certificate a password login needs besides the password (`required`).
#include "formats/server_settings.h"
#include "formats/user_accounts.h"
#include "platform/event_log.h"
#include "service/accounts/user_table.h"
#include "service/ftp/control_session.h"
#include "service/metrics/server_metrics.h"
#include "service/net/certificate_facts.h"
#include "service/server/ftpserver.h"
#include "service/server/mycontext.h"

namespace corvane {
namespace {

constexpr std::string_view kLoginByCertificate = "login";
constexpr std::string_view kCertificateRequired = "required";
// Client texts in main.log are cut to this.
constexpr std::size_t kMaxLoggedName = 64;

std::string Logged(const std::string& text) {
  return "\"" + SafeLogText(text, kMaxLoggedName) + "\"";
}

}  // namespace

bool TFTPServer::OnCertificateLogin(TFtpContext& context, const std::string& user,
                                    const TCertificateFacts& certificate) {
  // Machine accounts log in through PAM, with their password only.
  if (Settings().TextOr<ConfigKey::kAuthOption>() == "win") return false;
  // The anonymous login's names take any password; they never log in by a certificate.
  if (IsAnonymousLogin(user)) return false;
  const std::optional<EnabledAccount> account = users_->Find(user);
  // SECURITY: only an account that asks for it, and only by a verified certificate (the
  // handshake checked its chain, dates and revocation) whose one common name is exactly the
  // account's name; anything else asks for the password as before.
  if (!account || account->settings.Choice<AccountKey::kCertificate>() != kLoginByCertificate ||
      certificate.common_name.empty() || certificate.common_name != account->name) {
    return false;
  }
  auto& my_context = static_cast<TMyContext&>(context);
  my_context.EndAccountSession();
  // Refused by allowfrom, expires or the like: USER asks for the password, whose login is
  // refused the same way and counted.
  if (!EnterAccount(my_context, *account, user, false, {})) return false;
  metrics_->Login(TLoginResult::kOk);
  Log("User " + Logged(account->name) + " logged in by the client certificate with serial " +
      certificate.serial + " from " + context.Client().address);
  return true;
}

bool TFTPServer::HoldsRequiredCertificate(const TMyContext& context,
                                          const EnabledAccount& account) {
  if (account.settings.Choice<AccountKey::kCertificate>() != kCertificateRequired) return true;
  const std::optional<TCertificateFacts>& certificate = context.Session().ClientCertificate();
  if (!certificate) {
    Log("User " + Logged(account.name) + " presented no client certificate (certificate)");
    return false;
  }
  if (certificate->common_name.empty() || certificate->common_name != account.name) {
    Log("User " + Logged(account.name) + " presented the client certificate of " +
        Logged(certificate->common_name) + " (certificate)");
    return false;
  }
  return true;
}

}  // namespace corvane
