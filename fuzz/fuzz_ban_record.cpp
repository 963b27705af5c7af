// The ban file parser over arbitrary bytes from the shared volume (another node, or whoever can
// write there), checked against its contract: what it reads is a record within its bounds, which
// it writes back as text that reads as the same record; and counting a refusal into it, or
// expiring it, keeps it within those bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "service/defence/ban_record.h"

namespace corvane {
namespace {

constexpr BanPolicy kPolicy{3, std::chrono::seconds(60), std::chrono::seconds(900)};

void CheckBounds(const BanRecord& record) {
  FUZZ_CHECK(record.failures.size() <= kMaxBanRecordFailures);
  FUZZ_CHECK(record.banned_until >= 0);
  for (std::size_t i = 1; i < record.failures.size(); ++i) {
    FUZZ_CHECK(record.failures[i - 1] <= record.failures[i]);
  }
}

}  // namespace
}  // namespace corvane

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace corvane;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<BanRecord> record = ParseBanRecord(text);
  if (!record) return 0;
  CheckBounds(*record);
  FUZZ_CHECK(ParseBanRecord(FormatBanRecord(*record)) == record);
  // A node reads it at some time after its last entry, and counts a refusal.
  std::int64_t now = record->banned_until;
  if (!record->failures.empty() && record->failures.back() > now) now = record->failures.back();
  AddBanFailure(*record, now + 1, kPolicy);
  CheckBounds(*record);
  FUZZ_CHECK(ParseBanRecord(FormatBanRecord(*record)) == record);
  ExpireBanRecord(*record, now + 100000, kPolicy);
  FUZZ_CHECK(record->Empty());
  return 0;
}
