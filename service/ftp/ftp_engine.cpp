#include "service/ftp/ftp_engine.h"

#include "service/ftp/command_handlers.h"
#include "service/ftp/control_session.h"

namespace corvane {

namespace {

// The answer to a client that cannot be served: over the connection limit, or no descriptor
// or thread left for it.
void RefuseClient(TcpSocket& socket) {
  socket.SendAll(TFtpReply(421, "Service not available, closing control connection.").Render());
}

}  // namespace

TFtpEngine::TFtpEngine()
    : listener_([this](TcpSocket& socket, const TClientIdentity& client) {
        ServeConnection(socket, client);
      }) {
  RegisterCommands(*this);
  listener_.SetMaxConnections(0, RefuseClient);
  // A balancer's connections are counted per address once their header names the client.
  listener_.SetDeferredPeers([this](const std::string& peer) { return ProxyFrom.Contains(peer); });
}

TFtpEngine::~TFtpEngine() {
  listener_.Deactivate();
}

void TFtpEngine::SetExtensions(bool on) {
  extensions_ = on;
  for (TCommandTable* table : {&main_table_, &site_table_, &opts_table_, &transfer_table_})
    table->Clear();
  RegisterCommands(*this);
}

void TFtpEngine::ResetEncoding(TFtpContext& context) const {
  context.Encoding = extensions_ ? TTextEncoding::Utf8Raw : TTextEncoding::Latin1;
  context.NLSTUtf8 = extensions_;
}

void TFtpEngine::SetMaxConnections(int max_connections) {
  listener_.SetMaxConnections(max_connections, RefuseClient);
}

void TFtpEngine::SetActive(bool active) {
  if (active == listener_.Active()) return;
  if (!active) {
    listener_.Deactivate();
    return;
  }
  if (PrepareIoHandler) PrepareIoHandler();
  listener_.Activate();
}

void TFtpEngine::ServeConnection(TcpSocket& socket, const TClientIdentity& client) {
  ControlSession session(*this, socket, client);
  session.Run();
}

}  // namespace corvane
