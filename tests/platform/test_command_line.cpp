/*
 * Tests ParseServiceSwitches, which turns the argument list into four independent flags: install,
 * uninstall, silent and hash. A switch may begin with "/" or "-" and may be written in any letter
 * case, but the rest must match the word exactly. Anything else is ignored rather than rejected.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(CommandLineTest, RecognisesSwitchesWithEitherPrefixInAnyCase) {
  const struct {
    std::vector<std::string> arguments;
    bool install, uninstall, silent;
  } cases[] = {
      {{}, false, false, false},
      {{"/install"}, true, false, false},
      {{"-INSTALL"}, true, false, false},
      {{"/Install", "/silent"}, true, false, true},
      {{"-SiLeNt", "-install"}, true, false, true},
      {{"-UNINSTALL"}, false, true, false},
      {{"/uninstall", "-silent"}, false, true, true},
      {{"/silent"}, false, false, true},
      {{"/install", "/uninstall"}, true, true, false},
  };
  for (const auto& c : cases) {
    // None of the table's argument lists names hash, so hash must stay false for all of them.
    EXPECT_FALSE(ParseServiceSwitches(c.arguments).hash);
  }
  for (const char* argument : {"/hash", "-HASH", "/Hash"}) {
    EXPECT_TRUE(ParseServiceSwitches({argument}).hash) << argument;
  }
  // Flags do not exclude each other and order does not matter: "/install /uninstall" sets both
  // flags, and silent may come before or after.
  for (const auto& c : cases) {
    const ServiceSwitches switches = ParseServiceSwitches(c.arguments);
    const std::string label = ::testing::PrintToString(c.arguments);
    EXPECT_EQ(switches.install, c.install) << label;
    EXPECT_EQ(switches.uninstall, c.uninstall) << label;
    EXPECT_EQ(switches.silent, c.silent) << label;
  }
}

TEST(CommandLineTest, IgnoresEverythingThatIsNotExactlyASwitch) {
  // Rejected are a missing prefix, "--", a backslash prefix, trailing spaces, shortened or
  // lengthened words, bare prefixes, the empty string and unknown switches.
  for (const char* argument :
       {"install", "--install", "/install ", "/instal", "/installx", "\\install", "", "/", "-",
        "/uninstal", "+silent", "/debug", "hash", "/hashes"}) {
    const ServiceSwitches switches = ParseServiceSwitches({argument});
    EXPECT_FALSE(switches.install || switches.uninstall || switches.silent || switches.hash)
        << argument;
  }
}

}  // namespace
}  // namespace corvane
