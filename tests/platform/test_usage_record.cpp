// The usage record of a home and the walk that recounts it.
#include "platform/usage_record.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>

#include <filesystem>
#include <thread>

#include "tests/support/test_files.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(UsageRecordTest, TextsReadAndWrite) {
  // Each number is zero-padded to twenty digits, the width of the largest 64-bit unsigned value.
  EXPECT_EQ(UsageText({3, 1024}), "00000000000000000003 00000000000000001024\n");
  EXPECT_EQ(ParseUsage(UsageText({18446744073709551615u, 7})), std::nullopt);  // past long long
  // The largest long long value still parses.
  EXPECT_EQ(ParseUsage(UsageText({9223372036854775807u, 7})), (DiskUsage{9223372036854775807u, 7}));
  EXPECT_EQ(ParseUsage("3 1024\n"), (DiskUsage{3, 1024}));
  // Parsing is strict: two unsigned decimal numbers separated by one space and followed by one
  // newline, with no sign, extra field, leading space or extra line.
  for (const char* bad : {"", "3 1024", "3  1024\n", "-3 1024\n", "3 1024 5\n", "3\n", "a b\n",
                          " 3 1024\n", "3 1024\n\n"})
    EXPECT_EQ(ParseUsage(bad), std::nullopt) << bad;
}

TEST(UsageRecordTest, ChangesRunUnderTheLockAndKeepTheFileWhenTheyWriteNothing) {
  TempDir dir;
  const BeneathDirectory root(dir.Path());
  // With false, a missing record is not created and the constructor throws; with true, an empty
  // file is made.
  EXPECT_THROW(UsageRecord(root, "/.usage", false), FileSystemError);
  const UsageRecord record(root, "/.usage", true);
  std::optional<DiskUsage> seen = DiskUsage{};
  record.Update(
      [&](std::optional<DiskUsage> usage) {
        seen = usage;
        return DiskUsage{2, 10};
      },
      1000);
  EXPECT_EQ(seen, std::nullopt);  // an empty file holds no usage
  record.Update(
      [&](std::optional<DiskUsage> usage) {
        seen = usage;
        // A change that returns nullopt writes nothing, so the file keeps the previous usage.
        return std::nullopt;
      },
      1000);
  EXPECT_EQ(seen, (DiskUsage{2, 10}));
  EXPECT_EQ(ParseUsage(ReadFile(dir.File(".usage"))), (DiskUsage{2, 10}));
  // A change that throws writes nothing.
  EXPECT_THROW(record.Update([](std::optional<DiskUsage>)
                                 -> std::optional<DiskUsage> { throw std::runtime_error("no"); },
                             1000),
               std::runtime_error);
  EXPECT_EQ(ParseUsage(ReadFile(dir.File(".usage"))), (DiskUsage{2, 10}));

  // Another holder of the lock (another process or node) makes a change wait, within bounds.
  const int other = ::open(dir.File(".usage").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // flock through a separate open of the file conflicts with the record's own lock, even within
  // one process.
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  try {
    record.Update([](std::optional<DiskUsage> usage) { return usage; }, 50);
    ADD_FAILURE() << "no wait for the lock";
  } catch (const FileSystemError& error) {
    // When the bounded wait runs out, the error carries EWOULDBLOCK, the code of a flock attempt
    // that does not block.
    EXPECT_EQ(error.Error(), EWOULDBLOCK);
  }
  std::thread release([other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ::flock(other, LOCK_UN);
  });
  record.Update([](std::optional<DiskUsage>) { return DiskUsage{3, 11}; }, 10000);
  release.join();
  ::close(other);
  EXPECT_EQ(ParseUsage(ReadFile(dir.File(".usage"))), (DiskUsage{3, 11}));
}

TEST(UsageRecordTest, TheWalkCountsRegularFilesOnlyAndStaysBeneathItsRoot) {
  TempDir dir;
  const std::string home = dir.File("home");
  fs::create_directories(home + "/a/b/c");
  fs::create_directories(dir.File("outside"));
  WriteFile(home + "/one", "1");
  WriteFile(home + "/a/two", "22");
  WriteFile(home + "/a/b/c/three", "333");
  WriteFile(home + "/.usage", "the record");
  WriteFile(dir.File("outside/big"), std::string(1000, 'x'));
  // Both links lead outside the root. The walk does not follow them, or the 1000-byte file would
  // be counted.
  fs::create_symlink(dir.File("outside"), home + "/a/link-to-directory");
  fs::create_symlink(dir.File("outside/big"), home + "/link-to-file");
  ::mkfifo((home + "/fifo").c_str(), 0600);
  const BeneathDirectory root(home);
  const auto skip_record = [](std::string_view path) { return path == "/.usage"; };
  // Three regular files of 1, 2 and 3 bytes give {3, 6}; the links, the fifo and the skipped
  // record are not counted.
  EXPECT_EQ(CountTree(root, skip_record, 100), (DiskUsage{3, 6}));
  // Without a skip, the 10-byte record adds one file: {4, 16}.
  EXPECT_EQ(CountTree(root, {}, 100), (DiskUsage{4, 16}));
  // Skipping /a/b drops the 3-byte file beneath it but keeps the record: 1 + 2 + 10 = 13 bytes in
  // 3 files.
  EXPECT_EQ(CountTree(
                root, [](std::string_view path) { return path == "/a/b"; }, 100),
            (DiskUsage{3, 13}));
  // Bounded: a tree with more entries than the bound is not counted.
  EXPECT_THROW(CountTree(root, {}, 5), std::runtime_error);
}

}  // namespace
}  // namespace corvane
