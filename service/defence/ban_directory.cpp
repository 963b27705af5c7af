#include "service/defence/ban_directory.h"

#include <cstdio>

#include "platform/locked_file.h"
#include "service/defence/ban_record.h"

namespace corvane {
namespace {

// A ban file is a few lines; more than this is no ban file.
constexpr std::size_t kMaxFileSize = 64 * 1024;

}  // namespace

TBanDirectory::TBanDirectory(std::string directory, BanPolicy policy, Report report, Now now)
    : directory_(std::move(directory)),
      policy_(policy),
      report_(std::move(report)),
      now_(std::move(now)) {}

std::string TBanDirectory::FileName(const std::string& key) {
  std::string name = "ban-";
  for (const char c : key) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
    if (plain) {
      name += c;
    } else if (c == ':') {
      name += '-';
    } else if (c == '/') {
      name += '+';
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "_%02X", static_cast<unsigned char>(c));
      name += escaped;
    }
  }
  return name;
}

std::int64_t TBanDirectory::Seconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count();
}

BanTable::Outcome TBanDirectory::RecordFailure(const std::string& key) {
  BanTable::Outcome outcome = BanTable::Outcome::kCounted;
  const std::string path = Path(key);
  const std::int64_t now = Seconds();
  EditLockedFile(path, true, kMaxFileSize, [&](const std::string& content) {
    std::optional<BanRecord> record = ParseBanRecord(content);
    // A new file is empty; anything else that is no record is a damaged or foreign file.
    if (!record && !content.empty()) {
      report_("Ban file " + path + " is malformed; it is read as empty and rewritten");
    }
    if (!record) record.emplace();
    outcome = AddBanFailure(*record, now, policy_);
    return std::optional<std::string>(FormatBanRecord(*record));
  });
  return outcome;
}

std::optional<bool> TBanDirectory::Banned(const std::string& key) {
  bool banned = false;
  const std::string path = Path(key);
  const std::int64_t now = Seconds();
  const bool found = EditLockedFile(path, false, kMaxFileSize, [&](const std::string& content) {
    std::optional<BanRecord> record = ParseBanRecord(content);
    if (!record) {
      // An empty file is one whose maker ended before writing it: nothing to report.
      if (content.empty()) return std::optional<std::string>();
      report_("Ban file " + path + " is malformed; it is read as empty and rewritten");
      return std::optional<std::string>();  // empty: nothing to keep
    }
    ExpireBanRecord(*record, now, policy_);
    banned = record->banned_until != 0;
    if (record->Empty()) return std::optional<std::string>();
    return std::optional<std::string>(FormatBanRecord(*record));
  });
  if (!found) return std::nullopt;
  return banned;
}

}  // namespace corvane
