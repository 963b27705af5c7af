#pragma once

#include <string>
#include <vector>

#include "formats/server_config.h"

namespace corvane {

// Applies settings of the form "Section/element=text" to a configuration: "FTP/requiretls=0",
// "Management/password=secret". "FTP/IP=addr" and "Management/IP=addr" replace the section's
// bindings (the first IP of a section clears them; later ones add); every binding takes the
// section's port. An empty text makes the element absent. Throws std::runtime_error naming the
// setting when it has no "=", names no element of the table, or holds a text the element cannot
// take.
void ApplyConfigSettings(ServerConfig& config, const std::vector<std::string>& settings);

}  // namespace corvane
