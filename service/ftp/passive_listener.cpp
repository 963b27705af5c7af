#include "service/ftp/passive_listener.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

namespace corvane {
namespace {

constexpr int kBacklog = 1;
// Draws from the system's range before the system is asked to choose. A drawn port is refused
// only by a listener or by a socket that does not share its port (other programs' connections,
// lingering ones too); even with half the range held so, 32 draws all miss once in 4 billion.
constexpr int kSystemPortDraws = 32;

// One bind and listen attempt at port; false when the port is taken.
bool TryListen(TcpSocket& socket, Endpoint local, std::uint16_t port,
               const std::function<void()>& after_bind) {
  local.port = port;
  try {
    // Reuse lets a range port be bound again while its last connection lingers in TIME_WAIT;
    // a port that another listener holds still fails, at the bind or at the listen.
    socket.Bind(local, port != 0);
  } catch (const SocketError&) {
    return false;
  }
  if (after_bind) after_bind();
  try {
    socket.Listen(kBacklog);
  } catch (const SocketError&) {
    return false;
  }
  return true;
}

}  // namespace

TPassiveListener TPassiveListener::Open(const Endpoint& local, const TPassivePorts& ports,
                                        const StopSignal* stop,
                                        const std::function<void()>& after_bind) {
  TPassiveListener listener;
  if (ports.min != 0 && ports.max != 0) {
    for (unsigned port = ports.min; port <= ports.max; ++port) {
      TcpSocket socket = TcpSocket::Open(local.family, stop);
      if (!TryListen(socket, local, static_cast<std::uint16_t>(port), after_bind)) continue;
      listener.socket_ = std::move(socket);
      break;
    }
    if (!listener.socket_.Valid())
      throw std::runtime_error("Can not bind in port range (" + std::to_string(ports.min) + " - " +
                               std::to_string(ports.max) + ")");
  } else {
    // The port is drawn here rather than left to the system: the system searches its range for
    // a port no connection used lately, and once many connections of passive ports linger in
    // TIME_WAIT (a minute each, thousands on a busy server) that search takes milliseconds per
    // listener. A drawn port is bound even while its last connection lingers, as range ports are.
    for (int draw = 0; ports.system && draw < kSystemPortDraws; ++draw) {
      const auto index =
          static_cast<std::uint32_t>(ports.random >> 32) +
          static_cast<std::uint32_t>(ports.random) * static_cast<std::uint32_t>(draw);
      const std::uint16_t port = ports.system->PortAt(index);
      if (port == 0) continue;
      TcpSocket socket = TcpSocket::Open(local.family, stop);
      if (!TryListen(socket, local, port, after_bind)) continue;
      listener.socket_ = std::move(socket);
      break;
    }
    if (!listener.socket_.Valid()) {
      TcpSocket socket = TcpSocket::Open(local.family, stop);
      if (!TryListen(socket, local, 0, after_bind))
        throw std::runtime_error("Could not bind socket. Address and port are already in use.");
      listener.socket_ = std::move(socket);
    }
  }
  listener.local_ = listener.socket_.LocalEndpoint();
  return listener;
}

TcpSocket TPassiveListener::AcceptOne(int timeout_ms, Endpoint* peer) {
  using Clock = std::chrono::steady_clock;
  if (!socket_.Valid()) throw SocketError("Listener stopped");
  // Clients connect before they send the transfer command: the connection is usually waiting,
  // and is taken without a wait (even when no time is left).
  if (TcpSocket accepted = socket_.AcceptNow(peer); accepted.Valid()) {
    socket_.Close();
    return accepted;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // Each round either accepts, or a client gave up between its connect and our accept; the
  // deadline bounds the rounds.
  for (;;) {
    if (!socket_.Valid()) throw SocketError("Listener stopped");
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    TcpSocket accepted = socket_.Accept(static_cast<int>(left), peer);
    if (accepted.Valid()) {
      socket_.Close();
      return accepted;
    }
  }
  socket_.Close();
  throw std::runtime_error("Timed out waiting for the data connection.");
}

void TPassiveListener::Close() {
  if (!socket_.Valid()) return;
  // The backlog holds one connection, and the kernel may queue one more beyond it.
  for (int waiting = 0; waiting < kBacklog + 1; ++waiting) {
    TcpSocket accepted;
    try {
      accepted = socket_.AcceptNow();
    } catch (const SocketError&) {
      break;
    }
    if (!accepted.Valid()) break;
    accepted.CloseInOrder();
  }
  socket_.Shutdown();
  socket_.Close();
}

}  // namespace corvane
