#pragma once

#include <string>
#include <vector>

#include "formats/server_config.h"

namespace corvane {

// The files of the Debian package that come from the code: its gc.xml and its systemd unit. Both
// are made by the build, never written by hand, so they cannot drift from the configuration
// model's recommended values or from the unit that /install writes.

inline constexpr char kPackageProgramDirectory[] = "/opt/corvane";
inline constexpr char kPackageLogDirectory[] = "/var/log/corvane";

// The elements whose packaged value is not the recommended one, in table order.
std::vector<ConfigKey> PackageOverrides();

// The packaged gc.xml: every recommended value of the configuration model, except the
// PackageOverrides: logins through PAM (the package ships its PAM file and a machine's users are
// the accounts), the logs under /var/log/corvane; FTP on every address (a server for a network),
// management on 127.0.0.1.
ServerConfig PackagedServerConfig();

// The packaged unit: the one /install writes for /opt/corvane/CorvaneServer.
std::string PackagedUnitText();

// Writes gc.xml and CorvaneService.service into the directory. Throws std::runtime_error when
// one cannot be written.
void WritePackagedFiles(const std::string& directory);

}  // namespace corvane
