/*
 * Tests the transfer log: how a record is formatted as one space-separated line, and how the
 * writer appends it to a file opened by path. The writer reports each outage once through the
 * given callback and starts the next record on a new line after a cut one. It also keeps lines
 * whole under several threads. An optional append function replaces the real file append so the
 * last test can script what each append answers. UtcTimeZone pins local time to UTC so that
 * formatted time stamps are predictable.
 */
#include "service/transfer_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_size_limit.h"
#include "tests/support/test_files.h"

namespace corvane {
namespace {

using corvane::testing::ReadFile;
using corvane::testing::TempDir;

constexpr std::time_t kTuesdayDecember9 = 1765263903;  // 2025-12-09 07:05:03 UTC

// Sets TZ to UTC for its lifetime and calls tzset, then restores the previous TZ, or unsets it
// when none was saved.
class UtcTimeZone {
 public:
  UtcTimeZone() {
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~UtcTimeZone() {
    if (old_.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", old_.c_str(), 1);
    }
    ::tzset();
  }

 private:
  std::string old_;
};

// A completed outgoing record with fixed time, duration, host, size and user; tests change single
// fields from here.
TransferLogRecord Download(std::string path) {
  TransferLogRecord record;
  record.time = kTuesdayDecember9;
  record.seconds = 2;
  record.remote_host = "192.0.2.7";
  record.bytes = 1048576;
  record.path = std::move(path);
  record.user = "alice";
  record.completed = true;
  return record;
}

// Splits on whitespace. The time stamp gives five fields, so index 8 is the path, 13 the user and
// 17 the completion flag.
std::vector<std::string> Fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> fields;
  for (std::string field; in >> field;) fields.push_back(field);
  return fields;
}

TEST(TransferLogTest, OneLineOfFourteenFieldsWhateverTheNames) {
  UtcTimeZone utc;
  EXPECT_EQ(FormatTransferLogLine(Download("/pub/a.iso")),
            "Tue Dec  9 07:05:03 2025 2 192.0.2.7 1048576 /pub/a.iso b _ o r alice ftp 0 * c\n");

  TransferLogRecord upload = Download("/in/b.txt");
  // An incoming, unfinished transfer by a machine account: the direction field turns to i, the
  // flag after ftp turns to 1, and the last field turns to i.
  upload.incoming = true;
  upload.completed = false;
  upload.machine_account = true;
  upload.remote_host = "2001:db8::5";
  EXPECT_EQ(FormatTransferLogLine(upload),
            "Tue Dec  9 07:05:03 2025 2 2001:db8::5 1048576 /in/b.txt b _ i r alice ftp 1 * i\n");

  // Spaces, control bytes and DEL become \x and two lowercase hex digits, and a backslash is
  // doubled. UTF-8 bytes pass unchanged. A name holding a whole forged line therefore stays inside
  // one field.
  const struct {
    const char* name;
    const char* logged;
  } names[] = {
      {"/my file.txt", "/my\\x20file.txt"},
      {"/evil\nTue Dec  9 07:05:03 2025 1 6.6.6.6 1 /x b _ o r root ftp 0 * c",
       "/evil\\x0aTue\\x20Dec\\x20\\x209\\x2007:05:03\\x202025\\x201\\x206.6.6.6\\x201\\x20/"
       "x\\x20b\\x20_\\x20o\\x20r\\x20root\\x20ftp\\x200\\x20*\\x20c"},
      {"/cr\r\ttab\x7f\x01", "/cr\\x0d\\x09tab\\x7f\\x01"},
      {"/back\\slash\\x20", "/back\\\\slash\\\\x20"},
      {"/na\xc3\xafve/\xe6\x97\xa5.txt", "/na\xc3\xafve/\xe6\x97\xa5.txt"},
  };
  for (const auto& name : names) {
    TransferLogRecord record = Download(name.name);
    record.user = "bob smith";
    const std::string line = FormatTransferLogLine(record);
    SCOPED_TRACE(line);
    // The only newline is the one ending the line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(line.find('\r'), std::string::npos);
    const std::vector<std::string> fields = Fields(line);
    ASSERT_EQ(fields.size(), 18u);  // the time stamp is five of them
    EXPECT_EQ(fields[8], name.logged);
    EXPECT_EQ(fields[13], "bob\\x20smith");
  }
}

TEST(TransferLogTest, AppendsALinePerRecordAndFollowsARotatedFile) {
  UtcTimeZone utc;
  TempDir dir;
  const std::string path = dir.File("xferlog");
  TransferLog log(path, [](const std::string& text) { FAIL() << text; });
  log.Write(Download("/one"));
  log.Write(Download("/two"));
  // The write after the rename creates a new file at path instead of following the renamed one, so
  // records one and two stay in the .1 file.
  std::filesystem::rename(path, path + ".1");
  log.Write(Download("/three"));
  EXPECT_EQ(ReadFile(path + ".1"),
            FormatTransferLogLine(Download("/one")) + FormatTransferLogLine(Download("/two")));
  EXPECT_EQ(ReadFile(path), FormatTransferLogLine(Download("/three")));
  // The file is created as 0640.
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write |
                                                             std::filesystem::perms::group_read);
}

TEST(TransferLogTest, ALogThatCannotBeWrittenIsReportedOncePerOutage) {
  TempDir dir;
  const std::string logs = dir.File("logs");
  std::vector<std::string> reports;
  TransferLog log(logs + "/xferlog", [&](const std::string& text) { reports.push_back(text); });
  // The directory does not exist, so all three writes fail, but they give one report.
  for (int i = 0; i < 3; ++i) log.Write(Download("/lost"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0],
            "Cannot write the transfer log " + logs + "/xferlog: No such file or directory");

  std::filesystem::create_directory(logs);
  log.Write(Download("/kept"));
  EXPECT_EQ(Fields(ReadFile(logs + "/xferlog")).at(8), "/kept");
  std::filesystem::remove_all(logs);
  // A success between failures ends the outage, so the next failure is reported again: two reports
  // in all.
  log.Write(Download("/lost"));
  log.Write(Download("/lost"));
  EXPECT_EQ(reports.size(), 2u);

  // A full disk.
  std::vector<std::string> full_reports;
  // Writing to /dev/full fails with no space left; the second failure is the same outage and adds
  // no report.
  TransferLog full("/dev/full", [&](const std::string& text) { full_reports.push_back(text); });
  full.Write(Download("/a"));
  full.Write(Download("/b"));
  EXPECT_EQ(full_reports,
            std::vector<std::string>{"Cannot write the transfer log /dev/full: No space left on "
                                     "device"});
}

using testing::FileSizeLimit;

TEST(TransferLogTest, ALineCutByAFullDiskDoesNotSwallowTheNext) {
  TempDir dir;
  const std::string path = dir.File("xferlog");
  int reports = 0;
  TransferLog log(path, [&](const std::string&) { ++reports; });
  log.Write(Download("/first"));
  const std::string first = ReadFile(path);
  {
    // Lets only 20 bytes of the second line reach the file, so it ends without its newline.
    FileSizeLimit limit(first.size() + 20);
    log.Write(Download("/torn"));
  }
  EXPECT_EQ(reports, 1);
  // This record begins with a newline, so it does not join the cut fragment; the file then reads
  // as three lines.
  log.Write(Download("/after"));
  std::istringstream lines(ReadFile(path));
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1].size(), 20u);  // the fragment stands alone
  EXPECT_EQ(Fields(all[2]).at(8), "/after");
}

TEST(TransferLogTest, ConcurrentWritersLeaveWholeLines) {
  TempDir dir;
  const std::string path = dir.File("xferlog");
  TransferLog log(path, [](const std::string& text) { ADD_FAILURE() << text; });
  constexpr int kThreads = 8;
  constexpr int kRecords = 250;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread writes 250 records with paths of growing length; a line split or merged by
    // another writer would not give 18 fields ending in c.
    writers.emplace_back([&log, t] {
      for (int i = 0; i < kRecords; ++i) {
        log.Write(Download("/t" + std::to_string(t) + "/" + std::string(100 + i, 'x')));
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  std::istringstream lines(ReadFile(path));
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    const std::vector<std::string> fields = Fields(line);
    ASSERT_EQ(fields.size(), 18u) << line;
    EXPECT_EQ(fields[17], "c");
  }
  EXPECT_EQ(count, kThreads * kRecords);
}

// Each record is one append with mode 0640, never a second for the rest of a line cut short
// (that second write could land inside another writer's line). After a cut line the next record
// starts on a new line; each outage is reported once, with the append's own error.
TEST(TransferLogTest, OneAppendPerRecordWhateverItAnswers) {
  // An answer of kAll, capped below, means the whole record was written.
  constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();
  const struct {
    const char* path;
    AppendResult answer;  // written is capped at the record's size
    bool new_line_first;
  } steps[] = {
      {"/cut", {0, 10}, false},
      {"/none", {0, 0}, true},
      {"/whole", {0, kAll}, true},
      {"/denied", {EACCES, 0}, false},
      {"/denied-again", {EACCES, 0}, false},
      {"/after", {0, kAll}, false},
  };
  std::vector<std::string> appended;
  std::vector<std::string> reports;
  TransferLog log(
      "/var/log/xferlog", [&](const std::string& text) { reports.push_back(text); },
      [&](const std::string& path, std::string_view record, mode_t mode) {
        EXPECT_EQ(path, "/var/log/xferlog");
        EXPECT_EQ(mode, 0640u);
        appended.emplace_back(record);
        // The step index is the count of appends so far, capped at the last step, so any extra
        // append reuses the last answer.
        const AppendResult answer = steps[std::min(appended.size(), std::size(steps)) - 1].answer;
        // Never claims more bytes than the record has, so kAll means the whole record.
        return AppendResult{answer.error, std::min(answer.written, record.size())};
      });
  for (const auto& step : steps) {
    log.Write(Download(step.path));
    ASSERT_FALSE(appended.empty());
    SCOPED_TRACE(step.path);
    // Only a record following a cut one starts with a newline.
    EXPECT_EQ(appended.back().front() == '\n', step.new_line_first);
    EXPECT_EQ(Fields(appended.back()).at(8), step.path);
  }
  // Exactly one append per record, even after a cut or failed one.
  EXPECT_EQ(appended.size(), std::size(steps));
  EXPECT_EQ(reports, (std::vector<std::string>{
                         "Cannot write the transfer log /var/log/xferlog: No space left on device",
                         "Cannot write the transfer log /var/log/xferlog: Permission denied"}));
}

}  // namespace
}  // namespace corvane
