#pragma once

#include <openssl/types.h>
#include <chrono>

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "service/ftp/ftp_context.h"
#include "service/ftp/ftp_reply.h"
#include "service/ftp/telnet_line_reader.h"
#include "service/net/certificate_facts.h"
#include "service/net/client_identity.h"
#include "service/net/tcp_socket.h"

namespace corvane {

class ByteStream;
class TFtpEngine;
class TcpSocket;
struct TCommandHandler;
struct TlsStreamOptions;
class TCommandTable;

// One FTP control connection: greets, reads command lines, dispatches them through the
// engine's tables and writes the replies. Runs on the connection's own thread.
class ControlSession {
 public:
  // client: who the socket says connected; a PROXY protocol header may name another client.
  ControlSession(TFtpEngine& engine, TcpSocket& socket, TClientIdentity client = {});
  ~ControlSession();
  ControlSession(const ControlSession&) = delete;
  ControlSession& operator=(const ControlSession&) = delete;

  // Serves the connection until either side closes it, or until the engine's login time limit
  // passes without a login.
  void Run();

  TFtpEngine& Engine() const { return engine_; }
  TFtpContext& Context() const { return *context_; }
  TcpSocket& Socket() const { return socket_; }
  // Who the client is, resolved once when the connection was admitted (after its PROXY protocol
  // header, when it came through a load balancer).
  const TClientIdentity& Client() const { return client_; }
  // The node's own end of the control connection, whatever a balancer said: data sockets bind
  // this address.
  const Endpoint& NodeEndpoint() const { return node_endpoint_; }

  // Whether the control connection runs through TLS.
  bool Protected() const { return protected_; }
  // Whether the connection came in at the implicit FTPS port: TLS from its first byte.
  bool Implicit() const { return implicit_; }
  // Runs the server side of the TLS handshake on the control connection (after the 234 reply
  // has gone out); from then on every reply and command passes through the session. Input
  // that arrived behind the AUTH line before the handshake is discarded, queued lines too. Throws
  // TlsError when the handshake fails (the connection stays in plain text; the failure has been
  // reported) and SocketError when stopped.
  void StartTls();
  // Returns TLS to how the connection began (REIN): an explicit session goes back to plain text
  // without a TLS shutdown exchange and forgets its client certificate; an implicit one stays
  // protected, its data connections too.
  void ResetTls();
  // The TLS context of this session's handshakes, control and data alike: the listener's context
  // when the session first needed one, kept for the session's life, so that a certificate
  // renewed meanwhile changes nothing for it and its data connections resume its session. Null
  // when the server has no TLS.
  SSL_CTX* TlsContext();
  // The verified certificate the client presented on the control connection; std::nullopt when
  // it presented none (or the connection is not protected).
  const std::optional<TCertificateFacts>& ClientCertificate() const { return client_certificate_; }

  // Writes a reply at once, encoded with the connection's encoding.
  void WriteReply(const TFtpReply& reply);
  void WriteReply(int code, const std::string& text) { WriteReply(TFtpReply(code, text)); }
  // Writes bytes as they are (already encoded).
  void WriteBytes(const std::string& bytes);

  // The pipe uploads splice through, made at the session's first upload and kept for its next
  // until the session waits longer than a moment for a command (an idle session holds no pipe);
  // null when none can be made. An upload that may have left bytes in it discards it.
  SplicePipe* UploadPipe();
  void DiscardUploadPipe() { kept_pipe_.reset(); }

  void Disconnect();
  bool Closed() const { return closed_; }

  // Runs one decoded command line through the given table (the main table by default).
  void ExecuteLine(const std::string& line);
  void ExecuteLine(const std::string& line, const TCommandTable& table);
  // The not-understood answer for a line: "'FOO bar': command not understood."
  static std::string NotUnderstoodText(const std::string& line);

  // During a transfer: reads whatever command input is available without blocking; ABOR and
  // STAT run at once through the transfer-time table, other lines are queued. Returns false
  // once it reads no more during this transfer (the connection closed, or the queue is full).
  bool PollDuringTransfer();
  // A transfer starts and ends (RunTransfer); between the two, ABOR raises the abort request,
  // which the transfer sees at its next look at the control connection.
  void BeginTransfer() { abort_requested_ = false; }
  void EndTransfer();
  void RequestAbort() { abort_requested_ = true; }
  bool AbortRequested() const { return abort_requested_; }

 private:
  // Returns the next line; with wait false only when one is already available.
  // std::nullopt when none is (or the connection closed).
  std::optional<TelnetLineReader::Line> ReadLine(bool wait);
  // Blocks until input arrives, as the stream's Receive; meanwhile closes a passive listener whose
  // time is up, and the upload pipe once the session is idle. A drain of the engine ends the
  // wait (SessionDraining).
  std::size_t ReceiveWaiting(char* buffer, std::size_t size);
  std::size_t ReceiveWaitingForCommand(char* buffer, std::size_t size);
  // The next time a passive listener or the upload pipe must go while the session waits for a
  // command, if any.
  std::optional<std::chrono::steady_clock::time_point> IdleDeadline() const;
  void ReleaseExpired();
  void HandleLine(const TelnetLineReader::Line& line, bool during_transfer);
  // The login time limit passed: 421, then the connection closes.
  void EndAfterLoginTimeout();
  // The engine drains: 421, then the connection closes.
  void EndForDrain();
  // The last reply of a session the server ends, bounded in time: a client that does not read
  // cannot hold the thread with it.
  void SayFarewell(const std::string& text);
  void RunCommand(const TCommandHandler& entry, const std::string& line,
                  const std::string& parameters);
  // After a command's reply: runs the lines that were queued during its transfer, in arrival
  // order.
  void RunQueuedCommands();
  // Reads the PROXY protocol header of a connection from a load balancer and takes its addresses
  // as the client's; false when the connection must be closed without a reply.
  bool TakeProxyHeader();
  // Runs the TLS handshake of the control connection and protects the stream with it; throws as
  // TlsStream::Handshake.
  void Handshake(const TlsStreamOptions& options);
  // An implicit FTPS connection: the handshake before the greeting; afterwards the session is as
  // after AUTH and PROT P. False when it failed (reported; the connection is closed).
  bool BeginImplicitTls();
  void ReportHandshakeFailure(const std::string& reason);

  TFtpEngine& engine_;
  TcpSocket& socket_;
  TClientIdentity client_;
  Endpoint node_endpoint_;
  std::unique_ptr<ByteStream> stream_;  // plain, or TLS after AUTH
  bool protected_ = false;
  bool implicit_ = false;
  std::shared_ptr<SSL_CTX> tls_context_;  // taken at the first handshake; see TlsContext()
  std::optional<TCertificateFacts> client_certificate_;
  std::unique_ptr<TFtpContext> context_;
  TelnetLineReader reader_;
  std::string input_;  // received bytes not yet fed to the reader
  std::size_t input_offset_ = 0;
  // Pointers: sessions that keep nothing stay small.
  std::unique_ptr<SplicePipe> kept_pipe_;
  std::chrono::steady_clock::time_point kept_until_{};
  std::deque<std::string> queued_;  // lines that arrived during a transfer
  bool draining_queue_ = false;     // RunQueuedCommands is running
  bool abort_requested_ = false;
  bool closed_ = false;
};

}  // namespace corvane
