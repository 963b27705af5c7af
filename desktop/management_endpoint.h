#pragma once

#include <cstdint>
#include <string>

#include "formats/server_config.h"
#include "formats/server_settings.h"

namespace corvane {

// Where the desktop reaches the running service's management port, kept in step with gc.xml by
// the configuration load and save and used for every management request. Until then it holds the
// table's default port and password.
struct ManagementEndpoint {
  ManagementEndpoint() {
    const ServerSettings defaults{ServerConfig(std::string())};
    port = static_cast<std::uint16_t>(defaults.Number<ConfigKey::kManagementPort>().value_or(0));
    password = defaults.Text<ConfigKey::kManagementPassword>().value_or("");
  }

  std::string host;
  std::uint16_t port = 0;
  std::string password;
};

}  // namespace corvane
