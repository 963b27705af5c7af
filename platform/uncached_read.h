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
  // On a file system other machines may share, opens the file of fd again for direct reads
  // (O_DIRECT); where the file system refuses them, reads drop fd's cached pages first. On a
  // local file system (ext4, XFS, Btrfs, tmpfs, ...) reads go through the cache, which is then
  // the file's one copy. fd must outlive the reader.
  explicit UncachedReader(int fd);

  // Up to max_size bytes from the start of the file; std::nullopt with errno set when a read
  // fails.
  std::optional<std::string> Read(std::size_t max_size) const;
  // Whether another machine may change the file (it is not on a local file system): its
  // writers must flush their changes before they give up the lock.
  bool Shared() const { return !local_; }

 private:
  int fd_;
  bool local_;
  UniqueFd direct_;
};

}  // namespace corvane
