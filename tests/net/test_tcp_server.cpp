/*
 * Exercises TcpServer over loopback with real sockets. Bindings are added, and Activate opens one
 * listener for each, or a wildcard one at the default port when there are none. The handler runs
 * with the socket and the connection's identity, and Deactivate closes listeners and open
 * connections and waits for the handlers to end. Also covered are activation failures that close
 * what was already opened, total and per-address connection limits with a refusal callback, the
 * twin port, and the keepalive and no-delay options on accepted sockets.
 */
#include "service/net/tcp_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace corvane {
namespace {

// A plain blocking client socket connected to 127.0.0.x:port.
UniqueFd ConnectTo(const std::string& address, std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &target.sin_addr);
  // A 5-second receive timeout bounds every later recv, so a server that never closes makes the
  // test fail instead of hang.
  timeval limit{5, 0};
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // An empty UniqueFd stands for a failed connect; the tests check Valid() before using it.
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) return {};
  return fd;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[256];
  // Reads until recv returns 0 at the peer's close or -1 on error or timeout, so the result is
  // everything received until then.
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) text.append(buffer, got);
  return text;
}

// Waits (bounded) until the condition holds.
template <typename Condition>
bool Eventually(Condition condition) {
  // Polls up to 500 times at 10 ms, about five seconds, then checks once more.
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

TcpServer GreetingServer() {
  return TcpServer([](TcpSocket& socket, const TClientIdentity&) { socket.SendAll("hello\r\n"); });
}

TEST(TcpServerTest, ServesEveryBindingOnItsOwnAddress) {
  // The handler is told both ends of the connection, as the socket names them.
  TcpServer server([](TcpSocket& socket, const TClientIdentity& client) {
    socket.SendAll(client.local.address + " " + std::to_string(client.peer.port == 0) + " " +
                   std::to_string(client.address == client.peer.address && !client.proxied));
  });
  server.AddBinding("127.0.0.1", 0);
  server.AddBinding("127.0.0.2", 0);
  server.Activate();
  // One listener per binding, in the order the bindings were added.
  const auto endpoints = server.ListeningEndpoints();
  ASSERT_EQ(endpoints.size(), 2u);
  for (const Endpoint& endpoint : endpoints) {
    UniqueFd client = ConnectTo(endpoint.address, endpoint.port);
    ASSERT_TRUE(client.Valid());
    EXPECT_EQ(ReadAll(client.Get()), endpoint.address + " 0 1");
  }
  server.Deactivate();
  EXPECT_FALSE(server.Active());
}

TEST(TcpServerTest, SameAddressTwiceFailsAndClosesWhatWasOpened) {
  TcpServer probe([](TcpSocket&, const TClientIdentity&) {});
  probe.AddBinding("127.0.0.1", 0);
  probe.Activate();
  // Takes a port the system picked and releases it so that both bindings below can ask for it.
  const std::uint16_t port = probe.ListeningEndpoints().front().port;
  probe.Deactivate();

  TcpServer server([](TcpSocket&, const TClientIdentity&) {});
  server.AddBinding("127.0.0.1", port);
  server.AddBinding("127.0.0.1", port);
  try {
    server.Activate();
    FAIL() << "activation succeeded";
  } catch (const std::runtime_error& error) {
    // A failed Activate reports the bind failure with this exact message and leaves the server
    // inactive.
    EXPECT_STREQ(error.what(), "Could not bind socket. Address and port are already in use.");
  }
  EXPECT_FALSE(server.Active());
  // The first socket was closed again: the port can be bound now.
  TcpServer again([](TcpSocket&, const TClientIdentity&) {});
  again.AddBinding("127.0.0.1", port);
  // This succeeds only if the failed Activate closed the listener it had already opened on the
  // port.
  EXPECT_NO_THROW(again.Activate());
}

TEST(TcpServerTest, PortInUseFailsActivation) {
  TcpServer first([](TcpSocket&, const TClientIdentity&) {});
  first.AddBinding("127.0.0.1", 0);
  first.Activate();
  TcpServer second([](TcpSocket&, const TClientIdentity&) {});
  second.AddBinding("127.0.0.1", first.ListeningEndpoints().front().port);
  // Here the first server stays active, so another server holds the port.
  EXPECT_THROW(second.Activate(), std::runtime_error);
}

TEST(TcpServerTest, WithoutBindingsListensOnTheWildcardAtTheDefaultPort) {
  TcpServer server = GreetingServer();
  // Port 0 lets the system choose; the chosen port is read back from ListeningEndpoints.
  server.SetDefaultPort(0);
  server.Activate();
  const auto endpoints = server.ListeningEndpoints();
  ASSERT_FALSE(endpoints.empty());
  EXPECT_EQ(endpoints.front().address, "0.0.0.0");
  // The wildcard listener accepts a loopback connection.
  UniqueFd client = ConnectTo("127.0.0.1", endpoints.front().port);
  ASSERT_TRUE(client.Valid());
  EXPECT_EQ(ReadAll(client.Get()), "hello\r\n");
}

TEST(TcpServerTest, DeactivationClosesOpenConnectionsAndJoinsTheirThreads) {
  std::atomic<int> ended{0};
  TcpServer server([&](TcpSocket& socket, const TClientIdentity&) {
    char byte;
    try {
      // Receive returns 0 or throws SocketError once the server closes the socket, which is how
      // Deactivate ends this loop.
      while (socket.Receive(&byte, 1) > 0) {
      }
    } catch (const SocketError&) {
    }
    ++ended;
  });
  server.AddBinding("127.0.0.1", 0);
  server.Activate();
  const std::uint16_t port = server.ListeningEndpoints().front().port;
  UniqueFd a = ConnectTo("127.0.0.1", port), b = ConnectTo("127.0.0.1", port);
  // ConnectTo returns once the kernel has the connection, not once the server has taken it, so the
  // test waits for both to be counted.
  ASSERT_TRUE(Eventually([&] { return server.ConnectionCount() == 2; }));
  server.Deactivate();
  // ended is read at once, with no waiting, so Deactivate must have returned only after both
  // handlers finished.
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(ReadAll(a.Get()), "");  // closed by the server
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

TEST(TcpServerTest, ConnectionsOverTheLimitAreRefused) {
  TcpServer server([](TcpSocket& socket, const TClientIdentity&) {
    char byte;
    while (socket.Receive(&byte, 1) > 0) {
    }
  });
  // At most one connection; any more get the refusal callback instead of the handler.
  server.SetMaxConnections(1, [](TcpSocket& socket) { socket.SendAll("421 full\r\n"); });
  server.AddBinding("127.0.0.1", 0);
  server.Activate();
  const std::uint16_t port = server.ListeningEndpoints().front().port;
  UniqueFd first = ConnectTo("127.0.0.1", port);
  ASSERT_TRUE(Eventually([&] { return server.ConnectionCount() == 1; }));
  UniqueFd second = ConnectTo("127.0.0.1", port);
  // The refused client receives the refusal text and then the close that ends ReadAll.
  EXPECT_EQ(ReadAll(second.Get()), "421 full\r\n");
  first.Reset();  // the slot frees once the first connection has ended
  // The handler ends when the first client closes, and only then does the count drop.
  ASSERT_TRUE(Eventually([&] { return server.ConnectionCount() == 0; }));
  UniqueFd third = ConnectTo("127.0.0.1", port);
  ASSERT_TRUE(Eventually([&] { return server.ConnectionCount() == 1; }));
}

// A port that was free on loopback a moment ago.
std::uint16_t FreePort() {
  TcpServer probe([](TcpSocket&, const TClientIdentity&) {});
  probe.AddBinding("127.0.0.1", 0);
  probe.Activate();
  return probe.ListeningEndpoints().front().port;
}

// The twin port: each address of the bindings listens there once more (once however many
// bindings it has), the wildcard fallback too; the connections there are told apart, and counted
// with the others against the limits.
TEST(TcpServerTest, EveryAddressAlsoListensAtTheTwinPort) {
  const std::uint16_t twin = FreePort();
  // The handler must ask the server about its own socket, so it reaches it through this pointer,
  // set just after construction.
  TcpServer* serving = nullptr;
  TcpServer server([&](TcpSocket& socket, const TClientIdentity&) {
    socket.SendAll(serving->OnTwinPort(socket) ? "twin" : "plain");
    char byte;
    while (socket.Receive(&byte, 1) > 0) {
    }
  });
  serving = &server;
  server.SetTwinPort(twin);
  // Two connections per client address, counting those on the twin port too.
  server.SetMaxPerAddress(2);
  // A total limit of 0 still lets the first two in, yet its callback answers a connection that the
  // per-address limit refuses.
  server.SetMaxConnections(0, [](TcpSocket& socket) { socket.SendAll("full"); });
  server.AddBinding("127.0.0.1", 0);
  server.AddBinding("127.0.0.2", 0);
  server.AddBinding("127.0.0.1", 0);
  server.Activate();
  std::vector<std::string> listening;
  for (const Endpoint& endpoint : server.ListeningEndpoints())
    listening.push_back(endpoint.address + (endpoint.port == twin ? ":twin" : ":plain"));
  EXPECT_EQ(listening,
            (std::vector<std::string>{"127.0.0.1:plain", "127.0.0.2:plain", "127.0.0.1:plain",
                                      "127.0.0.1:twin", "127.0.0.2:twin"}));
  // One recv of up to 8 bytes is enough, since "plain" or "twin" is sent before the handler starts
  // waiting.
  const auto first_reply = [](int fd) {
    char text[8] = {};
    return std::string(text, std::max<ssize_t>(0, ::recv(fd, text, sizeof text, 0)));
  };
  UniqueFd plain = ConnectTo("127.0.0.1", server.ListeningEndpoints().front().port);
  UniqueFd tls = ConnectTo("127.0.0.1", twin);
  EXPECT_EQ(first_reply(plain.Get()), "plain");
  EXPECT_EQ(first_reply(tls.Get()), "twin");
  UniqueFd third = ConnectTo("127.0.0.1", twin);  // a third from the address: over its limit
  EXPECT_EQ(ReadAll(third.Get()), "full");
  server.Deactivate();

  TcpServer fallback = GreetingServer();
  fallback.SetDefaultPort(0);
  fallback.SetTwinPort(twin);
  fallback.Activate();
  ASSERT_GE(fallback.ListeningEndpoints().size(), 2u);
  // With no bindings the wildcard fallback also gets a twin listener, listed after the default
  // one.
  EXPECT_EQ(fallback.ListeningEndpoints().back().address, "0.0.0.0");
  EXPECT_EQ(fallback.ListeningEndpoints().back().port, twin);
}

// Keepalive with the given settings; replies sent at once, not held back for the peer's
// acknowledgement of the last (TCP_NODELAY).
TEST(TcpServerTest, ConnectionsUseKeepAliveAndSendWithoutDelay) {
  // Every slot starts at -1 so the test can tell when the handler has filled it.
  std::atomic<int> seen[5] = {-1, -1, -1, -1, -1};
  TcpServer server([&](TcpSocket& socket, const TClientIdentity&) {
    const int options[5][2] = {{IPPROTO_TCP, TCP_NODELAY},
                               {SOL_SOCKET, SO_KEEPALIVE},
                               {IPPROTO_TCP, TCP_KEEPIDLE},
                               {IPPROTO_TCP, TCP_KEEPINTVL},
                               {IPPROTO_TCP, TCP_KEEPCNT}};
    // The slots are filled in reverse so that seen[0], the one the test waits on, is stored last,
    // after all the others.
    for (int index = 4; index >= 0; --index) {
      int value = -1;
      socklen_t size = sizeof value;
      ::getsockopt(socket.Fd(), options[index][0], options[index][1], &value, &size);
      seen[index] = value;
    }
  });
  // The three values come back below as TCP_KEEPIDLE 7, TCP_KEEPINTVL 3 and TCP_KEEPCNT 2.
  server.SetKeepAlive({7, 3, 2});
  server.AddBinding("127.0.0.1", 0);
  server.Activate();
  UniqueFd client = ConnectTo("127.0.0.1", server.ListeningEndpoints().front().port);
  ASSERT_TRUE(Eventually([&] { return seen[0] != -1; }));
  // TCP_NODELAY only has to read back nonzero, not exactly 1.
  EXPECT_NE(seen[0], 0);
  EXPECT_EQ(seen[1], 1);
  EXPECT_EQ(seen[2], 7);
  EXPECT_EQ(seen[3], 3);
  EXPECT_EQ(seen[4], 2);
}

}  // namespace
}  // namespace corvane
