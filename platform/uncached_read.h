#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/unique_fd.h"

namespace corvane {

// Reads a small file that processes on other machines change (under a lock they share) as the
// file system holds it now. A network file system's client keeps file pages in this machine's
// page cache, and another machine's change does not always drop them: on GlusterFS, two mounts
// incrementing one counter under flock lost half the increments with plain reads and a few in a
// thousand after dropping the cached pages by hand, none with direct reads.
class UncachedReader {
 public:
  // Opens the file of fd again for direct reads (O_DIRECT); where the file system refuses them,
  // reads drop fd's cached pages first. fd must outlive the reader.
  explicit UncachedReader(int fd);

  // Up to max_size bytes from the start of the file; std::nullopt with errno set when a read
  // fails.
  std::optional<std::string> Read(std::size_t max_size) const;

 private:
  int fd_;
  UniqueFd direct_;
};

}  // namespace corvane
