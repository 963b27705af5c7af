#include "platform/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/system_error.h"

namespace corvane {
namespace {

// The kernel answers EAGAIN when a rename elsewhere races a ".." lookup; a few retries settle it.
constexpr int kResolveAttempts = 8;

std::string Relative(const std::string& path) {
  const std::size_t start = path.find_first_not_of('/');
  return start == std::string::npos ? std::string(".") : path.substr(start);
}

void RejectNul(const std::string& path) {
  // A C call would silently cut the name at the NUL and name another file.
  if (path.find('\0') != std::string::npos) throw FileSystemError(EINVAL);
}

int OpenFlags(FileOpenMode mode) {
  // O_NONBLOCK: opening a FIFO for reading must not wait for a writer; it is refused below.
  const int common = O_NOCTTY | O_NONBLOCK;
  switch (mode) {
    case FileOpenMode::Read:
      return O_RDONLY | common;
    case FileOpenMode::ReadWrite:
      return O_RDWR | common;
    case FileOpenMode::CreateOrOpen:
      return O_RDWR | O_CREAT | common;
  }
  return O_RDONLY | common;
}

// Checks that an open file is a regular one (EISDIR for a directory, EINVAL for anything
// else) and puts it back to blocking I/O; returns its size.
long long RequireRegularFile(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) throw FileSystemError(errno);
  if (S_ISDIR(status.st_mode)) throw FileSystemError(EISDIR);
  if (!S_ISREG(status.st_mode)) throw FileSystemError(EINVAL);
  // OpenFlags sets no other status flag that F_SETFL changes (O_APPEND, O_DIRECT, O_NOATIME,
  // O_ASYNC), so clearing them all clears O_NONBLOCK.
  if (::fcntl(fd, F_SETFL, 0) != 0) throw FileSystemError(errno);
  return status.st_size;
}

// Takes a lock (LOCK_EX or LOCK_SH) on the open file without waiting (EWOULDBLOCK when another
// holds one that excludes it).
void Lock(int fd, int operation) {
  while (::flock(fd, operation | LOCK_NB) != 0) {
    if (errno != EINTR) throw FileSystemError(errno);
  }
}

std::string RandomSuffix() {
  unsigned char bytes[8] = {};
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t count = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError(errno);
    }
    got += static_cast<std::size_t>(count);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 0xf]);
  }
  return text;
}

// The hidden file of one atomic upload: renamed over its target when complete, removed otherwise.
class ReplacementCompletion final : public FileCompletion {
 public:
  ReplacementCompletion(UniqueFd directory, std::string temporary, std::string target)
      : directory_(std::move(directory)),
        temporary_(std::move(temporary)),
        target_(std::move(target)) {}
  ~ReplacementCompletion() override {
    if (!done_) ::unlinkat(directory_.Get(), temporary_.c_str(), 0);
  }

  void Complete(int fd) override {
    // The data is on stable storage before the name points at it: after a crash the target is
    // the old file or the whole new one.
    while (::fdatasync(fd) != 0) {
      if (errno != EINTR) throw FileSystemError(errno);
    }
    if (::renameat(directory_.Get(), temporary_.c_str(), directory_.Get(), target_.c_str()) != 0) {
      throw FileSystemError(errno);
    }
    done_ = true;
  }

 private:
  UniqueFd directory_;
  std::string temporary_;
  std::string target_;
  bool done_ = false;
};

}  // namespace

bool IsUploadTemporaryName(std::string_view name) {
  return name.substr(0, sizeof kUploadTemporaryPrefix - 1) == kUploadTemporaryPrefix;
}

FileSystemError::FileSystemError(int error)
    : std::runtime_error(SystemErrorText(error)), error_(error) {}

BeneathDirectory::BeneathDirectory(const std::string& root) {
  RejectNul(root);
  root_.Reset(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root_) throw FileSystemError(errno);
}

UniqueFd BeneathDirectory::Resolve(const std::string& path, int flags, unsigned mode) const {
  RejectNul(path);
  const std::string relative = Relative(path);
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? mode : 0;
  // SECURITY: every lookup stays beneath the root, through ".." and symbolic links alike.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int attempt = 1;; ++attempt) {
    const long fd = ::syscall(SYS_openat2, root_.Get(), relative.c_str(), &how, sizeof how);
    if (fd >= 0) return UniqueFd(static_cast<int>(fd));
    const int error = errno;
    if (error == EINTR || (error == EAGAIN && attempt < kResolveAttempts)) continue;
    // A path that leads outside the root names nothing the caller may see.
    throw FileSystemError(error == EXDEV ? ENOENT : error);
  }
}

std::pair<UniqueFd, std::string> BeneathDirectory::ResolveParent(const std::string& path) const {
  RejectNul(path);
  const std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) throw FileSystemError(EBUSY);  // the root itself
  const std::string trimmed = path.substr(0, end + 1);
  const std::size_t slash = trimmed.rfind('/');
  std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (name == "." || name == "..") throw FileSystemError(EINVAL);
  const std::string parent = slash == std::string::npos ? std::string() : trimmed.substr(0, slash);
  return {Resolve(parent, O_PATH | O_DIRECTORY), std::move(name)};
}

UniqueFd BeneathDirectory::OpenLocked(const std::string& path, FileOpenMode mode, FileLock lock,
                                      long long* size) const {
  UniqueFd fd = Resolve(path, OpenFlags(mode), 0666);
  // Linux opens do not exclude each other; the lock held by this descriptor does. flock, not
  // fcntl: it belongs to the open file, so two sessions of this one process exclude each other,
  // and shared file systems (GlusterFS, CephFS, NFS v4) carry it between their clients. Taken
  // first, so the size below is the file's under the lock (no writer changes it meanwhile).
  Lock(fd.Get(), lock == FileLock::Shared ? LOCK_SH : LOCK_EX);
  const long long opened_size = RequireRegularFile(fd.Get());
  if (size) *size = opened_size;
  return fd;
}

UniqueFd BeneathDirectory::OpenUnlocked(const std::string& path, FileOpenMode mode) const {
  UniqueFd fd = Resolve(path, OpenFlags(mode), 0666);
  RequireRegularFile(fd.Get());
  return fd;
}

BeneathDirectory::Replacement BeneathDirectory::CreateReplacement(const std::string& path) const {
  auto [parent, name] = ResolveParent(path);
  constexpr int kAttempts = 8;
  for (int attempt = 1;; ++attempt) {
    const std::string temporary = kUploadTemporaryPrefix + RandomSuffix();
    // A plain name in a directory already resolved beneath the root; O_EXCL follows no link.
    UniqueFd file(::openat(parent.Get(), temporary.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0666));
    if (!file) {
      if (errno == EEXIST && attempt < kAttempts) continue;
      throw FileSystemError(errno);
    }
    auto completion =
        std::make_unique<ReplacementCompletion>(std::move(parent), temporary, std::move(name));
    Lock(file.Get(), LOCK_EX);
    return Replacement{std::move(file), std::move(completion)};
  }
}

bool BeneathDirectory::IsSymbolicLink(const std::string& path) const {
  try {
    const auto [parent, name] = ResolveParent(path);
    struct stat status {};
    return ::fstatat(parent.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(status.st_mode);
  } catch (const FileSystemError&) {
    return false;
  }
}

UniqueFd BeneathDirectory::OpenDirectory(const std::string& path) const {
  return Resolve(path, O_RDONLY | O_DIRECTORY);
}

struct stat BeneathDirectory::Stat(const std::string& path) const {
  const UniqueFd fd = Resolve(path, O_PATH);
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0) throw FileSystemError(errno);
  return status;
}

std::optional<struct stat> BeneathDirectory::Status(const std::string& path) const {
  try {
    return Stat(path);
  } catch (const FileSystemError&) {
    return std::nullopt;
  }
}

FileKind BeneathDirectory::Kind(const std::string& path) const {
  const std::optional<struct stat> status = Status(path);
  if (!status) return FileKind::Missing;
  if (S_ISREG(status->st_mode)) return FileKind::Regular;
  if (S_ISDIR(status->st_mode)) return FileKind::Directory;
  return FileKind::Other;
}

bool BeneathDirectory::Exists(const std::string& path) const {
  if (path.find_first_not_of('/') == std::string::npos) return true;  // the root
  try {
    const auto [parent, name] = ResolveParent(path);
    struct stat status {};
    return ::fstatat(parent.Get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
  } catch (const FileSystemError&) {
    return false;
  }
}

void BeneathDirectory::Unlink(const std::string& path) const {
  const auto [parent, name] = ResolveParent(path);
  if (::unlinkat(parent.Get(), name.c_str(), 0) != 0) throw FileSystemError(errno);
}

void BeneathDirectory::MakeDirectory(const std::string& path) const {
  const auto [parent, name] = ResolveParent(path);
  if (::mkdirat(parent.Get(), name.c_str(), 0777) != 0) throw FileSystemError(errno);
}

void BeneathDirectory::RemoveDirectory(const std::string& path) const {
  const auto [parent, name] = ResolveParent(path);
  if (::unlinkat(parent.Get(), name.c_str(), AT_REMOVEDIR) != 0) throw FileSystemError(errno);
}

void BeneathDirectory::RenameTo(const std::string& from, const BeneathDirectory& target,
                                const std::string& to) const {
  const auto [from_parent, from_name] = ResolveParent(from);
  const auto [to_parent, to_name] = target.ResolveParent(to);
  if (::renameat2(from_parent.Get(), from_name.c_str(), to_parent.Get(), to_name.c_str(),
                  RENAME_NOREPLACE) == 0) {
    return;
  }
  int error = errno;
  if (error == EINVAL) {
    // A file system without RENAME_NOREPLACE: test the target, then rename plainly.
    struct stat status {};
    if (::fstatat(to_parent.Get(), to_name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
      throw FileSystemError(EEXIST);
    }
    if (::renameat(from_parent.Get(), from_name.c_str(), to_parent.Get(), to_name.c_str()) == 0) {
      return;
    }
    error = errno;
  }
  throw FileSystemError(error);
}

void BeneathDirectory::SetModifiedTime(const std::string& path,
                                       std::chrono::sys_seconds when) const {
  // A directory is opened as one; anything else must be a regular file free of transfers.
  UniqueFd fd;
  if (Kind(path) == FileKind::Directory) {
    fd = Resolve(path, O_RDONLY | O_DIRECTORY);
  } else {
    fd = OpenLocked(path, FileOpenMode::Read);
  }
  struct stat before {};
  if (::fstat(fd.Get(), &before) != 0) throw FileSystemError(errno);
  const timespec times[2] = {{0, UTIME_OMIT}, {when.time_since_epoch().count(), 0}};
  if (::futimens(fd.Get(), times) != 0) throw FileSystemError(errno);
  struct stat after {};
  if (::fstat(fd.Get(), &after) != 0) throw FileSystemError(errno);
  if (after.st_mtim.tv_sec != times[1].tv_sec || after.st_mtim.tv_nsec != 0) {
    // The file system clamped the time to its range: keep what the file had.
    const timespec old[2] = {{0, UTIME_OMIT}, before.st_mtim};
    ::futimens(fd.Get(), old);
    throw FileSystemError(ERANGE);
  }
}

}  // namespace corvane
