// The one UTF-8 decoder behind name patterns and the control connection's text encoding.
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

TEST(Utf8Test, DecodesShortestFormsAndRefusesEverythingElse) {
  struct Case {
    const char* what;
    std::string bytes;
    std::uint32_t code_point;  // when valid
    std::size_t length;        // 0: invalid
  };
  const Case cases[] = {
      {"one byte", "A", 'A', 1},
      {"NUL", std::string(1, '\0'), 0, 1},
      {"last one-byte", "\x7F", 0x7F, 1},
      {"first two-byte", "\xC2\x80", 0x80, 2},
      {"two bytes", "\xC3\xA9", 0xE9, 2},
      {"last two-byte", "\xDF\xBF", 0x7FF, 2},
      {"first three-byte", "\xE0\xA0\x80", 0x800, 3},
      {"three bytes", "\xE2\x82\xAC", 0x20AC, 3},
      {"before the surrogates", "\xED\x9F\xBF", 0xD7FF, 3},
      {"after the surrogates", "\xEE\x80\x80", 0xE000, 3},
      {"last three-byte", "\xEF\xBF\xBF", 0xFFFF, 3},
      {"first four-byte", "\xF0\x90\x80\x80", 0x10000, 4},
      {"last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      {"only the first character", "ab", 'a', 1},
      // Overlong forms: a shorter form exists.
      {"overlong 2-byte NUL", "\xC0\x80", 0, 0},
      {"overlong 2-byte slash", "\xC0\xAF", 0, 0},
      {"overlong 2-byte 7F", "\xC1\xBF", 0, 0},
      {"overlong 3-byte slash", "\xE0\x80\xAF", 0, 0},
      {"overlong 3-byte 7FF", "\xE0\x9F\xBF", 0, 0},
      {"overlong 4-byte slash", "\xF0\x80\x80\xAF", 0, 0},
      {"overlong 4-byte FFFF", "\xF0\x8F\xBF\xBF", 0, 0},
      // Surrogates.
      {"first high surrogate", "\xED\xA0\x80", 0, 0},
      {"last low surrogate", "\xED\xBF\xBF", 0, 0},
      // Past U+10FFFF, and lead bytes no sequence may begin with.
      {"U+110000", "\xF4\x90\x80\x80", 0, 0},
      {"F5 lead", "\xF5\x80\x80\x80", 0, 0},
      {"F8 lead (five bytes)", "\xF8\x88\x80\x80\x80", 0, 0},
      {"FC lead (six bytes)", "\xFC\x84\x80\x80\x80\x80", 0, 0},
      {"FF", "\xFF", 0, 0},
      // Cut short by the end of the text or by a byte that does not continue it.
      {"truncated two-byte", "\xC3", 0, 0},
      {"truncated three-byte", "\xE2\x82", 0, 0},
      {"truncated four-byte", "\xF0\x9F\x98", 0, 0},
      {"broken by ASCII", "\xE2\x82\x41", 0, 0},  // 0x41: "A"
      {"broken by a lead byte", "\xC3\xC3\xA9", 0, 0},
      // Continuation bytes with nothing to continue.
      {"stray 80", "\x80", 0, 0},
      {"stray BF", "\xBF\x41", 0, 0},
  };
  for (const Case& c : cases) {
    const Utf8Character decoded = DecodeUtf8(c.bytes, 0);
    EXPECT_EQ(decoded.length, c.length) << c.what;
    if (c.length != 0) {
      EXPECT_EQ(decoded.code_point, c.code_point) << c.what;
    }
  }
}

TEST(Utf8Test, DecodesAtAPositionWithinTheText) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  const struct {
    std::size_t at;
    std::uint32_t code_point;
    std::size_t length;
  } steps[] = {{0, 'a', 1}, {1, 0xE9, 2}, {3, 0x20AC, 3}, {6, 0x1F600, 4}};
  for (const auto& step : steps) {
    const Utf8Character decoded = DecodeUtf8(text, step.at);
    EXPECT_EQ(decoded.code_point, step.code_point) << step.at;
    EXPECT_EQ(decoded.length, step.length) << step.at;
  }
  // Inside a sequence, or a sequence the text's end cuts off.
  EXPECT_EQ(DecodeUtf8(text, 2).length, 0u);
  EXPECT_EQ(DecodeUtf8(text.substr(0, 9), 6).length, 0u);
}

}  // namespace
}  // namespace corvane
