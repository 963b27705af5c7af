// Appending one record to a log file: creation with a mode, errors by errno, short writes.
#include "platform/append_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/support/file_size_limit.h"
#include "tests/support/test_files.h"

namespace corvane {
namespace {

using testing::FileSizeLimit;
using testing::ReadFile;
using testing::TempDir;

TEST(AppendRecordTest, CreatesWithTheModeAndAppendsAfterWhatIsThere) {
  TempDir dir;
  // The mask 022 clears only group and other write bits, so 0640 and 0644 pass through it
  // unchanged and the st_mode check below can compare against the requested mode exactly; the
  // previous mask is restored after the loop.
  const mode_t old_mask = ::umask(022);
  for (const mode_t mode : {mode_t{0640}, mode_t{0644}}) {
    // std::to_string prints the mode in decimal, so the two files are named "log416" (0640) and
    // "log420" (0644), one fresh file for each mode.
    const std::string path = dir.File("log" + std::to_string(mode));
    // This first call creates the file, so the mode argument is what sets its permissions.
    EXPECT_EQ(AppendRecord(path, "one\n", mode).written, 4u);
    const AppendResult second =
        AppendRecord(path, "two\n", 0600);  // an existing file keeps its mode
    EXPECT_EQ(second.error, 0);
    EXPECT_EQ(second.written, 4u);
    EXPECT_EQ(ReadFile(path), "one\ntwo\n");
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // Only the permission bits are compared, so the 0600 given to the second append must have left
    // the creating mode in place.
    EXPECT_EQ(status.st_mode & 0777, mode);
  }
  ::umask(old_mask);
}

// An error can come from either step: a missing parent directory (ENOENT) or a directory (EISDIR)
// fails the open, while /dev/full opens and fails the write (ENOSPC); in every case nothing counts
// as written.
TEST(AppendRecordTest, ReportsTheErrorOfTheOpenOrTheWrite) {
  TempDir dir;
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {dir.File("missing/log"), ENOENT},
      {dir.Path(), EISDIR},
      {"/dev/full", ENOSPC},
  };
  for (const auto& c : cases) {
    const AppendResult result = AppendRecord(c.path, "line\n", 0640);
    EXPECT_EQ(result.error, c.error) << c.path;
    EXPECT_EQ(result.written, 0u) << c.path;
  }
  // A failed append must not create the missing parent directory.
  EXPECT_FALSE(std::filesystem::exists(dir.File("missing")));
}

// With the size limit at 14 bytes and 10 already in the file, only 4 of the 8 new bytes fit: the
// partial count 4 is returned with error 0, and the rest is not retried.
TEST(AppendRecordTest, AShortWriteIsReportedAndNotContinued) {
  TempDir dir;
  const std::string path = dir.File("log");
  ASSERT_EQ(AppendRecord(path, "0123456789", 0640).written, 10u);
  AppendResult result;
  {
    // The limit lives in its own block, so it is lifted again before the file is read back.
    FileSizeLimit limit(14);
    result = AppendRecord(path, "abcdefgh", 0640);
  }
  EXPECT_EQ(result.error, 0);
  EXPECT_EQ(result.written, 4u);
  EXPECT_EQ(ReadFile(path), "0123456789abcd");
}

}  // namespace
}  // namespace corvane
