#include "platform/exit_watchdog.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace corvane {
namespace {

using std::chrono::milliseconds;

// Runs body in a child process and returns its exit status (-1 when it did not exit by itself).
int StatusOfChild(const std::function<void()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    body();
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ExitWatchdogTest, EndsTheProcessWhenTheWorkOutlastsTheLimit) {
  const auto start = std::chrono::steady_clock::now();
  const int status = StatusOfChild([] {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) ::_exit(3);
    const ExitWatchdog watchdog(milliseconds(100), [] {});
    char byte;
    // Work that never ends: a read that nothing answers.
    [[maybe_unused]] ssize_t got = ::read(pipe_ends[0], &byte, 1);
    ::_exit(2);
  });
  EXPECT_EQ(status, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(ExitWatchdogTest, WorkThatEndsInTimeEndsTheWatch) {
  bool said = false;
  const int status = StatusOfChild([&] {
    {
      const ExitWatchdog watchdog(milliseconds(300), [&] { said = true; });
    }
    std::this_thread::sleep_for(milliseconds(400));  // past the limit: nothing happens now
    ::_exit(said ? 4 : 0);
  });
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace corvane
