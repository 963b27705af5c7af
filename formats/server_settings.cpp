/*
 * Copies a checked ServerConfig into the settings in force, each row's value going to the array
 * that its kind picks.
 */
#include "formats/server_settings.h"

#include <stdexcept>

namespace corvane {

ServerSettings::ServerSettings(const ServerConfig& config)
    : program_directory_(config.ProgramDirectory()),
      ftp_bindings_(config.ftp_bindings),
      management_bindings_(config.management_bindings) {
  if (const std::optional<ConfigProblem> problem = FindConfigProblem(config)) {
    throw std::runtime_error(problem->text);
  }
  for (const ConfigElement& element : kConfigElements) {
    // The slot is the key's enum value within its kind's array; the other two arrays leave that
    // slot empty or false.
    const std::size_t index = Index(element.key);
    if (IsNumber(element.kind)) {
      numbers_[index] = config.Number(element.key);
    } else if (element.kind == ConfigKind::kFlag) {
      flags_[index] = config.Flag(element.key);
    } else {
      texts_[index] = config.Text(element.key);
    }
  }
}

}  // namespace corvane
