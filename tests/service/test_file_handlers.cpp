// The server object's file-system handlers on a temporary home directory, reached through the
// engine's events as the engine calls them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#include "platform/file_identity.h"
#include "platform/file_stream.h"
#include "service/ftp/ftp_engine.h"
#include "service/ftp/virtual_path.h"
#include "service/server/ftpserver.h"
#include "service/server/mycontext.h"
#include "tests/platform/platform_test_support.h"
#include "tests/support/test_settings.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using namespace std::string_literals;

// The message a handler fails with, or "" when it succeeds.
std::string FailureOf(const std::function<void()>& operation) {
  // Only std::exception is caught; anything else propagates out of the test.
  try {
    operation();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

std::string Contents(FileStream& stream) {
  // Sized from the stream, then shrunk to the bytes actually read, so a short read leaves no
  // trailing NUL characters.
  std::string text(static_cast<std::size_t>(stream.Size()), '\0');
  // Rewinds first, because the stream's position is not assumed to be at its start.
  stream.Seek(0);
  text.resize(stream.Read(text.data(), text.size()));
  return text;
}

// The handlers are called directly through the engine. The server is built on the temporary
// directory but never activated; one test configures it.
class FileHandlersTest : public ::testing::Test {
 protected:
  FileHandlersTest()
      : home_(temp_.File("home")), outside_(temp_.File("outside")), server_(temp_.Path()) {
    // sub starts empty; full gets a file so it cannot be removed.
    fs::create_directories(home_ + "/sub");
    fs::create_directories(home_ + "/full");
    fs::create_directories(outside_);
    WriteFile(outside_ + "/secret", "secret");
    // Ten bytes, the size FileInfo later reports for this file and for the inner link to it.
    WriteFile(home_ + "/a.txt", "0123456789");
    WriteFile(home_ + "/full/f", "f");
    // Three links leading out of the home: an absolute link to a host file, a link to the outside
    // directory and a dangling link to outside/created.
    fs::create_symlink("/etc/passwd", home_ + "/passwd");
    fs::create_symlink(outside_, home_ + "/out");
    fs::create_symlink(outside_ + "/created", home_ + "/dangling");
    // Handler paths are resolved beneath this host directory; error messages carry the joined host
    // path.
    context_.HomeDir = home_;
  }

  TFtpEngine& Engine() { return server_.Engine(); }
  std::unique_ptr<FileStream> Retrieve(const std::string& path) {
    // The caller owns the returned stream; destroying it ends the transfer that holds the file.
    return Engine().OnRetrieveFile(context_, path);
  }
  std::unique_ptr<FileStream> Store(const std::string& path, bool append) {
    return Engine().OnStoreFile(context_, path, append);
  }
  std::string OpenMessage(const std::string& path, const std::string& error) {
    // path starts with "/", so home_ + path is the full host path the handler reports.
    return "Cannot open file \"" + home_ + path + "\". " + error;
  }
  std::string CreateMessage(const std::string& path, const std::string& error) {
    return "Cannot create file \"" + home_ + path + "\". " + error;
  }

  TempDir temp_;
  std::string home_;
  std::string outside_;
  TFTPServer server_;
  TMyContext context_;
};

TEST_F(FileHandlersTest, DeleteRemovesRegularFilesOnly) {
  // A regular file inside the home is deleted.
  EXPECT_EQ(FailureOf([&] { Engine().OnDeleteFile(context_, "/a.txt"); }), "");
  EXPECT_FALSE(fs::exists(home_ + "/a.txt"));
  const std::string paths[] = {
      "/a.txt",                               // already deleted
      "/sub",                                 // a directory does not count
      "/passwd",                              // a link leading outside is a missing file
      "/out/secret",                          // so is a path through one
      Canonicalise("/", "../../etc/passwd"),  // ".." stays at the home's root
      "/full/f\0/x"s,                         // a NUL byte never cuts the name short
  };
  // Every case fails with the same not-found text, whether the path is missing, a directory or
  // reached through a link.
  for (const std::string& path : paths) {
    EXPECT_EQ(FailureOf([&] { Engine().OnDeleteFile(context_, path); }), "File dont exist") << path;
  }
  // The NUL case did not delete full/f, and nothing outside was touched.
  EXPECT_TRUE(fs::exists(home_ + "/full/f"));
  EXPECT_TRUE(fs::exists(outside_ + "/secret"));
}

TEST_F(FileHandlersTest, DirectoriesAreMadeAndRemovedWithTheirMessages) {
  // A trailing slash is accepted.
  EXPECT_EQ(FailureOf([&] { Engine().OnMakeDirectory(context_, "/newdir/"); }), "");
  EXPECT_TRUE(fs::is_directory(home_ + "/newdir"));
  // Missing parent, existing directory, existing file, a path through a link to the outside, and
  // the root.
  for (const std::string path : {"/a/b", "/sub", "/a.txt", "/out/made", "/"}) {
    EXPECT_EQ(FailureOf([&] { Engine().OnMakeDirectory(context_, path); }), "Failed to create dir")
        << path;
  }
  EXPECT_FALSE(fs::exists(outside_ + "/made"));

  // Only an empty directory is removed.
  EXPECT_EQ(FailureOf([&] { Engine().OnRemoveDirectory(context_, "/newdir"); }), "");
  EXPECT_FALSE(fs::exists(home_ + "/newdir"));
  // Not empty, already removed, a file, a link to a directory, and the root.
  for (const std::string path : {"/full", "/newdir", "/a.txt", "/out", "/"}) {
    EXPECT_EQ(FailureOf([&] { Engine().OnRemoveDirectory(context_, path); }),
              "Failed to remove dir")
        << path;
  }
  // Removing the link to the outside did not follow it.
  EXPECT_TRUE(fs::exists(outside_));
}

TEST_F(FileHandlersTest, RenameMovesOnceAndNeverReplaces) {
  // Files and whole directories can both be moved.
  EXPECT_EQ(FailureOf([&] { Engine().OnRenameFile(context_, "/a.txt", "/sub/b.txt"); }), "");
  EXPECT_EQ(ReadFile(home_ + "/sub/b.txt"), "0123456789");
  EXPECT_FALSE(fs::exists(home_ + "/a.txt"));
  EXPECT_EQ(FailureOf([&] { Engine().OnRenameFile(context_, "/sub", "/sub2"); }), "");
  EXPECT_TRUE(fs::is_directory(home_ + "/sub2"));

  const struct {
    std::string from, to;
  } refused[] = {
      {"/a.txt", "/c.txt"},         // moved already: a second RNTO with the same RNFR fails
      {"", "/c.txt"},               // no RNFR on this connection
      {"/full/f", "/sub2/b.txt"},   // the target exists
      {"/full", "/sub2"},           // also for directories
      {"/out/secret", "/stolen"},   // outside through a link
      {"/full/f", "/out/planted"},  // and into the outside
  };
  // Each refusal gives the same message; the checks below show nothing changed on either side of
  // the home.
  for (const auto& c : refused) {
    EXPECT_EQ(FailureOf([&] { Engine().OnRenameFile(context_, c.from, c.to); }), "Failed to rename")
        << c.from << " -> " << c.to;
  }
  EXPECT_EQ(ReadFile(home_ + "/sub2/b.txt"), "0123456789");
  EXPECT_EQ(ReadFile(home_ + "/full/f"), "f");
  EXPECT_EQ(ReadFile(outside_ + "/secret"), "secret");
  EXPECT_FALSE(fs::exists(outside_ + "/planted"));
}

TEST_F(FileHandlersTest, RetrieveOpensReachableRegularFilesOnly) {
  {
    // Scoped, so the stream is closed before the refused cases open the file again.
    std::unique_ptr<FileStream> stream = Retrieve("/a.txt");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(Contents(*stream), "0123456789");
  }
  // Each message is the handler's prefix plus the system's error text. "/etc/passwd" is looked up
  // beneath the home, not on the host.
  const struct {
    std::string path, error;
  } refused[] = {
      {"/missing", "No such file or directory"},    {"/sub", "Is a directory"},
      {"/passwd", "No such file or directory"},     {"/out/secret", "No such file or directory"},
      {"/etc/passwd", "No such file or directory"}, {"/a.txt/", "Not a directory"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(FailureOf([&] { Retrieve(c.path); }), OpenMessage(c.path, c.error)) << c.path;
  }
  // Only the prefix is checked here.
  EXPECT_EQ(FailureOf([&] { Retrieve("/a.txt\0.bak"s); }).rfind("Cannot open file", 0), 0u);
}

TEST_F(FileHandlersTest, AFileUnderTransferCannotBeOpenedDeletedOrRenamed) {
  for (const bool upload : {false, true}) {
    // Scoped to one loop pass: the first pass holds a download and the second an append upload,
    // and the stream closes before the next pass.
    std::unique_ptr<FileStream> transfer = upload ? Store("/a.txt", true) : Retrieve("/a.txt");
    const std::string busy = "Resource temporarily unavailable";
    EXPECT_EQ(FailureOf([&] { Retrieve("/a.txt"); }), OpenMessage("/a.txt", busy));
    EXPECT_EQ(FailureOf([&] { Store("/a.txt", true); }), OpenMessage("/a.txt", busy));
    // Without append, the store is refused with the create message rather than the open message.
    EXPECT_EQ(FailureOf([&] { Store("/a.txt", false); }), CreateMessage("/a.txt", busy));
    EXPECT_EQ(FailureOf([&] { Engine().OnDeleteFile(context_, "/a.txt"); }), "Failed to delete");
    EXPECT_EQ(FailureOf([&] { Engine().OnRenameFile(context_, "/a.txt", "/b.txt"); }),
              "Failed to rename");
    // A refused store did not truncate the file being transferred.
    EXPECT_EQ(ReadFile(home_ + "/a.txt"), "0123456789") << upload;
  }
  // Once the stream is gone the file is free again.
  EXPECT_EQ(FailureOf([&] { Engine().OnRenameFile(context_, "/a.txt", "/b.txt"); }), "");
  EXPECT_EQ(FailureOf([&] { Engine().OnDeleteFile(context_, "/b.txt"); }), "");
}

// With extensions downloads of one file may run at once (a client fetching parts of it on
// several connections); an upload, a delete or a rename still waits for all of them.
TEST_F(FileHandlersTest, WithExtensionsDownloadsShareAFile) {
  // Configured without Activate, which is enough for the handlers to see the setting.
  server_.Configure(testing::LoopbackConfig(temp_.Path(), {{ConfigKey::kExtensions, "1"}}));
  {
    // Two downloads of one file are held at once.
    std::unique_ptr<FileStream> first = Retrieve("/a.txt");
    std::unique_ptr<FileStream> second = Retrieve("/a.txt");
    const std::string busy = "Resource temporarily unavailable";
    EXPECT_EQ(FailureOf([&] { Store("/a.txt", true); }), OpenMessage("/a.txt", busy));
    EXPECT_EQ(FailureOf([&] { Engine().OnDeleteFile(context_, "/a.txt"); }), "Failed to delete");
    EXPECT_EQ(FailureOf([&] { Engine().OnRenameFile(context_, "/a.txt", "/b.txt"); }),
              "Failed to rename");
  }
  {
    // A held upload still excludes a download.
    std::unique_ptr<FileStream> upload = Store("/a.txt", true);
    EXPECT_EQ(FailureOf([&] { Retrieve("/a.txt"); }),
              OpenMessage("/a.txt", "Resource temporarily unavailable"));
  }
  // Nothing was written, so the content is unchanged.
  EXPECT_EQ(ReadFile(home_ + "/a.txt"), "0123456789");
}

TEST_F(FileHandlersTest, StoreOpensAsItIsAndCreatesWhatIsMissing) {
  // The handler changes nothing in an existing file: the engine cuts it once the upload's data
  // connection is open.
  WriteFile(home_ + "/a.txt", "old");
  for (const bool append : {false, true}) {
    // The temporary stream closes at the end of the statement, so the next pass finds the file
    // free. Contents is "old" for both flags, so nothing was truncated.
    EXPECT_EQ(Contents(*Store("/a.txt", append)), "old") << append;
    EXPECT_EQ(ReadFile(home_ + "/a.txt"), "old") << append;
  }
  for (const bool append : {false, true}) {
    const std::string path = append ? "/sub/appended" : "/sub/stored";
    // A missing file is created empty, whether appending or not.
    EXPECT_EQ(Store(path, append)->Size(), 0);
    EXPECT_TRUE(fs::is_regular_file(home_ + path));
  }
}

TEST_F(FileHandlersTest, StoreThatCannotCreateLeavesEverythingAsItWas) {
  const struct {
    std::string path, error;
    bool append;
  } refused[] = {
      {"/nodir/x", "No such file or directory", false},
      {"/nodir/x", "No such file or directory", true},
      {"/sub", "Is a directory", false},
      {"/dangling", "No such file or directory", false},
      {"/dangling", "No such file or directory", true},
      {"/out/planted", "No such file or directory", false},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(FailureOf([&] { Store(c.path, c.append); }), CreateMessage(c.path, c.error))
        << c.path << " " << c.append;
  }
  // APPE of an existing file that cannot be opened carries the open message.
  EXPECT_EQ(FailureOf([&] { Store("/sub", true); }), OpenMessage("/sub", "Is a directory"));
  // The dangling link was not followed to create outside/created.
  EXPECT_FALSE(fs::exists(outside_ + "/created"));
  EXPECT_FALSE(fs::exists(outside_ + "/planted"));
  // The first entry of the outside directory is still secret.
  EXPECT_EQ(fs::directory_iterator(outside_)->path().filename(), "secret");
}

TEST_F(FileHandlersTest, AMissingHomeDirectoryFailsEveryOperationWithItsMessage) {
  // The home itself is missing, so every path beneath it is missing too.
  context_.HomeDir = home_ + "/gone";
  EXPECT_EQ(FailureOf([&] { Retrieve("/a.txt"); }),
            "Cannot open file \"" + home_ + "/gone/a.txt\". No such file or directory");
  EXPECT_EQ(FailureOf([&] { Store("/a.txt", false); }),
            "Cannot create file \"" + home_ + "/gone/a.txt\". No such file or directory");
  // Delete and make-directory keep their own messages instead of the system's error text.
  EXPECT_EQ(FailureOf([&] { Engine().OnDeleteFile(context_, "/a.txt"); }), "File dont exist");
  EXPECT_EQ(FailureOf([&] { Engine().OnMakeDirectory(context_, "/d"); }), "Failed to create dir");
  EXPECT_FALSE(Engine().OnFileExists(context_, "/a.txt"));
}

TEST_F(FileHandlersTest, FileExistsSeesEveryEntryForUniqueNames) {
  EXPECT_TRUE(Engine().OnFileExists(context_, "/a.txt"));
  EXPECT_TRUE(Engine().OnFileExists(context_, "/sub"));
  // The dangling link counts as existing, even though its target does not.
  EXPECT_TRUE(Engine().OnFileExists(context_, "/dangling"));  // storing there would fail
  EXPECT_FALSE(Engine().OnFileExists(context_, "/Temp0000ABCD"));
  // A path through a link to the outside is not seen.
  EXPECT_FALSE(Engine().OnFileExists(context_, "/out/secret"));
}

std::size_t OpenDescriptors() {
  // Counts the process's open descriptors on Linux. The directory iterator holds one of its own
  // while counting, the same on both calls.
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_F(FileHandlersTest, NeitherFailuresNorFinishedStreamsLeaveADescriptorOpen) {
  const std::size_t before = OpenDescriptors();
  // A leak of one descriptor per round would show as 500 or more.
  for (int round = 0; round < 500; ++round) {
    // The held download makes the other operations fail for being busy.
    std::unique_ptr<FileStream> held = Retrieve("/a.txt");
    FailureOf([&] { Retrieve("/a.txt"); });
    FailureOf([&] { Store("/a.txt", false); });
    FailureOf([&] { Retrieve("/passwd"); });
    FailureOf([&] { Store("/nodir/x", true); });
    FailureOf([&] { Engine().OnDeleteFile(context_, "/a.txt"); });
    FailureOf([&] { Engine().OnRenameFile(context_, "/a.txt", "/b.txt"); });
    FailureOf([&] { Engine().OnMakeDirectory(context_, "/sub"); });
    Engine().OnFileExists(context_, "/a.txt");
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(FileHandlersTest, ChangeDirectoryEntersOnlyDirectoriesBeneathTheHome) {
  fs::create_symlink("sub", home_ + "/sublink");
  for (const char* path : {"/", "/sub", "/sublink"}) {
    // A non-const copy, because the handler takes the directory by reference; the checks show it
    // is left as given.
    std::string directory = path;
    // A link inside the home to a directory inside it can be entered.
    EXPECT_NO_THROW(Engine().OnChangeDirectory(context_, directory)) << path;
    EXPECT_EQ(directory, path);
  }
  // Missing, a file, a link leading outside the home, a dangling link.
  WriteFile(home_ + "/a.txt", "a");
  for (const char* path : {"/nosuchdir", "/a.txt", "/out", "/dangling", "/sub/none"}) {
    std::string directory = path;
    EXPECT_EQ(FailureOf([&] { Engine().OnChangeDirectory(context_, directory); }),
              "\"" + std::string(path) + "\": No such directory.")
        << path;
  }
}

TEST_F(FileHandlersTest, EveryHandlerActsAsTheSessionsAccount) {
  // Switching to another uid and gid needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "switching identities needs root";
  // The session's uid, gid and supplementary groups.
  const FileIdentity session{54321, 54322, {54322}};
  context_.Identity = session;
  ::chmod(temp_.Path().c_str(), 0755);
  fs::create_directory(home_ + "/mine");
  // The only directory the session's account owns and may write in.
  ASSERT_EQ(::chown((home_ + "/mine").c_str(), session.uid, session.gid), 0);
  fs::create_directories(home_ + "/private/inner");
  ::chmod((home_ + "/private").c_str(), 0700);
  WriteFile(home_ + "/secret", "s");
  ::chmod((home_ + "/secret").c_str(), 0600);
  const auto owner = [](const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return std::pair(status.st_uid, status.st_gid);
  };
  const std::pair<uid_t, gid_t> session_owner(session.uid, session.gid);

  // What the account may do succeeds, and what it makes is its own.
  EXPECT_EQ(FailureOf([&] { Store("/mine/new", false)->Write("n", 1); }), "");
  // Files and directories the session creates are owned by its account.
  EXPECT_EQ(owner(home_ + "/mine/new"), session_owner);
  EXPECT_EQ(FailureOf([&] { Engine().OnMakeDirectory(context_, "/mine/dir"); }), "");
  EXPECT_EQ(owner(home_ + "/mine/dir"), session_owner);
  EXPECT_EQ(FailureOf([&] { Engine().OnRenameFile(context_, "/mine/new", "/mine/renamed"); }), "");
  EXPECT_EQ(FailureOf([&] { Retrieve("/a.txt"); }), "");
  const std::chrono::sys_seconds when{std::chrono::seconds{1234567890}};
  EXPECT_EQ(FailureOf([&] { Engine().OnSetModifiedTime(context_, "/mine/renamed", when); }), "");
  // Reading the time back through the handler confirms it was set.
  EXPECT_EQ(Engine().OnGetFileInfo(context_, "/mine/renamed").Modified, when);

  // What only root could do is refused by the kernel, with the handlers' own messages.
  EXPECT_EQ(FailureOf([&] { Store("/new", false); }), CreateMessage("/new", "Permission denied"));
  EXPECT_FALSE(fs::exists(home_ + "/new"));
  EXPECT_EQ(FailureOf([&] { Retrieve("/secret"); }), OpenMessage("/secret", "Permission denied"));
  EXPECT_EQ(FailureOf([&] { Store("/a.txt", true); }), OpenMessage("/a.txt", "Permission denied"));
  EXPECT_EQ(FailureOf([&] { Engine().OnDeleteFile(context_, "/a.txt"); }), "Failed to delete");
  // Any message counts here; the exact text is not checked.
  EXPECT_NE(FailureOf([&] { Engine().OnSetModifiedTime(context_, "/a.txt", when); }), "");
  // The time was left as it was.
  EXPECT_NE(Engine().OnGetFileInfo(context_, "/a.txt").Modified, when);
  EXPECT_EQ(FailureOf([&] { Engine().OnMakeDirectory(context_, "/dir"); }), "Failed to create dir");
  EXPECT_EQ(FailureOf([&] { Engine().OnRenameFile(context_, "/a.txt", "/mine/a.txt"); }),
            "Failed to rename");
  // Nothing in a directory the account may not search can be seen or entered.
  std::string directory = "/private/inner";
  EXPECT_EQ(FailureOf([&] { Engine().OnChangeDirectory(context_, directory); }),
            "\"/private/inner\": No such directory.");
  EXPECT_FALSE(Engine().OnFileExists(context_, "/private/inner"));
  // FileInfo reports the permission error, while ChangeDirectory and FileExists above hide the
  // entry entirely.
  EXPECT_EQ(FailureOf([&] { Engine().OnGetFileInfo(context_, "/private/inner"); }),
            "\"/private/inner\": Permission denied");
  EXPECT_TRUE(fs::exists(home_ + "/a.txt"));
  EXPECT_FALSE(fs::exists(home_ + "/dir"));

  // The thread is itself again after every handler, failed ones included.
  EXPECT_EQ(CurrentFileIdentity().uid, 0u);
  // The refused operations left root's file unchanged.
  EXPECT_EQ(owner(home_ + "/secret"), std::pair(uid_t{0}, gid_t{0}));
}

TEST_F(FileHandlersTest, FileInfoTellsTheEntryAPathNamesBeneathTheHome) {
  using Kind = TFileInfo::TKind;
  ::mkfifo((home_ + "/fifo").c_str(), 0600);
  fs::create_symlink("a.txt", home_ + "/inner-link");
  // UTIME_OMIT keeps the access time; the modification time is set to 1294218421 s plus half a
  // second.
  const timespec times[2] = {{0, UTIME_OMIT}, {1294218421, 500000000}};
  ::utimensat(AT_FDCWD, (home_ + "/a.txt").c_str(), times, 0);
  const struct {
    std::string path;
    Kind kind;
    std::uint64_t size;
  } found[] = {
      {"/a.txt", Kind::File, 10}, {"/inner-link", Kind::File, 10}, {"/sub", Kind::Directory, 0},
      {"/", Kind::Directory, 0},  {"/fifo", Kind::Other, 0},
  };
  // The inner link is followed to its file. Directories, the root included, report size 0, and a
  // FIFO is Other.
  for (const auto& c : found) {
    const TFileInfo info = Engine().OnGetFileInfo(context_, c.path);
    EXPECT_EQ(info.Kind, c.kind) << c.path;
    EXPECT_EQ(info.Size, c.size) << c.path;
  }
  // The true instant, to the second.
  EXPECT_EQ(Engine().OnGetFileInfo(context_, "/a.txt").Modified,
            std::chrono::sys_seconds{std::chrono::seconds{1294218421}});
  // A link to a host file, a link to the outside, a path through it, and a dangling link all read
  // as missing.
  for (const std::string path : {"/missing", "/passwd", "/out", "/out/secret", "/dangling"}) {
    EXPECT_EQ(FailureOf([&] { Engine().OnGetFileInfo(context_, path); }),
              "\"" + path + "\": No such file or directory")
        << path;
  }
}

TEST_F(FileHandlersTest, ModifiedTimeIsSetBeneathTheHomeAndNeverDuringATransfer) {
  const std::chrono::sys_seconds when{std::chrono::seconds{1234567890}};
  const auto modified = [](const std::string& path) { return fs::last_write_time(path); };
  EXPECT_EQ(FailureOf([&] { Engine().OnSetModifiedTime(context_, "/a.txt", when); }), "");
  EXPECT_EQ(Engine().OnGetFileInfo(context_, "/a.txt").Modified, when);
  // Directories' times can be set too.
  EXPECT_EQ(FailureOf([&] { Engine().OnSetModifiedTime(context_, "/sub", when); }), "");
  EXPECT_EQ(Engine().OnGetFileInfo(context_, "/sub").Modified, when);

  const auto outside_before = modified(outside_ + "/secret");
  EXPECT_EQ(FailureOf([&] { Engine().OnSetModifiedTime(context_, "/out/secret", when); }),
            "\"/out/secret\": No such file or directory");
  EXPECT_EQ(FailureOf([&] { Engine().OnSetModifiedTime(context_, "/passwd", when); }),
            "\"/passwd\": No such file or directory");
  // The refused calls did not reach through the links.
  EXPECT_EQ(modified(outside_ + "/secret"), outside_before);

  // An upload in progress holds the file: its time cannot be set under it.
  const std::chrono::sys_seconds later{std::chrono::seconds{1500000000}};
  // Both a download and an upload hold the file against setting its time.
  for (const bool upload : {true, false}) {
    std::unique_ptr<FileStream> transfer = upload ? Store("/a.txt", false) : Retrieve("/a.txt");
    EXPECT_EQ(FailureOf([&] { Engine().OnSetModifiedTime(context_, "/a.txt", later); }),
              "\"/a.txt\": File in use.");
  }
  // Still the time set earlier, so neither refused call changed it.
  EXPECT_EQ(Engine().OnGetFileInfo(context_, "/a.txt").Modified, when);
}

}  // namespace
}  // namespace corvane
