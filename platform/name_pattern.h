#pragma once

#include <string_view>

namespace corvane {

// Shell-style patterns over the names of one directory (NLST f00*, LIST *.txt).

// Whether the text holds a pattern character: "*", "?" or "[".
bool HasPatternCharacters(std::string_view text);

// Whether the name matches the pattern: "*" stands for any run of characters, "?" for one
// character, "[...]" for one character of the set ("[!...]" and "[^...]" for one outside it,
// "a-z" for a range, a "]" right after the opening one for itself). A "[" without its "]"
// stands for itself, as does every other character; letter case counts. Characters are UTF-8
// sequences, and a byte that is not part of one counts as one character. The time taken is at
// most proportional to the pattern's length times the name's, whatever the pattern.
bool MatchesPattern(std::string_view pattern, std::string_view name);

}  // namespace corvane
