#pragma once

#include <QString>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/server_config.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QWidget;

namespace corvane {

// The widgets that the configuration table's rows make (formats/server_config.h), showing their
// settings as they stand in gc.xml: a line edit holds the element's text, a check box stands for
// "1" (ticked) and "0", a combo box's items carry the texts they stand for as their data (an
// absent element shows the first item). Load, check and save go through the table.
class TSettingFields {
 public:
  // Makes the widget of a row that is not made by hand, as the row says (object name, texts,
  // digits only, items), as a child of parent, and binds it to the row's key.
  QWidget* Make(const ConfigElement& row, QWidget* parent);

  // The check box made for key; nullptr when there is none.
  QCheckBox* Box(ConfigKey key) const;

  // Fields get the text in force ("" when absent), boxes are ticked for "1".
  void Show(const ServerConfig& config) const;
  // Puts every widget's value into config.
  void Store(ServerConfig& config) const;
  // The Save message for the first value the service could not use: a field's own text in the
  // order the fields were made, then the settings that must agree (config holds the stored
  // values).
  std::optional<QString> Problem(const ServerConfig& config) const;

 private:
  std::vector<std::pair<ConfigKey, QLineEdit*>> fields_;
  std::vector<std::pair<ConfigKey, QCheckBox*>> boxes_;
  std::vector<std::pair<ConfigKey, QComboBox*>> choices_;
};

// The text of the table in the operator's language.
QString TranslatedText(std::string_view text);

}  // namespace corvane
