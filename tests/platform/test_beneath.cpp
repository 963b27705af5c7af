/*
 * Tests BeneathDirectory, which resolves every path against a root directory and refuses any path
 * that would leave it, whether by "..", an absolute link or a relative link. Paths that leave the
 * root, or that cannot be reached inside it, are reported with the same errors as missing files.
 * The fixture builds a home with files, a fifo and links both inside and outward, next to a
 * sibling directory whose contents must never change. Operations report failure by throwing
 * FileSystemError, and ErrorOf turns that into its errno, or 0. The last test fills a tiny tmpfs
 * in a forked child to check that FileStream keeps the data it wrote when the disk runs out.
 */
#include "platform/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/file_stream.h"
#include "tests/platform/platform_test_support.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

using namespace std::string_literals;

// A home directory beside a directory it must never reach, with links leading out of it.
class BeneathTest : public ::testing::Test {
 protected:
  // The initializers call temp_.File, which works only because temp_ is declared before the two
  // path members and so is constructed first.
  BeneathTest() : home_path_(temp_.File("home")), outside_(temp_.File("outside")) {
    fs::create_directories(home_path_ + "/sub");
    fs::create_directories(outside_);
    WriteFile(outside_ + "/secret", "secret");
    WriteFile(home_path_ + "/a.txt", "0123456789");
    WriteFile(home_path_ + "/sub/b.txt", "b");
    // The links cover each way out of the root (absolute target, relative "..", directory,
    // dangling target) and two that stay inside, so every test can compare the two kinds.
    fs::create_symlink("/etc/passwd", home_path_ + "/link_passwd");
    fs::create_symlink("../outside/secret", home_path_ + "/link_relative_out");
    fs::create_symlink(outside_, home_path_ + "/link_dir_out");
    fs::create_symlink(outside_ + "/new", home_path_ + "/link_dangling_out");
    fs::create_symlink("a.txt", home_path_ + "/link_in");
    fs::create_symlink("../a.txt", home_path_ + "/sub/link_up");
    // The fifo is the one entry that is neither a file nor a directory; the open tests expect it
    // to be refused at once rather than blocking for a writer.
    if (::mkfifo((home_path_ + "/fifo").c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    // The root handle is opened only once the whole tree exists; the optional lets the member wait
    // until the constructor body has run.
    home_.emplace(home_path_);
  }

  // Only FileSystemError is caught; any other exception passes through and fails the test, so a
  // result of 0 means the operation finished normally.
  int ErrorOf(const std::function<void()>& operation) {
    try {
      operation();
    } catch (const FileSystemError& error) {
      return error.Error();
    }
    return 0;
  }

  TempDir temp_;
  std::string home_path_;
  std::string outside_;
  // Kept in an optional so that it is constructed in the constructor body, after the tree, and not
  // in the initializer list.
  std::optional<BeneathDirectory> home_;
};

// An empty path and "/" both name the root, the leading slash is optional and doubled slashes are
// ignored. ".." is accepted while it stays inside; "/a.txt/" is Missing because a trailing slash
// demands a directory. Anything reached only through an outward link or an escaping ".." is
// Missing, never an error.
TEST_F(BeneathTest, KindFollowsLinksOnlyWhileTheyStayInside) {
  const struct {
    std::string path;
    FileKind kind;
  } cases[] = {
      {"/", FileKind::Directory},
      {"", FileKind::Directory},
      {"/a.txt", FileKind::Regular},
      {"a.txt", FileKind::Regular},
      {"//sub//b.txt", FileKind::Regular},
      {"/sub", FileKind::Directory},
      {"/sub/./b.txt", FileKind::Regular},
      {"/sub/../a.txt", FileKind::Regular},
      {"/link_in", FileKind::Regular},
      {"/sub/link_up", FileKind::Regular},
      {"/fifo", FileKind::Other},
      {"/missing", FileKind::Missing},
      {"/a.txt/", FileKind::Missing},
      {"/link_passwd", FileKind::Missing},
      {"/link_relative_out", FileKind::Missing},
      {"/link_dir_out", FileKind::Missing},
      {"/link_dir_out/secret", FileKind::Missing},
      {"/../outside/secret", FileKind::Missing},
      {"/sub/../../outside/secret", FileKind::Missing},
      {"/a.txt\0/etc"s, FileKind::Missing},
      {"/a.txt\0"s, FileKind::Missing},
  };
  // The "s" literals keep the embedded NUL, so "/a.txt\0" is seven characters long; Kind must
  // treat it as Missing rather than stopping at the NUL and finding a.txt.
  for (const auto& c : cases) EXPECT_EQ(home_->Kind(c.path), c.kind) << c.path;
}

// Where Kind answers Missing, OpenLocked names a cause: an outward link gives the same ENOENT as a
// missing file, while a NUL gives EINVAL and a trailing slash on a file gives ENOTDIR.
TEST_F(BeneathTest, OpenLockedRefusesWhatIsNotAReachableRegularFile) {
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {"/missing", ENOENT},
      {"/link_passwd", ENOENT},
      {"/link_relative_out", ENOENT},
      {"/link_dir_out/secret", ENOENT},
      {"/../outside/secret", ENOENT},
      {"/sub", EISDIR},
      {"/", EISDIR},
      {"/fifo", EINVAL},  // refused at once, not waiting for a writer
      {"/a.txt\0"s, EINVAL},
      {"/a.txt/", ENOTDIR},
  };
  for (const auto& c : cases) {
    // Both open modes are refused with the same error, so read-write access gains nothing over
    // read.
    for (FileOpenMode mode : {FileOpenMode::Read, FileOpenMode::ReadWrite}) {
      EXPECT_EQ(ErrorOf([&] { home_->OpenLocked(c.path, mode); }), c.error) << c.path;
    }
  }
  // The outside file still holds its contents after all the refused opens.
  EXPECT_EQ(ReadFile(outside_ + "/secret"), "secret");
}

TEST_F(BeneathTest, OpenLockedReadsFilesInsideThroughLinks) {
  // All four names lead to the same 10-byte a.txt. The buffer is zeroed and has room for 16 bytes,
  // so the read returns 10 and std::string stops at the first NUL after them.
  for (const std::string path : {"/a.txt", "/link_in", "/sub/link_up", "/sub/../a.txt"}) {
    const UniqueFd fd = home_->OpenLocked(path, FileOpenMode::Read);
    char buffer[16] = {};
    ASSERT_EQ(::read(fd.Get(), buffer, sizeof buffer), 10) << path;
    EXPECT_EQ(std::string(buffer), "0123456789");
  }
}

// The default lock is exclusive and held as long as the returned descriptor lives. A second open
// fails at once with EWOULDBLOCK instead of waiting, in every mode, through a link and from a
// separate root handle; once the descriptor closes, a new open succeeds.
TEST_F(BeneathTest, LockExcludesEverySecondOpenUntilTheFirstCloses) {
  {
    const UniqueFd first = home_->OpenLocked("/a.txt", FileOpenMode::Read);
    for (FileOpenMode mode :
         {FileOpenMode::Read, FileOpenMode::ReadWrite, FileOpenMode::CreateOrOpen}) {
      EXPECT_EQ(ErrorOf([&] { home_->OpenLocked("/a.txt", mode); }), EWOULDBLOCK);
    }
    // The same file reached through a link is the same file.
    EXPECT_EQ(ErrorOf([&] { home_->OpenLocked("/link_in", FileOpenMode::Read); }), EWOULDBLOCK);
    // A second root handle (another connection of the same user) is excluded as well.
    const BeneathDirectory other(home_path_);
    EXPECT_EQ(ErrorOf([&] { other.OpenLocked("/a.txt", FileOpenMode::Read); }), EWOULDBLOCK);
  }
  EXPECT_EQ(ErrorOf([&] { home_->OpenLocked("/a.txt", FileOpenMode::ReadWrite); }), 0);
}

// Two shared locks on the same file, even through different names, coexist; an exclusive open is
// refused while they are held, and a shared one is refused while an exclusive lock is held.
TEST_F(BeneathTest, SharedLocksAdmitEachOtherOnly) {
  {
    const UniqueFd first = home_->OpenLocked("/a.txt", FileOpenMode::Read, FileLock::Shared);
    const UniqueFd second = home_->OpenLocked("/link_in", FileOpenMode::Read, FileLock::Shared);
    EXPECT_EQ(ErrorOf([&] { home_->OpenLocked("/a.txt", FileOpenMode::Read); }), EWOULDBLOCK);
    EXPECT_EQ(ErrorOf([&] { home_->OpenLocked("/a.txt", FileOpenMode::CreateOrOpen); }),
              EWOULDBLOCK);
  }
  const UniqueFd exclusive = home_->OpenLocked("/a.txt", FileOpenMode::ReadWrite);
  EXPECT_EQ(ErrorOf([&] { home_->OpenLocked("/a.txt", FileOpenMode::Read, FileLock::Shared); }),
            EWOULDBLOCK);
}

// CreateOrOpen on an existing file keeps its ten bytes and creates a missing file only when its
// parent already exists; the last check shows the lock ended when the descriptor's block closed.
TEST_F(BeneathTest, CreateOrOpenCreatesMissingFilesAndNeverTruncates) {
  { const UniqueFd fd = home_->OpenLocked("/a.txt", FileOpenMode::CreateOrOpen); }
  EXPECT_EQ(ReadFile(home_path_ + "/a.txt"), "0123456789");
  {
    const UniqueFd fd = home_->OpenLocked("/sub/new.txt", FileOpenMode::CreateOrOpen);
    ASSERT_EQ(::write(fd.Get(), "x", 1), 1);
  }
  EXPECT_EQ(ReadFile(home_path_ + "/sub/new.txt"), "x");
  EXPECT_EQ(ErrorOf([&] { home_->OpenLocked("/nodir/new.txt", FileOpenMode::CreateOrOpen); }),
            ENOENT);
  EXPECT_EQ(ErrorOf([&] { home_->OpenLocked("/a.txt", FileOpenMode::ReadWrite); }), 0);
}

// Every attempt to create, remove or rename through an outward link fails with ENOENT.
// RemoveDirectory on link_dir_out reports ENOTDIR because the link itself is the entry named, and
// it is not a directory.
TEST_F(BeneathTest, NothingIsCreatedOrChangedOutsideTheRoot) {
  EXPECT_EQ(ErrorOf([&] { home_->OpenLocked("/link_dangling_out", FileOpenMode::CreateOrOpen); }),
            ENOENT);
  EXPECT_EQ(ErrorOf([&] { home_->OpenLocked("/link_dir_out/made", FileOpenMode::CreateOrOpen); }),
            ENOENT);
  EXPECT_EQ(ErrorOf([&] { home_->MakeDirectory("/link_dir_out/dir"); }), ENOENT);
  EXPECT_EQ(ErrorOf([&] { home_->MakeDirectory("/../outside/dir"); }), ENOENT);
  EXPECT_EQ(ErrorOf([&] { home_->Unlink("/link_dir_out/secret"); }), ENOENT);
  EXPECT_EQ(ErrorOf([&] { home_->Rename("/link_dir_out/secret", "/stolen"); }), ENOENT);
  EXPECT_EQ(ErrorOf([&] { home_->Rename("/a.txt", "/link_dir_out/a.txt"); }), ENOENT);
  // The three existence checks below prove that none of the refused calls left anything behind
  // outside the root.
  EXPECT_EQ(ErrorOf([&] { home_->RemoveDirectory("/link_dir_out"); }), ENOTDIR);
  EXPECT_FALSE(fs::exists(outside_ + "/new"));
  EXPECT_FALSE(fs::exists(outside_ + "/made"));
  EXPECT_FALSE(fs::exists(outside_ + "/dir"));
  EXPECT_EQ(ReadFile(outside_ + "/secret"), "secret");
  EXPECT_TRUE(fs::exists(home_path_ + "/a.txt"));
}

// Unlink acts on the last component itself, so removing a link leaves its target, inside or
// outside, in place.
TEST_F(BeneathTest, UnlinkRemovesTheNamedEntryOnly) {
  home_->Unlink("/link_passwd");  // the link itself is inside; its target is untouched
  EXPECT_FALSE(fs::is_symlink(home_path_ + "/link_passwd"));
  EXPECT_TRUE(fs::exists("/etc/passwd"));
  home_->Unlink("/link_in");
  EXPECT_EQ(ReadFile(home_path_ + "/a.txt"), "0123456789");
  home_->Unlink("/sub/b.txt");
  EXPECT_FALSE(fs::exists(home_path_ + "/sub/b.txt"));

  const struct {
    std::string path;
    int error;
  } cases[] = {
      {"/sub/b.txt", ENOENT}, {"/sub", EISDIR}, {"/", EBUSY},          {"", EBUSY},
      {"/sub/..", EINVAL},    {"/.", EINVAL},   {"/a.txt\0"s, EINVAL},
  };
  // The root, whether named "/" or "", gives EBUSY; names ending in "." or ".." give EINVAL; a
  // directory gives EISDIR rather than being removed.
  for (const auto& c : cases) EXPECT_EQ(ErrorOf([&] { home_->Unlink(c.path); }), c.error) << c.path;
  EXPECT_TRUE(fs::exists(home_path_ + "/a.txt"));
}

// A trailing slash is accepted, but MakeDirectory never creates missing parents ("/a/b" gives
// ENOENT), and RemoveDirectory refuses a non-empty directory.
TEST_F(BeneathTest, DirectoriesAreMadeAndRemovedOneLevelAtATime) {
  home_->MakeDirectory("/made/");
  EXPECT_TRUE(fs::is_directory(home_path_ + "/made"));
  home_->RemoveDirectory("/made/");
  EXPECT_FALSE(fs::exists(home_path_ + "/made"));

  EXPECT_EQ(ErrorOf([&] { home_->MakeDirectory("/a/b"); }), ENOENT);
  EXPECT_EQ(ErrorOf([&] { home_->MakeDirectory("/sub"); }), EEXIST);
  EXPECT_EQ(ErrorOf([&] { home_->MakeDirectory("/"); }), EBUSY);
  EXPECT_EQ(ErrorOf([&] { home_->RemoveDirectory("/sub"); }), ENOTEMPTY);
  EXPECT_EQ(ErrorOf([&] { home_->RemoveDirectory("/missing"); }), ENOENT);
  EXPECT_EQ(ErrorOf([&] { home_->RemoveDirectory("/a.txt"); }), ENOTDIR);
  EXPECT_EQ(ErrorOf([&] { home_->RemoveDirectory("/"); }), EBUSY);
  EXPECT_EQ(ErrorOf([&] { home_->RemoveDirectory("/sub/.."); }), EINVAL);
}

// Rename moves both files and directories, but it fails with EEXIST rather than overwrite an
// existing target, leaving both files as they were; the root cannot be renamed, and nothing can be
// renamed onto it.
TEST_F(BeneathTest, RenameMovesButNeverReplaces) {
  home_->Rename("/a.txt", "/sub/moved.txt");
  EXPECT_EQ(ReadFile(home_path_ + "/sub/moved.txt"), "0123456789");
  EXPECT_FALSE(fs::exists(home_path_ + "/a.txt"));
  home_->Rename("/sub", "/renamed/");
  EXPECT_TRUE(fs::is_directory(home_path_ + "/renamed"));

  EXPECT_EQ(ErrorOf([&] { home_->Rename("/renamed/moved.txt", "/renamed/b.txt"); }), EEXIST);
  EXPECT_EQ(ReadFile(home_path_ + "/renamed/b.txt"), "b");
  EXPECT_EQ(ReadFile(home_path_ + "/renamed/moved.txt"), "0123456789");
  EXPECT_EQ(ErrorOf([&] { home_->Rename("/missing", "/x"); }), ENOENT);
  EXPECT_EQ(ErrorOf([&] { home_->Rename("/", "/x"); }), EBUSY);
  EXPECT_EQ(ErrorOf([&] { home_->Rename("/renamed/b.txt", "/"); }), EBUSY);
}

// Exists does not follow the last component, so outward and even dangling links count as present;
// a link in the middle of a path is still refused, which makes "/link_dir_out/secret" absent.
TEST_F(BeneathTest, ExistsCountsEveryEntryIncludingLinksLeadingOut) {
  EXPECT_TRUE(home_->Exists("/"));
  EXPECT_TRUE(home_->Exists("/a.txt"));
  EXPECT_TRUE(home_->Exists("/sub/"));
  EXPECT_TRUE(home_->Exists("/link_passwd"));
  EXPECT_TRUE(home_->Exists("/link_dangling_out"));
  EXPECT_FALSE(home_->Exists("/missing"));
  EXPECT_FALSE(home_->Exists("/link_dir_out/secret"));
  EXPECT_FALSE(home_->Exists("/a.txt\0"s));
}

// Stat follows links that stay inside and, unlike OpenLocked, does report on a fifo; a path
// through a regular file fails with ENOTDIR.
TEST_F(BeneathTest, StatFollowsLinksBeneathAndNamesTheFailure) {
  EXPECT_EQ(home_->Stat("/link_in").st_size, 10);
  EXPECT_TRUE(S_ISDIR(home_->Stat("/sub/").st_mode));
  EXPECT_TRUE(S_ISFIFO(home_->Stat("/fifo").st_mode));
  EXPECT_EQ(ErrorOf([&] { home_->Stat("/link_passwd"); }), ENOENT);
  EXPECT_EQ(ErrorOf([&] { home_->Stat("/missing"); }), ENOENT);
  EXPECT_EQ(ErrorOf([&] { home_->Stat("/a.txt/x"); }), ENOTDIR);
}

// The time is 1234567890 seconds with no fraction, so both the seconds and the nanoseconds can be
// checked exactly. A time set through "/link_in" lands on a.txt, which is why that name is mapped
// to a.txt before the check.
TEST_F(BeneathTest, SetModifiedTimeSetsOnlyWhatItMayReach) {
  using std::chrono::sys_seconds;
  const sys_seconds when{std::chrono::seconds{1234567890}};
  const auto modified = [](const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mtim;
  };
  const timespec outside_before = modified(outside_ + "/secret");
  for (const std::string path : {"/a.txt", "/link_in", "/sub", "/sub/"}) {
    EXPECT_EQ(ErrorOf([&] { home_->SetModifiedTime(path, when); }), 0) << path;
    const std::string local = home_path_ + (path == "/link_in" ? "/a.txt" : path);
    EXPECT_EQ(modified(local).tv_sec, 1234567890) << path;
    EXPECT_EQ(modified(local).tv_nsec, 0) << path;
  }
  const struct {
    std::string path;
    int error;
  } refused[] = {
      {"/missing", ENOENT},           {"/link_passwd", ENOENT},       {"/link_dir_out", ENOENT},
      {"/link_relative_out", ENOENT}, {"/../outside/secret", ENOENT}, {"/fifo", EINVAL},
  };
  // Outward links and escaping paths give ENOENT and a fifo gives EINVAL, as they do for
  // OpenLocked.
  for (const auto& c : refused)
    EXPECT_EQ(ErrorOf([&] { home_->SetModifiedTime(c.path, when); }), c.error) << c.path;
  // Only the seconds are compared: the refused calls must not have touched the outside file.
  EXPECT_EQ(modified(outside_ + "/secret").tv_sec, outside_before.tv_sec);
  // A file held by a transfer's lock keeps its time.
  const sys_seconds later{std::chrono::seconds{1500000000}};
  {
    const UniqueFd transfer = home_->OpenLocked("/a.txt", FileOpenMode::ReadWrite);
    // SetModifiedTime is refused with EWOULDBLOCK while another descriptor holds the file's
    // exclusive lock.
    EXPECT_EQ(ErrorOf([&] { home_->SetModifiedTime("/a.txt", later); }), EWOULDBLOCK);
  }
  EXPECT_EQ(modified(home_path_ + "/a.txt").tv_sec, 1234567890);
  // A time the file system cannot hold is refused and the old one stays (ext4 ends in 2446).
  const sys_seconds far{std::chrono::sys_days{std::chrono::year{9999} / 12 / 31}};
  const int error = ErrorOf([&] { home_->SetModifiedTime("/a.txt", far); });
  // Either result is accepted, depending on the file system, but it must be consistent: success
  // stores the exact seconds, while ERANGE leaves the earlier time unchanged.
  if (error == 0) {
    EXPECT_EQ(modified(home_path_ + "/a.txt").tv_sec, far.time_since_epoch().count());
  } else {
    EXPECT_EQ(error, ERANGE);
    EXPECT_EQ(modified(home_path_ + "/a.txt").tv_sec, 1234567890);
  }
}

// A missing root fails in the constructor itself, and the exception's text is the system's text
// for ENOENT.
TEST(BeneathRootTest, AMissingRootCannotBeOpened) {
  try {
    BeneathDirectory home("/nonexistent-corvane-root");
    FAIL() << "opened a missing root";
  } catch (const FileSystemError& error) {
    EXPECT_EQ(error.Error(), ENOENT);
    EXPECT_STREQ(error.what(), "No such file or directory");
  }
}

// Fills a 64 KiB file system mounted in a private mount namespace of a child process, so the
// mount disappears with the child whatever happens. Exit codes: 0 passed, 77 no permission to
// mount, anything else a failed check.
int FillSmallFileSystem(const std::string& mount_point) {
  // The child first takes its own mount namespace. Marking "/" recursively private stops the tmpfs
  // mount from spreading back to the parent's namespace.
  if (::unshare(CLONE_NEWNS) != 0) return 77;
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
  if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0) return 77;
  try {
    const BeneathDirectory home(mount_point);
    FileStream stream(home.OpenLocked("/upload", FileOpenMode::CreateOrOpen));
    // Four 16 KiB blocks already fill the 64 KiB file system, so one of the first few writes must
    // fail, well before the 64th.
    const std::vector<char> block(16384, 'u');
    long long written = 0;
    for (int i = 0; i < 64; ++i) {  // 1 MiB at most: far beyond the file system's size
      try {
        stream.Write(block.data(), block.size());
        written += static_cast<long long>(block.size());
      } catch (const std::runtime_error& error) {
        // Only ENOSPC, reported with the system's own text, is the expected failure; any other
        // error exits with 2.
        if (std::strcmp(error.what(), "No space left on device") != 0) return 2;
        // What was written before the error stays, and the position tells how far it got.
        if (written == 0 || stream.Position() < written || stream.Size() != stream.Position())
          return 3;
        // Only the whole blocks counted as written are read back, and each of their bytes must
        // still be 'u'.
        std::vector<char> back(static_cast<std::size_t>(written));
        stream.Seek(0);
        if (stream.Read(back.data(), back.size()) != back.size()) return 4;
        for (char c : back) {
          if (c != 'u') return 5;
        }
        return 0;
      }
    }
    return 6;  // the file system never filled up
  } catch (const std::exception&) {
    return 7;
  }
}

TEST(FileStreamTest, AWriteOnAFullFileSystemFailsWithTheSystemTextAndKeepsWhatWasWritten) {
  TempDir temp;
  // The check runs in a forked child, so the mount namespace and the tmpfs vanish when it exits.
  // _exit ends the child without running the parent's exit handlers a second time.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(FillSmallFileSystem(temp.Path()));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // Code 77 means the mount was not permitted here, so the test is skipped rather than failed.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "mounting a file system is not permitted here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace corvane
