/*
 * Turns the kernel's local port range and reserved-port list into an EphemeralPorts, and maps an
 * index to a port within it. FromFiles reads each file whole and hands both texts to Parse, which
 * trims them, splits them and checks every number with ParseDecimal against kPort. PortAt then
 * walks the range by index, wrapping at its end, and answers 0 for any port that falls in a
 * reserved item.
 */
#include "platform/ephemeral_ports.h"

#include <fstream>
#include <iterator>
#include <string>

#include "platform/decimal.h"

namespace corvane {
namespace {

constexpr DecimalSyntax kPort{.low = 1, .high = 65535};
constexpr const char* kRangeFile = "/proc/sys/net/ipv4/ip_local_port_range";
constexpr const char* kReservedFile = "/proc/sys/net/ipv4/ip_local_reserved_ports";
// The kernel's own default for ip_local_port_range.
constexpr std::uint16_t kDefaultFirst = 32768;
constexpr std::uint16_t kDefaultLast = 60999;

// The cast cannot truncate: kPort bounds the parsed value to 1 through 65535, which fits 16 bits.
std::optional<std::uint16_t> ReadPort(std::string_view text) {
  const std::optional<long long> value = ParseDecimal(text, kPort);
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// Empty or all-blank text gives an empty view; " 80\n" gives begin 1 and last non-blank 2, so
// substr(1, 2) is "80".
std::string_view Trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n";
  const std::size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(kSpace) - begin + 1);
}

// A file that opens but fails while being read (bad) counts as unreadable, like one that cannot be
// opened.
std::optional<std::string> ReadFile(const char* path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<EphemeralPorts> EphemeralPorts::Parse(std::string_view range,
                                                    std::string_view reserved) {
  range = Trimmed(range);
  // The first blank ends FIRST; the rest is trimmed again, so "32768  60999" still gives 32768 and
  // 60999.
  const std::size_t gap = range.find_first_of(" \t");
  if (gap == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint16_t> first = ReadPort(range.substr(0, gap));
  const std::optional<std::uint16_t> last = ReadPort(Trimmed(range.substr(gap)));
  if (!first || !last || *first > *last) return std::nullopt;
  EphemeralPorts ports(*first, *last);
  reserved = Trimmed(reserved);
  // An empty item, as in "1,,2", fails ReadPort and rejects the whole list; a trailing comma just
  // ends the loop.
  while (!reserved.empty()) {
    const std::size_t comma = reserved.find(',');
    const std::string_view item = reserved.substr(0, comma);
    reserved = comma == std::string_view::npos ? std::string_view() : reserved.substr(comma + 1);
    const std::size_t dash = item.find('-');
    const std::optional<std::uint16_t> low = ReadPort(item.substr(0, dash));
    const std::optional<std::uint16_t> high =
        dash == std::string_view::npos ? low : ReadPort(item.substr(dash + 1));
    if (!low || !high || *low > *high) return std::nullopt;
    ports.reserved_.emplace_back(*low, *high);
  }
  return ports;
}

std::optional<EphemeralPorts> EphemeralPorts::OfThisSystem() {
  return FromFiles(kRangeFile, kReservedFile);
}

std::optional<EphemeralPorts> EphemeralPorts::FromFiles(const char* range_file,
                                                        const char* reserved_file) {
  const std::optional<std::string> range = ReadFile(range_file);
  // Only a range file that cannot be read falls back to the defaults; one that reads but does not
  // parse gives std::nullopt from Parse.
  if (!range) return EphemeralPorts(kDefaultFirst, kDefaultLast);
  const std::optional<std::string> reserved = ReadFile(reserved_file);
  return Parse(*range, reserved.value_or(""));
}

std::uint16_t EphemeralPorts::PortAt(std::uint32_t index) const {
  // The size is counted in 32 bits, so the range 1-65535 gives 65535 without overflow; with
  // 32768-60999 the size is 28232, and index 28233 gives 32769.
  const std::uint32_t size = static_cast<std::uint32_t>(last_) - first_ + 1;
  const auto port = static_cast<std::uint16_t>(first_ + index % size);
  for (const auto& [low, high] : reserved_)
    if (port >= low && port <= high) return 0;
  return port;
}

}  // namespace corvane
