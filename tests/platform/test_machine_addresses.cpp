/*
 * Checks MachineAddresses on the running host. The list must be non-empty, include IPv4 loopback
 * and put every IPv4 address before any IPv6 one. Every entry must parse with inet_pton, and no
 * entry may be link-local IPv6.
 */
#include "platform/machine_addresses.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace corvane {
namespace {

TEST(MachineAddressesTest, IpvFourFirstThenIpvSixWithoutLinkLocal) {
  const std::vector<std::string> addresses = MachineAddresses();
  ASSERT_FALSE(addresses.empty());
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end());
  bool seen_ipv6 = false;
  for (const std::string& address : addresses) {
    // A colon marks IPv6 text, since dotted IPv4 has none.
    const bool ipv6 = address.find(':') != std::string::npos;
    EXPECT_TRUE(ipv6 || !seen_ipv6) << address << " after an IPv6 address";
    seen_ipv6 = seen_ipv6 || ipv6;
    unsigned char parsed[16] = {};
    EXPECT_EQ(::inet_pton(ipv6 ? AF_INET6 : AF_INET, address.c_str(), parsed), 1) << address;
    if (ipv6) {
      // The /10 covers the first byte 0xfe and the top two bits of the second byte being 10, so
      // the second byte runs from 0x80 to 0xbf.
      EXPECT_FALSE(parsed[0] == 0xfe && (parsed[1] & 0xc0) == 0x80) << address;  // fe80::/10
    }
  }
}

}  // namespace
}  // namespace corvane
