#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "service/metrics/health.h"

namespace corvane {

// The health check of the storage the sessions use: a thread of its own runs the probe every
// interval (ProbeStorage in a real service) and records when each probe started, how long it took
// and how it ended. Current() judges from that record at once and never waits for the probe: one
// that failed, or that has run (or ran) longer than the limit, makes the storage unhealthy until a
// later probe passes.
// The thread is detached and never joined. A probe stuck in the kernel (a hung FUSE mount cannot
// be interrupted) holds only that thread and the state it shares with this object, so neither
// Current(), the sessions nor the service's stop ever wait for it; the thread ends by itself at
// its next round once this object is gone, or with the process.
class TStorageCheck {
 public:
  // One probe; throws std::system_error (its code names the failure) or std::runtime_error.
  using Probe = std::function<void()>;

  struct Status {
    THealthVerdict verdict;
    // The last probe's duration, or the running one's when it has taken longer.
    double seconds = 0;
    // Whether the verdict rests on a probe: one has ended, or the running one is over the limit.
    bool settled = false;
  };

  // Starts the thread. Throws std::system_error when no thread can be made.
  TStorageCheck(Probe probe, std::chrono::milliseconds interval = std::chrono::seconds(1),
                std::chrono::milliseconds limit = std::chrono::seconds(2));
  // Tells the thread to end; does not wait for it.
  ~TStorageCheck();
  TStorageCheck(const TStorageCheck&) = delete;
  TStorageCheck& operator=(const TStorageCheck&) = delete;

  // "storage: not checked yet" before the first probe ended, "storage: no answer in 2 s" for a
  // probe over the limit, "storage: " and the system's text for a failure.
  Status Current() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace corvane
