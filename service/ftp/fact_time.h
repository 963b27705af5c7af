#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Times as the machine-readable commands write them (MLSD and MLST "modify", MDTM, MFMT):
// fourteen digits YYYYMMDDHHMMSS in UTC.

// The time written that way; years outside 0 to 9999 are held to that range.
std::string FormatFactTime(std::chrono::sys_seconds when);

// The time that text gives: fourteen digits of a real date and time (seconds 00 to 59) in the
// years 1970 to 9999, optionally followed by "." and 1 to 9 digits of a fraction, which is
// dropped. std::nullopt for anything else.
std::optional<std::chrono::sys_seconds> ParseFactTime(std::string_view text);

}  // namespace corvane
