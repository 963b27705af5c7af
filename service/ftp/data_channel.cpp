#include "service/ftp/data_channel.h"

#include <algorithm>

#include "platform/ip_address.h"
#include "service/net/proxy_header_reader.h"
#include "service/net/tls_stream.h"

namespace corvane {
namespace {

// How long an active data connection may take to connect.
constexpr int kConnectTimeoutMs = 60000;
constexpr const char* kForeignPeerText =
    "Data port can only be used by the same IP address used by the control connection.";

}  // namespace

void TDataConnection::Close(bool clean) noexcept {
  try {
    if (io_ && clean && !io_->PlainSocket()) {
      io_->Finish();
      socket_.FinishSending();
    }
  } catch (const std::exception&) {
  }
  io_.reset();
  socket_.Close();
}

TDataChannel::TDataChannel(std::variant<TPassiveListener, Endpoint> target)
    : target_(std::move(target)) {}

TDataChannel::~TDataChannel() {
  CloseListener();
}

std::unique_ptr<TDataChannel> TDataChannel::Listen(const Endpoint& local,
                                                   const TPassivePorts& ports,
                                                   const StopSignal* stop, int accept_timeout_ms,
                                                   TDataPeer peer,
                                                   const std::function<void()>& after_bind) {
  std::unique_ptr<TDataChannel> channel(
      new TDataChannel(TPassiveListener::Open(local, ports, stop, after_bind)));
  channel->stop_ = stop;
  channel->peer_ = std::move(peer);
  // SECURITY: a listener nobody uses is closed in time; otherwise clients that send PASV and
  // nothing else could hold every port of a passive range.
  channel->listener_deadline_ =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(accept_timeout_ms);
  return channel;
}

std::unique_ptr<TDataChannel> TDataChannel::Active(Endpoint remote, Endpoint local,
                                                   const StopSignal* stop,
                                                   std::function<void()> after_bind) {
  std::unique_ptr<TDataChannel> channel(new TDataChannel(std::move(remote)));
  channel->stop_ = stop;
  channel->local_ = std::move(local);
  channel->after_bind_ = std::move(after_bind);
  return channel;
}

Endpoint TDataChannel::PassiveEndpoint() const {
  return Passive() ? std::get<TPassiveListener>(target_).LocalEndpoint() : Endpoint{};
}

std::optional<std::chrono::steady_clock::time_point> TDataChannel::ListenerDeadline() const {
  if (!Passive() || !std::get<TPassiveListener>(target_).Listening()) return std::nullopt;
  return listener_deadline_;
}

void TDataChannel::CloseListener() {
  if (Passive()) std::get<TPassiveListener>(target_).Close();
}

std::unique_ptr<TDataConnection> TDataChannel::Open(const TDataOpening& opening) {
  Endpoint source;
  auto connection =
      std::make_unique<TDataConnection>(Passive() ? AcceptPassive(&source) : ConnectActive());
  TcpSocket& socket = connection->socket_;
  if (Passive()) {
    const std::string client = PassiveClientAddress(socket, source.address);
    // SECURITY: a passive data connection must come from the client itself.
    if (peer_.require_same_client && !SameClientAddress(client, peer_.client_address)) {
      throw TForeignDataPeer(kForeignPeerText);
    }
  }
  // SECURITY: a stalled data connection cannot hold the session or its file: the control
  // connection is answered while the transfer waits, and no progress for long ends it.
  if (opening.on_companion) socket.WatchCompanion(opening.companion_fd, opening.on_companion);
  socket.SetProgressLimit(opening.progress_limit_ms);
  if (opening.tls) {
    TlsStreamOptions options;
    options.role = opening.tls_client_role || tls_client_role_ ? TlsRole::Client : TlsRole::Server;
    // Tickets belong on the control connection, where clients read them; one left unread on a
    // data connection makes the client's close a reset that can destroy an upload's tail.
    options.session_tickets = false;
    options.bulk = true;
    // One context for the listener: clients resume the control connection's session here.
    std::unique_ptr<TlsStream> stream = TlsStream::Handshake(socket, opening.tls, options);
    // SECURITY: a client held to its certificate on the control connection is held to it on its
    // data connections too; someone else cannot take them over.
    if (opening.peer_certificate) {
      const std::optional<TCertificateFacts> presented = stream->PeerCertificate();
      if (!presented || presented->fingerprint != *opening.peer_certificate)
        throw TForeignDataPeer(kForeignPeerText);
    }
    connection->io_ = std::move(stream);
  } else {
    connection->io_ = std::make_unique<PlainStream>(socket);
  }
  return connection;
}

std::string TDataChannel::PassiveClientAddress(TcpSocket& socket, const std::string& source) {
  // SECURITY: only a balancer the operator named may say who connected through it.
  if (!peer_.proxy_from || !peer_.proxy_from->Contains(source)) return source;
  try {
    const ProxyHeader header = ReadProxyHeader(socket, peer_.proxy_header_timeout_ms);
    return header.proxied ? header.source.address : source;
  } catch (const ProxyHeaderError& error) {
    if (peer_.header_refused) peer_.header_refused(source, error.what());
    throw;
  }
}

TcpSocket TDataChannel::AcceptPassive(Endpoint* source) {
  TPassiveListener& listener = std::get<TPassiveListener>(target_);
  if (!listener.Listening()) throw std::runtime_error("The data connection is closed.");
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      listener_deadline_ - std::chrono::steady_clock::now());
  return listener.AcceptOne(static_cast<int>(std::max<long long>(left.count(), 0)), source);
}

TcpSocket TDataChannel::ConnectActive() {
  const Endpoint& remote = std::get<Endpoint>(target_);
  Endpoint local = local_;
  // Through a balancer the client may be of the other family than the node's own address.
  if (local.family != remote.family) {
    local = Endpoint{remote.family == AF_INET6 ? "::" : "0.0.0.0", local.port, remote.family};
  }
  TcpSocket socket = TcpSocket::Open(local.family, stop_);
  try {
    socket.Bind(local, true);
  } catch (const SocketError&) {
    // The data port needs privileges or is taken: any port will do.
    socket = TcpSocket::Open(local.family, stop_);
    local.port = 0;
    socket.Bind(local, false);
  }
  if (after_bind_) after_bind_();
  socket.Connect(remote, kConnectTimeoutMs);
  return socket;
}

}  // namespace corvane
