// The per-thread file-system identity switch, checked against the kernel: what a guarded
// thread may open and what it creates, that other threads keep their identity while helper
// threads started under the guard take it, and a refused switch changing nothing. The switch
// needs root; the tests skip without it.
#include "platform/file_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

#include "platform/directory_reader.h"
#include "platform/helper_thread.h"
#include "platform/unique_fd.h"
#include "tests/platform/platform_test_support.h"

namespace corvane {

void PrintTo(const FileIdentity& identity, std::ostream* out) {
  *out << "uid " << identity.uid << ", gid " << identity.gid << ", groups";
  for (const gid_t group : identity.groups) *out << " " << group;
}

namespace {

using testing::TempDir;
using testing::WriteFile;

// Ids that no account of a test machine is expected to use.
const FileIdentity kSession{54321, 54322, {54323, 54324}};
constexpr gid_t kOtherGroup = 54399;

// errno of opening the file for reading, 0 when it opens.
int OpenError(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd ? 0 : errno;
}

class FileIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "switching identities needs root";
    // A directory anyone may write into, with files only root, or a group, may read.
    ::chmod(dir_.Path().c_str(), 0777);
    for (const auto& [name, group, mode] :
         {std::tuple{"root-only", gid_t{0}, 0600}, std::tuple{"session-group", gid_t{54324}, 0040},
          std::tuple{"other-group", kOtherGroup, 0040}}) {
      WriteFile(dir_.File(name), "x");
      ASSERT_EQ(::chown(dir_.File(name).c_str(), 0, group), 0);
      ASSERT_EQ(::chmod(dir_.File(name).c_str(), mode), 0);
    }
  }

  TempDir dir_;
};

TEST_F(FileIdentityTest, GuardedThreadActsAsTheIdentityUntilTheGuardEnds) {
  const FileIdentity own = CurrentFileIdentity();
  EXPECT_EQ(own.uid, 0u);
  {
    const FileIdentityGuard guard(kSession);
    EXPECT_EQ(CurrentFileIdentity(), kSession);
    // Root's override of permissions is gone: the kernel's own checks apply.
    EXPECT_EQ(OpenError(dir_.File("root-only")), EACCES);
    EXPECT_EQ(OpenError(dir_.File("session-group")), 0);
    EXPECT_EQ(OpenError(dir_.File("other-group")), EACCES);
    // What it creates belongs to the identity.
    const UniqueFd made(::open(dir_.File("made").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0640));
    ASSERT_TRUE(made);
    struct stat status {};
    ASSERT_EQ(::fstat(made.Get(), &status), 0);
    EXPECT_EQ(status.st_uid, kSession.uid);
    EXPECT_EQ(status.st_gid, kSession.gid);
  }
  EXPECT_EQ(CurrentFileIdentity(), own);
  EXPECT_EQ(OpenError(dir_.File("root-only")), 0);
}

TEST_F(FileIdentityTest, OtherThreadsKeepTheirIdentity) {
  std::promise<void> guarded;
  std::promise<FileIdentity> seen;
  std::promise<void> released;
  std::thread other([&] {
    guarded.get_future().wait();
    seen.set_value(CurrentFileIdentity());
    released.get_future().wait();
  });
  {
    const FileIdentityGuard guard(kSession);
    guarded.set_value();
    EXPECT_EQ(seen.get_future().get().uid, 0u);
  }
  released.set_value();
  other.join();
}

TEST_F(FileIdentityTest, NoIdentityOrTheThreadsOwnChangesNothing) {
  const FileIdentity own = CurrentFileIdentity();
  {
    const FileIdentityGuard none(std::nullopt);
    EXPECT_EQ(CurrentFileIdentity(), own);
  }
  {
    // The same user and group with other groups: the thread keeps its own groups.
    const FileIdentityGuard same(FileIdentity{own.uid, own.gid, {kOtherGroup}});
    EXPECT_EQ(CurrentFileIdentity(), own);
  }
  EXPECT_EQ(CurrentFileIdentity(), own);
}

// A listing's second thread examines entries as the session too: in a directory the identity
// may read but not search, no entry can be examined, on either thread.
TEST_F(FileIdentityTest, HelperThreadsOfAListingActAsTheSession) {
  const std::string big = dir_.File("big");
  std::filesystem::create_directory(big);
  constexpr int kEntries = 10000;  // more than two batches, so the helper thread examines some
  for (int i = 0; i < kEntries; ++i) {
    const UniqueFd fd(
        ::open((big + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd);
  }
  ASSERT_EQ(::chown(big.c_str(), kSession.uid, kSession.gid), 0);
  ASSERT_EQ(::chmod(big.c_str(), 0400), 0);

  EXPECT_EQ(DirectoryReader(dir_.Path(), "big").ReadAll(false).entries.size(), kEntries + 2u);
  const FileIdentityGuard guard(kSession);
  // Only "." and ".." of the directory itself can be examined, through its open descriptor.
  EXPECT_EQ(DirectoryReader(dir_.Path(), "big").ReadAll(false).entries.size(), 2u);
  FileIdentity in_helper;
  HelperThread helper([&] { in_helper = CurrentFileIdentity(); });
  helper.Join();
  EXPECT_EQ(in_helper, kSession);
}

// capset(2) for the calling thread: no capabilities at all.
bool DropAllCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  return ::syscall(SYS_capset, &header, data) == 0;
}

TEST_F(FileIdentityTest, RefusedSwitchThrowsAndChangesNothing) {
  // In a child, so the test process keeps its capabilities.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!DropAllCapabilities()) ::_exit(2);
    const FileIdentity own = CurrentFileIdentity();
    try {
      const FileIdentityGuard guard(kSession);
      ::_exit(3);
    } catch (const std::runtime_error& error) {
      if (std::string(error.what()) != "Operation not permitted") ::_exit(4);
    }
    ::_exit(CurrentFileIdentity() == own ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: capset failed, 3: no refusal, 4: other text, "
                                       "5: identity changed";
}

}  // namespace
}  // namespace corvane
