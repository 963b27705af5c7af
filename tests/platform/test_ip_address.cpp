/*
 * Checks the text helpers for IP addresses: comparing and printing addresses by value, comparing a
 * client's claimed address with its peer, grouping clients into counting keys, writing and reading
 * host:port endpoints, and testing membership in IPv6 networks given as CIDR text. IPv4-mapped
 * IPv6 text is folded to dotted IPv4 throughout, and hex digits are compared and printed in lower
 * case. Text that does not parse as an address is never equal to anything. A malformed or non-IPv6
 * CIDR makes TIpv6Network::FromCidr throw std::runtime_error.
 */
#include "platform/ip_address.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace corvane {
namespace {

// Two texts that do not parse as addresses, such as a zone suffix, brackets or the empty string,
// never count as one host, even when they are equal.
TEST(IpAddressTest, TextsOfOneAddressAreOneHost) {
  const struct {
    const char* first;
    const char* second;
    bool same;
  } cases[] = {
      {"::1", "0:0:0:0:0:0:0:1", true},
      {"2001:DB8::1", "2001:db8:0::1", true},
      {"::ffff:127.0.0.1", "127.0.0.1", true},
      {"::ffff:7f00:1", "127.0.0.1", true},
      {"::1", "::2", false},
      {"127.0.0.1", "127.0.0.01", false},  // not an address
      {"fe80::1%eth0", "fe80::1", false},  // a zone is not part of an address here
      {"[::1]", "::1", false},
      {"", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameHost(c.first, c.second), c.same) << c.first;
  // Zero groups collapse to "::", hex becomes lower case and mapped IPv4 is unwrapped; text that
  // is no address comes back unchanged.
  EXPECT_EQ(CanonicalAddress("2001:DB8:0:0::1"), "2001:db8::1");
  EXPECT_EQ(CanonicalAddress("::ffff:10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(CanonicalAddress("no address"), "no address");
  // A mapped IPv4 address counts as IPv4, not IPv6.
  EXPECT_TRUE(IsIpv6Address("::1"));
  EXPECT_FALSE(IsIpv6Address("::ffff:10.0.0.1"));
}

TEST(IpAddressTest, AClaimedAddressIsTheClientsAsWrittenForIpv4AndByValueForIpv6) {
  EXPECT_TRUE(SameClientAddress("10.0.0.1", "10.0.0.1"));
  EXPECT_FALSE(SameClientAddress("10.0.0.01", "10.0.0.1"));  // IPv4 text compares exactly
  // IPv6 text, including the mapped form of an IPv4 address, is compared after parsing, so
  // different spellings of one value match.
  EXPECT_TRUE(SameClientAddress("0:0::1", "::1"));
  EXPECT_TRUE(SameClientAddress("::ffff:10.0.0.1", "10.0.0.1"));
  EXPECT_TRUE(SameClientAddress("::", "2001:db8::7"));  // "this host"
  EXPECT_FALSE(SameClientAddress("::", "10.0.0.1"));
  EXPECT_FALSE(SameClientAddress("::2", "::1"));
  // A zone suffix makes the claim fail rather than being stripped.
  EXPECT_FALSE(SameClientAddress("::1%lo", "::1"));
}

TEST(IpAddressTest, ClientsAreCountedByAddressOrIpv6Slash64) {
  EXPECT_EQ(ClientKey("10.0.0.1"), "10.0.0.1");
  EXPECT_EQ(ClientKey("::ffff:10.0.0.1"), "10.0.0.1");
  // The key keeps the first four groups and drops the rest, so 2001:db8:1:2:aaaa::5 becomes
  // 2001:db8:1:2::/64, and every host of one /64 counts as one client.
  EXPECT_EQ(ClientKey("2001:db8:1:2:aaaa::5"), "2001:db8:1:2::/64");
  EXPECT_EQ(ClientKey("2001:DB8:1:2::9"), "2001:db8:1:2::/64");
  EXPECT_NE(ClientKey("2001:db8:1:3::9"), ClientKey("2001:db8:1:2::9"));
  // ::1 lies in ::/64, so its key is that network.
  EXPECT_EQ(ClientKey("::1"), "::/64");
}

TEST(IpAddressTest, EndpointsOfIpv6AreBracketed) {
  EXPECT_EQ(EndpointText("127.0.0.1", 21), "127.0.0.1:21");
  // Only IPv6 gets brackets, so the colon before the port cannot be mistaken for part of the
  // address.
  EXPECT_EQ(EndpointText("::1", 2121), "[::1]:2121");
  // Read back as written (gc.xml's checks of every form are the configuration's tests).
  for (const auto& [address, port] : {std::pair{"127.0.0.1", 21}, {"::1", 2121}, {"::", 1}}) {
    // Parsing the printed endpoint gives back the same address text and port.
    const std::optional<AddressAndPort> read = ParseEndpointText(EndpointText(address, port));
    ASSERT_TRUE(read) << address;
    EXPECT_EQ(read->address, address);
    EXPECT_EQ(read->port, port);
  }
  // A bracketed address with no port and a port with no address are both rejected.
  EXPECT_FALSE(ParseEndpointText("[::1]"));
  EXPECT_FALSE(ParseEndpointText(":21"));
}

TEST(IpAddressTest, Ipv6Networks) {
  const TIpv6Network network = TIpv6Network::FromCidr("2001:db8::/32");
  EXPECT_TRUE(network.Contains("2001:db8:ffff::1"));
  EXPECT_FALSE(network.Contains("2001:db9::1"));
  EXPECT_FALSE(network.Contains("10.0.0.1"));
  EXPECT_TRUE(TIpv6Network::FromCidr("::/0").Contains("2001:db8::1"));
  EXPECT_TRUE(TIpv6Network::FromCidr("::1/128").Contains("::1"));
  // A /63 ignores the lowest bit of the fourth group, so 2001:db8:0:1::/63 also covers
  // 2001:db8:0:0::/64, while the /64 does not.
  EXPECT_TRUE(TIpv6Network::FromCidr("2001:db8:0:1::/63").Contains("2001:db8::ffff"));
  EXPECT_FALSE(TIpv6Network::FromCidr("2001:db8:0:1::/64").Contains("2001:db8::ffff"));
  // Each of these throws: a length over 128, a missing or non-numeric length, no slash, an IPv4 or
  // mapped-IPv4 network, a length with a leading zero, and a group that is not hex.
  for (const char* bad :
       {"::/129", "::/", "::", "::/x", "10.0.0.0/8", "::ffff:10.0.0.0/104", "::/0128", "g::/16"}) {
    EXPECT_THROW(TIpv6Network::FromCidr(bad), std::runtime_error) << bad;
  }
}

}  // namespace
}  // namespace corvane
