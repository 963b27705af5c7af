/*
 * Tests SystemEventLog, which writes each event to the system log and echoes it as one line to an
 * optional stream. It also tests SafeLogText, which escapes client text and cuts it to a maximum
 * length, and StartedByServiceManager, which decides from two environment variables set by
 * systemd.
 */
#include "platform/event_log.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/platform/platform_test_support.h"

namespace corvane {
namespace {

using testing::ScopedEnvironment;

TEST(EventLogTest, EchoesEveryEventAsOneLine) {
  std::ostringstream echo;
  SystemEventLog events(&echo);
  events.Information("Starting Corvane service");
  events.Error("Service failed on start: bad port");
  events.Information("Corvane Service started");
  EXPECT_EQ(echo.str(),
            "Starting Corvane service\n"
            "Service failed on start: bad port\n"
            "Corvane Service started\n");
}

TEST(EventLogTest, AuditEventsAreEchoedLikeTheOthers) {
  std::ostringstream echo;
  SystemEventLog events(&echo);
  events.Audit("Refused login from 127.0.0.2 for user \"bob\"");
  EXPECT_EQ(echo.str(), "Refused login from 127.0.0.2 for user \"bob\"\n");
}

TEST(EventLogTest, ClientTextIsEscapedAndCutBetweenEscapes) {
  std::string controls_cut;
  // Each \x01 becomes four characters, so with a limit of 64, fifteen escapes (60) plus "..." make
  // 63, and a sixteenth escape would reach 67.
  for (int i = 0; i < 15; ++i) controls_cut += "\\x01";
  controls_cut += "...";
  // A quote or backslash is escaped with a backslash. Control bytes, 0x7f and bytes above 0x7f
  // become \xNN, while printable ASCII such as "[31m" stays. When the text is cut, "..." takes the
  // last three places.
  const struct {
    std::string text;
    std::size_t max;
    std::string safe;
  } cases[] = {
      {"bob", 16, "bob"},
      {"", 16, ""},
      {"a\"b\\c", 16, "a\\\"b\\\\c"},
      {std::string("x\0\r\n\x1b[31m\x7f", 10) + "\xc3\xa9", 64,
       "x\\x00\\x0d\\x0a\\x1b[31m\\x7f\\xc3\\xa9"},
      {"0123456789", 10, "0123456789"},
      {"0123456789A", 10, "0123456..."},
      {"ab\n\n\n", 9, "ab\\x0a..."},
      {"abc\n\n\n", 9, "abc..."},  // never half an escape before the cut
      {std::string(100 * 1024, '\x01'), 64, controls_cut},
  };
  for (const auto& c : cases) {
    const std::string safe = SafeLogText(c.text, c.max);
    EXPECT_EQ(safe, c.safe) << c.text.size();
    // Whatever the input, the result never exceeds the given maximum.
    EXPECT_LE(safe.size(), c.max);
  }
}

TEST(EventLogTest, WithoutEchoStreamOnlyTheSystemLogGetsEvents) {
  SystemEventLog events(nullptr);
  events.Information("Starting Corvane service");  // must neither throw nor crash
  events.Error("Service failed on start: x");
  events.Audit("Refused connection from 127.0.0.2: banned");
}

// Either variable on its own is enough to count as started by the service manager; with neither
// set, the answer is false.
TEST(EventLogTest, StartedByServiceManagerFollowsTheVariablesSystemdSets) {
  const struct {
    std::optional<std::string> invocation_id, notify_socket;
    bool expected;
  } cases[] = {
      {std::nullopt, std::nullopt, false},
      {"4f2c0e5b9d8a4e1b8c3d2a1b0c9d8e7f", std::nullopt, true},
      {std::nullopt, "/run/systemd/notify", true},
      {"4f2c", "/run/systemd/notify", true},
  };
  for (const auto& c : cases) {
    // Both variables are set or cleared for this iteration only, so each case starts from the
    // environment its row describes.
    ScopedEnvironment invocation("INVOCATION_ID", c.invocation_id);
    ScopedEnvironment notify("NOTIFY_SOCKET", c.notify_socket);
    EXPECT_EQ(StartedByServiceManager(), c.expected)
        << c.invocation_id.value_or("-") << " " << c.notify_socket.value_or("-");
  }
}

}  // namespace
}  // namespace corvane
