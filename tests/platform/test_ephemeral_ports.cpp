// The system's range of ports of its choice: what the two files may say, and the ports drawn.
#include "platform/ephemeral_ports.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane {
namespace {

// The range text must hold exactly two numbers from 1 to 65535, first not above last. The reserved
// text may be empty or a comma list of ports and ascending "a-b" ranges, with no empty items.
TEST(EphemeralPortsTest, ReadsTheRangeAndTheReservedPorts) {
  struct Case {
    std::string range;
    std::string reserved;
    bool valid;
  };
  const Case cases[] = {
      {"32768\t60999\n", "\n", true},  // the files as the kernel writes them
      {"1024 65535", "", true},
      {"5000 5000", "5000", true},
      {"40000 40009", "40003-40005,40008\n", true},
      {"60999 32768", "", false},  // reversed
      {"0 100", "", false},        // port 0 is no port
      {"1024 65536", "", false},
      {"32768", "", false},
      {"32768 60999 1", "", false},
      {"", "", false},
      {"40000 40009", "40005-40003", false},
      {"40000 40009", "40003,,40005", false},
      {"40000 40009", "x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EphemeralPorts::Parse(c.range, c.reserved).has_value(), c.valid)
        << c.range << " / " << c.reserved;
  }
}

// PortAt takes the index modulo the range size of 10 and gives 0 for a reserved port: PortAt(4) is
// 40004, which is reserved, so 0.
TEST(EphemeralPortsTest, PortsWrapRoundTheRangeAndSkipTheReservedOnes) {
  const std::optional<EphemeralPorts> ports = EphemeralPorts::Parse("40000 40009", "40003-40005");
  ASSERT_TRUE(ports);
  EXPECT_EQ(ports->PortAt(0), 40000);
  EXPECT_EQ(ports->PortAt(9), 40009);
  EXPECT_EQ(ports->PortAt(10), 40000);
  EXPECT_EQ(ports->PortAt(4), 0);
  EXPECT_EQ(ports->PortAt(4294967295U), 0);  // 4294967295 % 10 == 5: 40005, reserved
  // 4294967292 % 10 is 2, so the port is 40002, which is not reserved.
  EXPECT_EQ(ports->PortAt(4294967296U - 4), 40002);
  const std::optional<EphemeralPorts> system = EphemeralPorts::OfThisSystem();
  ASSERT_TRUE(system);
  EXPECT_LE(system->First(), system->Last());
}

// When neither file can be read, the result is the range 32768 to 60999 instead of nullopt.
TEST(EphemeralPortsTest, AHiddenRangeIsTheKernelsDefault) {
  const std::optional<EphemeralPorts> hidden =
      EphemeralPorts::FromFiles("/nonexistent/ip_local_port_range", "/nonexistent/reserved");
  ASSERT_TRUE(hidden);
  EXPECT_EQ(hidden->First(), 32768);
  EXPECT_EQ(hidden->Last(), 60999);
  EXPECT_EQ(hidden->PortAt(0), 32768);
}

}  // namespace
}  // namespace corvane
