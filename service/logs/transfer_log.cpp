#include "service/logs/transfer_log.h"

#include <cerrno>
#include <utility>

#include "platform/system_error.h"
#include "service/logs/activity_log.h"

namespace corvane {

std::string EscapeLogField(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      escaped += "\\\\";
    } else if (byte <= 0x20 || byte == 0x7f) {
      // SECURITY: a client's name never ends a record or adds a field to it.
      escaped += "\\x";
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0x0f];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string FormatTransferLogLine(const TransferLogRecord& record) {
  std::string line = FormatLogTimeStamp(record.time);
  line += ' ';
  line += std::to_string(record.seconds);
  line += ' ';
  line += EscapeLogField(record.remote_host);
  line += ' ';
  line += std::to_string(record.bytes);
  line += ' ';
  line += EscapeLogField(record.path.empty() ? "/" : record.path);
  line += record.incoming ? " b _ i " : " b _ o ";
  line += record.anonymous ? "a " : "r ";
  line += EscapeLogField(record.user.empty() ? "*" : record.user);
  line += record.machine_account ? " ftp 1 * " : " ftp 0 * ";
  line += record.completed ? "c\n" : "i\n";
  return line;
}

TransferLog::TransferLog(std::string path, FailureReport report, RecordAppender append)
    : path_(std::move(path)), report_(std::move(report)), append_(std::move(append)) {}

void TransferLog::Write(const TransferLogRecord& record) noexcept {
  try {
    std::string line = FormatTransferLogLine(record);
    // After a torn line the record starts afresh, so a reader loses that fragment only.
    if (torn_.load()) line.insert(line.begin(), '\n');
    const AppendResult result = append_(path_, line, 0640);
    int error = result.error;
    if (error == 0 && result.written < line.size()) {
      // Only a full disk cuts a regular file's write short; the rest would not fit either.
      torn_.store(true);
      error = ENOSPC;
    } else if (error == 0) {
      torn_.store(false);
    }
    if (error == 0) {
      failing_.store(false);
      return;
    }
    if (!failing_.exchange(true) && report_) {
      report_("Cannot write the transfer log " + path_ + ": " + SystemErrorText(error));
    }
  } catch (...) {
    // Only memory exhaustion gets here; the record is lost, the transfer is not.
  }
}

}  // namespace corvane
