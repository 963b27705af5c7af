// Admission of new FTP connections by the access rules.
#include "platform/ip_address.h"
#include "service/ftp/ftp_context.h"
#include "service/ftpserver.h"
#include "service/rulesprocessor.h"

namespace corvane {

void TFTPServer::OnConnect(TFtpContext& context) {
  if (RefusedByBan(context)) return;
  if (!rules_) return;
  // Admit throws when a rule cannot be interpreted; the engine then closes the connection
  // without a greeting.
  // An IPv4 client seen through an IPv6 socket (::ffff:a.b.c.d) is ruled as the IPv4 client.
  const std::string address = CanonicalAddress(context.PeerEndpoint().address);
  if (!rules_->Admit(address, [this](const std::string& line) { Log(line); })) context.Disconnect();
}

}  // namespace corvane
