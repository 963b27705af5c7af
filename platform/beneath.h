#pragma once

#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/file_stream.h"
#include "platform/unique_fd.h"

namespace corvane {

// A failed file-system call: what() is the system's text for the errno value.
class FileSystemError : public std::runtime_error {
 public:
  explicit FileSystemError(int error);
  int Error() const { return error_; }

 private:
  int error_;
};

enum class FileKind { Missing, Regular, Directory, Other };

enum class FileLock { Exclusive, Shared };

enum class FileOpenMode {
  Read,          // an existing file, read only
  ReadWrite,     // an existing file, read and write
  CreateOrOpen,  // read and write; created when missing; never truncated here
};

// Every path operation confined beneath one directory, symbolic links included: a path is
// resolved from a descriptor of the root with RESOLVE_BENEATH, so neither ".." nor a link can
// leave it. A path that would leave the root counts as missing (ENOENT). Paths are relative to
// the root; leading slashes are ignored, so a canonical virtual path ("/a/b") works as it is.
// A path holding a NUL byte names nothing (EINVAL). Every call throws FileSystemError on failure
// and changes nothing on disk then.
// The names atomic uploads write under before they are complete: hidden from listings, and
// never a target's name.
inline constexpr char kUploadTemporaryPrefix[] = ".corvane-upload-";
bool IsUploadTemporaryName(std::string_view name);

class BeneathDirectory {
 public:
  // Opens the root directory itself; throws FileSystemError when it cannot be opened.
  explicit BeneathDirectory(const std::string& root);
  BeneathDirectory(const BeneathDirectory&) = delete;
  BeneathDirectory& operator=(const BeneathDirectory&) = delete;

  // Opens a regular file and takes a lock on it that lasts as long as the returned descriptor.
  // An exclusive lock excludes every other locked open of the file meanwhile (EWOULDBLOCK); a
  // shared one excludes only exclusive ones, so several readers may hold the file at once. A
  // directory fails with EISDIR, any other non-regular file with EINVAL; a file created here
  // and then refused stays created (empty). size, when given, receives the file's size.
  UniqueFd OpenLocked(const std::string& path, FileOpenMode mode,
                      FileLock lock = FileLock::Exclusive, long long* size = nullptr) const;
  // Opens a regular file as OpenLocked does, without taking a lock.
  UniqueFd OpenUnlocked(const std::string& path, FileOpenMode mode) const;

  // Opens a directory for reading its entries.
  UniqueFd OpenDirectory(const std::string& path) const;

  // What the path names, links followed; Missing also for any path that cannot be resolved.
  FileKind Kind(const std::string& path) const;
  // The status of what the path names, links followed.
  struct stat Stat(const std::string& path) const;
  // As Stat, but std::nullopt when the path cannot be resolved.
  std::optional<struct stat> Status(const std::string& path) const;
  // Whether an entry of that name exists; a symbolic link counts, wherever it points.
  bool Exists(const std::string& path) const;

  // A new, empty file for an atomic upload to path: created under a hidden temporary name (see
  // IsUploadTemporaryName) in the directory of path's last component and locked as OpenLocked
  // locks. The completion flushes its data (fdatasync) and renames it over path; destroyed
  // before that, it removes the temporary file. The target itself is not touched here.
  struct Replacement {
    UniqueFd file;
    std::unique_ptr<FileCompletion> completion;
  };
  Replacement CreateReplacement(const std::string& path) const;
  // Whether the path's last component is a symbolic link (not followed).
  bool IsSymbolicLink(const std::string& path) const;

  // Removes a non-directory entry (a link itself, never its target).
  void Unlink(const std::string& path) const;
  // Creates one directory; its parent must exist.
  void MakeDirectory(const std::string& path) const;
  // Removes an empty directory.
  void RemoveDirectory(const std::string& path) const;
  // Renames or moves an entry; never replaces an existing one (EEXIST).
  void Rename(const std::string& from, const std::string& to) const { RenameTo(from, *this, to); }
  // Moves an entry to a path beneath another root, as Rename does; EXDEV when the two lie on
  // different file systems (nothing moves then).
  void RenameTo(const std::string& from, const BeneathDirectory& target,
                const std::string& to) const;
  // Sets the modification time of what the path names, links followed, and leaves its access
  // time. A regular file is opened with the lock of OpenLocked, so a file held by a transfer
  // fails with EWOULDBLOCK; a directory is opened as it is; anything else fails with EINVAL.
  // A time the file system cannot hold (it would store another) fails with ERANGE and the old
  // time is put back.
  void SetModifiedTime(const std::string& path, std::chrono::sys_seconds when) const;

 private:
  UniqueFd Resolve(const std::string& path, int flags, unsigned mode = 0) const;
  // The parent directory of the path's last component, and that component.
  std::pair<UniqueFd, std::string> ResolveParent(const std::string& path) const;

  UniqueFd root_;
};

}  // namespace corvane
