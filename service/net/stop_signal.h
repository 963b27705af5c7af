#pragma once

#include <atomic>

#include "platform/unique_fd.h"

namespace corvane {

// A level-triggered wake-up shared by every thread of one listener: once raised it stays
// readable, so every poll() that includes Fd() returns until Clear() is called.
class StopSignal {
 public:
  StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  int Fd() const { return fd_.Get(); }
  void Raise();
  void Clear();
  // Read from memory, without a system call: sessions ask before every command.
  bool Raised() const { return raised_.load(std::memory_order_acquire); }
  // Waits up to timeout_ms for the signal; true when it was raised (at once if it already is).
  bool WaitRaised(int timeout_ms) const;

 private:
  UniqueFd fd_;
  std::atomic<bool> raised_{false};
};

}  // namespace corvane
