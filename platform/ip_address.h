#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// An IPv4 or IPv6 address in binary form, so that two texts of one address compare equal
// ("2001:DB8::1" and "2001:db8:0::1", "::ffff:127.0.0.1" and "127.0.0.1").
struct IpAddress {
  int family = 0;                        // AF_INET or AF_INET6
  std::array<std::uint8_t, 16> bytes{};  // an IPv4 address in the first four
  bool operator==(const IpAddress&) const = default;
};

// Dotted-decimal IPv4, or IPv6 in any of its text forms; an IPv4-mapped IPv6 address
// (::ffff:a.b.c.d) reads as the IPv4 address. No brackets, no zone id ("%eth0"), no blanks:
// std::nullopt for anything else.
std::optional<IpAddress> ParseIpAddress(std::string_view text);
// The address's canonical text: dotted decimal, or RFC 5952 lower-case IPv6.
std::string AddressText(const IpAddress& address);

// Whether two texts name one host; false when either is not an address.
bool SameHost(std::string_view first, std::string_view second);
// Whether the address a client names (PORT, EPRT) or connects from is the control connection's
// peer: IPv4 texts compare exactly, as they always have; where IPv6 is involved the addresses
// compare by value, so "::ffff:127.0.0.1" is 127.0.0.1 and "::1" is "0:0::1"; the unspecified
// "::" names any IPv6 peer (the connection then goes to the peer).
bool SameClientAddress(std::string_view claimed, std::string_view peer);
// The canonical text of an address text; the text itself when it is not an address.
std::string CanonicalAddress(std::string_view text);
// What a client is counted and banned by: an IPv4 address itself (canonical), an IPv6 address by
// its /64 network ("2001:db8:1:2::/64"), since one host commonly holds a whole /64. A text that is
// not an address is its own key.
std::string ClientKey(std::string_view address);
// Whether the text is an IPv6 address (an IPv4-mapped one is not: it reads as IPv4).
bool IsIpv6Address(std::string_view text);

// "address:port", with an IPv6 address in brackets: "[::1]:21".
std::string EndpointText(const std::string& address, int port);

// An address and a port as EndpointText writes them.
struct AddressAndPort {
  std::string address;  // as written, without brackets
  int port = 0;
};
// Reads "a.b.c.d:port" or "[IPv6]:port" (no zone id), the port a decimal number from 1 to 65535;
// std::nullopt for anything else (a host name, a missing port, an IPv6 address without brackets).
std::optional<AddressAndPort> ParseEndpointText(std::string_view text);

// An IPv6 network as written "a:b::/n": the addresses whose first n bits (0 to 128) equal the
// network's.
class TIpv6Network {
 public:
  // Throws std::runtime_error when the text before "/" is not an IPv6 address or the prefix
  // length is not a decimal number from 0 to 128.
  static TIpv6Network FromCidr(std::string_view cidr);
  // False for an address that is not IPv6.
  bool Contains(std::string_view address) const;

 private:
  TIpv6Network(IpAddress network, unsigned prefix_length)
      : network_(network), prefix_length_(prefix_length) {}

  IpAddress network_;
  unsigned prefix_length_;
};

// A list of addresses and networks of either family, as an operator writes it: "10.0.0.5,
// 10.1.0.0/16 2001:db8::/64" (commas or blanks between entries). An IPv4 client seen as
// ::ffff:a.b.c.d is the IPv4 client.
class TIpNetworkList {
 public:
  TIpNetworkList() = default;
  // Throws std::runtime_error naming the first entry that is not an address, or whose prefix
  // length is not a decimal number within its family's bits.
  static TIpNetworkList Parse(std::string_view text);
  bool Empty() const { return networks_.empty(); }
  bool Contains(std::string_view address) const;

 private:
  struct Network {
    IpAddress address;
    unsigned prefix_length;
  };
  std::vector<Network> networks_;
};

}  // namespace corvane
