#include "service/ftp/data_channel.h"

#include <algorithm>
#include <stdexcept>

#include "platform/file_stream.h"
#include "platform/ip_address.h"
#include "service/ftp/control_session.h"
#include "service/ftp/ftp_context.h"
#include "service/ftp/ftp_engine.h"
#include "service/net/proxy_header_reader.h"
#include "service/net/throttler.h"
#include "service/net/tls_server_handler.h"
#include "service/net/tls_stream.h"

namespace corvane {
namespace {

// How long an active data connection may take to connect.
constexpr int kConnectTimeoutMs = 60000;

}  // namespace

TDataChannel::TDataChannel(TFtpContext& context)
    : FControlContext(context),
      FServer(context.Session().Engine()),
      FRequirePASVFromSameIP(context.Security.RequirePASVFromSameIP) {}

TDataChannel::TDataChannel(TFtpContext& context, Endpoint remote)
    : FControlContext(context),
      FServer(context.Session().Engine()),
      FDataChannel(std::move(remote)),
      FRequirePASVFromSameIP(context.Security.RequirePASVFromSameIP) {}

TDataChannel::~TDataChannel() {
  Stop();
}

Endpoint TDataChannel::PassiveEndpoint() const {
  return Passive() ? std::get<TPassiveListener>(FDataChannel).LocalEndpoint() : Endpoint{};
}

void TDataChannel::SetIntercept(std::unique_ptr<TThrottler> throttler) {
  intercept_ = std::move(throttler);
}

void TDataChannel::Listen(const Endpoint& local, std::uint16_t port_min, std::uint16_t port_max) {
  std::get<TPassiveListener>(FDataChannel) = TPassiveListener::Open(
      local, port_min, port_max, FControlContext.Session().Socket().Stop(), [this] {
        if (FServer.OnDataPortAfterBind) FServer.OnDataPortAfterBind(FControlContext);
      });
  // SECURITY: a listener nobody uses is closed in time; otherwise clients that send PASV and
  // nothing else could hold every port of a passive range.
  listener_deadline_ =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(FServer.PassiveAcceptTimeoutMs);
}

std::optional<std::chrono::steady_clock::time_point> TDataChannel::ListenerDeadline() const {
  if (!Passive() || !std::get<TPassiveListener>(FDataChannel).Listening()) return std::nullopt;
  return listener_deadline_;
}

void TDataChannel::CloseListener() {
  if (Passive()) std::get<TPassiveListener>(FDataChannel).Close();
}

bool TDataChannel::Open(bool tls_client_role) {
  TcpSocket& socket = socket_;
  try {
    socket = Passive() ? AcceptPassive() : ConnectActive(std::get<Endpoint>(FDataChannel));
  } catch (const std::exception&) {
    return FailOpen();
  }
  std::string peer;
  if (Passive()) {
    const std::optional<std::string> client = PassiveClientAddress(socket);
    if (!client) return FailOpen();
    peer = *client;
  }
  // SECURITY: a passive data connection must come from the client itself.
  if (Passive() && FRequirePASVFromSameIP &&
      !SameClientAddress(peer, FControlContext.PeerEndpoint().address)) {
    socket.Close();
    FControlContext.FDataPortDenied = true;
    FErrorReply.SetReply(
        504, "Data port can only be used by the same IP address used by the control connection.");
    FControlContext.Session().WriteReply(FErrorReply);
    return false;
  }
  // SECURITY: a stalled data connection cannot hold the session or its file: the control
  // connection is answered while the transfer waits, and no progress for long ends it.
  ControlSession& session = FControlContext.Session();
  socket.WatchCompanion(session.Socket().Fd(), [&session] { return session.PollDuringTransfer(); });
  socket.SetProgressLimit(FServer.DataProgressTimeoutMs);
  try {
    if (FNegotiateTLS) {
      TlsStreamOptions options;
      options.role = tls_client_role || FTlsClientRole ? TlsRole::Client : TlsRole::Server;
      // Tickets belong on the control connection, where clients read them; one left unread on
      // a data connection makes the client's close a reset that can destroy an upload's tail.
      options.session_tickets = false;
      options.bulk = true;
      // One context for the listener: clients resume the control connection's session here.
      SSL_CTX* context = FServer.TlsHandler ? FServer.TlsHandler->Context() : nullptr;
      io_ = TlsStream::Handshake(socket_, context, options);
    } else {
      io_ = std::make_unique<PlainStream>(socket_);
    }
  } catch (const std::exception&) {
    return FailOpen();
  }
  return true;
}

std::optional<std::string> TDataChannel::PassiveClientAddress(TcpSocket& socket) {
  const std::string source = socket.PeerEndpoint().address;
  // SECURITY: only a balancer the operator named may say who connected through it.
  if (!FServer.ProxyFrom.Contains(source)) return source;
  try {
    const ProxyHeader header = ReadProxyHeader(socket, FServer.ProxyHeaderTimeoutMs);
    return header.proxied ? header.source.address : source;
  } catch (const ProxyHeaderError& error) {
    if (FServer.OnProxyHeaderRefused) FServer.OnProxyHeaderRefused(source, error.what());
  } catch (const SocketError&) {
  }
  return std::nullopt;
}

bool TDataChannel::FailOpen() {
  io_.reset();
  socket_.Close();
  FControlContext.Session().WriteReply(FErrorReply);
  return false;
}

TcpSocket TDataChannel::AcceptPassive() {
  TPassiveListener& listener = std::get<TPassiveListener>(FDataChannel);
  if (!listener.Listening()) throw std::runtime_error("The data connection is closed.");
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      listener_deadline_ - std::chrono::steady_clock::now());
  return listener.AcceptOne(static_cast<int>(std::max<long long>(left.count(), 0)));
}

TcpSocket TDataChannel::ConnectActive(const Endpoint& remote) {
  if (FBandWidth > 0) {
    auto throttler = std::make_unique<TThrottler>();
    throttler->SetBitsPerSec(FBandWidth);
    SetIntercept(std::move(throttler));
  }
  const StopSignal* stop = FControlContext.Session().Socket().Stop();
  Endpoint local = FControlContext.SocketLocalEndpoint();
  // Through a balancer the client may be of the other family than the node's own address.
  if (local.family != remote.family) {
    local = Endpoint{remote.family == AF_INET6 ? "::" : "0.0.0.0", 0, remote.family};
  }
  local.port = FServer.DefaultDataPort;
  TcpSocket socket = TcpSocket::Open(local.family, stop);
  try {
    socket.Bind(local, true);
  } catch (const SocketError&) {
    // The data port needs privileges or is taken: any port will do.
    socket = TcpSocket::Open(local.family, stop);
    local.port = 0;
    socket.Bind(local, false);
  }
  if (FServer.OnDataPortAfterBind) FServer.OnDataPortAfterBind(FControlContext);
  socket.Connect(remote, kConnectTimeoutMs);
  return socket;
}

void TDataChannel::Stop() {
  FStopped = true;
  if (Passive()) std::get<TPassiveListener>(FDataChannel).Close();
  socket_.Shutdown();
}

void TDataChannel::CloseConnection(bool clean) {
  if (Passive()) std::get<TPassiveListener>(FDataChannel).Close();
  if (io_ && clean && !FStopped && !io_->PlainSocket()) {
    io_->Finish();
    // What the peer still sends (its close_notify, or the session tickets a TLS server sends
    // to the server in the client role) is read and dropped: closing over unread bytes would
    // reset the connection and could destroy data the peer has not read yet.
    socket_.FinishSending();
  }
  io_.reset();
  socket_.Close();
}

void DiscardDataChannel(TFtpContext& context) {
  if (context.DataChannel) context.DataChannel->Stop();
  context.DataChannel.reset();
}

}  // namespace corvane
