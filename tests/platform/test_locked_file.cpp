#include "platform/locked_file.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/support/test_files.h"

namespace corvane {
namespace {

using testing::ReadFile;
using testing::TempDir;

std::optional<std::string> Appended(const std::string& content, const std::string& more) {
  return content + more;
}

TEST(LockedFileTest, CreatesEditsKeepsAndRemoves) {
  TempDir dir;
  const std::string path = dir.File("record");
  // Missing and not to be made: nothing is called, nothing appears.
  bool called = false;
  EXPECT_FALSE(EditLockedFile(path, false, 100, [&](const std::string&) {
    called = true;
    return std::optional<std::string>("x");
  }));
  EXPECT_FALSE(called);
  EXPECT_FALSE(std::filesystem::exists(path));

  EXPECT_TRUE(
      EditLockedFile(path, true, 100, [](const std::string& c) { return Appended(c, "a\n"); }));
  EXPECT_TRUE(
      EditLockedFile(path, false, 100, [](const std::string& c) { return Appended(c, "b\n"); }));
  EXPECT_EQ(ReadFile(path), "a\nb\n");
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Shorter content leaves nothing of the old behind; the edit sees at most max_size bytes.
  EXPECT_TRUE(EditLockedFile(path, false, 2, [](const std::string& c) {
    EXPECT_EQ(c, "a\n");
    return std::optional<std::string>("z");
  }));
  EXPECT_EQ(ReadFile(path), "z");

  EXPECT_TRUE(EditLockedFile(path, false, 100, [](const std::string&) { return std::nullopt; }));
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(LockedFileTest, FailuresNameTheFileAndCarryTheSystemsError) {
  TempDir dir;
  const auto nothing = [](const std::string& c) { return std::optional<std::string>(c); };
  try {
    EditLockedFile(dir.File("missing/record"), true, 100, nothing);
    FAIL() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOENT);
    EXPECT_NE(std::string(error.what()).find(dir.File("missing/record")), std::string::npos);
  }
  // A link is never followed: the file could be anywhere.
  std::filesystem::create_symlink("/etc/passwd", dir.File("link"));
  EXPECT_THROW(EditLockedFile(dir.File("link"), false, 100, nothing), std::system_error);
}

TEST(LockedFileTest, WaitsForTheLockOfAnotherHolder) {
  TempDir dir;
  const std::string path = dir.File("record");
  ASSERT_TRUE(EditLockedFile(path, true, 100, [](const std::string&) { return "held"; }));
  UniqueFd holder(::open(path.c_str(), O_RDWR));
  ASSERT_EQ(::flock(holder.Get(), LOCK_EX), 0);
  std::atomic<bool> edited{false};
  std::thread editor([&] {
    EditLockedFile(path, false, 100, [&](const std::string& c) {
      edited = true;
      return Appended(c, "+");
    });
  });
  // The editor cannot get past the lock while it is held (a short look is enough to catch an
  // editor that does not lock at all).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(edited);
  holder.Reset();
  editor.join();
  EXPECT_EQ(ReadFile(path), "held+");
}

TEST(LockedFileTest, ConcurrentEditorsLoseNoUpdateWhileTheFileIsRemovedAndMadeAgain) {
  TempDir dir;
  const std::string path = dir.File("record");
  constexpr int kThreads = 6;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  std::atomic<int> removals{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Every tenth edit of one thread empties the file by removing it, as an expired ban
        // record is removed; the others append one line each.
        const bool remove = t == 0 && round % 10 == 9;
        EditLockedFile(path, true, 1 << 20,
                       [&](const std::string& c) -> std::optional<std::string> {
                         if (remove) {
                           removals += static_cast<int>(std::count(c.begin(), c.end(), '\n'));
                           return std::nullopt;
                         }
                         return c + "x\n";
                       });
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  int left = 0;
  if (std::filesystem::exists(path)) {
    const std::string content = ReadFile(path);
    left = static_cast<int>(std::count(content.begin(), content.end(), '\n'));
  }
  // Every appended line was either removed with the file or is still there: none went into a
  // file that had been removed already.
  EXPECT_EQ(removals + left, kThreads * kRounds - kRounds / 10);
}

}  // namespace
}  // namespace corvane
