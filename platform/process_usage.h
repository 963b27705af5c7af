#pragma once

#include <cstdint>

namespace corvane {

// What this process uses, as /proc/self tells it.
struct ProcessUsage {
  double cpu_seconds = 0;            // user and system time
  std::uint64_t resident_bytes = 0;  // resident memory
  std::uint64_t virtual_bytes = 0;   // address space
  std::uint64_t threads = 0;
  std::uint64_t open_descriptors = 0;
  std::uint64_t max_descriptors = 0;  // the soft limit
};

// Reads /proc/self/stat, /proc/self/fd and the descriptor limit. Throws std::runtime_error when
// /proc cannot be read.
ProcessUsage ReadProcessUsage();

}  // namespace corvane
