/*
 * Checks the systemd unit installer: the unit text built from an executable path, where the unit
 * goes, and how install and uninstall write, link, enable or refuse. A shell script stands in for
 * systemctl and appends the arguments of each call to a file, so tests read back which commands
 * ran and in what order. When a location has no systemctl, the tests expect the installer to make
 * and remove the wants link itself. When it has one, they expect enable and disable calls instead.
 */
#include "platform/unit_installer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/platform/platform_test_support.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScopedEnvironment;
using testing::TempDir;
using testing::WriteFile;

// Runs the action and returns the message of the runtime_error it throws, or "(no error)" if it
// throws none, so tests compare error text directly; other exception types pass through.
std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

// A stand-in for systemctl that records its arguments and exits with the given status.
std::string FakeSystemctl(const TempDir& directory, int status) {
  // The script puts the calls file in single quotes, so the shell reads the path as one word. Each
  // call appends one line of arguments.
  const std::string path = directory.File("systemctl");
  WriteFile(path, "#!/bin/sh\necho \"$@\" >> '" + directory.File("systemctl.calls") + "'\nexit " +
                      std::to_string(status) + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

TEST(UnitInstallerTest, UnitTextNamesTheServiceAndTheExecutableWithItsSandbox) {
  // ReadWritePaths names the executable's directory plus logs, with a leading dash; in systemd the
  // dash means the path is ignored if it does not exist.
  EXPECT_EQ(ServiceUnitText("/opt/corvane/CorvaneServer"),
            "[Unit]\n"
            "Description=CorvaneServer\n"
            "After=network.target\n"
            "\n"
            "[Service]\n"
            "Type=notify\n"
            "LimitNOFILE=65536\n"
            "TasksMax=65536\n"
            "TimeoutStopSec=90\n"
            "ExecStart=/opt/corvane/CorvaneServer\n"
            "ExecReload=/bin/kill -HUP $MAINPID\n"
            "UMask=0027\n"
            "NoNewPrivileges=yes\n"
            "CapabilityBoundingSet=CAP_NET_BIND_SERVICE CAP_SETUID CAP_SETGID\n"
            "ProtectSystem=full\n"
            "ReadWritePaths=-/opt/corvane/logs\n"
            "PrivateTmp=yes\n"
            "PrivateDevices=yes\n"
            "PrivateIPC=yes\n"
            "PrivateMounts=yes\n"
            "ProtectKernelTunables=yes\n"
            "ProtectKernelModules=yes\n"
            "ProtectKernelLogs=yes\n"
            "ProtectControlGroups=yes\n"
            "ProtectClock=yes\n"
            "ProtectHostname=yes\n"
            "ProtectProc=invisible\n"
            "ProcSubset=pid\n"
            "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n"
            "RestrictNamespaces=yes\n"
            "LockPersonality=yes\n"
            "MemoryDenyWriteExecute=yes\n"
            "RestrictRealtime=yes\n"
            "SystemCallArchitectures=native\n"
            "SystemCallFilter=@system-service\n"
            "SystemCallErrorNumber=EPERM\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
}

// Paths with spaces are put in double quotes and a percent sign is doubled, since systemd reads %
// as a specifier; the test expects a dollar sign to be kept as it is.
TEST(UnitInstallerTest, ExecStartQuotesAndEscapesUnusualPaths) {
  const struct {
    const char* path;
    const char* exec_start;
  } cases[] = {
      {"/opt/my server/CorvaneServer", "ExecStart=\"/opt/my server/CorvaneServer\"\n"},
      {"/opt/my server/CorvaneServer", "ReadWritePaths=\"-/opt/my server/logs\"\n"},
      {"/opt/100%/x", "ExecStart=\"/opt/100%%/x\"\n"},
      {"/opt/100%/x", "ReadWritePaths=\"-/opt/100%%/logs\"\n"},
      {"/opt/$HOME/x", "ExecStart=\"/opt/$HOME/x\"\n"},
  };
  for (const auto& c : cases) {
    EXPECT_NE(ServiceUnitText(c.path).find(c.exec_start), std::string::npos) << c.path;
  }
  // A newline, double quote, backslash or tab makes the text throw instead of producing a unit;
  // without that, the newline case would add an ExecStartPre line of its own.
  for (const char* path : {"/opt/a\nExecStartPre=/bin/evil", "/opt/a\"b", "/opt/a\\b", "/opt/\t"}) {
    EXPECT_THROW(ServiceUnitText(path), std::runtime_error) << path;
  }
}

TEST(UnitInstallerTest, LocationIsTheOverrideOrTheSystemDirectory) {
  {
    // With the override set, the directory is taken as given and no systemctl is looked up.
    ScopedEnvironment unit_dir("CORVANE_UNIT_DIR", "/tmp/units");
    const UnitLocation location = ServiceUnitLocation();
    EXPECT_EQ(location.directory, "/tmp/units");
    EXPECT_EQ(location.systemctl, "");
  }
  TempDir bin;
  const std::string systemctl = FakeSystemctl(bin, 0);
  // PATH lists a missing directory first, so the lookup has to skip it and find the fake systemctl
  // in the second entry.
  ScopedEnvironment path("PATH", "/nonexistent:" + bin.Path());
  // Unset, empty and the default value all give the system directory, so an empty override counts
  // as none.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>(""),
        std::optional<std::string>("/etc/systemd/system")}) {
    ScopedEnvironment unit_dir("CORVANE_UNIT_DIR", value);
    const UnitLocation location = ServiceUnitLocation();
    EXPECT_EQ(location.directory, "/etc/systemd/system");
    EXPECT_EQ(location.systemctl, systemctl);
    EXPECT_EQ(location.packaged_directories,
              (std::vector<std::string>{"/lib/systemd/system", "/usr/lib/systemd/system"}));
  }
}

// A unit that a package installed belongs to the package: /install and /uninstall leave it, and
// the operator is told so.
TEST(UnitInstallerTest, APackagedUnitIsLeftToItsPackage) {
  TempDir units;
  TempDir packaged;
  TempDir bin;
  WriteFile(packaged.File("CorvaneService.service"), "[Unit]\n");
  // The first packaged directory does not exist, so the search must go on to the second, where the
  // unit is found.
  const UnitLocation location{
      units.Path(), FakeSystemctl(bin, 0), {packaged.File("missing"), packaged.Path()}};
  const std::string owned =
      "The unit " + packaged.File("CorvaneService.service") + " belongs to an installed package; ";
  EXPECT_EQ(ErrorOf([&] { InstallServiceUnit(location, "/opt/corvane/CorvaneServer"); }),
            owned + "control the service with systemctl");
  EXPECT_FALSE(fs::exists(units.File("CorvaneService.service")));
  EXPECT_EQ(ErrorOf([&] { UninstallServiceUnit(location); }),
            owned + "remove the package to remove the service");
  EXPECT_TRUE(fs::exists(packaged.File("CorvaneService.service")));
  // The calls file was never created, so neither operation ran systemctl.
  EXPECT_FALSE(fs::exists(bin.File("systemctl.calls")));
}

TEST(UnitInstallerTest, InstallWritesAndLinksTheUnitAndUninstallRemovesBoth) {
  TempDir units;
  // An empty systemctl means no service manager to call: the installer makes the wants link
  // itself.
  const UnitLocation location{units.Path(), {}};
  InstallServiceUnit(location, "/opt/corvane/CorvaneServer");

  const std::string unit = units.File("CorvaneService.service");
  EXPECT_EQ(ReadFile(unit), ServiceUnitText("/opt/corvane/CorvaneServer"));
  const fs::path link = units.Path() + "/multi-user.target.wants/CorvaneService.service";
  ASSERT_TRUE(fs::is_symlink(link));
  // The link is relative, so it still resolves if the whole directory tree is moved.
  EXPECT_EQ(fs::read_symlink(link), "../CorvaneService.service");
  EXPECT_TRUE(fs::equivalent(link, unit));

  // A second install does not overwrite the unit: it fails with the system's text for EEXIST, and
  // the first unit's text stays.
  EXPECT_EQ(ErrorOf([&] { InstallServiceUnit(location, "/elsewhere/CorvaneServer"); }),
            "File exists");
  EXPECT_EQ(ReadFile(unit), ServiceUnitText("/opt/corvane/CorvaneServer"));

  UninstallServiceUnit(location);
  EXPECT_FALSE(fs::exists(fs::symlink_status(unit)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  // Uninstalling a second time fails with the text for ENOENT rather than doing nothing.
  EXPECT_EQ(ErrorOf([&] { UninstallServiceUnit(location); }), "No such file or directory");
}

TEST(UnitInstallerTest, InstallKeepsOtherWantedUnits) {
  TempDir units;
  // A wants directory already holds another unit; uninstall has to leave that entry in place.
  fs::create_directory(units.Path() + "/multi-user.target.wants");
  WriteFile(units.Path() + "/multi-user.target.wants/other.service", "");
  const UnitLocation location{units.Path(), {}};
  InstallServiceUnit(location, "/opt/CorvaneServer");
  UninstallServiceUnit(location);
  EXPECT_TRUE(fs::exists(units.Path() + "/multi-user.target.wants/other.service"));
}

TEST(UnitInstallerTest, MissingDirectoryFailsWithTheSystemText) {
  TempDir units;
  const UnitLocation location{units.File("missing"), {}};
  EXPECT_EQ(ErrorOf([&] { InstallServiceUnit(location, "/opt/CorvaneServer"); }),
            "No such file or directory");
}

TEST(UnitInstallerTest, SystemctlEnablesAndDisables) {
  TempDir units;
  TempDir bin;
  const UnitLocation location{units.Path(), FakeSystemctl(bin, 0)};
  InstallServiceUnit(location, "/opt/CorvaneServer");
  EXPECT_TRUE(fs::exists(units.File("CorvaneService.service")));
  // With systemctl present, no wants directory is made by hand; enabling is left to systemctl.
  EXPECT_FALSE(fs::exists(units.Path() + "/multi-user.target.wants"));
  UninstallServiceUnit(location);
  EXPECT_FALSE(fs::exists(units.File("CorvaneService.service")));
  // Install runs only enable; uninstall runs disable, then daemon-reload.
  EXPECT_EQ(ReadFile(bin.File("systemctl.calls")),
            "--quiet enable CorvaneService.service\n"
            "--quiet disable CorvaneService.service\n"
            "--quiet daemon-reload\n");
}

TEST(UnitInstallerTest, FailedEnableLeavesNoUnitBehind) {
  TempDir units;
  TempDir bin;
  const UnitLocation location{units.Path(), FakeSystemctl(bin, 3)};
  // When enable fails, install removes the unit it wrote, and the error names the command and its
  // exit status.
  EXPECT_EQ(ErrorOf([&] { InstallServiceUnit(location, "/opt/CorvaneServer"); }),
            "systemctl enable CorvaneService.service exited with status 3");
  EXPECT_FALSE(fs::exists(units.File("CorvaneService.service")));
}

TEST(UnitInstallerTest, FailedDisableKeepsTheUnit) {
  TempDir units;
  TempDir bin;
  InstallServiceUnit(UnitLocation{units.Path(), FakeSystemctl(bin, 0)}, "/opt/CorvaneServer");
  TempDir failing_bin;
  const UnitLocation failing{units.Path(), FakeSystemctl(failing_bin, 1)};
  // When disable fails, uninstall stops before the unit file is removed.
  EXPECT_EQ(ErrorOf([&] { UninstallServiceUnit(failing); }),
            "systemctl disable CorvaneService.service exited with status 1");
  EXPECT_TRUE(fs::exists(units.File("CorvaneService.service")));
}

}  // namespace
}  // namespace corvane
