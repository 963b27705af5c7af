#pragma once

#include <cstdint>
#include <functional>

#include "platform/ephemeral_ports.h"
#include "service/net/endpoint.h"
#include "service/net/tcp_socket.h"

namespace corvane {

class StopSignal;

// Where a passive listener may listen: the configured range (both bounds or neither), or else
// the system's range for ports of its choice, tried from a random place in it.
struct TPassivePorts {
  std::uint16_t min = 0;
  std::uint16_t max = 0;
  const EphemeralPorts* system = nullptr;  // unknown: the system picks the port
  std::uint64_t random = 0;
};

// The listening socket of one passive data connection: it accepts exactly one connection and
// closes as soon as it has.
class TPassiveListener {
 public:
  TPassiveListener() = default;

  // Binds local.address (local.port is ignored) at the first free port of [ports.min, ports.max]
  // when both bounds are non-zero, else at a free port of the system's range drawn at random
  // (a few draws), else at a port the system chooses. after_bind runs right after each
  // successful bind, before listening with a backlog of 1. Throws std::runtime_error with
  // "Could not bind socket. Address and port are already in use." or
  // "Can not bind in port range (min - max)"; an error raised by after_bind passes through.
  static TPassiveListener Open(const Endpoint& local, const TPassivePorts& ports,
                               const StopSignal* stop, const std::function<void()>& after_bind);

  bool Listening() const { return socket_.Valid(); }
  Endpoint LocalEndpoint() const { return local_; }

  // Waits up to timeout_ms for one connection and closes the listening socket; peer, when given,
  // receives who connected. Throws std::runtime_error when none came in time, SocketError when
  // stopped or on failure.
  TcpSocket AcceptOne(int timeout_ms, Endpoint* peer = nullptr);
  // Wakes a waiting AcceptOne and closes the listening socket. A connection that waits to be
  // accepted is accepted and closed in order first: closing the listener over it would reset
  // it, and some clients lose their whole session to a reset data connection.
  void Close();

 private:
  TcpSocket socket_;
  Endpoint local_;
};

}  // namespace corvane
