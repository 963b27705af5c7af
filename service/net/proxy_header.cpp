/*
 * Parses a PROXY protocol header, in text form (version 1) or binary form (version 2), one byte at
 * a time, so it can be fed straight from socket reads without consuming the bytes that follow it.
 * Take picks the version from the first byte and routes each byte to TakeVersion1 or TakeVersion2.
 * The Finish methods fill header_ and set state_ to Complete, and any error sets state_ to Invalid
 * with a reason in error_. UNKNOWN, LOCAL and unspecified headers complete with proxied false.
 */
#include "service/net/proxy_header.h"

#include <arpa/inet.h>

#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/decimal.h"

namespace corvane {
namespace {

constexpr std::string_view kVersion1Prefix = "PROXY ";
constexpr unsigned char kVersion2Signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                                  0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr std::size_t kVersion2FixedLength = 16;
constexpr unsigned char kTcpOverIpv4 = 0x11;
constexpr unsigned char kTcpOverIpv6 = 0x21;
constexpr unsigned char kUnspecified = 0x00;
constexpr std::size_t kIpv4Block = 12;  // two addresses of 4 bytes, two ports
constexpr std::size_t kIpv6Block = 36;  // two addresses of 16 bytes, two ports

// A decimal number of at most max_digits digits without a leading zero (but "0" itself).
std::optional<unsigned> ParseStrictDecimal(std::string_view text, std::size_t max_digits) {
  // Refusing leading zeros and long digit runs keeps "01" or "000080" from standing for an
  // ordinary number; "0" alone passes.
  if (text.size() > max_digits || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  const std::optional<long long> value = ParseDecimal(text, {});
  if (!value) return std::nullopt;
  return static_cast<unsigned>(*value);
}

bool IsStrictIpv4(std::string_view text) {
  int parts = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    const std::optional<unsigned> value = ParseStrictDecimal(part, 3);
    if (!value || *value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

// The endpoint of an address in binary form; an IPv4-mapped IPv6 address is the IPv4 client.
Endpoint MakeEndpoint(int family, const unsigned char* address, std::uint16_t port) {
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // The IPv4 bytes follow the 12-byte prefix, so only they are printed and the family becomes
  // AF_INET.
  if (family == AF_INET6 && std::memcmp(address, kMapped, sizeof kMapped) == 0) {
    family = AF_INET;
    address += sizeof kMapped;
  }
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(family, address, text, sizeof text);
  return Endpoint{text, port, family};
}

std::optional<Endpoint> ParseVersion1Endpoint(int family, std::string_view address,
                                              std::string_view port) {
  const std::optional<unsigned> number = ParseStrictDecimal(port, 5);
  if (!number || *number > 65535) return std::nullopt;
  // For TCP6, inet_pton alone decides; TCP4 text must also pass the stricter check above.
  if (family == AF_INET && !IsStrictIpv4(address)) return std::nullopt;
  unsigned char binary[16] = {};
  const std::string text(address);
  if (::inet_pton(family, text.c_str(), binary) != 1) return std::nullopt;
  return MakeEndpoint(family, binary, static_cast<std::uint16_t>(*number));
}

std::vector<std::string_view> SplitAtSpaces(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  for (;;) {
    const std::size_t space = line.find(' ', start);
    // Fields are separated by single spaces, so two spaces in a row give an empty word, which
    // changes the field count or fails to parse.
    words.push_back(line.substr(
        start, space == std::string_view::npos ? std::string_view::npos : space - start));
    if (space == std::string_view::npos) return words;
    start = space + 1;
  }
}

std::uint16_t Port(const unsigned char* bytes) {
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

}  // namespace

std::size_t ProxyHeaderParser::Feed(const char* data, std::size_t size) {
  std::size_t used = 0;
  // Stops at the first byte after the header is complete or found invalid; the returned count
  // tells the caller where its own data begins.
  while (used < size && state_ == State::NeedMore) {
    Take(static_cast<unsigned char>(data[used]));
    ++used;
  }
  return used;
}

bool ProxyHeaderParser::Fail(const char* error) {
  state_ = State::Invalid;
  error_ = error;
  return false;
}

bool ProxyHeaderParser::Take(unsigned char byte) {
  const std::size_t position = taken_++;
  if (position == 0) {
    // The first byte alone fixes the version: either the first letter of the text prefix or the
    // first signature byte.
    if (byte == static_cast<unsigned char>(kVersion1Prefix[0])) {
      version_ = 1;
    } else if (byte == kVersion2Signature[0]) {
      version_ = 2;
    } else {
      return Fail("not a PROXY protocol header");
    }
  }
  return version_ == 1 ? TakeVersion1(byte) : TakeVersion2(byte);
}

bool ProxyHeaderParser::TakeVersion1(unsigned char byte) {
  const std::size_t position = taken_ - 1;
  if (position < kVersion1Prefix.size()) {
    if (byte != static_cast<unsigned char>(kVersion1Prefix[position])) {
      return Fail("not a PROXY protocol header");
    }
    line_.push_back(static_cast<char>(byte));
    return true;
  }
  // After a CR the only byte accepted is LF, which ends the header.
  if (after_cr_) {
    if (byte != '\n') return Fail("CR without LF");
    return FinishVersion1();
  }
  if (byte == '\n') return Fail("LF without CR");
  // The CR LF must end the line by byte 107 at the latest: a CR at byte 107 is too late.
  if (taken_ >= kMaxVersion1Length) return Fail("no CR LF within 107 bytes");
  if (byte == '\r') {
    after_cr_ = true;
    return true;
  }
  if (byte < 0x20 || byte > 0x7e) return Fail("not US-ASCII text");
  line_.push_back(static_cast<char>(byte));
  return true;
}

bool ProxyHeaderParser::FinishVersion1() {
  const std::vector<std::string_view> words = SplitAtSpaces(line_);
  header_.version = 1;
  if (words.size() >= 2 && words[1] == "UNKNOWN") {
    // The balancer could not say: the connection keeps its own addresses.
    header_.proxied = false;
    state_ = State::Complete;
    // Feed stops on state_; the false return only marks that no more bytes are wanted.
    return false;
  }
  int family = 0;
  if (words.size() >= 2 && words[1] == "TCP4") family = AF_INET;
  if (words.size() >= 2 && words[1] == "TCP6") family = AF_INET6;
  if (family == 0) return Fail("unknown protocol");
  if (words.size() != 6) return Fail("wrong number of fields");
  const std::optional<Endpoint> source = ParseVersion1Endpoint(family, words[2], words[4]);
  const std::optional<Endpoint> destination = ParseVersion1Endpoint(family, words[3], words[5]);
  if (!source || !destination) return Fail("malformed address or port");
  header_.proxied = true;
  header_.source = *source;
  header_.destination = *destination;
  state_ = State::Complete;
  return false;
}

bool ProxyHeaderParser::TakeVersion2(unsigned char byte) {
  const std::size_t position = taken_ - 1;
  if (position < sizeof kVersion2Signature) {
    if (byte != kVersion2Signature[position]) return Fail("wrong signature");
    return true;
  }
  // Bytes past fixed_'s size are counted but not stored; FinishVersion2 reads only the addresses
  // at the start of the block.
  if (position < fixed_.size()) fixed_[position] = byte;
  if (position == 12) {
    // The high nibble is the version and must be 2; the low nibble is the command, and only 0
    // (local) or 1 is taken.
    if ((byte >> 4) != 2) return Fail("unsupported version");
    if ((byte & 0x0f) > 1) return Fail("unknown command");
    return true;
  }
  const bool local = (fixed_[12] & 0x0f) == 0;
  if (position == 13) {
    // A LOCAL header's family is ignored, as its addresses are.
    if (local || byte == kTcpOverIpv4 || byte == kTcpOverIpv6 || byte == kUnspecified) return true;
    if ((byte & 0x0f) == 0x02) return Fail("UDP is not served");
    if ((byte >> 4) == 0x3) return Fail("UNIX sockets are not served");
    return Fail("unknown address family or protocol");
  }
  if (position == kVersion2FixedLength - 1) {
    // The length counts the bytes after the fixed part, big-endian: 0x00 0x0C gives 12, exactly
    // one IPv4 block.
    length_ = (static_cast<std::size_t>(fixed_[14]) << 8) | fixed_[15];
    if (!local && fixed_[13] == kTcpOverIpv4 && length_ < kIpv4Block) {
      return Fail("address block too short");
    }
    if (!local && fixed_[13] == kTcpOverIpv6 && length_ < kIpv6Block) {
      return Fail("address block too short");
    }
  }
  // The header ends after the fixed part plus length_ bytes: with length 12 the last byte is the
  // 28th, and with length 0 the fixed part alone completes it.
  if (taken_ == kVersion2FixedLength + length_ && position >= kVersion2FixedLength - 1) {
    return FinishVersion2();
  }
  return true;
}

bool ProxyHeaderParser::FinishVersion2() {
  header_.version = 2;
  const bool local = (fixed_[12] & 0x0f) == 0;
  const unsigned char* block = fixed_.data() + kVersion2FixedLength;
  // A LOCAL or unspecified header completes without addresses, even when its block holds some.
  if (local || fixed_[13] == kUnspecified) {
    header_.proxied = false;
  } else if (fixed_[13] == kTcpOverIpv4) {
    header_.proxied = true;
    // The IPv4 block holds the source address, destination address, source port and destination
    // port, of 4, 4, 2 and 2 bytes.
    header_.source = MakeEndpoint(AF_INET, block, Port(block + 8));
    header_.destination = MakeEndpoint(AF_INET, block + 4, Port(block + 10));
  } else {
    header_.proxied = true;
    // The IPv6 block uses the same order with 16-byte addresses, which puts the ports at offsets
    // 32 and 34.
    header_.source = MakeEndpoint(AF_INET6, block, Port(block + 32));
    header_.destination = MakeEndpoint(AF_INET6, block + 16, Port(block + 34));
  }
  state_ = State::Complete;
  return false;
}

}  // namespace corvane
