#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "platform/append_record.h"

namespace corvane {

// One line of the transfer log, in the fields of the xferlog format.
struct TransferLogRecord {
  std::time_t time = 0;          // when the transfer ended
  std::int64_t seconds = 0;      // how long it took, whole seconds
  std::string remote_host;       // the client's address
  std::uint64_t bytes = 0;       // bytes moved
  std::string path;              // the file's virtual path
  bool incoming = false;         // an upload (direction "i"), else a download ("o")
  std::string user;              // the name the client logged in with (anonymous: its identity)
  bool anonymous = false;        // an anonymous login (access mode "a", else "r")
  bool machine_account = false;  // logged in with a machine account (authentication "1")
  bool completed = false;        // status "c", else "i"
};

// A name made fit for one field of a log line: a blank, a control character and DEL become
// "\xHH", a backslash "\\"; every other byte (UTF-8 included) stays.
std::string EscapeLogField(std::string_view text);

// The record as one xferlog line with its line end: "<time> <seconds> <host> <bytes> <path> b _
// <o|i> <r|a> <user> ftp <0|1> * <c|i>\n", the time in the 24-character local form of main.log.
std::string FormatTransferLogLine(const TransferLogRecord& record);

// The transfer log: appends one line per record to a file. No lock is held: each line goes out
// in one write on a file opened for appending, which the kernel keeps whole between writers, and
// the file is opened for every line, so a rotated log is followed without a signal.
class TransferLog {
 public:
  // Told once when the log stops being writable (one event, not one per transfer), and again
  // only after a line got through in between.
  using FailureReport = std::function<void(const std::string& text)>;

  // append writes the lines; a test may replace it to make writes fail or fall short.
  TransferLog(std::string path, FailureReport report, RecordAppender append = AppendRecord);
  TransferLog(const TransferLog&) = delete;
  TransferLog& operator=(const TransferLog&) = delete;

  const std::string& Path() const { return path_; }

  // Appends the record's line. Never throws; a line that cannot be written is lost.
  void Write(const TransferLogRecord& record) noexcept;

 private:
  const std::string path_;
  const FailureReport report_;
  const RecordAppender append_;
  std::atomic<bool> failing_{false};
  // The last line went out in part (a disk filled up in it): the next one starts on a new line.
  std::atomic<bool> torn_{false};
};

}  // namespace corvane
