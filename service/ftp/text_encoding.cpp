/*
 * Converts text between the engine's internal UTF-8 and the bytes of a control connection in one
 * of three encodings, and narrows UTF-8 to 7-bit ASCII. Each conversion walks its input once,
 * stepping by DecodeUtf8's length, and takes a zero length as one invalid byte that becomes a
 * single "?".
 */
#include "service/ftp/text_encoding.h"

#include <cstdint>

#include "platform/utf8.h"

namespace corvane {
namespace {

// Writes one code point of at most 0xFF: below 0x80 as one byte, otherwise as two, e.g. 0xE9 gives
// 0xC3 0xA9.
void AppendUtf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else {  // Latin-1 range only: two bytes
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

}  // namespace

std::string DecodeText(const std::string& bytes, TTextEncoding encoding) {
  if (encoding == TTextEncoding::Utf8Raw) return bytes;
  std::string out;
  out.reserve(bytes.size());
  if (encoding == TTextEncoding::Latin1) {
    for (const char c : bytes) AppendUtf8(out, static_cast<unsigned char>(c));
    return out;
  }
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t length = DecodeUtf8(bytes, i).length;
    if (length == 0) {
      out += '?';
      ++i;
    } else {
      out.append(bytes, i, length);
      i += length;
    }
  }
  return out;
}

std::string EncodeText(const std::string& text, TTextEncoding encoding) {
  // For Utf8 and Utf8Raw, encoding and decoding are the same step, so encoding reuses decoding:
  // the same validation or the same pass-through.
  if (encoding != TTextEncoding::Latin1) return DecodeText(text, encoding);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Character c = DecodeUtf8(text, i);
    if (c.length == 0) {
      out += '?';
      ++i;
      continue;
    }
    out += c.code_point <= 0xFF ? static_cast<char>(c.code_point) : '?';
    i += c.length;
  }
  return out;
}

std::string ToAscii7(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Character c = DecodeUtf8(text, i);
    out += (c.length != 0 && c.code_point < 0x80) ? static_cast<char>(c.code_point) : '?';
    i += c.length == 0 ? 1 : c.length;
  }
  return out;
}

}  // namespace corvane
