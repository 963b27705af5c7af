/*
 * Checks the notices sent to the service manager. A listener stands in for the notify socket and
 * returns each datagram in order, so the ready, stopping and timeout messages are compared as
 * text. The calls must also return quietly when the socket variable is unset or names a missing
 * path.
 */
#include "platform/systemd_notify.h"

#include <gtest/gtest.h>

#include "tests/platform/platform_test_support.h"

namespace corvane {
namespace {

TEST(SystemdNotifyTest, SendsReadyAndStoppingWithTheWaitHint) {
  testing::NotifyListener listener;
  NotifyServiceReady();
  NotifyServiceStopping();
  EXPECT_EQ(listener.Next(), "READY=1");
  // The stopping notice also asks for five more seconds, written in microseconds.
  EXPECT_EQ(listener.Next(), "STOPPING=1\nEXTEND_TIMEOUT_USEC=5000000");
  EXPECT_EQ(listener.Next(), std::nullopt);
}

TEST(SystemdNotifyTest, ExtendsTheStopTimeoutForADrain) {
  testing::NotifyListener listener;
  // 65 seconds is sent as 65000000 microseconds.
  NotifyStopTakes(std::chrono::seconds(65));
  EXPECT_EQ(listener.Next(), "EXTEND_TIMEOUT_USEC=65000000");
}

TEST(SystemdNotifyTest, IsHarmlessWithoutServiceManager) {
  testing::ScopedEnvironment no_socket("NOTIFY_SOCKET", std::nullopt);
  NotifyServiceReady();
  NotifyServiceStopping();
}

TEST(SystemdNotifyTest, IsHarmlessWhenTheSocketIsGone) {
  testing::TempDir directory;
  testing::ScopedEnvironment missing("NOTIFY_SOCKET", directory.File("no-such-socket"));
  NotifyServiceReady();
  NotifyServiceStopping();
}

}  // namespace
}  // namespace corvane
