/*
 * Turns one client's ban record into the text of a ban file and back, and applies the window and
 * ban rules to it in whole seconds. ParseBanRecord accepts only the layout FormatBanRecord writes,
 * so a record read back from a written file is equal to the one written. AddBanFailure first
 * expires the record through ExpireBanRecord and then counts, following the same rules as
 * BanTable::RecordFailure.
 */
#include "service/defence/ban_record.h"

#include <algorithm>

#include "platform/decimal.h"

namespace corvane {
namespace {

constexpr std::string_view kHeader = "corvane-bans 1";
// Times in a record: after 1970, and far from overflowing when a duration is added.
constexpr long long kMaxTime = 1LL << 40;

// A line "<word> <seconds>"; std::nullopt when the line is anything else.
std::optional<std::int64_t> TimeAfter(std::string_view line, std::string_view word) {
  // At least one character must follow "<word> ": "until 5" is accepted, while "until " and
  // "untilX 5" are not.
  if (line.size() <= word.size() + 1 || line.substr(0, word.size()) != word ||
      line[word.size()] != ' ') {
    return std::nullopt;
  }
  const std::string_view digits = line.substr(word.size() + 1);
  // A lone "0" passes this check but then fails the lower bound of 1.
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;  // one text per number
  const std::optional<long long> value = ParseDecimal(digits, {.low = 1, .high = kMaxTime});
  if (!value) return std::nullopt;
  return *value;
}

}  // namespace

std::string FormatBanRecord(const BanRecord& record) {
  std::string text = std::string(kHeader) + "\n";
  if (record.banned_until != 0) text += "until " + std::to_string(record.banned_until) + "\n";
  for (const std::int64_t failure : record.failures) {
    text += "failure " + std::to_string(failure) + "\n";
  }
  return text;
}

std::optional<BanRecord> ParseBanRecord(std::string_view text) {
  BanRecord record;
  bool header = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // The last line must end in "\n", as FormatBanRecord always writes it; text cut before its
    // final newline is refused.
    if (end == std::string_view::npos) return std::nullopt;  // cut short
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (!header) {
      // Empty text never sets header and is refused below.
      if (line != kHeader) return std::nullopt;
      header = true;
    } else if (const auto until = TimeAfter(line, "until")) {
      // "until" is accepted only once and only straight after the header, where FormatBanRecord
      // puts it.
      if (record.banned_until != 0 || !record.failures.empty()) return std::nullopt;
      record.banned_until = *until;
    } else if (const auto failure = TimeAfter(line, "failure")) {
      // Equal times are allowed, since two refusals can fall in the same second.
      if (record.failures.size() >= kMaxBanRecordFailures ||
          (!record.failures.empty() && *failure < record.failures.back())) {
        return std::nullopt;
      }
      record.failures.push_back(*failure);
    } else {
      return std::nullopt;
    }
  }
  if (!header) return std::nullopt;
  return record;
}

void ExpireBanRecord(BanRecord& record, std::int64_t now, const BanPolicy& policy) {
  // A ban ends at its second: with until 100 and now 100 it is cleared.
  if (record.banned_until != 0 && record.banned_until <= now) record.banned_until = 0;
  // With window 60 and now 1000 the start is 940, so a refusal at 940 is dropped and one at 941 is
  // kept. Failures are sorted, so erasing up to the first kept one removes every old one.
  const std::int64_t window_start = now - policy.window.count();
  record.failures.erase(record.failures.begin(),
                        std::find_if(record.failures.begin(), record.failures.end(),
                                     [&](std::int64_t t) { return t > window_start; }));
}

BanTable::Outcome AddBanFailure(BanRecord& record, std::int64_t now, const BanPolicy& policy) {
  ExpireBanRecord(record, now, policy);
  if (record.banned_until != 0) return BanTable::Outcome::kAlreadyBanned;
  // SECURITY: bounded; a record never holds more refusals than a ban needs.
  if (record.failures.size() >= kMaxBanRecordFailures) {
    // Dropping the oldest keeps the size at most kMaxBanRecordFailures after the push.
    record.failures.erase(record.failures.begin());
  }
  record.failures.push_back(now);
  // With policy.failures 3, the third refusal inside the window brings the size to 3 and starts
  // the ban.
  if (record.failures.size() < static_cast<std::size_t>(policy.failures)) {
    return BanTable::Outcome::kCounted;
  }
  // The ban clears the refusals, so counting starts afresh once it ends.
  record.failures.clear();
  record.banned_until = now + policy.duration.count();
  return BanTable::Outcome::kBanStarted;
}

}  // namespace corvane
