#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/defence/ban_table.h"

namespace corvane {

// One client's refused logins and ban as the nodes keep them in the ban directory: only what the
// window needs, in seconds since the epoch (every node reads the same clock through NTP).
struct BanRecord {
  std::int64_t banned_until = 0;       // 0: not banned
  std::vector<std::int64_t> failures;  // the refusals inside the window, oldest first

  bool Empty() const { return banned_until == 0 && failures.empty(); }
  bool operator==(const BanRecord&) const = default;
};

// The most refusals a record holds: banfailures is at most 1000, and a ban clears them.
inline constexpr std::size_t kMaxBanRecordFailures = 1000;

// The text of a ban file:
//   corvane-bans 1
//   until 1765432100          (only while banned)
//   failure 1765431000        (one line per refusal, oldest first)
std::string FormatBanRecord(const BanRecord& record);
// Reads a ban file's text; std::nullopt when it is not exactly what FormatBanRecord writes (a
// foreign or damaged file, more than kMaxBanRecordFailures refusals, numbers out of order).
std::optional<BanRecord> ParseBanRecord(std::string_view text);

// Forgets a ban that has ended and the refusals older than the window.
void ExpireBanRecord(BanRecord& record, std::int64_t now, const BanPolicy& policy);
// Counts one refusal at now, as BanTable::RecordFailure does: kAlreadyBanned while banned;
// otherwise the refusal is added, and the one that reaches policy.failures within the window
// starts a ban of policy.duration (and clears the refusals): kBanStarted.
BanTable::Outcome AddBanFailure(BanRecord& record, std::int64_t now, const BanPolicy& policy);

}  // namespace corvane
