// The server's listing handler against real directories beneath a home.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "service/ftp/ftp_engine.h"
#include "service/ftp/list_output.h"
#include "service/ftp/listing_pieces.h"
#include "service/server/ftpserver.h"
#include "service/server/mycontext.h"
#include "tests/support/test_settings.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX in the buffer itself, so after the call the string
    // holds the unique directory it created; a failure throws so that no test runs in a shared
    // path.
    std::string pattern = (fs::temp_directory_path() / "corvane-listing-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    // One test takes every permission away from home/locked, which would keep remove_all from
    // listing it as a non-root user, so owner access is given back first. Errors are ignored
    // because most tests never create that directory.
    fs::permissions(path_ / "home" / "locked", fs::perms::owner_all, ignored);
    fs::remove_all(path_, ignored);
  }
  // Copying is deleted so that only one object ever removes the tree.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// An odd number of seconds, so the 2-second precision shows.
constexpr std::time_t kFileTime = 1294218421;  // 2011-01-05 09:07:01 UTC
// This value is also odd, so the two-second rounding of directory times shows as well: without
// extensions "sub" reads kDirTime - 1.
constexpr std::time_t kDirTime = 1600000001;

// Sets both the access and modification time to `when` with zero nanoseconds. AT_SYMLINK_NOFOLLOW
// would stamp a link itself rather than its target. Throws on failure.
void SetTime(const fs::path& path, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("utimensat failed: " + path.string());
}

// The ofstream temporary is closed at the end of this statement, before SetTime runs, so no later
// flush can move the modification time off kFileTime. The file is created without an execute bit.
void Write(const fs::path& path, std::size_t size) {
  std::ofstream(path) << std::string(size, 'x');
  SetTime(path, kFileTime);
}

// Adds the zone offset that localtime_r reports for that instant. For example, in a zone at UTC+1
// tm_gmtoff is 3600, so the result is when + 3600 as local_seconds. This is the local value the
// handler is expected to report.
local_seconds LocalOf(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  return local_seconds{seconds{when + local.tm_gmtoff}};
}

class ListingHandlerTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir_ exists before server_ is given its path. The
  // server's directory is the temp root, with home a child of it.
  ListingHandlerTest() : server_(dir_.Path().string()) {
    home_ = dir_.Path() / "home";
    fs::create_directories(home_ / "sub");
    Write(home_ / "a.txt", 5);
    Write(home_ / "ro.txt", 3);
    // On disk only owner and group may read, yet the table below expects "r--" for other as well.
    fs::permissions(home_ / "ro.txt", fs::perms::owner_read | fs::perms::group_read);
    // Write sets no execute bit, so the "rwx" expected for setup.exe comes from its lower-case
    // suffix. Its upper-case twin SETUP.EXE stays "rw-".
    Write(home_ / "setup.exe", 1);
    Write(home_ / "SETUP.EXE", 1);
    Write(home_ / ".hidden", 2);
    Write(home_ / "sub" / "inner.txt", 7);
    // secret.txt sits beside the home rather than under it, and the "outside" link points at it.
    Write(dir_.Path() / "secret.txt", 11);
    // The relative targets resolve against the home. to-file and to-dir stay inside it, "outside"
    // leaves it, and "dangling" names nothing.
    fs::create_symlink("a.txt", home_ / "to-file");
    fs::create_symlink("sub", home_ / "to-dir");
    fs::create_symlink("../secret.txt", home_ / "outside");
    fs::create_symlink("missing", home_ / "dangling");
    // Times of the directories are set last, because creating entries and links inside a directory
    // updates its modification time. The home gets a time different from sub's so that "." and
    // ".." can be told apart.
    SetTime(home_ / "sub", kDirTime);
    SetTime(home_, kDirTime + 100);
    context_.HomeDir = home_.string();
  }

  // Runs LIST -la on a path taken relative to the context's home and keys the items by name. The
  // map would silently merge a repeated name, so the count is compared with the handler's own
  // count first.
  std::map<std::string, TListOutputItem> List(const std::string& path) {
    TListOutput listing;
    server_.Engine().OnListDirectory(context_, path, "-la", "LIST", listing);
    std::map<std::string, TListOutputItem> items;
    for (const TListOutputItem& item : listing.Items()) items[item.FileName] = item;
    EXPECT_EQ(items.size(), listing.Count()) << "a name listed twice";
    return items;
  }

  TempDir dir_;
  fs::path home_;
  TFTPServer server_;
  TMyContext context_;
};

TEST_F(ListingHandlerTest, EntriesCarryTheWrittenValues) {
  std::map<std::string, TListOutputItem> items = List("/");
  std::vector<std::string> names;
  // Names come out in the map's byte order, with "." entries first and upper case before lower
  // case. This is not the handler's own order.
  for (const auto& [name, item] : items) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", ".hidden", "SETUP.EXE", "a.txt", "dangling",
                                             "outside", "ro.txt", "setup.exe", "sub", "to-dir",
                                             "to-file"}));

  struct Expected {
    const char* name;
    TDirItemType type;
    std::uint64_t size;
    const char* permissions;
  };
  const std::vector<Expected> table = {
      {"a.txt", TDirItemType::ditFile, 5, "rw-"},
      {"ro.txt", TDirItemType::ditFile, 3, "r--"},
      {"setup.exe", TDirItemType::ditFile, 1, "rwx"},
      {"SETUP.EXE", TDirItemType::ditFile, 1, "rw-"},
      {".hidden", TDirItemType::ditFile, 2, "rw-"},
      {"sub", TDirItemType::ditDirectory, 0, "rw-"},
      // Links beneath the home show what they point to; others show as empty files.
      {"to-file", TDirItemType::ditFile, 5, "rw-"},
      {"to-dir", TDirItemType::ditDirectory, 0, "rw-"},
      {"outside", TDirItemType::ditFile, 0, "rw-"},
      {"dangling", TDirItemType::ditFile, 0, "rw-"},
  };
  // Each entry must carry the same triple for owner, group and other, and the fixed owner and
  // group name "ftp".
  for (const Expected& e : table) {
    const TListOutputItem& item = items.at(e.name);
    EXPECT_EQ(item.ItemType, e.type) << e.name;
    EXPECT_EQ(item.Size, e.size) << e.name;
    EXPECT_EQ(item.OwnerPermissions, e.permissions) << e.name;
    EXPECT_EQ(item.GroupPermissions, e.permissions) << e.name;
    EXPECT_EQ(item.OtherPermissions, e.permissions) << e.name;
    EXPECT_EQ(item.OwnerName, "ftp") << e.name;
    EXPECT_EQ(item.GroupName, "ftp") << e.name;
  }

  const TListOutputItem& file = items.at("a.txt");
  // Without extensions times are kept at even seconds, so the odd kFileTime reads as kFileTime -
  // 1.
  EXPECT_EQ(file.ModifiedDateGMT, sys_seconds{seconds{kFileTime - 1}});
  EXPECT_EQ(file.ModifiedDate, LocalOf(kFileTime - 1));
  EXPECT_EQ(file.CreationDate, file.ModifiedDate);
  EXPECT_EQ(file.LastAccessDate, file.ModifiedDate);
  EXPECT_EQ(items.at("sub").ModifiedDate, LocalOf(kDirTime - 1));
  // ".." of the home is the home itself: nothing above the home is read.
  EXPECT_EQ(items.at("..").ModifiedDate, LocalOf(kDirTime + 99));
  // kDirTime + 100 is odd, so its even-second value is kDirTime + 99.
  EXPECT_EQ(items.at(".").ModifiedDate, LocalOf(kDirTime + 99));
}

TEST_F(ListingHandlerTest, SubdirectoryHasDotAndDotDot) {
  std::map<std::string, TListOutputItem> items = List("/sub/");
  // Three entries: inner.txt plus "." and "..".
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items.at(".").ModifiedDate, LocalOf(kDirTime - 1));
  // The parent of /sub/ is the home, hence the home's time.
  EXPECT_EQ(items.at("..").ModifiedDate, LocalOf(kDirTime + 99));
  EXPECT_EQ(items.at("inner.txt").Size, 7u);
  EXPECT_EQ(List("/to-dir/").size(), 3u);  // through a link that stays beneath the home
}

// A large directory is read in batches and examined on two threads: every entry comes back
// once, with its own values, and the lines are formatted from the compact table.
TEST_F(ListingHandlerTest, LargeDirectoryListsEveryEntryOnce) {
  constexpr std::size_t kEntries = 9000;  // two full batches and part of a third
  fs::create_directory(home_ / "big");
  for (std::size_t index = 0; index < kEntries; ++index) {
    // Every seventh name gets ".exe" and every thousandth index is a directory; f0.exe is both.
    // Sizes follow index % 13, so neighbouring files differ.
    const std::string name = "f" + std::to_string(index) + (index % 7 == 0 ? ".exe" : "");
    if (index % 1000 == 0) {
      fs::create_directory(home_ / "big" / name);
    } else {
      std::ofstream(home_ / "big" / name) << std::string(index % 13, 'x');
    }
  }
  std::map<std::string, TListOutputItem> items = List("/big/");
  // The two extra entries are "." and "..".
  ASSERT_EQ(items.size(), kEntries + 2);
  // Only every third entry is checked, which still touches every batch.
  for (std::size_t index = 0; index < kEntries; index += 3) {
    const std::string name = "f" + std::to_string(index) + (index % 7 == 0 ? ".exe" : "");
    const TListOutputItem& item = items.at(name);
    EXPECT_EQ(item.ItemType, index % 1000 == 0 ? TDirItemType::ditDirectory : TDirItemType::ditFile)
        << name;
    if (index % 1000 != 0) {
      EXPECT_EQ(item.Size, index % 13) << name;
    }
    EXPECT_EQ(item.OwnerPermissions, index % 7 == 0 ? "rwx" : "rw-") << name;
  }

  TListOutput listing;
  // NLST without options; LineCount equal to kEntries shows that "." and ".." are not among the
  // name lines.
  server_.Engine().OnListDirectory(context_, "/big/", "", "NLST", listing);
  TListingPieces names =
      TListingPieces::Names(std::move(listing), TListClock::Now(), TListingCharset::Ascii7);
  EXPECT_EQ(names.LineCount(), kEntries);
  // The first 12 bytes hold exactly the first two lines: 8 bytes for "f0.exe\r\n" and 4 for
  // "f1\r\n".
  const std::string_view first = names.Next(12).bytes;
  EXPECT_EQ(first.substr(0, 8), "f0.exe\r\n");  // name order: f0.exe, f1, f10, ...
  EXPECT_EQ(first.substr(8, 4), "f1\r\n");
}

TEST_F(ListingHandlerTest, NothingListedForWhatIsNoReadableDirectoryBeneathTheHome) {
  fs::create_directory(home_ / "locked");
  fs::permissions(home_ / "locked", fs::perms::none);
  // "up" leads from the home to the temp root above it.
  fs::create_symlink(dir_.Path(), home_ / "up");
  for (const char* path :
       {"/missing/", "/a.txt/", "/*.txt/", "/s?b/", "/../", "/up/", "/outside/", "/sub/../../"})
    EXPECT_TRUE(List(path).empty()) << path;
  if (::geteuid() != 0) {  // root reads it anyway
    EXPECT_TRUE(List("/locked/").empty());
  }

  // Even "/" lists nothing once the home itself is missing.
  context_.HomeDir = (dir_.Path() / "no-such-home").string();
  EXPECT_TRUE(List("/").empty());
}

// With extensions a path without a final "/" may name one entry, or a pattern in its last
// component; nothing outside the home is read either way.
TEST_F(ListingHandlerTest, NamedPathsListTheEntryOrTheMatches) {
  // Turns extensions on for the rest of this test.
  server_.Configure(testing::LoopbackConfig(dir_.Path().string(), {{ConfigKey::kExtensions, "1"}}));
  // The 0xFF byte makes this name invalid UTF-8.
  Write(home_ / "bad\xFFname", 1);
  fs::create_symlink(dir_.Path(), home_ / "up");
  struct Case {
    std::string path;
    std::vector<std::string> names;
    // named tells whether the handler flags the items as named entries rather than a directory's
    // contents.
    bool named;
  };
  const std::vector<Case> cases = {
      {"/a.txt", {"a.txt"}, true},
      {"/sub/inner.txt", {"inner.txt"}, true},
      {"/to-file", {"to-file"}, true},
      {"/sub", {".", "..", "inner.txt"}, false},
      {"/to-dir", {".", "..", "inner.txt"}, false},
      {"/*.txt", {"a.txt", "ro.txt"}, true},
      {"/sub/*", {"inner.txt"}, true},
      {"/?etup.*", {"setup.exe"}, true},
      {"/[sS]ETUP.EXE", {"SETUP.EXE"}, true},
      // "." and ".." never match; a name that is not UTF-8 matches as it stands.
      {"/.*", {".hidden"}, true},
      {"/[.][.]", {}, false},
      {"/bad?name", {"bad\xFFname"}, true},
      {"/" + std::string(1000, '*') + "txt", {"a.txt", "ro.txt"}, true},
      // No pattern in directory components; nothing through links that lead out.
      {"/*/inner.txt", {}, false},
      {"/s*/inner.txt", {}, false},
      {"/up/*", {}, false},
      {"/up/secret.txt", {}, false},
      {"/outside", {}, false},
      {"/../*", {}, false},
      {"/[abc", {}, false},
      {"/missing", {}, false},
  };
  for (const Case& c : cases) {
    // LIST and NLST must agree on every path.
    for (const char* command : {"LIST", "NLST"}) {
      TListOutput listing;
      server_.Engine().OnListDirectory(context_, c.path, "", command, listing);
      std::vector<std::string> names;
      for (const TListOutputItem& item : listing.Items()) names.push_back(item.FileName);
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, c.names) << command << " " << c.path;
      // The flag is only meaningful when something was listed, so the empty cases leave it
      // unchecked.
      if (!names.empty()) {
        EXPECT_EQ(listing.NamedEntries, c.named) << command << " " << c.path;
      }
    }
  }
  // A link among the matches shows as it does in its directory: inside, what it points to;
  // outside, an empty file.
  const std::map<std::string, TListOutputItem> links = List("/*o*");
  EXPECT_EQ(links.at("to-file").Size, 5u);
  EXPECT_EQ(links.at("outside").Size, 0u);
  EXPECT_EQ(links.at("outside").ItemType, TDirItemType::ditFile);
}

TEST_F(ListingHandlerTest, TimesAreToTheSecondWithExtensions) {
  // Before extensions are on, the same file still reads at the even second below.
  EXPECT_EQ(List("/").at("a.txt").ModifiedDateGMT, sys_seconds{seconds{kFileTime - 1}});
  server_.Configure(testing::LoopbackConfig(dir_.Path().string(), {{ConfigKey::kExtensions, "1"}}));
  const std::map<std::string, TListOutputItem> items = List("/");
  EXPECT_EQ(items.at("a.txt").ModifiedDateGMT, sys_seconds{seconds{kFileTime}});
  EXPECT_EQ(items.at("a.txt").ModifiedDate, LocalOf(kFileTime));
  EXPECT_EQ(items.at("sub").ModifiedDateGMT, sys_seconds{seconds{kDirTime}});
  // A single named entry is also reported to the second.
  EXPECT_EQ(List("/a.txt").at("a.txt").ModifiedDateGMT, sys_seconds{seconds{kFileTime}});
  // Patterns in the written behaviour name no directory: nothing is listed.
  server_.Configure(testing::LoopbackConfig(dir_.Path().string()));
  EXPECT_TRUE(List("/*.txt/").empty());
}

}  // namespace
}  // namespace corvane
