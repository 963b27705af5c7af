#include "platform/locked_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/uncached_read.h"
#include "platform/unique_fd.h"

namespace corvane {
namespace {

// Opens that find the file removed or replaced after they opened it, before giving up.
constexpr int kMaxReopens = 8;

[[noreturn]] void Fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Whether the path still names the open file: not removed or replaced since it was opened.
bool StillAtPath(int fd, const std::string& path) {
  struct stat open_file {};
  struct stat at_path {};
  if (::fstat(fd, &open_file) != 0) Fail("fstat " + path);
  if (::stat(path.c_str(), &at_path) != 0) {
    if (errno == ENOENT) return false;
    Fail("stat " + path);
  }
  return open_file.st_nlink > 0 && open_file.st_dev == at_path.st_dev &&
         open_file.st_ino == at_path.st_ino;
}

void Replace(int fd, const std::string& content, const std::string& path) {
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t put =
        ::pwrite(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (put < 0) {
      if (errno == EINTR) continue;
      Fail("write " + path);
    }
    done += static_cast<std::size_t>(put);
  }
  if (::ftruncate(fd, static_cast<off_t>(content.size())) != 0) Fail("truncate " + path);
  // Synced before the lock goes: the next holder, on any machine, reads what was written.
  if (::fdatasync(fd) != 0) Fail("fdatasync " + path);
}

}  // namespace

bool EditLockedFile(const std::string& path, bool create, std::size_t max_size,
                    const FileEdit& edit) {
  for (int attempt = 0; attempt < kMaxReopens; ++attempt) {
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0);
    UniqueFd file(::open(path.c_str(), flags, 0600));
    if (!file) {
      if (errno == ENOENT && !create) return false;
      Fail("open " + path);
    }
    while (::flock(file.Get(), LOCK_EX) != 0) {
      if (errno != EINTR) Fail("flock " + path);
    }
    // Removed or replaced meanwhile: the file at the path now (if any) is the one to edit.
    if (!StillAtPath(file.Get(), path)) continue;
    // Another machine may have changed the file since this one cached it.
    const std::optional<std::string> read = UncachedReader(file.Get()).Read(max_size);
    if (!read) Fail("read " + path);
    const std::string& content = *read;
    const std::optional<std::string> changed = edit(content);
    if (!changed) {
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) Fail("remove " + path);
    } else if (*changed != content) {
      Replace(file.Get(), *changed, path);
    }
    if (::close(file.Release()) != 0) Fail("close " + path);  // the lock goes with it
    return true;
  }
  errno = EAGAIN;
  Fail("lock " + path + " (removed and made again too often)");
}

}  // namespace corvane
