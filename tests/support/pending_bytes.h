#pragma once

#include <poll.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace corvane::testing {

// The bytes already waiting on a descriptor, read without waiting for more (at most 1000 reads).
inline std::string ReadPending(int fd) {
  std::string received;
  char buffer[4096];
  for (int reads = 0; reads < 1000; ++reads) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0) break;
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) break;
    received.append(buffer, static_cast<std::size_t>(got));
  }
  return received;
}

}  // namespace corvane::testing
