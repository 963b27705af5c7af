#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane {

// One character decoded from UTF-8.
struct Utf8Character {
  std::uint32_t code_point = 0;  // meaningful only when length is not 0
  std::size_t length = 0;        // bytes of the sequence; 0 when it is not valid UTF-8
};

// Decodes the character that begins at text[at] (at < text.size()). A sequence is valid only in
// its shortest form, outside the surrogates (U+D800 to U+DFFF), at most U+10FFFF and whole within
// the text; for anything else (a stray continuation byte, a lead byte 0xF8 and up, a sequence
// cut short or broken by a byte that does not continue it) the length is 0, and the caller
// decides what the byte at `at` stands for.
Utf8Character DecodeUtf8(std::string_view text, std::size_t at);

}  // namespace corvane
