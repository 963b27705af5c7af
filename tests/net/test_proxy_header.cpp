/*
 * Drives ProxyHeaderParser, which reads a PROXY protocol header, either text version 1 or binary
 * version 2, fed in pieces through Feed. Its state is NeedMore, Complete or Invalid. Feed returns
 * how many bytes it consumed and stops at the end of the header, so bytes behind it stay with the
 * caller; Taken is the running total. Good headers are checked whole and split at every point, and
 * bad ones for the exact count of bytes taken when they are refused. TIpNetworkList parsing and
 * matching are tested here as well.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/ip_address.h"
#include "service/net/proxy_header.h"

namespace corvane {
namespace {

using State = ProxyHeaderParser::State;

// Builds a version 2 header: the 12-byte signature, then version 2 in the high nibble with the
// command in the low one, the family and protocol byte, and the block length as a big-endian
// 16-bit number before the block. A 12-byte block gives the length bytes 0x00 0x0C.
std::string V2(unsigned char command, unsigned char family, const std::string& block) {
  std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
  header.push_back(static_cast<char>(0x20 | command));
  header.push_back(static_cast<char>(family));
  header.push_back(static_cast<char>(block.size() >> 8));
  header.push_back(static_cast<char>(block.size() & 0xff));
  return header + block;
}

// Lets addresses and ports be written as byte values; 0x9c, 0x40 is port 40000 in network order.
std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes.push_back(static_cast<char>(value));
  return bytes;
}

// 192.0.2.10:40000 -> 198.51.100.1:21
const std::string kIpv4Block = Bytes({192, 0, 2, 10, 198, 51, 100, 1, 0x9c, 0x40, 0, 21});
// 2001:db8::7:40000 -> 2001:db8::1:21
const std::string kIpv6Block =
    Bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,    7,    0x20, 0x01,
           0x0d, 0xb8, 0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x9c, 0x40, 0,    21});

// The expected result of a header that must be accepted; the address fields are compared only when
// proxied is true.
struct GoodCase {
  const char* name;
  std::string header;
  bool proxied;
  std::string source;
  int source_port;
  std::string destination;
  int destination_port;
};

std::vector<GoodCase> GoodCases() {
  // The longest version 1 header: UNKNOWN with two full-length IPv6 addresses and five-digit ports
  // is 107 bytes including CRLF.
  const std::string longest_v1 =
      "PROXY UNKNOWN ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff "
      "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 65535 65535\r\n";
  // Addresses come back canonical: upper-case hex and a spelled-out zero group are normalised, and
  // IPv4-mapped IPv6 is reported as plain IPv4. UNKNOWN, LOCAL and an unspecified family are
  // accepted but not proxied, whatever follows them. TLV bytes after the addresses, and a block up
  // to the 16-bit maximum of 65535, are skipped.
  return {
      {"v1 tcp4", "PROXY TCP4 192.0.2.10 198.51.100.1 40000 21\r\n", true, "192.0.2.10", 40000,
       "198.51.100.1", 21},
      {"v1 tcp4 zeros", "PROXY TCP4 0.0.0.0 10.0.0.1 0 65535\r\n", true, "0.0.0.0", 0, "10.0.0.1",
       65535},
      {"v1 tcp6", "PROXY TCP6 2001:DB8::7 2001:db8:0::1 40000 21\r\n", true, "2001:db8::7", 40000,
       "2001:db8::1", 21},
      {"v1 tcp6 mapped", "PROXY TCP6 ::ffff:192.0.2.10 ::ffff:10.0.0.1 1 2\r\n", true, "192.0.2.10",
       1, "10.0.0.1", 2},
      {"v1 unknown short", "PROXY UNKNOWN\r\n", false, "", 0, "", 0},
      {"v1 unknown longest", longest_v1, false, "", 0, "", 0},
      {"v2 tcp4", V2(1, 0x11, kIpv4Block), true, "192.0.2.10", 40000, "198.51.100.1", 21},
      {"v2 tcp6", V2(1, 0x21, kIpv6Block), true, "2001:db8::7", 40000, "2001:db8::1", 21},
      {"v2 tcp4 with tlvs", V2(1, 0x11, kIpv4Block + Bytes({0x04, 0, 3, 0, 0, 0})), true,
       "192.0.2.10", 40000, "198.51.100.1", 21},
      {"v2 local", V2(0, 0x00, ""), false, "", 0, "", 0},
      {"v2 local with addresses", V2(0, 0x11, kIpv4Block), false, "", 0, "", 0},
      {"v2 local with any family", V2(0, 0x32, ""), false, "", 0, "", 0},
      {"v2 proxy unspecified", V2(1, 0x00, "ab"), false, "", 0, "", 0},
      {"v2 longest length", V2(1, 0x11, kIpv4Block + std::string(65535 - 12, 'x')), true,
       "192.0.2.10", 40000, "198.51.100.1", 21},
  };
}

TEST(ProxyHeaderTest, GoodHeadersWholeAndInEverySplit) {
  for (const GoodCase& c : GoodCases()) {
    SCOPED_TRACE(c.name);
    const std::string followed = c.header + "USER bob\r\n";
    // Whole, with the client's first command behind it in the same piece: that stays unread.
    ProxyHeaderParser whole;
    EXPECT_EQ(whole.Feed(followed.data(), followed.size()), c.header.size());
    ASSERT_EQ(whole.GetState(), State::Complete) << whole.Error();
    const ProxyHeader& header = whole.Header();
    // Only a version 1 header starts with 'P', so the first byte tells which version was expected.
    EXPECT_EQ(header.version, c.header[0] == 'P' ? 1 : 2);
    EXPECT_EQ(header.proxied, c.proxied);
    if (c.proxied) {
      EXPECT_EQ(header.source.address, c.source);
      EXPECT_EQ(header.source.port, c.source_port);
      // The family follows the reported address, so the mapped TCP6 case must come back as
      // AF_INET.
      EXPECT_EQ(header.source.family, IsIpv6Address(c.source) ? AF_INET6 : AF_INET);
      EXPECT_EQ(header.destination.address, c.destination);
      EXPECT_EQ(header.destination.port, c.destination_port);
    }
    // Split in two anywhere (the long one at a few places): the same header.
    const std::size_t step = c.header.size() > 1000 ? 9973 : 1;
    for (std::size_t cut = 1; cut < c.header.size(); cut += step) {
      ProxyHeaderParser split;
      // A cut inside the header is consumed entirely and leaves the parser waiting for more.
      ASSERT_EQ(split.Feed(followed.data(), cut), cut);
      ASSERT_EQ(split.GetState(), State::NeedMore) << "truncated at " << cut;
      // The second piece completes the header and is consumed only up to its end, leaving the
      // trailing command.
      EXPECT_EQ(split.Feed(followed.data() + cut, followed.size() - cut), c.header.size() - cut);
      ASSERT_EQ(split.GetState(), State::Complete) << cut;
      EXPECT_EQ(split.Header().source.address, header.source.address);
      EXPECT_EQ(split.Taken(), c.header.size());
    }
  }
}

TEST(ProxyHeaderTest, BadHeadersAreRefusedAtTheFirstByteThatShowsIt) {
  std::string wrong_signature = V2(1, 0x11, kIpv4Block);
  // Byte 7 lies inside the signature, so the header is refused once 8 bytes are taken.
  wrong_signature[7] = 'q';
  const struct {
    const char* name;
    std::string bytes;
    std::size_t decided_at;  // bytes taken when the header is known to be bad
  } cases[] = {
      {"garbage", "USER bob\r\n", 1},
      {"lower case", "proxy TCP4 1.2.3.4 5.6.7.8 1 2\r\n", 1},
      {"v1 missing space", "PROXYTCP4 1.2.3.4 5.6.7.8 1 2\r\n", 6},
      {"v1 lf only", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\n", 31},
      {"v1 cr only", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2\rX", 32},
      {"v1 too long", "PROXY UNKNOWN " + std::string(200, 'a') + "\r\n", 107},
      {"v1 cr at 107", "PROXY UNKNOWN " + std::string(92, 'a') + "\r\n", 107},
      {"v1 control byte", std::string("PROXY TCP4 1.2.3.4\t5.6.7.8 1 2\r\n"), 19},
      {"v1 udp", "PROXY UDP4 1.2.3.4 5.6.7.8 1 2\r\n", 32},
      {"v1 two spaces", "PROXY TCP4  1.2.3.4 5.6.7.8 1 2\r\n", 33},
      {"v1 trailing space", "PROXY TCP4 1.2.3.4 5.6.7.8 1 2 \r\n", 33},
      {"v1 fields missing", "PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n", 30},
      {"v1 leading zero", "PROXY TCP4 01.2.3.4 5.6.7.8 1 2\r\n", 33},
      {"v1 octet 256", "PROXY TCP4 1.2.3.256 5.6.7.8 1 2\r\n", 34},
      {"v1 three octets", "PROXY TCP4 1.2.3 5.6.7.8 1 2\r\n", 30},
      {"v1 ipv6 in tcp4", "PROXY TCP4 ::1 5.6.7.8 1 2\r\n", 28},
      {"v1 ipv4 in tcp6", "PROXY TCP6 1.2.3.4 ::1 1 2\r\n", 28},
      {"v1 port 65536", "PROXY TCP4 1.2.3.4 5.6.7.8 65536 2\r\n", 36},
      {"v1 port leading zero", "PROXY TCP4 1.2.3.4 5.6.7.8 01 2\r\n", 33},
      {"v1 port sign", "PROXY TCP4 1.2.3.4 5.6.7.8 +1 2\r\n", 33},
      {"v2 wrong signature", wrong_signature, 8},
      {"v2 version 1", V2(1, 0x11, kIpv4Block).replace(12, 1, "\x11"), 13},
      {"v2 version 3", V2(1, 0x11, kIpv4Block).replace(12, 1, "\x31"), 13},
      {"v2 command 2", V2(2, 0x11, kIpv4Block), 13},
      {"v2 udp4", V2(1, 0x12, kIpv4Block), 14},
      {"v2 udp6", V2(1, 0x22, kIpv6Block), 14},
      {"v2 unix stream", V2(1, 0x31, std::string(216, '\0')), 14},
      {"v2 unix datagram", V2(1, 0x32, std::string(216, '\0')), 14},
      {"v2 family 4", V2(1, 0x41, kIpv4Block), 14},
      {"v2 protocol 3", V2(1, 0x13, kIpv4Block), 14},
      {"v2 tcp4 short block", V2(1, 0x11, kIpv4Block.substr(0, 11)), 16},
      {"v2 tcp6 ipv4 block", V2(1, 0x21, kIpv4Block), 16},
  };
  // In version 1, a control byte, an LF without CR or a CR followed by anything but LF is refused
  // at that byte. Errors in the fields, such as UDP4, doubled spaces, leading zeros, octet 256 or
  // port 65536, are decided only once the whole line through its LF is in, so decided_at is the
  // line length there. A line still without its end at 107 bytes is refused there. In version 2,
  // version and command are judged at 13 bytes, family at 14, and a block length too short for the
  // family at 16.
  for (const auto& c : cases) {
    ProxyHeaderParser parser;
    parser.Feed(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(parser.GetState(), State::Invalid) << c.name;
    EXPECT_FALSE(parser.Error().empty()) << c.name;
    EXPECT_EQ(parser.Taken(), c.decided_at) << c.name << ": " << parser.Error();
  }
}

// Neither version starts with 0xA5, so the first byte decides it and the remaining 100 KB are not
// consumed.
TEST(ProxyHeaderTest, GarbageFromABalancerIsRefusedAtOnce) {
  const std::string garbage(100 * 1024, '\xa5');
  ProxyHeaderParser parser;
  EXPECT_EQ(parser.Feed(garbage.data(), garbage.size()), 1u);
  EXPECT_EQ(parser.GetState(), State::Invalid);
  EXPECT_EQ(parser.Error(), "not a PROXY protocol header");
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(IpNetworkListTest, AddressesAndNetworksOfBothFamilies) {
  // Entries may be separated by commas, spaces or tabs, and empty entries at either end are
  // ignored.
  const TIpNetworkList list =
      TIpNetworkList::Parse(" 127.0.0.1,10.1.0.0/16\t2001:db8:1::/48 ::1, ");
  const struct {
    const char* address;
    bool in;
  } cases[] = {
      {"127.0.0.1", true},       {"::ffff:127.0.0.1", true},
      {"127.0.0.2", false},      {"10.1.255.7", true},
      {"10.2.0.1", false},       {"2001:db8:1:ffff::9", true},
      {"2001:DB8:2::1", false},  {"::1", true},
      {"0:0::1", true},          {"::2", false},
      {"not an address", false}, {"", false},
  };
  // An IPv4-mapped IPv6 address matches an IPv4 entry, and IPv6 is compared by value, so 0:0::1
  // matches ::1 and case does not matter.
  for (const auto& c : cases) EXPECT_EQ(list.Contains(c.address), c.in) << c.address;

  EXPECT_TRUE(TIpNetworkList::Parse("0.0.0.0/0").Contains("203.0.113.9"));
  EXPECT_FALSE(TIpNetworkList::Parse("0.0.0.0/0").Contains("2001:db8::1"));
  EXPECT_TRUE(TIpNetworkList::Parse("::/0").Contains("2001:db8::1"));
  EXPECT_TRUE(TIpNetworkList::Parse("").Empty());
  // Parse throws rather than skipping a bad entry: prefixes too long for their family, empty or
  // negative prefixes, host names, semicolons and a mapped IPv6 network all fail the whole list.
  for (const char* bad : {"10.0.0.0/33", "::/129", "10.0.0.1/", "10.0.0.1/-1", "host.example",
                          "10.0.0.1;10.0.0.2", "::ffff:10.0.0.0/120"}) {
    EXPECT_THROW(TIpNetworkList::Parse(bad), std::runtime_error) << bad;
  }
}

}  // namespace
}  // namespace corvane
