/*
 * Checks that a directory's file system still works by creating, writing, syncing, reading back
 * and deleting a per-process file. Each failing step becomes a std::system_error carrying errno
 * and the step's name.
 */
#include "platform/storage_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/unique_fd.h"

namespace corvane {
namespace {

// Reads errno when it throws, so callers set errno first where the failing check left none.
[[noreturn]] void Fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

std::string StorageProbeFileName() {
  std::array<char, 256> host{};
  // Passing size minus one keeps the zero-filled last byte as a terminator even if the name is
  // truncated; on failure the host part is empty.
  if (::gethostname(host.data(), host.size() - 1) != 0) host[0] = '\0';
  for (char& c : host) {
    if (c == '/') c = '_';  // a host name never holds one; a file name cannot
  }
  return ".corvane-health-" + std::string(host.data()) + "-" + std::to_string(::getpid());
}

void ProbeStorage(const std::string& directory, const std::string& name) {
  const std::string path = directory + "/" + name;
  const std::string written = "corvane storage check " + std::to_string(::getpid()) + "\n";
  {
    // O_NOFOLLOW refuses a symlink at the path; O_TRUNC clears a file left by an earlier process
    // with the same id.
    UniqueFd file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file) Fail("create");
    const ssize_t put = ::write(file.Get(), written.data(), written.size());
    if (put != static_cast<ssize_t>(written.size())) {
      if (put >= 0) errno = EIO;  // a short write of a few bytes: the storage is full or failing
      Fail("write");
    }
    if (::fdatasync(file.Get()) != 0) Fail("fdatasync");
    // Release hands the descriptor over, so close's error is checked here and UniqueFd does not
    // close it again.
    if (::close(file.Release()) != 0) Fail("close");
  }
  {
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!file) Fail("open");
    std::array<char, 128> read_back{};
    // A single read of up to 128 bytes: a file longer than the written text fills more and fails
    // the size check.
    const ssize_t got = ::read(file.Get(), read_back.data(), read_back.size());
    if (got < 0) Fail("read");
    if (static_cast<std::size_t>(got) != written.size() ||
        std::memcmp(read_back.data(), written.data(), written.size()) != 0) {
      errno = EIO;
      Fail("read back");
    }
  }
  if (::unlink(path.c_str()) != 0) Fail("remove");
}

}  // namespace corvane
