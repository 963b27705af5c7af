/*
 * Opens the file for appending, issues one write of the whole record, and reports either the errno
 * of the step that failed or how many bytes went out.
 */
#include "platform/append_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace corvane {

AppendResult AppendRecord(const std::string& path, std::string_view record, mode_t mode) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, mode));
  if (!file) return {errno, 0};
  ssize_t written = -1;
  do {
    written = ::write(file.Get(), record.data(), record.size());
  } while (written < 0 && errno == EINTR);
  if (written < 0) return {errno, 0};
  // A count below record.size() is a short write; it is returned with error 0 and the rest is not
  // retried.
  return {0, static_cast<std::size_t>(written)};
}

}  // namespace corvane
