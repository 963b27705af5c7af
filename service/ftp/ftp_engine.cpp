#include "service/ftp/ftp_engine.h"

#include "service/ftp/command_handlers.h"
#include "service/ftp/control_session.h"

namespace corvane {

TFtpEngine::TFtpEngine()
    : settings_(std::make_shared<const ServerSettings>()),
      listener_([this](TcpSocket& socket, const TClientIdentity& client) {
        ServeConnection(socket, client);
      }) {
  RegisterCommands(*this);
  listener_.SetMaxConnections(0, [this](TcpSocket& socket) { RefuseClient(socket); });
  // A balancer's connections are counted per address once their header names the client.
  listener_.SetDeferredPeers(
      [this](const std::string& peer) { return ProxyFrom().Contains(peer); });
}

TFtpEngine::~TFtpEngine() {
  listener_.Deactivate();
}

void TFtpEngine::SetSettings(std::shared_ptr<const ServerSettings> settings) {
  settings_ = std::move(settings);
  // The extensions' rows replace the classic ones in the command tables.
  for (TCommandTable* table : {&main_table_, &site_table_, &opts_table_, &transfer_table_})
    table->Clear();
  RegisterCommands(*this);
  listener_.SetMaxConnections(settings_->Number<ConfigKey::kMaxConnections>().value_or(0),
                              [this](TcpSocket& socket) { RefuseClient(socket); });
  listener_.SetMaxPerAddress(settings_->Number<ConfigKey::kMaxPerAddress>().value_or(0));
  listener_.SetWildcardIpv6(settings_->Flag<ConfigKey::kIpv6>());
  listener_.SetTwinPort(ImplicitTlsPort());
}

std::uint16_t TFtpEngine::ImplicitTlsPort() const {
  return static_cast<std::uint16_t>(settings_->Number<ConfigKey::kImplicitPort>().value_or(0));
}

int TFtpEngine::ImplicitHandshakeTimeoutMs() const {
  constexpr int kWithoutLoginLimitMs = 60000;
  return LoginTimeoutMs() > 0 ? LoginTimeoutMs() : kWithoutLoginLimitMs;
}

bool TFtpEngine::Extensions() const {
  return settings_->Flag<ConfigKey::kExtensions>();
}

TTlsRequirement TFtpEngine::RequireTls() const {
  switch (settings_->Number<ConfigKey::kRequireTls>().value_or(0)) {
    case 0:
      return TTlsRequirement::None;
    case 1:
      return TTlsRequirement::Login;
    default:
      return TTlsRequirement::LoginAndData;
  }
}

int TFtpEngine::LoginTimeoutMs() const {
  return settings_->Number<ConfigKey::kLoginTimeout>().value_or(0) * 1000;
}

const TIpNetworkList& TFtpEngine::ProxyFrom() const {
  return settings_->Addresses<ConfigKey::kProxyFrom>();
}

void TFtpEngine::ResetEncoding(TFtpContext& context) const {
  context.Encoding = Extensions() ? TTextEncoding::Utf8Raw : TTextEncoding::Latin1;
  context.NLSTUtf8 = Extensions();
}

void TFtpEngine::RefuseClient(TcpSocket& socket) const {
  // The answer to a client that cannot be served: over a connection limit, or no descriptor or
  // thread left for it. On the implicit FTPS port a client expects TLS: plain text would only
  // confuse it, and a handshake for a client that is refused anyway is not worth it.
  if (OnClientRefused) OnClientRefused();
  if (ImplicitTls(socket)) return;
  socket.SendAll(TFtpReply(421, "Service not available, closing control connection.").Render());
}

void TFtpEngine::Drain() {
  draining_.Raise();
  listener_.StopAccepting();
}

void TFtpEngine::SetActive(bool active) {
  if (active == listener_.Active()) return;
  if (!active) {
    listener_.Deactivate();
    return;
  }
  if (PrepareIoHandler) PrepareIoHandler();
  draining_.Clear();
  listener_.Activate();
}

void TFtpEngine::ServeConnection(TcpSocket& socket, const TClientIdentity& client) {
  ControlSession session(*this, socket, client);
  session.Run();
}

}  // namespace corvane
