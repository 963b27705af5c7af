#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace corvane {

// What EditLockedFile does with a file's content: the new content, or std::nullopt to remove it.
using FileEdit = std::function<std::optional<std::string>(const std::string& content)>;

// Changes a small file in place under an exclusive flock(2), which the file systems shared by
// several machines (GlusterFS, CephFS, NFS v4) carry to every client: opens path (a missing one is
// created empty, mode 0600, when create is set), locks it, reads it whole and calls edit with the
// content (a file over max_size bytes is read as its first max_size). New content replaces the
// old in place and is synced (fdatasync) before the lock goes (content equal to the old is not
// written again); std::nullopt removes the file, still under the lock. Someone who opened the file
// before it was removed, or replaced, notices once it holds the lock and opens it again (a few
// times at most). Returns false, having called nothing, when the file is missing and create is off.
// Throws std::system_error with the failing call's errno; edit's exceptions pass through unchanged.
bool EditLockedFile(const std::string& path, bool create, std::size_t max_size,
                    const FileEdit& edit);

}  // namespace corvane
