// The TLS certificate renewed while the service runs.
#include <algorithm>
#include <exception>

#include "service/ftp/ftp_engine.h"
#include "service/net/tls_server_handler.h"
#include "service/server/ftpserver.h"

namespace corvane {

void TFTPServer::ReloadCertificates() {
  const std::string& cert_file = tls_->Options().cert_file;
  if (!engine_->Active()) {
    Log("TLS certificate not reloaded from " + cert_file + ": the FTP Service is not active");
    return;
  }
  try {
    tls_->Prepare();
  } catch (const std::exception& error) {
    // The library's reason follows the step's message on a line of its own; one line here.
    std::string reason = error.what();
    std::replace(reason.begin(), reason.end(), '\r', ' ');
    reason.erase(std::remove(reason.begin(), reason.end(), '\n'), reason.end());
    Log("TLS certificate not reloaded from " + cert_file + ", the one in use stays: " + reason);
    return;
  }
  const std::optional<TCertificateFacts> loaded = tls_->Certificate();
  Log("TLS certificate reloaded from " + cert_file +
      (loaded ? ": serial " + loaded->serial + ", valid until " + loaded->not_after : ""));
}

}  // namespace corvane
