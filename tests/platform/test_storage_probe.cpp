#include "platform/storage_probe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/process_usage.h"
#include "tests/support/test_files.h"

namespace corvane {
namespace {

using testing::TempDir;

TEST(StorageProbeTest, LeavesNothingBehindAndNamesTheNodeAndProcess) {
  TempDir dir;
  const std::string name = StorageProbeFileName();
  EXPECT_EQ(name.rfind(".corvane-health-", 0), 0u);
  EXPECT_NE(name.find("-" + std::to_string(::getpid())), std::string::npos);
  EXPECT_EQ(name.find('/'), std::string::npos);
  // A file left by a probe that was cut short is replaced.
  testing::WriteFile(dir.File(name), "left behind by an earlier probe, longer than a new one\n");
  ProbeStorage(dir.Path(), name);
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST(StorageProbeTest, AFailureCarriesTheSystemsCode) {
  TempDir dir;
  try {
    ProbeStorage(dir.File("gone"), StorageProbeFileName());
    FAIL() << "no error";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOENT);
  }
  // A directory standing where the probe file goes: the file cannot be made.
  std::filesystem::create_directory(dir.File("taken"));
  EXPECT_THROW(ProbeStorage(dir.Path(), "taken"), std::system_error);
}

TEST(ProcessUsageTest, ReadsThisProcess) {
  const ProcessUsage usage = ReadProcessUsage();
  EXPECT_GE(usage.threads, 1u);
  EXPECT_GE(usage.open_descriptors, 3u);  // standard input, output and error at least
  EXPECT_GE(usage.max_descriptors, usage.open_descriptors);
  EXPECT_GT(usage.resident_bytes, 0u);
  EXPECT_GE(usage.virtual_bytes, usage.resident_bytes);
  EXPECT_GE(usage.cpu_seconds, 0.0);
}

}  // namespace
}  // namespace corvane
