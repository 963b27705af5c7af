// Shell-style name patterns: the matching rules, and patterns built to make a backtracking
// matcher take exponential time.
#include "platform/name_pattern.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

TEST(NamePatternTest, MatchesLikeAShell) {
  struct Case {
    std::string pattern, name;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"f00*", "f001", true},
      {"f00*", "f00", true},
      {"f00*", "xf001", false},
      {"*.txt", "a.txt", true},
      {"*.txt", ".txt", true},
      {"*.txt", "a.txt.gz", false},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"a*b*c", "aXbYc", true},
      {"a*b*c", "abcb", false},
      {"*ab", "aab", true},
      {"?", "a", true},
      {"?", "", false},
      {"??", "a", false},
      {"a?c", "abc", true},
      // "?" and sets take one character, not one byte.
      {"caf?.txt", "caf\xC3\xA9.txt", true},
      {"?", "\xE6\x97\xA5", true},
      {"[\xC3\xA9\xC3\xA8]t\xC3\xA9", "\xC3\xA9t\xC3\xA9", true},
      // A byte that is not UTF-8 is one character of its own.
      {"bad?name", "bad\xFFname", true},
      {"bad??name", "bad\xFFname", false},
      {"[abc]", "b", true},
      {"[abc]", "d", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[!a-c]x", "dx", true},
      {"[^a-c]x", "bx", false},
      {"[]a]", "]", true},
      {"[!]]", "a", true},
      {"[!]]", "]", false},
      {"[a-]", "-", true},
      // "[" without "]" stands for itself.
      {"[abc", "[abc", true},
      {"[abc", "a", false},
      {"a[", "a[", true},
      {"[", "[", true},
      // Letter case counts.
      {"A*", "abc", false},
      {"*/*", "a/b", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchesPattern(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
}

TEST(NamePatternTest, PatternCharacters) {
  EXPECT_TRUE(HasPatternCharacters("f00*"));
  EXPECT_TRUE(HasPatternCharacters("a?"));
  EXPECT_TRUE(HasPatternCharacters("[x"));
  EXPECT_FALSE(HasPatternCharacters("plain-name.txt"));
  EXPECT_FALSE(HasPatternCharacters("]"));
}

// Patterns that take a recursive matcher exponential time finish here at once (a regression
// would hang until the test's time limit).
TEST(NamePatternTest, ManyStarsStayBounded) {
  const std::string name(4000, 'a');
  EXPECT_TRUE(MatchesPattern(std::string(1000, '*'), name));
  EXPECT_FALSE(MatchesPattern(std::string(1000, '*') + "b", name));
  std::string alternating;
  for (int i = 0; i < 1000; ++i) alternating += "*a";
  EXPECT_FALSE(MatchesPattern(alternating + "*b", name));
  EXPECT_TRUE(MatchesPattern(alternating + "*", name));
  std::string questions;
  for (int i = 0; i < 500; ++i) questions += "*?";
  EXPECT_FALSE(MatchesPattern(questions + "b", name));
}

}  // namespace
}  // namespace corvane
