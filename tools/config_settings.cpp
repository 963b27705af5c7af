/*
 * Splits each "path=text" setting at its first "=", matches the path against the section IP paths
 * first and then against the config table, and applies it. Ports are copied into the bindings only
 * after every setting is applied, so their order does not matter.
 */
#include "tools/config_settings.h"

#include <stdexcept>

namespace corvane {
namespace {

std::vector<ConfigBinding>& BindingsOf(ServerConfig& config, ConfigSection section) {
  return section == ConfigSection::kFtp ? config.ftp_bindings : config.management_bindings;
}

ConfigKey PortOf(ConfigSection section) {
  return section == ConfigSection::kFtp ? ConfigKey::kFtpPort : ConfigKey::kManagementPort;
}

}  // namespace

void ApplyConfigSettings(ServerConfig& config, const std::vector<std::string>& settings) {
  // One flag per section records whether its bindings were already cleared, so only a section's
  // first IP drops the old list.
  bool bindings_replaced[2] = {false, false};
  for (const std::string& setting : settings) {
    const std::size_t equals = setting.find('=');
    if (equals == std::string::npos)
      throw std::runtime_error("Setting \"" + setting + "\" has no \"=\"");
    const std::string path = setting.substr(0, equals);
    const std::string text = setting.substr(equals + 1);
    bool applied = false;
    // An IP path matches no table element, so it is handled before the table is searched.
    for (const ConfigSection section : {ConfigSection::kFtp, ConfigSection::kManagement}) {
      if (path != std::string(SectionName(section)) + "/IP") continue;
      const auto index = static_cast<std::size_t>(section);
      if (!bindings_replaced[index]) BindingsOf(config, section).clear();
      bindings_replaced[index] = true;
      BindingsOf(config, section).push_back({text, 0});
      applied = true;
    }
    for (const ConfigElement& element : kConfigElements) {
      // Stops at the first match and skips the table when an IP already applied.
      if (applied) break;
      if (path != std::string(SectionName(element.section)) + "/" + std::string(element.name))
        continue;
      if (const std::optional<ConfigProblem> problem = CheckConfigText(element.key, text))
        throw std::runtime_error("Setting \"" + setting + "\": " + problem->text);
      config.SetText(element.key, text);
      applied = true;
    }
    if (!applied) throw std::runtime_error("Setting \"" + setting + "\" names no element");
  }
  for (const ConfigSection section : {ConfigSection::kFtp, ConfigSection::kManagement}) {
    // An absent port becomes 0 for every binding. Bindings not replaced keep their addresses but
    // take the current port, as in Management/port=10100.
    const int port = config.Number(PortOf(section)).value_or(0);
    for (ConfigBinding& binding : BindingsOf(config, section)) binding.port = port;
  }
}

}  // namespace corvane
