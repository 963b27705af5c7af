#pragma once

#include <chrono>

namespace corvane {

// Status reports to systemd for a Type=notify service. Each is harmless, and does nothing, when
// the process was not started by systemd (no NOTIFY_SOCKET); none throws.

// The service has started: "READY=1".
void NotifyServiceReady() noexcept;

// The service is reloading its configuration: "RELOADING=1" with the monotonic time
// ("MONOTONIC_USEC=..."); READY=1 follows when it is done.
void NotifyServiceReloading() noexcept;

// The service is stopping and may need a while: "STOPPING=1" with the wait hint
// "EXTEND_TIMEOUT_USEC=5000000" (5000 ms).
void NotifyServiceStopping() noexcept;

// The stop goes on for up to this long from now (a drain lets transfers finish): extends
// systemd's stop timeout by it, "EXTEND_TIMEOUT_USEC=<microseconds>".
void NotifyStopTakes(std::chrono::seconds time) noexcept;

}  // namespace corvane
