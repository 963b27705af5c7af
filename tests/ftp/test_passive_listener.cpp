// Passive listeners without a configured range: ports drawn from the system's range, bound even
// while their last connection lingers, and the system's choice when every draw is taken.
#include "service/ftp/passive_listener.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

constexpr int kWaitMs = 5000;
const Endpoint kLoopback{"127.0.0.1", 0, AF_INET};

// A range of one port that was free a moment ago.
EphemeralPorts OnePortRange() {
  TcpSocket probe = TcpSocket::Open(AF_INET, nullptr);
  probe.Bind(kLoopback, false);
  const std::string port = std::to_string(probe.LocalEndpoint().port);
  return *EphemeralPorts::Parse(port + " " + port, "");
}

TPassiveListener OpenIn(const EphemeralPorts& system, std::uint64_t random = 0) {
  return TPassiveListener::Open(kLoopback, TPassivePorts{0, 0, &system, random}, nullptr, {});
}

TEST(PassiveListenerTest, TakesADrawnPortAgainWhileItsLastConnectionLingers) {
  const EphemeralPorts system = OnePortRange();
  TPassiveListener first = OpenIn(system, 0x123456789abcdefULL);
  const std::uint16_t port = first.LocalEndpoint().port;
  EXPECT_EQ(port, system.First());
  TcpSocket client = TcpSocket::Open(AF_INET, nullptr);
  client.Connect(Endpoint{"127.0.0.1", port, AF_INET}, kWaitMs);
  // The server's side closes first: its end of the connection stays in TIME_WAIT on the port.
  first.AcceptOne(kWaitMs).Close();
  client.Close();
  EXPECT_EQ(OpenIn(system).LocalEndpoint().port, port);
}

TEST(PassiveListenerTest, TheSystemChoosesWhenEveryDrawIsTaken) {
  const EphemeralPorts system = OnePortRange();
  TPassiveListener holder = OpenIn(system);
  TPassiveListener second = OpenIn(system);
  ASSERT_TRUE(second.Listening());
  EXPECT_NE(second.LocalEndpoint().port, holder.LocalEndpoint().port);
}

}  // namespace
}  // namespace corvane
