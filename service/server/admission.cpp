// Admission of new FTP connections by bans and the access rules.
#include "service/defence/login_defence.h"
#include "service/ftp/control_session.h"
#include "service/metrics/server_metrics.h"
#include "service/rules/rulesprocessor.h"
#include "service/server/ftpserver.h"

namespace corvane {

void TFTPServer::OnConnect(TFtpContext& context) {
  metrics_->SessionStarted();
  if (defence_ && defence_->Banned(context.Client())) {
    metrics_->Login(TLoginResult::kRefused);
    context.Disconnect();  // no reply: a banned client learns nothing
    return;
  }
  if (!rules_) return;
  // Admit throws when a rule cannot be interpreted; the engine then closes the connection
  // without a greeting.
  // An IPv4 client seen through an IPv6 socket (::ffff:a.b.c.d) is ruled as the IPv4 client.
  if (!rules_->Admit(context.Client().address, [this](const std::string& line) { Log(line); })) {
    metrics_->Login(TLoginResult::kRefused);
    context.Disconnect();
  }
}

}  // namespace corvane
