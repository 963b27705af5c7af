#include "tools/packaged_files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/unit_installer.h"
#include "tests/support/test_files.h"

namespace corvane {
namespace {

using corvane::testing::ReadFile;
using corvane::testing::TempDir;

bool Overridden(ConfigKey key) {
  const std::vector<ConfigKey> overrides = PackageOverrides();
  return std::find(overrides.begin(), overrides.end(), key) != overrides.end();
}

// The package's gc.xml, as the service reads it, holds every recommended value but the few the
// package must set otherwise; a new element of the table reaches the package by itself.
TEST(PackagedFilesTest, GcXmlHoldsTheRecommendedSettings) {
  TempDir dir;
  WritePackagedFiles(dir.Path());
  ServerConfig read(kPackageProgramDirectory);
  ReadServerConfig(dir.File("gc.xml"), read, ConfigReading::kService);

  const ServerConfig recommended = ServerConfig::Recommended(kPackageProgramDirectory);
  for (const ConfigElement& element : kConfigElements) {
    if (Overridden(element.key)) continue;
    EXPECT_EQ(read.Text(element.key), recommended.Text(element.key)) << element.name;
  }
  EXPECT_EQ(read.Text(ConfigKey::kAuthOption), "win");
  EXPECT_EQ(read.Text(ConfigKey::kLogDir), "/var/log/corvane");
  EXPECT_EQ(read.Text(ConfigKey::kTransferLog), "/var/log/corvane/xferlog");
  EXPECT_EQ(read.Text(ConfigKey::kCertFile), "/opt/corvane/default.cer");
  EXPECT_TRUE(read.ftp_bindings.empty());
  EXPECT_EQ(read.management_bindings, (std::vector<ConfigBinding>{{"127.0.0.1", 1010}}));
  EXPECT_FALSE(FindConfigProblem(read));
}

TEST(PackagedFilesTest, TheUnitIsTheOneInstallWrites) {
  TempDir dir;
  WritePackagedFiles(dir.Path());
  EXPECT_EQ(ReadFile(dir.File(kServiceUnitName)), ServiceUnitText("/opt/corvane/CorvaneServer"));
  EXPECT_NE(PackagedUnitText().find("ExecStart=/opt/corvane/CorvaneServer\n"), std::string::npos);
}

}  // namespace
}  // namespace corvane
