#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace corvane {

// Ends the process when a piece of work (the service's stop) does not finish in time. A thread
// stuck in the kernel on a hung network file system can be neither interrupted nor joined; the
// stop that waits for it must not wait for ever.
class ExitWatchdog {
 public:
  // Starts watching: once the limit has passed, calls on_expiry (which says why) and ends the
  // process at once with status 1 (_exit: no destructor runs under threads that still use what it
  // would free). Throws std::system_error when no thread can be made.
  ExitWatchdog(std::chrono::milliseconds limit, std::function<void()> on_expiry);
  // The work finished: stops watching and joins the watching thread, which only ever waits on a
  // condition.
  ~ExitWatchdog();
  ExitWatchdog(const ExitWatchdog&) = delete;
  ExitWatchdog& operator=(const ExitWatchdog&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace corvane
