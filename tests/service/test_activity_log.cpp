/*
 * Checks ActivityLog, which appends one line per Write to main.log in its directory, in the form
 * of a 24-character local time stamp, " - ", the text, a blank and CR LF. The clock and the append
 * function can be injected, so stamps are fixed and partial or failed appends can be staged. A
 * directory change takes effect at the next Write, and only the directory given to the constructor
 * is created when missing. Concurrent writers must never interleave parts of lines, and a failing
 * directory must never throw.
 */
#include "service/activity_log.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using corvane::testing::TempDir;

namespace fs = std::filesystem;

// Reads in binary mode so the CR of each CR LF survives; a file that cannot be opened reads as an
// empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fixes the local time zone for one test.
class ScopedTimeZone {
 public:
  // Keeps any earlier TZ so the destructor can put it back; tzset makes the C library's local time
  // conversions see the new zone at once.
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = ::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // With no earlier TZ the variable is removed rather than left set, and tzset is called again so
  // later conversions use the restored zone.
  ~ScopedTimeZone() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

constexpr std::time_t kTuesdayDecember9 = 1765263903;  // 2025-12-09 07:05:03 UTC

// Each stamp is exactly 24 characters: a day below 10 is padded with a space ("Dec  9"), and the
// leap day and the epoch take the same layout.
TEST(ActivityLogTest, TimeStampIsTwentyFourCharactersOfLocalTime) {
  ScopedTimeZone utc("UTC");
  const struct {
    std::time_t time;
    const char* stamp;
  } cases[] = {
      {kTuesdayDecember9, "Tue Dec  9 07:05:03 2025"},
      {1709251199, "Thu Feb 29 23:59:59 2024"},
      {947462400, "Mon Jan 10 00:00:00 2000"},
      {0, "Thu Jan  1 00:00:00 1970"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatLogTimeStamp(c.time), c.stamp);

  // The POSIX zone "JST-9" is nine hours ahead of UTC, so 07:05:03 becomes 16:05:03. This second
  // guard is destroyed first, which restores UTC before the first guard restores the original
  // zone.
  ScopedTimeZone tokyo("JST-9");
  EXPECT_EQ(FormatLogTimeStamp(kTuesdayDecember9), "Tue Dec  9 16:05:03 2025");
}

TEST(ActivityLogTest, WritesOneStampedLineWithTrailingBlankAndCrLf) {
  ScopedTimeZone utc("UTC");
  TempDir logs;
  // The second argument is the clock, so every line carries the same stamp.
  ActivityLog log(logs.Path(), [] { return kTuesdayDecember9; });
  log.Write("FTP Service activated");
  // A newline inside the text is written as it is; only the end of the record gets CR LF, and an
  // empty text still yields the separator followed by the blank.
  log.Write("Could not load certificate.\nerror:80000002:system library::No such file");
  log.Write("");
  EXPECT_EQ(ReadFile(logs.Path() + "/main.log"),
            "Tue Dec  9 07:05:03 2025 - FTP Service activated \r\n"
            "Tue Dec  9 07:05:03 2025 - Could not load certificate.\n"
            "error:80000002:system library::No such file \r\n"
            "Tue Dec  9 07:05:03 2025 -  \r\n");
}

TEST(ActivityLogTest, DirectoryChangeAppliesFromTheNextLine) {
  TempDir root;
  const std::string defaults = root.Path() + "/logs";
  const std::string configured = root.Path() + "/configured";
  fs::create_directory(defaults);
  fs::create_directory(configured);

  ActivityLog log(defaults);
  // Directory() reports only a directory set later; the constructor's directory is a default and
  // is not reported here.
  EXPECT_EQ(log.Directory(), "");
  log.Write("Initializing FTP server");
  log.SetDirectory(configured);
  EXPECT_EQ(log.Directory(), configured);
  log.Write("127.0.0.1:21 Loading ip bindings");

  const std::string first = ReadFile(defaults + "/main.log");
  const std::string second = ReadFile(configured + "/main.log");
  EXPECT_NE(first.find(" - Initializing FTP server \r\n"), std::string::npos) << first;
  // Each line goes only to the file in force when it is written, and nothing is moved between
  // files.
  EXPECT_EQ(first.find("Loading"), std::string::npos);
  EXPECT_NE(second.find(" - 127.0.0.1:21 Loading ip bindings \r\n"), std::string::npos);
  EXPECT_EQ(second.find("Initializing"), std::string::npos);
}

TEST(ActivityLogTest, AppendsToAnExistingFile) {
  ScopedTimeZone utc("UTC");
  TempDir logs;
  // A file that already exists is appended to, not truncated.
  std::ofstream(logs.Path() + "/main.log", std::ios::binary) << "earlier line\r\n";
  ActivityLog log(logs.Path(), [] { return kTuesdayDecember9; });
  log.Write("later");
  EXPECT_EQ(ReadFile(logs.Path() + "/main.log"),
            "earlier line\r\nTue Dec  9 07:05:03 2025 - later \r\n");
}

TEST(ActivityLogTest, ConcurrentWritersGiveWholeLinesInEachWritersOrder) {
  TempDir logs;
  ActivityLog log(logs.Path());
  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  // 8 writers times 200 lines makes 1600 lines, each over 300 bytes, so an append split between
  // writers would show up as a broken line.
  const std::string padding(300, 'x');  // long lines make torn writes visible
  {
    // The jthreads join when this block ends, so the file is complete before it is read.
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&log, &padding, t] {
        for (int n = 0; n < kLines; ++n) {
          log.Write("writer " + std::to_string(t) + " line " + std::to_string(n) + " " + padding);
        }
      });
    }
  }
  std::istringstream content(ReadFile(logs.Path() + "/main.log"));
  std::map<int, int> next_line;
  std::string line;
  int count = 0;
  while (std::getline(content, line)) {
    ++count;
    // 24 + 3 is the stamp plus the " - " separator; the writer's text starts at offset 27.
    ASSERT_GE(line.size(), 24u + 3u) << line;
    ASSERT_EQ(line.substr(24, 3), " - ") << line;
    int writer = -1, number = -1;
    char rest[400] = {};
    ASSERT_EQ(std::sscanf(line.c_str() + 27, "writer %d line %d %399s", &writer, &number, rest), 3)
        << line;
    ASSERT_EQ(std::string(rest), padding) << line;
    // getline strips only the '\n', so a whole line still ends with the trailing blank and '\r'.
    ASSERT_TRUE(line.ends_with(padding + " \r")) << line;
    // Map lookup starts each writer at 0, so every writer's lines must appear as 0, 1, 2 and so
    // on, with none missing or reordered.
    EXPECT_EQ(number, next_line[writer]) << "writer " << writer;
    next_line[writer] = number + 1;
  }
  EXPECT_EQ(count, kThreads * kLines);
  // Every writer's next expected number is 200, meaning all its lines arrived.
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next_line[t], kLines);
}

TEST(ActivityLogTest, OnlyTheDefaultDirectoryIsMadeOnFirstUse) {
  TempDir root;
  // The constructor's directory does not exist yet; the first Write creates it.
  ActivityLog log(root.Path() + "/logs");
  log.Write("Initializing FTP server");
  EXPECT_NE(ReadFile(root.Path() + "/logs/main.log").find(" - Initializing FTP server \r\n"),
            std::string::npos);

  log.SetDirectory(root.Path() + "/configured");
  log.Write("not kept in a file");
  // A directory given by SetDirectory is never created, so this line has no file.
  EXPECT_FALSE(fs::exists(root.Path() + "/configured"));
}

TEST(ActivityLogTest, UnwritableDirectoryNeitherThrowsNorCreatesAnything) {
  TempDir root;
  const std::string missing = root.Path() + "/missing/deeper";
  // Both "missing" and "deeper" are absent, and the default directory is created only one level
  // deep, so nothing is made.
  ActivityLog log(missing);
  EXPECT_NO_THROW(log.Write("goes to the system log"));
  EXPECT_FALSE(fs::exists(root.Path() + "/missing"));

  const std::string plain_file = root.Path() + "/file";
  std::ofstream(plain_file) << "x";
  // A regular file in place of a directory also makes the write fail quietly.
  log.SetDirectory(plain_file);
  EXPECT_NO_THROW(log.Write("also to the system log"));

  // Back to a writable directory: logging goes on as before.
  log.SetDirectory(root.Path());
  log.Write("written");
  EXPECT_NE(ReadFile(root.Path() + "/main.log").find(" - written \r\n"), std::string::npos);
}

// A record the file takes in pieces is finished piece by piece; an append that fails, or takes
// nothing, leaves the line to the system log and returns.
TEST(ActivityLogTest, ARecordCutShortIsFinishedAndAFailedOneGivenUp) {
  ScopedTimeZone utc("UTC");
  const std::string line = "Tue Dec  9 07:05:03 2025 - FTP Service activated \r\n";
  const struct {
    const char* what;
    // Each staged result sets the error and the most bytes one append may take.
    AppendResult result;  // what each append answers; written is at most what it takes
    std::string kept;
  } cases[] = {
      {"seven bytes at a time", {0, 7}, line},
      {"a failed write", {EIO, 0}, ""},
      {"nothing taken", {0, 0}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir logs;
    std::string file;
    int appends = 0;
    std::vector<mode_t> modes;
    // The third argument replaces the file append: it gets the target path, the part of the record
    // still unwritten and the mode for a new file. The lambda collects what it is given in file,
    // so file must end up equal to the whole line.
    ActivityLog log(
        logs.Path(), [] { return kTuesdayDecember9; },
        [&](const std::string& path, std::string_view record, mode_t mode) {
          EXPECT_EQ(path, logs.Path() + "/main.log");
          modes.push_back(mode);
          // Guard so that a Write that kept retrying would end the test instead of hanging it.
          if (++appends > 100) return AppendResult{EIO, 0};  // a loop that never ends fails here
          // The record is 51 bytes, so at 7 bytes a call it takes eight appends (seven of 7 and
          // one of 2); each call must pass only the part not yet taken.
          const std::size_t taken = std::min(record.size(), c.result.written);
          file.append(record.substr(0, taken));
          return AppendResult{c.result.error, taken};
        });
    log.Write("FTP Service activated");
    EXPECT_EQ(file, c.kept);
    // With an error or a zero-byte append, Write has to give up rather than retry without end.
    EXPECT_LE(appends, 100);
    // Every append asks for 0644, read and write for the owner and read only for others.
    for (const mode_t mode : modes) EXPECT_EQ(mode, 0644);
  }
}

}  // namespace
}  // namespace corvane
