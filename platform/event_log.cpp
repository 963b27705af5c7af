#include "platform/event_log.h"

#include <stdlib.h>
#include <syslog.h>

#include <ostream>
#include <string_view>

namespace corvane {

namespace {

// openlog keeps this pointer, so it must live as long as the process.
constexpr const char* kEventSource = "CorvaneService";

}  // namespace

void WriteSystemLog(SystemLogPriority priority, const std::string& text) noexcept {
  // The same ident, options and facility every time, so repeated calls change nothing.
  ::openlog(kEventSource, LOG_PID, LOG_DAEMON);
  int level = LOG_INFO;
  if (priority == SystemLogPriority::kError) level = LOG_ERR;
  // Security events go where the system keeps authentication records (and fail2ban looks).
  if (priority == SystemLogPriority::kAudit) level = LOG_AUTHPRIV | LOG_NOTICE;
  ::syslog(level, "%s", text.c_str());
}

std::string SafeLogText(const std::string& text, std::size_t max_length) {
  static constexpr char kHex[] = "0123456789abcdef";
  constexpr std::string_view kCut = "...";
  std::string safe;
  std::size_t cut_at = 0;  // the longest whole-piece prefix that still leaves room for kCut
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    char piece[4];
    std::size_t size = 0;
    if (byte == '\\' || byte == '"') {
      piece[size++] = '\\';
      piece[size++] = c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      piece[size++] = c;
    } else {
      piece[size++] = '\\';
      piece[size++] = 'x';
      piece[size++] = kHex[byte >> 4];
      piece[size++] = kHex[byte & 0xf];
    }
    if (safe.size() + size > max_length) {
      // Cut between pieces, never inside an escape.
      safe.resize(cut_at);
      safe.append(kCut.substr(0, max_length - cut_at));
      return safe;
    }
    safe.append(piece, size);
    if (safe.size() + kCut.size() <= max_length) cut_at = safe.size();
  }
  return safe;
}

bool StartedByServiceManager() {
  return ::getenv("INVOCATION_ID") != nullptr || ::getenv("NOTIFY_SOCKET") != nullptr;
}

void SystemEventLog::Information(const std::string& text) {
  Report(SystemLogPriority::kInformation, text);
}

void SystemEventLog::Error(const std::string& text) {
  Report(SystemLogPriority::kError, text);
}

void SystemEventLog::Audit(const std::string& text) {
  Report(SystemLogPriority::kAudit, text);
}

void SystemEventLog::Report(SystemLogPriority priority, const std::string& text) noexcept {
  WriteSystemLog(priority, text);
  try {
    std::lock_guard<std::mutex> guard(echo_lock_);
    if (echo_ != nullptr) *echo_ << text << '\n' << std::flush;
  } catch (...) {
    // An echo that fails (a closed standard error) must not stop the service.
  }
}

}  // namespace corvane
