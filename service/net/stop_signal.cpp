/*
 * Backs StopSignal with a non-blocking eventfd and an atomic flag. Raise sets the flag and adds to
 * the counter, so poll() sees the descriptor readable. Clear drains the counter and resets the
 * flag. WaitRaised polls the descriptor until its deadline.
 */
#include "service/net/stop_signal.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "platform/system_error.h"

namespace corvane {

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_) throw std::runtime_error("Could not create event: " + SystemErrorText(errno));
}

void StopSignal::Raise() {
  raised_.store(true, std::memory_order_release);
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = ::write(fd_.Get(), &one, sizeof one);
}

void StopSignal::Clear() {
  std::uint64_t value = 0;
  // One read of an eventfd resets its whole counter to zero, however many raises added to it; on
  // an empty counter the non-blocking read fails and changes nothing.
  [[maybe_unused]] ssize_t got = ::read(fd_.Get(), &value, sizeof value);
  raised_.store(false, std::memory_order_release);
}

bool StopSignal::WaitRaised(int timeout_ms) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // Recomputed each pass, so a poll interrupted by EINTR resumes with only the time left; a
    // negative timeout_ms gives 0 here, so it checks once rather than waiting forever.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd entry{fd_.Get(), POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (ready > 0) return true;
    if (ready == 0 || (ready < 0 && errno != EINTR)) return false;
  }
}

}  // namespace corvane
