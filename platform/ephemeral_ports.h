#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {

// The ports the system hands out to a socket that binds port 0 (ip_local_port_range), less
// those the administrator reserved (ip_local_reserved_ports).
class EphemeralPorts {
 public:
  // Read from /proc/sys/net/ipv4 of the caller's network namespace (FromFiles).
  static std::optional<EphemeralPorts> OfThisSystem();
  // Read from the two files. Where the range's file cannot be opened (a sandbox that hides
  // /proc/sys, as the installed service's does), Linux's default range 32768-60999 with nothing
  // reserved; std::nullopt when it says something else than a range. A reserved list that
  // cannot be read counts as empty.
  static std::optional<EphemeralPorts> FromFiles(const char* range_file, const char* reserved_file);
  // From the two files' texts: "FIRST LAST", and ports and "FIRST-LAST" ranges separated by
  // commas (empty: none reserved). std::nullopt when either does not read so.
  static std::optional<EphemeralPorts> Parse(std::string_view range, std::string_view reserved);

  std::uint16_t First() const { return first_; }
  std::uint16_t Last() const { return last_; }
  // The port at index, counted from First and wrapping round the range; 0 when it is reserved.
  std::uint16_t PortAt(std::uint32_t index) const;

 private:
  EphemeralPorts(std::uint16_t first, std::uint16_t last) : first_(first), last_(last) {}

  std::uint16_t first_;
  std::uint16_t last_;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> reserved_;
};

}  // namespace corvane
