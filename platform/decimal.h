#pragma once

#include <limits>
#include <optional>
#include <string_view>

namespace corvane {

// What a decimal number may look like besides its digits. The default is digits only, the whole
// text, any value of long long.
struct DecimalSyntax {
  bool sign = false;               // one "+" or "-" may lead the digits
  std::string_view leading = {};   // characters that may stand before the number, any number of
  std::string_view trailing = {};  // characters that may stand after it, any number of
  long long low = std::numeric_limits<long long>::min();
  long long high = std::numeric_limits<long long>::max();
  // A number outside [low, high] (past long long's range too) reads as the nearer of the two
  // instead of as no number.
  bool saturate = false;
};

// Spaces and tabs.
inline constexpr std::string_view kBlanks = " \t";
// What isspace() skips in the C locale, as strtol() does before a number.
inline constexpr std::string_view kCSpace = " \t\n\v\f\r";

// The value of a text that is one decimal integer in the given syntax: optional leading
// characters, an optional sign, at least one ASCII digit (leading zeros allowed), optional
// trailing characters, and nothing else. std::nullopt for any other text, and for a value outside
// [low, high] unless the syntax saturates.
std::optional<long long> ParseDecimal(std::string_view text, const DecimalSyntax& syntax);

}  // namespace corvane
