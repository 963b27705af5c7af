#include "platform/name_pattern.h"

#include <cstdint>

#include "platform/utf8.h"

namespace corvane {
namespace {

// One character of a name or pattern: its code point, or for a byte that begins no valid
// UTF-8 sequence a value above every code point, and its length in bytes.
struct Character {
  std::uint32_t value;
  std::size_t length;
};

constexpr std::uint32_t kInvalidBase = 0x110000;

Character CharacterAt(std::string_view text, std::size_t at) {
  const Utf8Character decoded = DecodeUtf8(text, at);
  if (decoded.length == 0) return {kInvalidBase + static_cast<unsigned char>(text[at]), 1};
  return {decoded.code_point, decoded.length};
}

// The end of the set that opens at pattern[open] ("["), just past its "]"; 0 when it has none.
std::size_t SetEnd(std::string_view pattern, std::size_t open) {
  std::size_t at = open + 1;
  if (at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^')) ++at;
  if (at < pattern.size() && pattern[at] == ']') ++at;  // a leading "]" is a member
  while (at < pattern.size() && pattern[at] != ']') ++at;
  return at < pattern.size() ? at + 1 : 0;
}

// Whether c belongs to the set pattern[open, end) ("[" ... "]").
bool InSet(std::string_view pattern, std::size_t open, std::size_t end, std::uint32_t c) {
  std::size_t at = open + 1;
  bool negated = false;
  if (pattern[at] == '!' || pattern[at] == '^') {
    negated = true;
    ++at;
  }
  const std::size_t close = end - 1;
  bool found = false;
  while (at < close) {
    const Character low = CharacterAt(pattern, at);
    at += low.length;
    if (at + 1 < close && pattern[at] == '-') {
      const Character high = CharacterAt(pattern, at + 1);
      at += 1 + high.length;
      if (low.value <= c && c <= high.value) found = true;
    } else if (low.value == c) {
      found = true;
    }
  }
  return found != negated;
}

// Matches one pattern element at pattern[p] against the name's character at name[n]; on a
// match advances both and returns true.
bool MatchOne(std::string_view pattern, std::size_t& p, std::string_view name, std::size_t& n) {
  const Character c = CharacterAt(name, n);
  if (pattern[p] == '?') {
    ++p;
    n += c.length;
    return true;
  }
  if (pattern[p] == '[') {
    if (const std::size_t end = SetEnd(pattern, p); end != 0) {
      if (!InSet(pattern, p, end, c.value)) return false;
      p = end;
      n += c.length;
      return true;
    }
  }
  // Any other byte, "[" without "]" included, stands for itself.
  if (pattern[p] != name[n]) return false;
  ++p;
  ++n;
  return true;
}

}  // namespace

bool HasPatternCharacters(std::string_view text) {
  return text.find_first_of("*?[") != std::string_view::npos;
}

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  // SECURITY: one restart point (after the last "*" met) instead of recursion: each restart
  // moves on by one character of the name, so the work stays within pattern × name steps.
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t p = 0, n = 0;
  std::size_t star_p = kNone, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      star_p = p;
      star_n = n;
      continue;
    }
    std::size_t next_p = p, next_n = n;
    if (p < pattern.size() && MatchOne(pattern, next_p, name, next_n)) {
      p = next_p;
      n = next_n;
      continue;
    }
    if (star_p == kNone) return false;
    star_n += CharacterAt(name, star_n).length;
    p = star_p;
    n = star_n;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace corvane
