#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/beneath.h"
#include "platform/uncached_read.h"
#include "platform/unique_fd.h"

namespace corvane {

// What a directory tree holds: its regular files and their bytes.
struct DiskUsage {
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;

  bool operator==(const DiskUsage&) const = default;
};

// The text of a usage record: "<files> <bytes>\n", each number with 20 digits (leading zeros),
// so that every record has the same length and a rewrite never leaves a longer one's tail.
std::string UsageText(const DiskUsage& usage);
// The usage a record's text holds: two decimal numbers, one space between them and a line end
// after them; std::nullopt for any other text.
std::optional<DiskUsage> ParseUsage(std::string_view text);

// A small file holding a DiskUsage that several processes, on several machines sharing the file
// system, change together: each change runs under an exclusive flock of the file, which
// GlusterFS, CephFS and NFS v4 carry between their clients, reads past this machine's page
// cache (UncachedReader), and is flushed (fdatasync) before the lock is given up.
class UsageRecord {
 public:
  // Opens the file at path beneath root (a path that leads outside counts as missing); with
  // create a missing file is created empty. Throws FileSystemError (ENOENT for a missing file
  // without create, EINVAL for one that is not a regular file).
  UsageRecord(const BeneathDirectory& root, const std::string& path, bool create);

  // Runs change under the file's lock: it gets the usage the file holds (std::nullopt when the
  // file is empty or its text is no usage) and returns the usage to write (std::nullopt: the file
  // stays as it is). Waits for another holder's lock at most wait_ms, then throws
  // FileSystemError(EWOULDBLOCK); throws FileSystemError when the file cannot be read or written,
  // and whatever change throws (the file then stays as it was). Returns what change returned.
  using Change = std::function<std::optional<DiskUsage>(std::optional<DiskUsage> usage)>;
  std::optional<DiskUsage> Update(const Change& change, int wait_ms) const;

 private:
  UniqueFd fd_;
  UncachedReader reader_;
};

// Counts the regular files beneath root and their bytes, without following symbolic links (a
// link counts for nothing, nor does what it leads to). Entries for which skip returns true are
// left out with everything beneath them; skip gets the entry's path from root ("/a/b"). At most
// max_entries entries are looked at: throws std::runtime_error when there are more, and
// FileSystemError when a directory cannot be read. One directory is open at a time.
DiskUsage CountTree(const BeneathDirectory& root,
                    const std::function<bool(std::string_view path)>& skip,
                    std::uint64_t max_entries);

}  // namespace corvane
