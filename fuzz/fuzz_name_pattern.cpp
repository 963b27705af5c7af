// Name patterns (LIST and NLST with extensions) over arbitrary pattern and name bytes: the
// input is the pattern, a NUL, then the name. Where the C library's fnmatch(3) has the same
// rules (printable ASCII, no backslash escapes, no character classes) both must agree.
#include <fnmatch.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/name_pattern.h"

namespace {

bool Comparable(const std::string& pattern, const std::string& name) {
  const auto plain = [](const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c >= 0x20 && c < 0x7F && c != '\\'; });
  };
  // A "[" without a "]" after it stands for itself here; the C library reads one whose rest ends
  // in "-" ("[g-") as matching nothing.
  const std::size_t last_open = pattern.rfind('[');
  const bool unclosed =
      last_open != std::string::npos && pattern.find(']', last_open + 1) == std::string::npos;
  return plain(pattern) && plain(name) && !unclosed && pattern.find("[:") == std::string::npos &&
         pattern.find("[=") == std::string::npos && pattern.find("[.") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string pattern = input.substr(0, split);
  const std::string name = split == std::string::npos ? "" : input.substr(split + 1);
  const bool matches = corvane::MatchesPattern(pattern, name);
  if (!corvane::HasPatternCharacters(pattern)) FUZZ_CHECK(matches == (pattern == name));
  if (Comparable(pattern, name) && name.find('\0') == std::string::npos) {
    FUZZ_CHECK(matches == (::fnmatch(pattern.c_str(), name.c_str(), 0) == 0));
  }
  return 0;
}
