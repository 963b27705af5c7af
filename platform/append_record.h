#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace corvane {

// What one AppendRecord did.
struct AppendResult {
  int error = 0;            // errno of the open or write that failed; 0 when neither did
  std::size_t written = 0;  // bytes of the record that reached the file
};

// Appends the record to the file at path with a single write(2) on a descriptor opened with
// O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC (mode for a file it creates), then closes it. A
// write interrupted before it wrote anything is repeated. One write on an O_APPEND descriptor is
// never interleaved with another writer's, so a record goes out whole or, on a full disk or at a
// file-size limit, cut short: error 0 and written below the record's size.
AppendResult AppendRecord(const std::string& path, std::string_view record, mode_t mode);

// The append a log uses; a test may hand it one that fails or cuts records short.
using RecordAppender =
    std::function<AppendResult(const std::string& path, std::string_view record, mode_t mode)>;

}  // namespace corvane
