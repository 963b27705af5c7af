// The ban table on a clock the test moves: the threshold inside a sliding window, the ban's
// end, its bounds in memory, and the disabled table.
#include "service/defence/ban_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

using std::chrono::seconds;
using Outcome = BanTable::Outcome;

class BanTableTest : public ::testing::Test {
 protected:
  BanTable Make(BanPolicy policy, std::size_t capacity = BanTable::kDefaultCapacity) {
    return BanTable(policy, capacity, [this] { return now_; });
  }
  void Advance(seconds by) { now_ += by; }

  BanTable::Clock::time_point now_ = BanTable::Clock::time_point() + std::chrono::hours(1000);
};

TEST_F(BanTableTest, TheThresholdInsideTheWindowStartsABanThatEndsOnTime) {
  BanTable table = Make({3, seconds(60), seconds(300)});
  EXPECT_EQ(table.RecordFailure("10.0.0.1"), Outcome::kCounted);
  Advance(seconds(30));
  EXPECT_EQ(table.RecordFailure("10.0.0.1"), Outcome::kCounted);
  EXPECT_EQ(table.RecordFailure("10.0.0.2"), Outcome::kCounted);  // counted apart
  EXPECT_FALSE(table.Banned("10.0.0.1"));
  Advance(seconds(29));
  EXPECT_EQ(table.RecordFailure("10.0.0.1"), Outcome::kBanStarted);
  EXPECT_TRUE(table.Banned("10.0.0.1"));
  EXPECT_FALSE(table.Banned("10.0.0.2"));
  EXPECT_EQ(table.NextEnd(), now_ + seconds(300));
  // Refusals during the ban (from connections opened before it) neither count nor extend it.
  EXPECT_EQ(table.RecordFailure("10.0.0.1"), Outcome::kAlreadyBanned);

  Advance(seconds(299));
  EXPECT_TRUE(table.Banned("10.0.0.1"));
  EXPECT_TRUE(table.TakeEnded().empty());
  Advance(seconds(1));
  EXPECT_FALSE(table.Banned("10.0.0.1"));
  EXPECT_EQ(table.TakeEnded(), std::vector<std::string>{"10.0.0.1"});
  EXPECT_TRUE(table.TakeEnded().empty());
  EXPECT_EQ(table.NextEnd(), std::nullopt);
  // After the ban the count starts from nothing.
  EXPECT_EQ(table.RecordFailure("10.0.0.1"), Outcome::kCounted);
}

TEST_F(BanTableTest, RefusalsOlderThanTheWindowDoNotCount) {
  BanTable table = Make({3, seconds(60), seconds(300)});
  table.RecordFailure("10.0.0.1");
  Advance(seconds(40));
  table.RecordFailure("10.0.0.1");
  Advance(seconds(20));  // the first refusal is now exactly a window old
  EXPECT_EQ(table.RecordFailure("10.0.0.1"), Outcome::kCounted);
  Advance(seconds(10));
  EXPECT_EQ(table.RecordFailure("10.0.0.1"), Outcome::kBanStarted);

  // Addresses whose last refusal left the window are forgotten.
  table.RecordFailure("10.0.0.9");
  EXPECT_EQ(table.FailingCount(), 1u);
  Advance(seconds(61));
  table.TakeEnded();
  EXPECT_EQ(table.FailingCount(), 0u);
}

TEST_F(BanTableTest, MemoryStaysBoundedAndTheOldestGivesWay) {
  BanTable table = Make({2, seconds(600), seconds(900)}, 4);
  for (int i = 0; i < 5000; ++i) {
    table.RecordFailure("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256));
    EXPECT_LE(table.FailingCount(), 4u);
  }
  // The four latest addresses still count; an older one starts again from nothing.
  EXPECT_EQ(table.RecordFailure("10.1.19.135"), Outcome::kBanStarted);  // address 4999
  EXPECT_EQ(table.RecordFailure("10.1.0.0"), Outcome::kCounted);

  for (int i = 0; i < 6; ++i) {
    const std::string address = "10.2.0." + std::to_string(i);
    table.RecordFailure(address);
    EXPECT_EQ(table.RecordFailure(address), Outcome::kBanStarted);
    EXPECT_LE(table.BannedCount(), 4u);
  }
  // The bans that gave way are reported as ended at once, and are over.
  EXPECT_FALSE(table.Banned("10.1.19.135"));
  EXPECT_FALSE(table.Banned("10.2.0.0"));
  EXPECT_TRUE(table.Banned("10.2.0.5"));
  EXPECT_EQ(table.NextEnd(), now_);
  EXPECT_EQ(table.TakeEnded(), (std::vector<std::string>{"10.1.19.135", "10.2.0.0", "10.2.0.1"}));
}

TEST_F(BanTableTest, WithoutAThresholdNothingIsCountedOrBanned) {
  BanTable table = Make({0, seconds(600), seconds(900)});
  EXPECT_FALSE(table.Enabled());
  for (int i = 0; i < 100; ++i) EXPECT_EQ(table.RecordFailure("10.0.0.1"), Outcome::kCounted);
  EXPECT_FALSE(table.Banned("10.0.0.1"));
  EXPECT_EQ(table.FailingCount(), 0u);
}

TEST_F(BanTableTest, AThresholdOfOneBansAtTheFirstRefusal) {
  BanTable table = Make({1, seconds(1), seconds(1)});
  EXPECT_EQ(table.RecordFailure("::1"), Outcome::kBanStarted);
  EXPECT_TRUE(table.Banned("::1"));
}

}  // namespace
}  // namespace corvane
