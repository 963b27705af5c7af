// corvane-gc-xml FILE PROGRAM_DIRECTORY [Section/element=text ...]: writes FILE, a gc.xml with
// the recommended value of every element for a server in PROGRAM_DIRECTORY, the given settings
// applied (see ApplyConfigSettings). The demo and the cluster script write their gc.xml with it,
// so that they follow the configuration table.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "formats/server_config.h"
#include "tools/config_settings.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "Usage: corvane-gc-xml FILE PROGRAM_DIRECTORY [Section/element=text ...]\n";
    return 2;
  }
  try {
    corvane::ServerConfig config = corvane::ServerConfig::Recommended(argv[2]);
    corvane::ApplyConfigSettings(config, std::vector<std::string>(argv + 3, argv + argc));
    if (const auto problem = corvane::FindConfigProblem(config))
      throw std::runtime_error(problem->text);
    corvane::WriteServerConfig(argv[1], config);
  } catch (const std::exception& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
  return 0;
}
