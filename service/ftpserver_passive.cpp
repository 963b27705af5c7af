// Passive mode behind a NAT router or a firewall: the address that PASV announces.
#include "service/ftp/control_session.h"
#include "service/ftpserver.h"
#include "service/net/host_name_cache.h"
#include "service/net/ipv4_calculator.h"

namespace corvane {

void TFTPServer::OnPassiveAddress(TFtpContext& context, std::string& address) {
  if (!passive_address_) return;
  // Clients on the server's own side of the router reach it at its local address.
  if (passive_local_ && IsLocalNetworkIpv4(context.Client().address)) {
    return;
  }
  const Ipv4NameCache::Answer answer = passive_address_->Resolve();
  if (answer.address) {
    address = *answer.address;
  } else if (answer.fresh_failure) {
    Log("Passive address " + passive_address_->Name() + " does not resolve (" + answer.failure +
        "); announcing the local address " + address);
  }
}

}  // namespace corvane
