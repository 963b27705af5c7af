// The one decimal parser: every syntax its callers use, at the edges of long long and of ranges.
#include "platform/decimal.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane {
namespace {

// The two ends of long long, for the overflow and saturation cases.
constexpr long long kMin = std::numeric_limits<long long>::min();
constexpr long long kMax = std::numeric_limits<long long>::max();

// The syntax is held by reference; every syntax a case uses is a local of the same test and
// outlives the case array.
struct Case {
  std::string text;
  const DecimalSyntax& syntax;
  std::optional<long long> value;
};

TEST(DecimalTest, ReadsOnlyWhatTheSyntaxAllows) {
  // The default syntax accepts only ASCII digits: no sign and no blanks on either side.
  const DecimalSyntax digits{};
  const DecimalSyntax signed_number{.sign = true};
  // From the cases, kBlanks means space and tab only, since "\r1" and "1\n" are refused.
  const DecimalSyntax blanks_around{.sign = true, .leading = kBlanks, .trailing = kBlanks};
  // kCSpace accepts the full C whitespace set "\t\n\v\f\r" and space, but only before the number:
  // "5 " is refused.
  const DecimalSyntax space_before{.sign = true, .leading = kCSpace};
  // Any number of leading zeros is fine, but a sign, a prefix, a decimal point, a non-ASCII digit
  // or an embedded NUL makes the whole text invalid, so nothing is parsed from a prefix.
  const Case cases[] = {
      {"0", digits, 0},
      {"42", digits, 42},
      {"007", digits, 7},
      {"00000000000000000000000000000032", digits, 32},
      {"", digits, std::nullopt},
      {"+1", digits, std::nullopt},
      {"-1", digits, std::nullopt},
      {" 1", digits, std::nullopt},
      {"1 ", digits, std::nullopt},
      {"1a", digits, std::nullopt},
      {"0x10", digits, std::nullopt},
      {"1.0", digits, std::nullopt},
      {"\xd9\xa1", digits, std::nullopt},  // a digit, but not an ASCII one
      {std::string{'1', '\0', '2'}, digits, std::nullopt},
      {"+1", signed_number, 1},
      {"-1", signed_number, -1},
      {"-0", signed_number, 0},
      {"+", signed_number, std::nullopt},
      {"-", signed_number, std::nullopt},
      {"+-1", signed_number, std::nullopt},
      {"--1", signed_number, std::nullopt},
      {"1-", signed_number, std::nullopt},
      {" 1", signed_number, std::nullopt},
      {" \t-12\t ", blanks_around, -12},
      {"  ", blanks_around, std::nullopt},
      {"- 1", blanks_around, std::nullopt},
      {"1 2", blanks_around, std::nullopt},
      {"\r1", blanks_around, std::nullopt},
      {"1\n", blanks_around, std::nullopt},
      {"\t\n\v\f\r +5", space_before, 5},
      {"\n", space_before, std::nullopt},
      {"5 ", space_before, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDecimal(c.text, c.syntax), c.value) << c.text;
}

// Without saturate, any value past the long long limits or outside [low, high] gives nullopt. With
// saturate, it is clamped to the nearer bound instead.
TEST(DecimalTest, LongLongEdgesAndRanges) {
  const DecimalSyntax whole{.sign = true};
  const DecimalSyntax saturating{.sign = true, .saturate = true};
  const DecimalSyntax int32{.sign = true, .low = -2147483648LL, .high = 2147483647};
  const DecimalSyntax port_range{.low = 1, .high = 65535};
  const DecimalSyntax capped{.high = 1'000'000, .saturate = true};
  // Saturation clamps to the syntax's own range, not to long long: "3" becomes 10, and so does
  // "-99999999999999999999999", where kMin would otherwise be the clamp.
  const DecimalSyntax floored{.sign = true, .low = 10, .saturate = true};
  // "0009223372036854775807" is still kMax, because the leading zeros add nothing to the value.
  const Case cases[] = {
      {"9223372036854775807", whole, kMax},
      {"-9223372036854775808", whole, kMin},
      {"9223372036854775808", whole, std::nullopt},
      {"-9223372036854775809", whole, std::nullopt},
      {"99999999999999999999999", whole, std::nullopt},
      {"0009223372036854775807", whole, kMax},
      {"9223372036854775808", saturating, kMax},
      {"-9223372036854775809", saturating, kMin},
      {"99999999999999999999999", saturating, kMax},
      {"-99999999999999999999999", saturating, kMin},
      {"2147483647", int32, 2147483647},
      {"-2147483648", int32, -2147483648LL},
      {"2147483648", int32, std::nullopt},
      {"-2147483649", int32, std::nullopt},
      {"0", port_range, std::nullopt},
      {"1", port_range, 1},
      {"65535", port_range, 65535},
      {"65536", port_range, std::nullopt},
      {"999999", capped, 999999},
      {"1000001", capped, 1'000'000},
      {"99999999999999999999999", capped, 1'000'000},
      {"3", floored, 10},
      {"-99999999999999999999999", floored, 10},
      {"11", floored, 11},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDecimal(c.text, c.syntax), c.value) << c.text;
}

}  // namespace
}  // namespace corvane
