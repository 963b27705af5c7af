/*
 * Tests ApplyConfigSettings on the recommended configuration: which texts and bindings it
 * replaces, and the exact messages it throws for malformed or unknown settings.
 */
#include "tools/config_settings.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace corvane {
namespace {

// The port comes before the IPs here, yet both FTP bindings get 2121, because ports are applied
// after all settings. "a=b&c" survives because only the first "=" splits the setting.
TEST(ConfigSettingsTest, SettingsReplaceRecommendedValuesAndBindings) {
  ServerConfig config = ServerConfig::Recommended("/srv/demo");
  ApplyConfigSettings(
      config, {"FTP/port=2121", "FTP/requiretls=0", "FTP/runas=", "Management/password=a=b&c",
               "FTP/IP=127.0.0.2", "FTP/IP=::1", "Management/port=10100"});
  EXPECT_EQ(config.TextOr(ConfigKey::kRequireTls), "0");
  EXPECT_EQ(config.Text(ConfigKey::kRunAs), std::nullopt);
  EXPECT_EQ(config.TextOr(ConfigKey::kManagementPassword), "a=b&c");
  EXPECT_EQ(config.TextOr(ConfigKey::kExtensions), "1");  // untouched: recommended
  EXPECT_EQ(config.ftp_bindings, (std::vector<ConfigBinding>{{"127.0.0.2", 2121}, {"::1", 2121}}));
  // No Management/IP was given, so the recommended address stays and only its port changes.
  EXPECT_EQ(config.management_bindings, (std::vector<ConfigBinding>{{"127.0.0.1", 10100}}));
}

TEST(ConfigSettingsTest, BadSettingsAreRefusedByName) {
  const struct {
    std::string setting;
    std::string message;
  } cases[] = {
      {"FTP/port", "Setting \"FTP/port\" has no \"=\""},
      {"FTP/nosuch=1", "Setting \"FTP/nosuch=1\" names no element"},
      {"port=21", "Setting \"port=21\" names no element"},
      {"Management/runas=x", "Setting \"Management/runas=x\" names no element"},
  };
  // Each case gets a fresh config; reaching ADD_FAILURE means nothing was thrown.
  for (const auto& c : cases) {
    ServerConfig config = ServerConfig::Recommended("/srv");
    try {
      ApplyConfigSettings(config, {c.setting});
      ADD_FAILURE() << c.setting;
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
  ServerConfig config = ServerConfig::Recommended("/srv");
  // The element exists but CheckConfigText refuses the text, so only the type of exception is
  // checked.
  EXPECT_THROW(ApplyConfigSettings(config, {"FTP/ipv6=maybe"}), std::runtime_error);
}

}  // namespace
}  // namespace corvane
