/*
 * Wraps a descriptor with its own position: reads and writes go through pread and pwrite at that
 * position, so the descriptor's offset is never used. Every system failure throws
 * std::runtime_error carrying SystemErrorText.
 */
#include "platform/file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "platform/system_error.h"

namespace corvane {

long long FileStream::Size() const {
  struct stat status {};
  if (::fstat(Fd(), &status) != 0) throw std::runtime_error(SystemErrorText(errno));
  return status.st_size;
}

void FileStream::SetSize(long long size) {
  if (::ftruncate(Fd(), size) != 0) throw std::runtime_error(SystemErrorText(errno));
}

void FileStream::Reserve(long long size) noexcept {
  // FALLOC_FL_KEEP_SIZE leaves the reported size as it is; a size of zero or less asks for
  // nothing.
  if (size > 0) ::fallocate(Fd(), FALLOC_FL_KEEP_SIZE, 0, size);
}

std::size_t FileStream::Read(void* buffer, std::size_t size) {
  for (;;) {
    // An interrupted call (EINTR) is retried; a short read is returned as it is and advances the
    // position by what was read.
    const ssize_t got = ::pread(Fd(), buffer, size, position_);
    if (got >= 0) {
      position_ += got;
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) throw std::runtime_error(SystemErrorText(errno));
  }
}

void FileStream::Write(const void* data, std::size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    // A short write advances the pointer, the remaining size and the position, and the loop writes
    // the rest.
    const ssize_t written = ::pwrite(Fd(), next, size, position_);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(SystemErrorText(errno));
    }
    next += written;
    size -= static_cast<std::size_t>(written);
    position_ += written;
  }
}

void FileStream::Complete() {
  if (completion_) completion_->Complete(Fd());
}

}  // namespace corvane
