// Admission of new FTP connections by the access rules.
#include "service/ftp/control_session.h"
#include "service/ftpserver.h"
#include "service/rulesprocessor.h"

namespace corvane {

void TFTPServer::OnConnect(TFtpContext& context) {
  if (RefusedByBan(context)) return;
  if (!rules_) return;
  // Admit throws when a rule cannot be interpreted; the engine then closes the connection
  // without a greeting.
  // An IPv4 client seen through an IPv6 socket (::ffff:a.b.c.d) is ruled as the IPv4 client.
  if (!rules_->Admit(context.Client().address, [this](const std::string& line) { Log(line); }))
    context.Disconnect();
}

}  // namespace corvane
