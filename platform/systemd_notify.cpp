/*
 * Sends state lines to systemd's notify socket for the service's start, reload and stop; every
 * function is noexcept and ignores the result of sd_notify.
 */
#include "platform/systemd_notify.h"

#include <systemd/sd-daemon.h>
#include <time.h>

#include <exception>
#include <string>

namespace corvane {

void NotifyServiceReady() noexcept {
  ::sd_notify(0, "READY=1");
}

void NotifyServiceReloading() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Microseconds of CLOCK_MONOTONIC: 12 s and 500000 ns give 12000500.
  const unsigned long long microseconds = static_cast<unsigned long long>(now.tv_sec) * 1000000ULL +
                                          static_cast<unsigned long long>(now.tv_nsec) / 1000ULL;
  ::sd_notifyf(0, "RELOADING=1\nMONOTONIC_USEC=%llu", microseconds);
}

void NotifyServiceStopping() noexcept {
  ::sd_notify(0, "STOPPING=1\nEXTEND_TIMEOUT_USEC=5000000");
}

void NotifyStopTakes(std::chrono::seconds time) noexcept {
  // 120 s becomes "EXTEND_TIMEOUT_USEC=120000000".
  const auto microseconds = std::chrono::duration_cast<std::chrono::microseconds>(time).count();
  try {
    ::sd_notify(0, ("EXTEND_TIMEOUT_USEC=" + std::to_string(microseconds)).c_str());
  } catch (const std::exception&) {
    // no memory for the line: systemd's own limit stays
  }
}

}  // namespace corvane
