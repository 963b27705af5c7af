/*
 * Parses, compares and formats IPv4 and IPv6 addresses through inet_pton and inet_ntop.
 * ParseIpAddress folds an IPv4-mapped IPv6 address to plain IPv4, so both spellings of one host
 * compare equal everywhere else. The other helpers build on it: host comparison, canonical text,
 * client keys that group IPv6 clients by their /64, bracketed endpoint text and its parsing, and
 * network lists that SameLeadingBits matches bit by bit.
 */
#include "platform/ip_address.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/decimal.h"

namespace corvane {
namespace {

// The first twelve bytes of an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// A prefix length: one to three digits, at most bits.
std::optional<unsigned> PrefixLength(std::string_view text, unsigned bits) {
  // More than three characters cannot be a valid length, so they are refused before parsing.
  if (text.size() > 3) return std::nullopt;
  const std::optional<long long> length = ParseDecimal(text, {.high = bits});
  if (!length) return std::nullopt;
  return static_cast<unsigned>(*length);
}

// For 20 bits, the first 2 bytes must be equal and the mask 0xf0 compares the top 4 bits of byte
// 2. For 0 bits, every address matches. For 128 bits, rest is 0, so no byte past the sixteenth is
// read.
bool SameLeadingBits(const IpAddress& a, const IpAddress& b, unsigned bits) {
  const unsigned whole = bits / 8;
  if (!std::equal(a.bytes.begin(), a.bytes.begin() + whole, b.bytes.begin())) return false;
  const unsigned rest = bits % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (a.bytes[whole] & mask) == (b.bytes[whole] & mask);
}

}  // namespace

std::optional<IpAddress> ParseIpAddress(std::string_view text) {
  // INET6_ADDRSTRLEN counts the NUL, so longer text cannot be an address; the copy supplies the
  // terminator that inet_pton needs.
  if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  const std::string terminated(text);
  IpAddress address;
  if (::inet_pton(AF_INET, terminated.c_str(), address.bytes.data()) == 1) {
    address.family = AF_INET;
    return address;
  }
  if (::inet_pton(AF_INET6, terminated.c_str(), address.bytes.data()) != 1) return std::nullopt;
  if (std::memcmp(address.bytes.data(), kMappedPrefix, sizeof kMappedPrefix) == 0) {
    std::memmove(address.bytes.data(), address.bytes.data() + 12, 4);
    std::fill(address.bytes.begin() + 4, address.bytes.end(), 0);
    address.family = AF_INET;
    return address;
  }
  address.family = AF_INET6;
  return address;
}

std::string AddressText(const IpAddress& address) {
  // Zero-filled so that a failed inet_ntop yields an empty string.
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(address.family, address.bytes.data(), text, sizeof text);
  return text;
}

bool SameHost(std::string_view first, std::string_view second) {
  const std::optional<IpAddress> a = ParseIpAddress(first);
  const std::optional<IpAddress> b = ParseIpAddress(second);
  return a && b && *a == *b;
}

bool SameClientAddress(std::string_view claimed, std::string_view peer) {
  // Two texts without a colon are compared as text only, without parsing.
  if (claimed.find(':') == std::string_view::npos && peer.find(':') == std::string_view::npos) {
    return claimed == peer;
  }
  // "::" says nothing but "this host" (lftp names its data socket so in active mode): the
  // connection can only go to the peer itself.
  const std::optional<IpAddress> address = ParseIpAddress(claimed);
  if (address && *address == IpAddress{AF_INET6, {}}) return IsIpv6Address(peer);
  return SameHost(claimed, peer);
}

std::string CanonicalAddress(std::string_view text) {
  const std::optional<IpAddress> address = ParseIpAddress(text);
  // Text that is not an address comes back unchanged.
  return address ? AddressText(*address) : std::string(text);
}

std::string ClientKey(std::string_view address) {
  std::optional<IpAddress> parsed = ParseIpAddress(address);
  if (!parsed) return std::string(address);
  if (parsed->family != AF_INET6) return AddressText(*parsed);
  // Only the first 64 bits are kept: "2001:db8:1:2:3:4:5:6" gives "2001:db8:1:2::/64", so every
  // address of one /64 shares a key.
  std::fill(parsed->bytes.begin() + 8, parsed->bytes.end(), 0);
  return AddressText(*parsed) + "/64";
}

bool IsIpv6Address(std::string_view text) {
  const std::optional<IpAddress> address = ParseIpAddress(text);
  return address && address->family == AF_INET6;
}

std::string EndpointText(const std::string& address, int port) {
  // A colon means IPv6, which is bracketed: "::1" and 21 give "[::1]:21".
  const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  return host + ":" + std::to_string(port);
}

std::optional<AddressAndPort> ParseEndpointText(std::string_view text) {
  // The port follows the last colon: "[::1]:21" gives host "[::1]", which is unbracketed to "::1".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) host = host.substr(1, host.size() - 2);
  // An IPv6 address only in brackets, an IPv4 one only without: the colon before the port must
  // be the last one, and never part of the address.
  if (bracketed != (host.find(':') != std::string_view::npos) || !ParseIpAddress(host)) {
    return std::nullopt;
  }
  // An empty port, as in "[::1]:", or one outside 1 through 65535, gives std::nullopt.
  const std::optional<long long> port =
      ParseDecimal(text.substr(colon + 1), {.low = 1, .high = 65535});
  if (!port) return std::nullopt;
  return AddressAndPort{std::string(host), static_cast<int>(*port)};
}

TIpv6Network TIpv6Network::FromCidr(std::string_view cidr) {
  const std::size_t slash = cidr.find('/');
  const std::optional<IpAddress> network = ParseIpAddress(cidr.substr(0, slash));
  // Text without a slash fails even when it parses as an address; IPv4 and mapped addresses also
  // fail, since they parse as AF_INET.
  if (!network || network->family != AF_INET6 || slash == std::string_view::npos) {
    throw std::runtime_error("Invalid IPv6 network: " + std::string(cidr));
  }
  // The length after the slash may be at most 128.
  const std::optional<unsigned> prefix_length = PrefixLength(cidr.substr(slash + 1), 128);
  if (!prefix_length) {
    throw std::runtime_error("Invalid IPv6 prefix length: " + std::string(cidr));
  }
  return TIpv6Network(*network, *prefix_length);
}

bool TIpv6Network::Contains(std::string_view address) const {
  const std::optional<IpAddress> parsed = ParseIpAddress(address);
  // Only IPv6 addresses can match, so a mapped address, which parses as IPv4, never does.
  return parsed && parsed->family == AF_INET6 && SameLeadingBits(*parsed, network_, prefix_length_);
}

TIpNetworkList TIpNetworkList::Parse(std::string_view text) {
  TIpNetworkList list;
  std::size_t start = 0;
  // Commas, spaces and tabs separate entries, and runs of them count as one; empty text gives an
  // empty list. The last entry leaves start at npos, which ends the loop.
  while ((start = text.find_first_not_of(", \t", start)) != std::string_view::npos) {
    const std::size_t end = text.find_first_of(", \t", start);
    const std::string_view entry = text.substr(start, end - start);
    start = end;
    const std::size_t slash = entry.find('/');
    const std::optional<IpAddress> address = ParseIpAddress(entry.substr(0, slash));
    if (!address) throw std::runtime_error("Invalid address: " + std::string(entry));
    const unsigned bits = address->family == AF_INET ? 32 : 128;
    const std::optional<unsigned> prefix_length =
        slash == std::string_view::npos ? bits : PrefixLength(entry.substr(slash + 1), bits);
    if (!prefix_length) throw std::runtime_error("Invalid prefix length: " + std::string(entry));
    list.networks_.push_back({*address, *prefix_length});
  }
  return list;
}

bool TIpNetworkList::Contains(std::string_view address) const {
  const std::optional<IpAddress> parsed = ParseIpAddress(address);
  if (!parsed) return false;
  // A linear scan in which the families must match; a mapped IPv6 client matches IPv4 entries
  // because it parses as AF_INET.
  for (const Network& network : networks_) {
    if (network.address.family == parsed->family &&
        SameLeadingBits(*parsed, network.address, network.prefix_length)) {
      return true;
    }
  }
  return false;
}

}  // namespace corvane
