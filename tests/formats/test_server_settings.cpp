/*
 * Checks how ServerSettings turns a ServerConfig into typed values: Number, Flag and Text each
 * read one ConfigKey, falling back to a default when the configuration holds no value, or to
 * nullopt when the key has none. Values come from SetText or from ReadServerConfig, which fills a
 * ServerConfig from an XML file with FTP and Management sections. The settings are built once from
 * the configuration, so later changes to the configuration are not seen. Construction throws
 * std::runtime_error when a value cannot be read or disagrees with another, naming the key as
 * section/element.
 */
#include "formats/server_settings.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/test_files.h"

namespace corvane {
namespace {

using testing::TempDir;
using testing::WriteFile;

TEST(ServerSettingsTest, AbsentValuesAreTheTableDefaults) {
  // Given only a program directory, the settings build directory-based defaults under it, as the
  // log directory and key file below show.
  const ServerSettings settings{ServerConfig("/srv")};
  EXPECT_EQ(settings.Number<ConfigKey::kFtpPort>(), 21);
  EXPECT_EQ(settings.Number<ConfigKey::kManagementPort>(), 1010);
  EXPECT_EQ(settings.Number<ConfigKey::kBandwidth>(), 0);
  // No default: the server object's own behaviour stays.
  EXPECT_EQ(settings.Number<ConfigKey::kMaxConnections>(), std::nullopt);
  EXPECT_EQ(settings.Number<ConfigKey::kPasvPortMin>(), std::nullopt);
  EXPECT_EQ(settings.Number<ConfigKey::kLoginDelay>(), std::nullopt);
  // An absent flag is not simply false: pasvlocal defaults to true while ipv6 and extensions
  // default to false.
  EXPECT_TRUE(settings.Flag<ConfigKey::kPasvLocal>());
  EXPECT_FALSE(settings.Flag<ConfigKey::kIpv6>());
  EXPECT_FALSE(settings.Flag<ConfigKey::kExtensions>());
  EXPECT_EQ(settings.Text<ConfigKey::kLogDir>(), "/srv/logs");
  EXPECT_EQ(settings.Text<ConfigKey::kKeyFile>(), "/srv/default.key");
  EXPECT_EQ(settings.Text<ConfigKey::kAuthOption>(), "xml");
  EXPECT_EQ(settings.Text<ConfigKey::kManagementPassword>(), kBuiltInManagementPassword);
  EXPECT_EQ(settings.Text<ConfigKey::kRunAs>(), std::nullopt);
  EXPECT_EQ(settings.Text<ConfigKey::kTransferLog>(), std::nullopt);
  EXPECT_EQ(settings.ProgramDirectory(), "/srv");
  // Without an IP element no binding is listed, even though a default FTP port exists.
  EXPECT_TRUE(settings.FtpBindings().empty());
}

TEST(ServerSettingsTest, ValuesReadFromGcXml) {
  TempDir dir;
  const std::string path = dir.File("gc.xml");
  // The element name port appears in both sections and maps to a different key in each, kFtpPort
  // under FTP and kManagementPort under Management.
  WriteFile(path,
            "<global><FTP><port>2121</port><maxcon>-5</maxcon><pasvportmin>50000</pasvportmin>"
            "<pasvportmax>50100</pasvportmax><pasvlocal>0</pasvlocal><ipv6>1</ipv6>"
            "<banwindow>604800</banwindow><ciphers>HIGH:!aNULL</ciphers>"
            "<proxyfrom>10.0.0.5, 2001:db8::/64</proxyfrom><xferlog>/var/log/x</xferlog>"
            "<IP>127.0.0.1</IP></FTP>"
            "<Management><port>1111</port><password>s3cret</password><IP>::1</IP></Management>"
            "</global>");
  ServerConfig config(dir.Path());
  // ReadServerConfig fills config in place; the settings are made from it only afterwards.
  ReadServerConfig(path, config, ConfigReading::kService);
  const ServerSettings settings(config);
  EXPECT_EQ(settings.Number<ConfigKey::kFtpPort>(), 2121);
  // The negative value is taken as it stands.
  EXPECT_EQ(settings.Number<ConfigKey::kMaxConnections>(), -5);
  EXPECT_EQ(settings.Number<ConfigKey::kPasvPortMin>(), 50000);
  EXPECT_EQ(settings.Number<ConfigKey::kPasvPortMax>(), 50100);
  EXPECT_EQ(settings.Number<ConfigKey::kBanWindow>(), 604800);
  EXPECT_FALSE(settings.Flag<ConfigKey::kPasvLocal>());
  EXPECT_TRUE(settings.Flag<ConfigKey::kIpv6>());
  EXPECT_EQ(settings.Text<ConfigKey::kCiphers>(), "HIGH:!aNULL");
  EXPECT_EQ(settings.Text<ConfigKey::kProxyFrom>(), "10.0.0.5, 2001:db8::/64");
  EXPECT_EQ(settings.Text<ConfigKey::kTransferLog>(), "/var/log/x");
  EXPECT_EQ(settings.Text<ConfigKey::kManagementPassword>(), "s3cret");
  // Each binding pairs a section's IP with that same section's port, here 2121 rather than the
  // default 21.
  EXPECT_EQ(settings.FtpBindings(), (std::vector<ConfigBinding>{{"127.0.0.1", 2121}}));
  EXPECT_EQ(settings.ManagementBindings(), (std::vector<ConfigBinding>{{"::1", 1111}}));

  // Made once: a later change of the configuration does not reach the settings in force.
  config.SetText(ConfigKey::kFtpPort, "21");
  EXPECT_EQ(settings.Number<ConfigKey::kFtpPort>(), 2121);
}

TEST(ServerSettingsTest, AValueThatCannotBeReadIsRefused) {
  // Each case sets one key on a fresh configuration, so any failure comes from that value alone or
  // from its clash with keys left unset.
  const struct {
    ConfigKey key;
    const char* text;
    const char* failure;  // a part of the error's text
  } cases[] = {
      {ConfigKey::kFtpPort, "21a", "FTP/port holds \"21a\""},
      {ConfigKey::kBanWindow, "0", "FTP/banwindow holds \"0\", which is not a number from 1"},
      {ConfigKey::kIpv6, "yes", "FTP/ipv6 holds \"yes\""},
      {ConfigKey::kPasvAddress, "ftp example.com", "FTP/pasvaddress"},
      // A value that is readable alone but does not agree with the others.
      {ConfigKey::kPasvPortMin, "50000", "needs both FTP/pasvportmin and FTP/pasvportmax"},
  };
  for (const auto& c : cases) {
    ServerConfig config("/srv");
    config.SetText(c.key, c.text);
    try {
      const ServerSettings settings(config);
      // Reached only when construction did not throw; ADD_FAILURE records the case and lets the
      // loop go on.
      ADD_FAILURE() << c.text << " was taken";
    } catch (const std::runtime_error& error) {
      // Only part of the message is matched, so the wording around it may change; any exception
      // other than std::runtime_error is not caught and fails the test.
      EXPECT_NE(std::string(error.what()).find(c.failure), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace corvane
