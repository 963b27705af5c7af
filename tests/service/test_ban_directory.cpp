// The ban files every node keeps in bandir: their format, and counting, banning, expiry and
// damaged files through TBanDirectory with a clock of the test's own.
#include "service/defence/ban_directory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "service/defence/ban_record.h"
#include "tests/support/test_files.h"

namespace corvane {
namespace {

using testing::ReadFile;
using testing::TempDir;
using Outcome = BanTable::Outcome;

const BanPolicy kPolicy{3, std::chrono::seconds(60), std::chrono::seconds(900)};
constexpr std::int64_t kStart = 1765432000;

TEST(BanRecordTest, ReadsWhatItWritesAndNothingElse) {
  const BanRecord records[] = {
      {}, {0, {kStart}}, {0, {kStart, kStart, kStart + 5}}, {kStart + 900, {}}};
  for (const BanRecord& record : records) {
    EXPECT_EQ(ParseBanRecord(FormatBanRecord(record)), record) << FormatBanRecord(record);
  }
  EXPECT_EQ(FormatBanRecord({kStart + 900, {}}), "corvane-bans 1\nuntil 1765432900\n");

  const char* malformed[] = {
      "",                                          // not even the header
      "corvane-bans 2\n",                          // another version
      "corvane-bans 1",                            // cut short
      "corvane-bans 1\nfailure 1765432000",        // cut inside a line
      "corvane-bans 1\nfailure 17654x2000\n",      // no number
      "corvane-bans 1\nfailure -5\n",              // no time
      "corvane-bans 1\nfailure 0\n",               //
      "corvane-bans 1\nfailure 01765432000\n",     // two texts for one number
      "corvane-bans 1\nfailure  1765432000\n",     //
      "corvane-bans 1\nfailure 99999999999999\n",  // beyond any time a ban can reach
      "corvane-bans 1\nfailure 20\nfailure 10\n",  // out of order
      "corvane-bans 1\nfailure 10\nuntil 20\n",    // a ban clears the refusals
      "corvane-bans 1\nuntil 10\nuntil 20\n",      //
      "corvane-bans 1\r\nuntil 10\r\n",            // another line end
      "corvane-bans 1\nbanned 10\n",               // an unknown line
      "corvane-bans 1\n\n",                        //
      "corvane-bans 1\ncorvane-bans 1\n",          //
  };
  for (const char* text : malformed) EXPECT_FALSE(ParseBanRecord(text)) << text;

  std::string many = "corvane-bans 1\n";
  for (std::size_t i = 0; i < kMaxBanRecordFailures; ++i) many += "failure 10\n";
  EXPECT_TRUE(ParseBanRecord(many));
  EXPECT_FALSE(ParseBanRecord(many + "failure 10\n"));  // more than any ban needs
}

TEST(BanRecordTest, RefusalsWithinTheWindowBanAndExpire) {
  BanRecord record;
  EXPECT_EQ(AddBanFailure(record, kStart, kPolicy), Outcome::kCounted);
  EXPECT_EQ(AddBanFailure(record, kStart + 59, kPolicy), Outcome::kCounted);
  // The first refusal is out of the window a minute later: two count, no ban yet.
  EXPECT_EQ(AddBanFailure(record, kStart + 60, kPolicy), Outcome::kCounted);
  EXPECT_EQ(record.failures, (std::vector<std::int64_t>{kStart + 59, kStart + 60}));
  EXPECT_EQ(AddBanFailure(record, kStart + 61, kPolicy), Outcome::kBanStarted);
  EXPECT_EQ(record, (BanRecord{kStart + 61 + 900, {}}));
  EXPECT_EQ(AddBanFailure(record, kStart + 62, kPolicy), Outcome::kAlreadyBanned);
  ExpireBanRecord(record, kStart + 61 + 900, kPolicy);
  EXPECT_TRUE(record.Empty());
}

TEST(BanFileNameTest, FileNamesAreSafeAndOnePerKey) {
  EXPECT_EQ(TBanDirectory::FileName("203.0.113.7"), "ban-203.0.113.7");
  EXPECT_EQ(TBanDirectory::FileName("2001:db8:1:2::/64"), "ban-2001-db8-1-2--+64");
  const std::string keys[] = {"a:b", "a-b", "a/b", "a+b", "a_2Db", "../x", "..", "a\nb", "", "a%b"};
  std::set<std::string> names;
  for (const std::string& key : keys) {
    const std::string name = TBanDirectory::FileName(key);
    names.insert(name);
    EXPECT_EQ(name.find('/'), std::string::npos) << key;
    EXPECT_EQ(name.rfind("ban-", 0), 0u) << key;
  }
  EXPECT_EQ(names.size(), std::size(keys));
}

class BanDirectoryTest : public ::testing::Test {
 protected:
  // A node of its own over the shared directory, reading the test's clock.
  TBanDirectory Node() {
    return TBanDirectory(
        dir_.Path(), kPolicy, [this](const std::string& text) { reports_.push_back(text); },
        [this] { return TBanDirectory::Clock::time_point(std::chrono::seconds(now_)); });
  }
  std::string File(const std::string& key) const { return dir_.File(TBanDirectory::FileName(key)); }

  TempDir dir_;
  std::int64_t now_ = kStart;
  std::vector<std::string> reports_;
};

TEST_F(BanDirectoryTest, RefusalsOnEveryNodeCountTowardsOneBanThatHoldsEverywhere) {
  TBanDirectory a = Node();
  TBanDirectory b = Node();
  EXPECT_EQ(a.Banned("192.0.2.7"), std::nullopt);  // no file: no ban, and none is made
  EXPECT_FALSE(std::filesystem::exists(File("192.0.2.7")));

  EXPECT_EQ(a.RecordFailure("192.0.2.7"), Outcome::kCounted);
  EXPECT_EQ(b.RecordFailure("192.0.2.7"), Outcome::kCounted);
  EXPECT_EQ(b.RecordFailure("192.0.2.8"), Outcome::kCounted);  // another client's own count
  EXPECT_EQ(a.Banned("192.0.2.7"), false);
  EXPECT_EQ(a.RecordFailure("192.0.2.7"), Outcome::kBanStarted);
  EXPECT_EQ(a.Banned("192.0.2.7"), true);
  EXPECT_EQ(b.Banned("192.0.2.7"), true);
  EXPECT_EQ(b.Banned("192.0.2.8"), false);
  EXPECT_EQ(b.RecordFailure("192.0.2.7"), Outcome::kAlreadyBanned);
  EXPECT_EQ(ReadFile(File("192.0.2.7")), "corvane-bans 1\nuntil 1765432900\n");

  // Whoever reads an ended ban removes it; refusals past the window go the same way.
  now_ = kStart + 900;
  EXPECT_EQ(b.Banned("192.0.2.7"), false);
  EXPECT_FALSE(std::filesystem::exists(File("192.0.2.7")));
  EXPECT_EQ(a.Banned("192.0.2.8"), false);
  EXPECT_FALSE(std::filesystem::exists(File("192.0.2.8")));
  EXPECT_TRUE(reports_.empty());
}

TEST_F(BanDirectoryTest, ADamagedFileIsReadAsEmptyRewrittenAndReported) {
  TBanDirectory node = Node();
  testing::WriteFile(File("192.0.2.7"), "corvane-bans 1\nuntil 99999999999999999999\n");
  EXPECT_EQ(node.Banned("192.0.2.7"), false);
  EXPECT_FALSE(std::filesystem::exists(File("192.0.2.7")));
  testing::WriteFile(File("192.0.2.7"), std::string(100000, 'x'));
  EXPECT_EQ(node.RecordFailure("192.0.2.7"), Outcome::kCounted);
  EXPECT_EQ(ReadFile(File("192.0.2.7")), "corvane-bans 1\nfailure 1765432000\n");
  ASSERT_EQ(reports_.size(), 2u);
  EXPECT_EQ(reports_[0],
            "Ban file " + File("192.0.2.7") + " is malformed; it is read as empty and rewritten");
  // An empty file (its maker ended before writing) is no damage.
  testing::WriteFile(File("192.0.2.9"), "");
  EXPECT_EQ(node.Banned("192.0.2.9"), false);
  EXPECT_EQ(reports_.size(), 2u);
}

TEST_F(BanDirectoryTest, AnUnusableDirectoryIsAnError) {
  TBanDirectory node(dir_.File("gone"), kPolicy, [](const std::string&) {});
  EXPECT_THROW(node.RecordFailure("192.0.2.7"), std::system_error);
  EXPECT_EQ(node.Banned("192.0.2.7"), std::nullopt);  // no file to read there: no ban
}

TEST_F(BanDirectoryTest, ConcurrentNodesLoseNoRefusal) {
  // Many nodes (each its own open file, as on other machines) count one client at once: with a
  // threshold none reaches, every refusal is in the file.
  const BanPolicy wide{1000, std::chrono::seconds(60), std::chrono::seconds(900)};
  constexpr int kNodes = 6;
  constexpr int kEach = 40;
  std::vector<std::thread> nodes;
  for (int n = 0; n < kNodes; ++n) {
    nodes.emplace_back([&] {
      TBanDirectory node(
          dir_.Path(), wide, [](const std::string&) {},
          [] { return TBanDirectory::Clock::time_point(std::chrono::seconds(kStart)); });
      for (int i = 0; i < kEach; ++i) node.RecordFailure("192.0.2.7");
    });
  }
  for (std::thread& node : nodes) node.join();
  const std::optional<BanRecord> record = ParseBanRecord(ReadFile(File("192.0.2.7")));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->failures.size(), static_cast<std::size_t>(kNodes * kEach));
}

}  // namespace
}  // namespace corvane
