#pragma once

#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "formats/server_config.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace corvane {

// The widgets of settings that a page shows as they are in gc.xml: a line edit holds the
// element's text, a check box stands for "1" (ticked) and "0", a combo box's items carry the
// texts they stand for as their data (an absent element shows the first item). Load, check and
// save go through
// the table of formats/server_config.h, so a new setting needs only its widget bound here.
class TSettingFields {
 public:
  void Bind(ConfigKey key, QLineEdit* field);
  void Bind(ConfigKey key, QCheckBox* box);
  void Bind(ConfigKey key, QComboBox* choice);

  // Fields get the text in force ("" when absent), boxes are ticked for "1".
  void Show(const ServerConfig& config) const;
  // Puts every widget's value into config.
  void Store(ServerConfig& config) const;
  // The Save message for the first value the service could not use: a field's own text in
  // binding order, then the settings that must agree (config holds the stored values).
  std::optional<QString> Problem(const ServerConfig& config) const;

 private:
  std::vector<std::pair<ConfigKey, QLineEdit*>> fields_;
  std::vector<std::pair<ConfigKey, QCheckBox*>> boxes_;
  std::vector<std::pair<ConfigKey, QComboBox*>> choices_;
};

}  // namespace corvane
