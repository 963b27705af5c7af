/*
 * Reads one decimal integer: it strips the allowed leading and trailing characters, takes an
 * optional sign, and builds an unsigned magnitude capped at one past long long's maximum. It then
 * turns that into a signed value and checks it against [low, high], clamping or rejecting as the
 * syntax says.
 */
#include "platform/decimal.h"

namespace corvane {

std::optional<long long> ParseDecimal(std::string_view text, const DecimalSyntax& syntax) {
  const std::size_t begin = text.find_first_not_of(syntax.leading);
  if (begin == std::string_view::npos) return std::nullopt;
  text.remove_prefix(begin);
  // When only trailing characters remain, find_last_not_of gives npos and npos + 1 wraps to 0, so
  // text empties and the empty check below rejects it.
  text = text.substr(0, text.find_last_not_of(syntax.trailing) + 1);

  bool negative = false;
  if (syntax.sign && !text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;

  // The magnitude is kept up to one past long long's largest value (the magnitude of its
  // smallest); a longer run of digits only marks the number as past the range.
  constexpr unsigned long long kLimit =
      static_cast<unsigned long long>(std::numeric_limits<long long>::max()) + 1;
  unsigned long long magnitude = 0;
  bool past_limit = false;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<unsigned long long>(c - '0');
    // Tests magnitude * 10 + digit <= kLimit without overflowing: at magnitude 922337203685477580,
    // digit 8 reaches kLimit exactly but 9 passes it. Later digits are still checked, so a
    // non-digit still rejects the text.
    if (past_limit || magnitude > (kLimit - digit) / 10) {
      past_limit = true;
    } else {
      magnitude = magnitude * 10 + digit;
    }
  }

  constexpr long long kMin = std::numeric_limits<long long>::min();
  constexpr long long kMax = std::numeric_limits<long long>::max();
  const bool fits = !past_limit && (negative || magnitude < kLimit);
  if (!fits && !syntax.saturate) return std::nullopt;
  long long value;
  if (!fits) {
    value = negative ? kMin : kMax;
  } else if (negative) {
    // Negating kLimit as a long long would overflow, so that magnitude maps straight to kMin.
    value = magnitude == kLimit ? kMin : -static_cast<long long>(magnitude);
  } else {
    value = static_cast<long long>(magnitude);
  }

  if (value < syntax.low) return syntax.saturate ? std::optional(syntax.low) : std::nullopt;
  if (value > syntax.high) return syntax.saturate ? std::optional(syntax.high) : std::nullopt;
  return value;
}

}  // namespace corvane
