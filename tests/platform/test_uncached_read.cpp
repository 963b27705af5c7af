/*
 * Checks that an UncachedReader on an open descriptor returns the file's current contents from the
 * start, up to a byte limit, after each rewrite. The loop runs once in a temporary directory and
 * once in /dev/shm.
 */
#include "platform/uncached_read.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/unique_fd.h"
#include "tests/support/test_files.h"

namespace corvane {
namespace {

using testing::TempDir;

void Put(int fd, const std::string& text) {
  ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  // Truncating after the write makes a shorter text replace the old one completely, so a stale
  // tail cannot pass for data.
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(text.size())), 0);
}

TEST(UncachedReadTest, SeesEveryWriteAndStopsAtTheLimit) {
  TempDir dir;
  for (const std::string& where : {dir.Path(), std::string("/dev/shm")}) {  // direct, or not
    SCOPED_TRACE(where);
    const std::string path = where + "/uncached-" + std::to_string(::getpid());
    UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    // The name is removed at once; the open descriptor keeps the file alive, and nothing is left
    // on disk.
    ASSERT_TRUE(file);
    ::unlink(path.c_str());
    const UncachedReader reader(file.Get());
    EXPECT_EQ(reader.Read(100), "");
    Put(file.Get(), "00000000000000000001 00000000000000000002\n");
    EXPECT_EQ(reader.Read(100), "00000000000000000001 00000000000000000002\n");
    Put(file.Get(), "7 8\n");  // shorter: the old tail is gone
    EXPECT_EQ(reader.Read(100), "7 8\n");
    // Longer than a block, cut at the limit.
    const std::string big(10000, 'x');
    Put(file.Get(), big);
    // 9000 bytes is below the file's 10000, so the read stops at the limit.
    EXPECT_EQ(reader.Read(9000), big.substr(0, 9000));
    EXPECT_EQ(reader.Read(20000), big);
  }
}

}  // namespace
}  // namespace corvane
