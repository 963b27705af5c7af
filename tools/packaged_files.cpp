/*
 * Builds the packaged gc.xml from the recommended configuration plus the overrides, and the unit
 * text from ServiceUnitText, then writes both into one directory.
 */
#include "tools/packaged_files.h"

#include <fstream>
#include <stdexcept>

#include "platform/unit_installer.h"

namespace corvane {

// Must list exactly the keys changed by PackagedServerConfig, since the test compares every other
// key with its recommended value.
std::vector<ConfigKey> PackageOverrides() {
  return {ConfigKey::kAuthOption, ConfigKey::kLogDir, ConfigKey::kTransferLog};
}

ServerConfig PackagedServerConfig() {
  ServerConfig config = ServerConfig::Recommended(kPackageProgramDirectory);
  config.SetText(ConfigKey::kAuthOption, "win");
  config.SetText(ConfigKey::kLogDir, kPackageLogDirectory);
  config.SetText(ConfigKey::kTransferLog, std::string(kPackageLogDirectory) + "/xferlog");
  // No FTP binding: the listener takes every address (with ipv6, the IPv6 ones too).
  config.ftp_bindings.clear();
  return config;
}

std::string PackagedUnitText() {
  return ServiceUnitText(std::string(kPackageProgramDirectory) + "/CorvaneServer");
}

void WritePackagedFiles(const std::string& directory) {
  WriteServerConfig(directory + "/gc.xml", PackagedServerConfig());
  const std::string unit_path = directory + "/" + kServiceUnitName;
  std::ofstream unit(unit_path, std::ios::binary | std::ios::trunc);
  unit << PackagedUnitText();
  // Closing before the stream check also catches a failed final flush; gc.xml has already been
  // written by then.
  unit.close();
  if (!unit) throw std::runtime_error("Cannot write " + unit_path);
}

}  // namespace corvane
