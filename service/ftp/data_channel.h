#pragma once

#include <openssl/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "service/ftp/passive_listener.h"
#include "service/net/byte_stream.h"
#include "service/net/endpoint.h"
#include "service/net/tcp_socket.h"

namespace corvane {

class StopSignal;
class TIpNetworkList;

// A passive data connection came from another host than the client; the connection is closed.
class TForeignDataPeer : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Who may connect to a passive data channel, and how to tell who did.
struct TDataPeer {
  // The client's canonical address (TClientIdentity::address).
  std::string client_address;
  // SECURITY: a passive data connection must come from the client itself.
  bool require_same_client = true;
  // Load balancers whose connections begin with a PROXY protocol header naming the client; not
  // owned, outlives the channel. Null: no header is read.
  const TIpNetworkList* proxy_from = nullptr;
  int proxy_header_timeout_ms = 5000;
  // Told when a balancer's connection brings no valid header (it is then closed).
  std::function<void(const std::string& balancer, const std::string& reason)> header_refused;
};

// How a data connection is opened for one transfer.
struct TDataOpening {
  // The listener's context for a TLS handshake; null: the connection stays plain.
  SSL_CTX* tls = nullptr;
  // The server is the TLS client (SSCN ON for a file transfer); a channel made by CPSV always is.
  bool tls_client_role = false;
  // Calls that wait without progress for this long fail (-1: no limit).
  int progress_limit_ms = -1;
  // The fingerprint of the certificate a protected connection's peer must present (the control
  // connection's client certificate); std::nullopt: none is asked of it.
  std::optional<std::string> peer_certificate;
  // Watched while the connection waits, from before its handshake on (the control connection).
  int companion_fd = -1;
  std::function<TcpSocket::CompanionAnswer()> on_companion;
};

// The open data connection of one transfer: its socket and the byte path over it.
class TDataConnection {
 public:
  explicit TDataConnection(TcpSocket socket) : socket_(std::move(socket)) {}
  TDataConnection(const TDataConnection&) = delete;
  TDataConnection& operator=(const TDataConnection&) = delete;

  ByteStream& Io() { return *io_; }

  // Ends the connection. clean: the transfer completed, so a protected stream is ended with
  // close_notify and what the peer still sends is read and dropped (closing over unread bytes
  // would reset the connection and could destroy data the peer has not read yet); never after a
  // failure, which the peer must not take for a complete file. Never throws.
  void Close(bool clean) noexcept;

 private:
  friend class TDataChannel;
  TcpSocket socket_;
  std::unique_ptr<ByteStream> io_;  // over socket_; goes first
};

// One prepared data connection of an FTP session, used for exactly one transfer: a passive
// listener, or the address an active connection goes to, with the protection and the peer that
// belong to it. It writes no reply; what a transfer makes of its failures is the transfer's.
class TDataChannel {
 public:
  // A passive channel: binds local.address at a port of ports (TPassiveListener::Open), calls
  // after_bind, listens, and waits for the client until
  // accept_timeout_ms from now. Throws std::runtime_error with "Could not bind socket. Address and
  // port are already in use." or "Can not bind in port range (min - max)".
  static std::unique_ptr<TDataChannel> Listen(const Endpoint& local, const TPassivePorts& ports,
                                              const StopSignal* stop, int accept_timeout_ms,
                                              TDataPeer peer,
                                              const std::function<void()>& after_bind);
  // An active channel that connects from local (its port taken when the system allows it, any
  // port otherwise) to remote when it is opened; after_bind runs then, after the bind.
  static std::unique_ptr<TDataChannel> Active(Endpoint remote, Endpoint local,
                                              const StopSignal* stop,
                                              std::function<void()> after_bind);
  // Closes the listener; a connection the client made that no transfer used is closed in order.
  ~TDataChannel();
  TDataChannel(const TDataChannel&) = delete;
  TDataChannel& operator=(const TDataChannel&) = delete;

  bool Passive() const { return std::holds_alternative<TPassiveListener>(target_); }
  // The bound address of a passive channel.
  Endpoint PassiveEndpoint() const;
  // CPSV: the server is the TLS client on this channel's connection.
  void SetTlsClientRole() { tls_client_role_ = true; }

  // When a passive listener still waits for its client: the time it gives up.
  std::optional<std::chrono::steady_clock::time_point> ListenerDeadline() const;
  // Closes the passive listener (its time is up); opening the channel then fails.
  void CloseListener();

  // Opens the data connection: accepts the one passive connection (checking who made it) or
  // connects the active one, then runs the TLS handshake when opening.tls is set. Throws
  // TForeignDataPeer for a passive connection from another host or a protected one with another
  // certificate than opening.peer_certificate, and std::runtime_error (a SocketError or TlsError
  // among them) when no connection could be made.
  std::unique_ptr<TDataConnection> Open(const TDataOpening& opening);

 private:
  explicit TDataChannel(std::variant<TPassiveListener, Endpoint> target);
  TcpSocket AcceptPassive(Endpoint* source);
  TcpSocket ConnectActive();
  // The client's address of a passive connection accepted from source: from its PROXY protocol
  // header when it comes from a load balancer, else source's own. Throws when a balancer's
  // connection brought no valid header (the refusal has been reported).
  std::string PassiveClientAddress(TcpSocket& socket, const std::string& source);

  std::variant<TPassiveListener, Endpoint> target_;
  const StopSignal* stop_ = nullptr;
  TDataPeer peer_;
  std::chrono::steady_clock::time_point listener_deadline_;
  Endpoint local_;                    // active: where the connection binds
  std::function<void()> after_bind_;  // active: raised after the bind
  bool tls_client_role_ = false;
};

}  // namespace corvane
