#include "service/net/tcp_server.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <system_error>

namespace corvane {
namespace {

// The descriptor kept in reserve for answering clients when the process has no other.
UniqueFd OpenSpareDescriptor() {
  return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

}  // namespace

TcpServer::TcpServer(ConnectionHandler handler) : handler_(std::move(handler)) {}

TcpServer::~TcpServer() {
  Deactivate();
}

void TcpServer::AddBinding(const std::string& address, std::uint16_t port) {
  const int family = address.find(':') != std::string::npos ? AF_INET6 : AF_INET;
  bindings_.push_back(Endpoint{address, port, family});
}

void TcpServer::SetMaxConnections(int max_connections, RefusalHandler refuse) {
  max_connections_ = max_connections;
  refuse_ = std::move(refuse);
}

void TcpServer::Activate() {
  if (active_) return;
  if (bindings_.empty()) {
    AddBinding("0.0.0.0", default_port_);
    if (wildcard_ipv6_ && HostSupportsIpv6()) AddBinding("::", default_port_);
  }
  std::vector<Endpoint> endpoints = bindings_;
  if (twin_port_ != 0) {
    for (const Endpoint& binding : bindings_) {
      Endpoint twin{binding.address, twin_port_, binding.family};
      const bool listed = std::any_of(endpoints.begin(), endpoints.end(), [&](const Endpoint& e) {
        return e.address == twin.address && e.port == twin.port;
      });
      if (!listed) endpoints.push_back(std::move(twin));
    }
  }
  std::vector<TcpSocket> opened;
  try {
    for (const Endpoint& binding : endpoints) {
      TcpSocket socket = TcpSocket::Open(binding.family, &stop_accept_);
      socket.Bind(binding, true);
      socket.Listen(kBacklog);
      opened.push_back(std::move(socket));
    }
  } catch (const std::exception&) {
    throw std::runtime_error("Could not bind socket. Address and port are already in use.");
  }
  stop_.Clear();
  stop_accept_.Clear();
  {
    std::lock_guard lock(spare_mutex_);
    spare_ = OpenSpareDescriptor();
  }
  listeners_ = std::move(opened);
  for (TcpSocket& listener : listeners_)
    accept_threads_.emplace_back([this, &listener] { AcceptLoop(listener); });
  active_ = true;
}

void TcpServer::Deactivate() {
  if (!active_) return;
  stop_.Raise();
  StopAccepting();

  std::list<std::unique_ptr<Connection>> open;
  {
    std::lock_guard lock(connections_mutex_);
    for (auto& connection : connections_) connection->socket.Shutdown();
    open.swap(connections_);
  }
  for (auto& connection : open) connection->thread.Join();
  active_ = false;
}

void TcpServer::StopAccepting() {
  stop_accept_.Raise();
  for (std::thread& thread : accept_threads_) thread.join();
  accept_threads_.clear();
  listeners_.clear();
}

bool TcpServer::WaitConnectionsEnded(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(connections_mutex_);
  return connection_ended_.wait_until(lock, deadline, [this] {
    for (const auto& connection : connections_)
      if (!connection->finished) return false;
    return true;
  });
}

std::vector<Endpoint> TcpServer::ListeningEndpoints() const {
  std::vector<Endpoint> endpoints;
  for (const TcpSocket& listener : listeners_) endpoints.push_back(listener.LocalEndpoint());
  return endpoints;
}

std::size_t TcpServer::ConnectionCount() const {
  std::lock_guard lock(connections_mutex_);
  std::size_t open = 0;
  for (const auto& connection : connections_)
    if (!connection->finished) ++open;
  return open;
}

void TcpServer::AcceptLoop(TcpSocket& listener) {
  for (;;) {
    TcpSocket accepted;
    try {
      accepted = listener.Accept(-1);
    } catch (const DescriptorsExhausted&) {
      RefuseWithSpareDescriptor(listener);
      continue;
    } catch (const SocketError&) {
      if (stop_accept_.Raised()) return;
      continue;  // a transient accept failure (for example out of descriptors) must not end it
    }
    if (!accepted.Valid()) continue;
    // The connection lives on after its listener closes: deactivation alone stops it.
    accepted.SetStop(&stop_);
    ReapFinished();
    TClientIdentity client = TClientIdentity::OfSocket(accepted);
    // One client is one address, however its socket writes it (::ffff:a.b.c.d), and an IPv6
    // client is its /64.
    std::string peer;
    if (max_per_address_ > 0 && (!deferred_peers_ || !deferred_peers_(client.address))) {
      peer = client.key;
    }
    if (!WithinLimits(peer)) {
      try {
        if (refuse_) refuse_(accepted);
      } catch (const std::exception&) {
      }
      continue;  // closed as it goes out of scope
    }
    StartConnection(std::move(accepted), std::move(client), std::move(peer));
  }
}

bool TcpServer::WithinLimits(const std::string& peer) const {
  if (max_connections_ > 0 && ConnectionCount() >= static_cast<std::size_t>(max_connections_))
    return false;
  if (peer.empty()) return true;
  std::lock_guard lock(connections_mutex_);
  const auto found = per_address_.find(peer);
  return found == per_address_.end() || found->second < max_per_address_;
}

bool TcpServer::CountClientAddress(const TcpSocket& socket, const std::string& key) {
  if (max_per_address_ <= 0) return true;
  std::lock_guard lock(connections_mutex_);
  for (const auto& connection : connections_) {
    if (&connection->socket != &socket) continue;
    if (!connection->peer.empty()) return true;  // counted already
    const auto found = per_address_.find(key);
    if (found != per_address_.end() && found->second >= max_per_address_) return false;
    connection->peer = key;
    ++per_address_[key];
    return true;
  }
  return true;  // not one of this listener's connections: nothing to count
}

void TcpServer::RefuseWithSpareDescriptor(TcpSocket& listener) {
  std::lock_guard lock(spare_mutex_);
  spare_.Reset();
  TcpSocket accepted;
  try {
    accepted = listener.Accept(0);
  } catch (const SocketError&) {
  }
  if (accepted.Valid() && refuse_) {
    try {
      refuse_(accepted);
    } catch (const std::exception&) {
    }
  }
  const bool answered = accepted.Valid();
  accepted.Close();
  spare_ = OpenSpareDescriptor();
  // Descriptors are short even with the spare given up (another thread took it): wait a
  // little rather than spin on a listener that stays readable.
  if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void TcpServer::StartConnection(TcpSocket socket, TClientIdentity client, std::string peer) {
  socket.SetKeepAlive(keep_alive_.idle_s, keep_alive_.interval_s, keep_alive_.probes);
  // Replies are written whole: each goes out at once.
  socket.SendWithoutDelay();
  auto connection = std::make_unique<Connection>();
  connection->socket = std::move(socket);
  connection->client = std::move(client);
  connection->peer = std::move(peer);
  Connection* raw = connection.get();
  std::lock_guard lock(connections_mutex_);
  try {
    raw->thread = ConnectionThread([this, raw] {
      try {
        handler_(raw->socket, raw->client);
      } catch (const std::exception&) {
        // A broken connection ends its own thread and nothing else.
      }
      try {
        raw->socket.FinishSending();
      } catch (const std::exception&) {
      }
      // Close under the list's lock, so Deactivate never shuts down a descriptor number that
      // has been reused meanwhile.
      std::lock_guard done(connections_mutex_);
      raw->socket.Shutdown();
      raw->socket.Close();
      if (!raw->peer.empty() && --per_address_[raw->peer] <= 0) per_address_.erase(raw->peer);
      raw->finished = true;
      connection_ended_.notify_all();
    });
  } catch (const std::system_error&) {
    // No thread can be made (the task limit): answer as a refused client and close.
    if (refuse_) {
      try {
        refuse_(raw->socket);
      } catch (const std::exception&) {
      }
    }
    return;
  }
  if (!raw->peer.empty()) ++per_address_[raw->peer];
  connections_.push_back(std::move(connection));
}

void TcpServer::ReapFinished() {
  std::list<std::unique_ptr<Connection>> done;
  {
    std::lock_guard lock(connections_mutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if ((*it)->finished) {
        done.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& connection : done) connection->thread.Join();
}

}  // namespace corvane
