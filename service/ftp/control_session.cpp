#include "service/ftp/control_session.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "service/ftp/data_channel.h"
#include "service/ftp/ftp_command.h"
#include "service/ftp/ftp_engine.h"
#include "service/ftp/refusal.h"
#include "service/ftp/text_encoding.h"
#include "service/net/byte_stream.h"
#include "service/net/proxy_header_reader.h"
#include "service/net/stop_signal.h"
#include "service/net/tcp_socket.h"
#include "service/net/tls_server_handler.h"
#include "service/net/tls_stream.h"

namespace corvane {
namespace {

// Control lines are short: a small buffer keeps an idle session cheap.
constexpr std::size_t kReadSize = 2048;
// Lines that arrive during one transfer beyond this wait in the socket until it ends.
constexpr std::size_t kMaxQueuedLines = 1024;
// How long the last reply to a connection that ran out of time may wait for the client.
constexpr int kFarewellLimitMs = 2000;
// The upload pipe goes when the session waits this long for its next command: a client moving
// files sends the next one at once, and an idle session holds no pipe.
constexpr auto kKeptIdle = std::chrono::seconds(2);

constexpr const char* kClosing = "Service not available, closing control connection.";

// The engine's drain reached a session that waits for its next command.
class SessionDraining : public std::runtime_error {
 public:
  SessionDraining() : std::runtime_error("The server is draining") {}
};

// While a session waits for its next command, a drain ends the wait.
class DrainWatch {
 public:
  DrainWatch(TcpSocket& socket, const StopSignal& drain) : socket_(socket) {
    socket_.WatchCompanion(drain.Fd(), [this] {
      woken_ = true;
      return TcpSocket::CompanionAnswer::kEndWait;
    });
  }
  ~DrainWatch() { socket_.WatchCompanion(-1, {}); }
  DrainWatch(const DrainWatch&) = delete;
  DrainWatch& operator=(const DrainWatch&) = delete;

  bool Woken() const { return woken_; }

 private:
  TcpSocket& socket_;
  bool woken_ = false;
};

}  // namespace

ControlSession::ControlSession(TFtpEngine& engine, TcpSocket& socket, TClientIdentity client)
    : engine_(engine),
      socket_(socket),
      client_(std::move(client)),
      node_endpoint_(client_.local),
      stream_(std::make_unique<PlainStream>(socket)),
      implicit_(engine.ImplicitTls(socket)),
      context_(engine.ContextClass ? engine.ContextClass() : std::make_unique<TFtpContext>()),
      reader_([this](const std::string& answer) { WriteBytes(answer); }) {
  context_->session_ = this;
  context_->Security = engine.FTPSecurityOptions;
  // Clients send Telnet IP and DM as urgent data before ABOR: kept inline, the DM reaches the
  // line reader in order instead of being taken out of the stream by the kernel.
  socket_.KeepUrgentDataInline();
}

ControlSession::~ControlSession() = default;

void ControlSession::Run() {
  // SECURITY: a connection that never logs in cannot hold its thread and descriptor for long.
  const bool login_limited = engine_.LoginTimeoutMs() > 0;
  if (login_limited) {
    socket_.SetDeadline(std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(engine_.LoginTimeoutMs()));
  }
  // The listener's orderly close after the session has its own bound, whenever it ends.
  struct ClearDeadline {
    TcpSocket& socket;
    ~ClearDeadline() { socket.SetDeadline(std::nullopt); }
  } clear_deadline{socket_};
  engine_.ResetEncoding(*context_);
  if (!TakeProxyHeader()) {
    Disconnect();
    return;
  }
  // SECURITY: a balancer's client is held to the per-address limit as a direct one is.
  if (!engine_.ProxyFrom().Empty() && !engine_.CountClientAddress(socket_, client_.key)) {
    if (engine_.OnClientRefused) engine_.OnClientRefused();
    // Before the handshake of an implicit FTPS connection, no plain text goes out.
    if (!implicit_) WriteReply(421, kClosing);
    Disconnect();
    return;
  }
  if (engine_.OnConnect) {
    try {
      engine_.OnConnect(*context_);
    } catch (const std::exception&) {
      Disconnect();  // an admission that cannot be decided closes the connection silently
    }
  }
  if (closed_) return;
  if (implicit_ && !BeginImplicitTls()) return;
  try {
    if (engine_.Draining()) {
      EndForDrain();  // accepted just before the listener closed
      return;
    }
    WriteReply(engine_.Greeting);
    bool limited = login_limited;
    while (!closed_) {
      // Between two commands: a draining server ends the session here.
      if (engine_.Draining()) {
        EndForDrain();
        break;
      }
      std::optional<TelnetLineReader::Line> line = ReadLine(true);
      if (!line) break;
      HandleLine(*line, false);
      if (limited && context_->Authenticated) {
        socket_.SetDeadline(std::nullopt);  // logged in: no time limit any more
        limited = false;
      }
    }
  } catch (const DeadlinePassed&) {
    EndAfterLoginTimeout();
  } catch (const SessionDraining&) {
    EndForDrain();
  }
}

void ControlSession::EndAfterLoginTimeout() {
  SayFarewell("Login time limit reached, closing control connection.");
}

void ControlSession::EndForDrain() {
  SayFarewell(kClosing);
}

void ControlSession::SayFarewell(const std::string& text) {
  socket_.SetDeadline(std::nullopt);
  // The reply is a courtesy: a client that does not read cannot hold the thread with it.
  socket_.SetProgressLimit(kFarewellLimitMs);
  try {
    WriteReply(421, text);
  } catch (const SocketError&) {
  }
  Disconnect();
}

bool ControlSession::TakeProxyHeader() {
  if (engine_.ProxyFrom().Empty()) return true;
  const std::string source = client_.address;
  // SECURITY: only the balancers the operator named may say who the client is; from anyone else
  // a header is an ordinary command line.
  if (!engine_.ProxyFrom().Contains(source)) return true;
  try {
    const ProxyHeader header = ReadProxyHeader(socket_, engine_.ProxyHeaderTimeoutMs);
    if (header.proxied) client_ = TClientIdentity::Resolve(header.source, header.destination, true);
    return true;
  } catch (const ProxyHeaderError& error) {
    if (engine_.OnProxyHeaderRefused) engine_.OnProxyHeaderRefused(source, error.what());
  } catch (const SocketError&) {
  }
  return false;
}

void ControlSession::WriteReply(const TFtpReply& reply) {
  WriteBytes(EncodeText(reply.Render(), context_->Encoding));
}

void ControlSession::WriteBytes(const std::string& bytes) {
  if (closed_) return;
  stream_->SendAll(bytes.data(), bytes.size());
}

SplicePipe* ControlSession::UploadPipe() {
  if (!kept_pipe_) {
    try {
      kept_pipe_ = std::make_unique<SplicePipe>();
    } catch (const std::runtime_error&) {
      return nullptr;  // no pipe to be had: the bytes go through this process instead
    }
  }
  return kept_pipe_.get();
}

void ControlSession::EndTransfer() {
  abort_requested_ = false;
  kept_until_ = std::chrono::steady_clock::now() + kKeptIdle;
}

SSL_CTX* ControlSession::TlsContext() {
  if (!tls_context_ && engine_.TlsHandler) tls_context_ = engine_.TlsHandler->Context();
  return tls_context_.get();
}

void ControlSession::Handshake(const TlsStreamOptions& options) {
  std::unique_ptr<TlsStream> stream = TlsStream::Handshake(socket_, TlsContext(), options);
  client_certificate_ = stream->PeerCertificate();
  stream_ = std::move(stream);
  protected_ = true;
}

void ControlSession::ReportHandshakeFailure(const std::string& reason) {
  if (engine_.Stopping().Raised()) return;  // the listener is closing every connection
  if (engine_.OnTlsHandshakeFailed) engine_.OnTlsHandshakeFailed(*context_, implicit_, reason);
}

void ControlSession::StartTls() {
  // SECURITY: bytes sent behind AUTH before the handshake were never protected; running them
  // as commands afterwards would let anyone on the path inject commands into the session.
  input_.clear();
  input_offset_ = 0;
  queued_.clear();  // lines that arrived during a transfer, behind AUTH
  try {
    Handshake(TlsStreamOptions{});
  } catch (const TlsError& error) {
    ReportHandshakeFailure(error.what());
    throw;
  }
}

bool ControlSession::BeginImplicitTls() {
  TlsStreamOptions options;
  // SECURITY: a client that connects and never finishes its handshake is gone within the login
  // time limit (or 60 s), as one that never logs in.
  options.handshake_timeout_ms = engine_.ImplicitHandshakeTimeoutMs();
  try {
    Handshake(options);
  } catch (const DeadlinePassed&) {
    ReportHandshakeFailure("The TLS handshake did not complete in time.");
    Disconnect();
    return false;
  } catch (const std::runtime_error& error) {  // TlsError, or SocketError when the peer left
    ReportHandshakeFailure(error.what());
    Disconnect();
    return false;
  }
  // As after AUTH and PROT P: the client has protected everything from its first byte.
  context_->AuthMechanism = "TLS";
  context_->DataProtection = TDataProtection::Private;
  return true;
}

void ControlSession::ResetTls() {
  if (implicit_) {
    context_->DataProtection = TDataProtection::Private;
    return;
  }
  // SECURITY: what follows in plain text may come from anyone on the path; it does not carry
  // the certificate the TLS session proved.
  client_certificate_.reset();
  if (!protected_) return;
  stream_ = std::make_unique<PlainStream>(socket_);
  protected_ = false;
}

void ControlSession::Disconnect() {
  // A protected connection ends with close_notify after its last reply, so the client knows
  // that nothing was cut off (TLS libraries report a bare TCP end as an error).
  if (protected_ && !closed_) stream_->Finish();
  closed_ = true;
  socket_.ShutdownSending();  // the listener drains and closes once the session has ended
}

std::string ControlSession::NotUnderstoodText(const std::string& line) {
  const std::size_t end = line.find_first_of(" \t");
  const std::string word = line.substr(0, end);
  const std::string rest = end == std::string::npos ? "" : line.substr(end);
  return "'" + UpperCase(word) + rest + "': command not understood.";
}

std::optional<TelnetLineReader::Line> ControlSession::ReadLine(bool wait) {
  bool received = false;
  for (;;) {
    std::size_t consumed = 0;
    if (input_offset_ < input_.size()) {
      std::optional<TelnetLineReader::Line> line =
          reader_.Feed(input_.data() + input_offset_, input_.size() - input_offset_, &consumed);
      input_offset_ += consumed;
      if (line) return line;
    }
    input_.clear();
    input_offset_ = 0;
    if (closed_) return std::nullopt;
    // Without waiting, read at most once and only what is already there.
    if (!wait && received) return std::nullopt;
    input_.resize(kReadSize);
    std::optional<std::size_t> got = 0;
    try {
      got = wait ? ReceiveWaiting(input_.data(), input_.size())
                 : stream_->ReceiveNow(input_.data(), input_.size());
    } catch (const DeadlinePassed&) {
      throw;
    } catch (const SocketError&) {
      got = 0;
    }
    if (!got) {
      input_.clear();
      return std::nullopt;
    }
    input_.resize(*got);
    received = true;
    if (*got == 0) {
      closed_ = true;
      return std::nullopt;
    }
  }
}

std::optional<std::chrono::steady_clock::time_point> ControlSession::IdleDeadline() const {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (context_->DataChannel) deadline = context_->DataChannel->ListenerDeadline();
  if (kept_pipe_ && (!deadline || kept_until_ < *deadline)) deadline = kept_until_;
  return deadline;
}

void ControlSession::ReleaseExpired() {
  const auto now = std::chrono::steady_clock::now();
  if (kept_until_ <= now) kept_pipe_.reset();
  if (!context_->DataChannel) return;
  const auto waiting = context_->DataChannel->ListenerDeadline();
  if (waiting && *waiting <= now) context_->DataChannel->CloseListener();
}

std::size_t ControlSession::ReceiveWaiting(char* buffer, std::size_t size) {
  const DrainWatch drain(socket_, engine_.DrainSignal());
  try {
    return ReceiveWaitingForCommand(buffer, size);
  } catch (const SocketError&) {
    if (drain.Woken()) throw SessionDraining();
    throw;
  }
}

std::size_t ControlSession::ReceiveWaitingForCommand(char* buffer, std::size_t size) {
  using Clock = std::chrono::steady_clock;
  // Bytes already decrypted by a protected stream count: the socket alone would not show them.
  for (bool wait = !stream_->HasBufferedInput();; wait = true) {
    const std::optional<Clock::time_point> deadline = IdleDeadline();
    if (!deadline) break;
    if (wait) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      const TcpSocket::WaitResult waited =
          socket_.WaitReadable(static_cast<int>(std::max<long long>(left.count(), 0)));
      if (waited == TcpSocket::WaitResult::Stopped) throw SocketError("Connection stopped");
      if (waited == TcpSocket::WaitResult::Timeout) {
        ReleaseExpired();
        continue;
      }
    }
    if (const std::optional<std::size_t> got = stream_->ReceiveNow(buffer, size)) return *got;
  }
  return stream_->Receive(buffer, size);
}

void ControlSession::HandleLine(const TelnetLineReader::Line& line, bool during_transfer) {
  if (line.overlong) {
    WriteReply(500, "Command line too long.");
    return;
  }
  const std::string text = DecodeText(line.bytes, context_->Encoding);
  if (!during_transfer) {
    ExecuteLine(text);
    return;
  }
  std::string parameters;
  if (const TCommandHandler* entry = engine_.TransferCommands().Match(text, &parameters)) {
    RunCommand(*entry, text, parameters);
  } else {
    queued_.push_back(text);
  }
}

void ControlSession::ExecuteLine(const std::string& line) {
  ExecuteLine(line, engine_.CommandHandlers());
}

void ControlSession::ExecuteLine(const std::string& line, const TCommandTable& table) {
  if (line.empty()) return;
  std::string parameters;
  const TCommandHandler* entry = table.Match(line, &parameters);
  if (!entry) {
    WriteReply(500, NotUnderstoodText(line));
    return;
  }
  RunCommand(*entry, line, parameters);
  // Lines that arrived during the command's transfer run after its final reply.
  if (!queued_.empty()) RunQueuedCommands();
}

void ControlSession::RunCommand(const TCommandHandler& entry, const std::string& line,
                                const std::string& parameters) {
  if (entry.NeedsLogin && !context_->Authenticated) {
    WriteReply(entry.NotLoggedInCode, entry.NotLoggedInText);
    return;
  }
  TCommand command(*this, entry, line, parameters);
  try {
    if (entry.OnCommand) entry.OnCommand(command);
  } catch (const DeadlinePassed&) {
    throw;
  } catch (const SocketError&) {
    closed_ = true;  // the connection broke: nothing more can be said on it
    return;
  } catch (const TRefused& refused) {
    // The server's rules refused the command: their reply, whatever the entry's error code.
    command.Reply = RefusalReply(refused.Refusal());
    command.SendReply = true;
    command.Disconnect = command.Disconnect || RefusalCloses(refused.Refusal());
  } catch (const std::exception& error) {
    command.Reply.Clear();
    if (entry.ExceptionReplyCode != 0) {
      command.Reply.SetReply(entry.ExceptionReplyCode, error.what());
    } else {
      command.Reply.SetReply(engine_.ExceptionReply.Code(), error.what());
    }
    command.SendReply = true;
  }
  command.Reply.FillDefaultText();
  if (command.SendReply && !command.Reply.Empty()) WriteReply(command.Reply);
  if (command.Disconnect) Disconnect();
}

bool ControlSession::PollDuringTransfer() {
  const auto reading = [this] { return !closed_ && queued_.size() < kMaxQueuedLines; };
  if (!reading()) return false;
  while (std::optional<TelnetLineReader::Line> line = ReadLine(false)) {
    HandleLine(*line, true);
    if (!reading()) return false;
  }
  return reading();
}

void ControlSession::RunQueuedCommands() {
  // A queued transfer ends by running the queue again: the outer loop goes on with it instead,
  // so a long pipeline of transfers never nests one transfer inside another.
  if (draining_queue_) return;
  draining_queue_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{draining_queue_};
  // A draining server runs none of them: the session ends with 421 instead.
  while (!queued_.empty() && !closed_ && !engine_.Draining()) {
    const std::string line = std::move(queued_.front());
    queued_.pop_front();
    ExecuteLine(line);
  }
}

}  // namespace corvane
