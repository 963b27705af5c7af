#include "platform/uncached_read.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace corvane {
namespace {

// Direct reads need a buffer, offsets and lengths aligned to the device's blocks.
constexpr std::size_t kBlock = 4096;

struct FreeBuffer {
  void operator()(char* buffer) const { std::free(buffer); }
};

// Reads from offset 0 until max_size bytes or the end of the file, in reads of chunk bytes.
std::optional<std::string> ReadFrom(int fd, char* buffer, std::size_t chunk, std::size_t max_size) {
  std::string content;
  for (off_t offset = 0; content.size() < max_size;) {
    const ssize_t got = ::pread(fd, buffer, chunk, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
    offset += got;
    if (static_cast<std::size_t>(got) < chunk) break;  // the end of the file
  }
  if (content.size() > max_size) content.resize(max_size);
  return content;
}

}  // namespace

UncachedReader::UncachedReader(int fd) : fd_(fd) {
  // Reopened through the descriptor, so that no path is resolved again.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  direct_.Reset(::open(self.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
}

std::optional<std::string> UncachedReader::Read(std::size_t max_size) const {
  const std::size_t chunk =
      std::max<std::size_t>(kBlock, (max_size + kBlock - 1) / kBlock * kBlock);
  const std::unique_ptr<char, FreeBuffer> buffer(
      static_cast<char*>(std::aligned_alloc(kBlock, chunk)));
  if (!buffer) {
    errno = ENOMEM;
    return std::nullopt;
  }
  if (direct_) return ReadFrom(direct_.Get(), buffer.get(), chunk, max_size);
  // The cached pages are clean (every change is flushed before its lock goes): dropping them
  // makes the read ask the file system.
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_DONTNEED);
  return ReadFrom(fd_, buffer.get(), chunk, max_size);
}

}  // namespace corvane
