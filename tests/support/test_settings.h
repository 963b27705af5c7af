#pragma once

// gc.xml settings for tests: texts of the given elements, every other element absent.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formats/server_config.h"
#include "formats/server_settings.h"

namespace corvane::testing {

using SettingTexts = std::vector<std::pair<ConfigKey, std::string>>;

// A configuration of a server object in program_directory holding the texts, with the FTP and
// management listeners on 127.0.0.1 at ports of the system's choice.
inline ServerConfig LoopbackConfig(const std::string& program_directory, SettingTexts texts = {}) {
  ServerConfig config(program_directory);
  for (const auto& [key, text] : texts) config.SetText(key, text);
  config.ftp_bindings = {{"127.0.0.1", 0}};
  config.management_bindings = {{"127.0.0.1", 0}};
  return config;
}

// The settings in force for an engine of its own.
inline std::shared_ptr<const ServerSettings> SettingsOf(SettingTexts texts) {
  ServerConfig config{std::string()};
  for (const auto& [key, text] : texts) config.SetText(key, text);
  return std::make_shared<const ServerSettings>(config);
}

}  // namespace corvane::testing
