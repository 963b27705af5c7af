/*
 * Runs a thread that waits on done_changed_ until a deadline; unless the destructor sets done_
 * first, it calls on_expiry and ends the process through _exit with status 1.
 */
#include "platform/exit_watchdog.h"

#include <unistd.h>

namespace corvane {

ExitWatchdog::ExitWatchdog(std::chrono::milliseconds limit, std::function<void()> on_expiry) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  thread_ = std::thread([this, deadline, on_expiry = std::move(on_expiry)] {
    std::unique_lock lock(mutex_);
    if (done_changed_.wait_until(lock, deadline, [this] { return done_; })) return;
    lock.unlock();
    if (on_expiry) on_expiry();
    ::_exit(1);
  });
}

ExitWatchdog::~ExitWatchdog() {
  {
    std::lock_guard lock(mutex_);
    done_ = true;
  }
  done_changed_.notify_all();
  thread_.join();
}

}  // namespace corvane
