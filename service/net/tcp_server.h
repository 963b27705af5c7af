#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/unique_fd.h"
#include "service/net/client_identity.h"
#include "service/net/connection_thread.h"
#include "service/net/endpoint.h"
#include "service/net/stop_signal.h"
#include "service/net/tcp_socket.h"

namespace corvane {

// A TCP listener with any number of bindings: one accepting thread per binding and one thread
// per accepted connection, which runs the connection handler. Deactivation stops accepting,
// shuts down every open connection and joins every thread before it returns.
class TcpServer {
 public:
  // Runs on the connection's thread with the socket and the client as the socket names it.
  using ConnectionHandler = std::function<void(TcpSocket&, const TClientIdentity&)>;
  // Called on the accepting thread for a connection that cannot be served (over the limit, or
  // no descriptor left for it), before it is closed.
  using RefusalHandler = std::function<void(TcpSocket&)>;

  // The system's maximum: a short queue overflows in a burst of connects, and with SYN cookies
  // the clients then believe they are connected and wait for a greeting that never comes.
  static constexpr int kBacklog = SOMAXCONN;
  // TCP keepalive on every connection, so that a peer that vanished is noticed: probes after
  // this much idle time, this far apart, this many unanswered before the connection ends.
  struct KeepAlive {
    int idle_s = 240;
    int interval_s = 30;
    int probes = 4;
  };

  explicit TcpServer(ConnectionHandler handler);
  ~TcpServer();
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Records a binding (an IPv6 one when the address holds a colon); nothing is opened until
  // Activate.
  void AddBinding(const std::string& address, std::uint16_t port);
  std::size_t BindingCount() const { return bindings_.size(); }
  void SetDefaultPort(std::uint16_t port) { default_port_ = port; }
  // Every binding (and the wildcard fallback) also listens at this port, once per address; 0
  // (the default): none. Connections there are served as any other; OnTwinPort tells them apart.
  void SetTwinPort(std::uint16_t port) { twin_port_ = port; }
  // Whether the connection came in at the twin port (its socket's own local address).
  bool OnTwinPort(const TcpSocket& socket) const {
    return twin_port_ != 0 && socket.LocalEndpoint().port == twin_port_;
  }
  // Whether the fallback without recorded bindings also takes the IPv6 wildcard "::" (beside
  // "0.0.0.0") when the host has IPv6.
  void SetWildcardIpv6(bool ipv6) { wildcard_ipv6_ = ipv6; }
  std::uint16_t DefaultPort() const { return default_port_; }
  // max_connections > 0 limits the open connections; 0 means no limit. refuse answers a
  // connection over the limit, and one accepted with the spare descriptor when the process has
  // no other left.
  void SetMaxConnections(int max_connections, RefusalHandler refuse);
  // max_per_address > 0 limits the open connections from one peer address; a connection over
  // it is answered by the refusal handler and closed, as one over the whole limit. 0: no limit.
  void SetMaxPerAddress(int max_per_address) { max_per_address_ = max_per_address; }
  // Peers whose connections say later who their client is (a load balancer's): they are not
  // counted per address when accepted; the connection handler counts the client by
  // CountClientAddress instead. Set before activation.
  void SetDeferredPeers(std::function<bool(const std::string& peer)> deferred) {
    deferred_peers_ = std::move(deferred);
  }
  // Counts an open connection (the socket the handler was given) under its client's key
  // (TClientIdentity::key), as accepting counts a direct one; false when that key is at its limit
  // (the handler then refuses the client). True without counting when there is no per-address
  // limit.
  bool CountClientAddress(const TcpSocket& socket, const std::string& key);
  void SetKeepAlive(const KeepAlive& keep_alive) { keep_alive_ = keep_alive; }

  // Opens every binding (or the wildcard fallback at the default port when none is recorded),
  // then the twin port of each address, and starts accepting.
  // On a failed bind the sockets already opened are closed and the listener stays inactive:
  // throws std::runtime_error("Could not bind socket. Address and port are already in use.").
  void Activate();
  void Deactivate();
  bool Active() const { return active_; }
  // Closes the listening sockets (new clients are refused by the system) and ends the accepting
  // threads; open connections go on. Deactivate ends them later.
  void StopAccepting();
  // Waits until every connection has ended, or until the deadline; true when none is open.
  bool WaitConnectionsEnded(std::chrono::steady_clock::time_point deadline) const;

  // The addresses actually listened on (useful when a port was chosen by the system).
  std::vector<Endpoint> ListeningEndpoints() const;
  // Open connections, counted under the connection list's lock.
  std::size_t ConnectionCount() const;
  const StopSignal& Stopping() const { return stop_; }

 private:
  struct Connection {
    TcpSocket socket;
    TClientIdentity client;
    std::string peer;  // the key counted in per_address_ while open; empty when not counted
    ConnectionThread thread;
    std::atomic<bool> finished{false};
  };

  void AcceptLoop(TcpSocket& listener);
  // Out of descriptors: gives up the spare one to accept and refuse a waiting client, so that
  // the client gets an answer and the accepting thread does not spin, then takes it again.
  void RefuseWithSpareDescriptor(TcpSocket& listener);
  // Whether one more connection may be served (from peer, when per-address counts are kept).
  bool WithinLimits(const std::string& peer) const;
  void StartConnection(TcpSocket socket, TClientIdentity client, std::string peer);
  void ReapFinished();

  ConnectionHandler handler_;
  RefusalHandler refuse_;
  KeepAlive keep_alive_;
  std::mutex spare_mutex_;
  UniqueFd spare_;  // guarded by spare_mutex_
  int max_connections_ = 0;
  int max_per_address_ = 0;
  std::function<bool(const std::string& peer)> deferred_peers_;
  std::vector<Endpoint> bindings_;
  std::uint16_t default_port_ = 0;
  std::uint16_t twin_port_ = 0;
  bool wildcard_ipv6_ = false;
  bool active_ = false;
  StopSignal stop_;         // ends every wait of the listener and its connections
  StopSignal stop_accept_;  // ends the accepting threads' waits only
  std::vector<TcpSocket> listeners_;
  std::vector<std::thread> accept_threads_;

  mutable std::mutex connections_mutex_;
  mutable std::condition_variable connection_ended_;    // with connections_mutex_
  std::list<std::unique_ptr<Connection>> connections_;  // guarded by connections_mutex_
  std::unordered_map<std::string, int> per_address_;    // guarded by connections_mutex_
};

}  // namespace corvane
