#include "desktop/setting_fields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <algorithm>

namespace corvane {
namespace {

QString Message(ConfigKey key) {
  return QObject::tr(std::string(DescribeConfig(key).invalid_message).c_str());
}

}  // namespace

void TSettingFields::Bind(ConfigKey key, QLineEdit* field) {
  fields_.emplace_back(key, field);
}

void TSettingFields::Bind(ConfigKey key, QCheckBox* box) {
  boxes_.emplace_back(key, box);
}

void TSettingFields::Bind(ConfigKey key, QComboBox* choice) {
  choices_.emplace_back(key, choice);
}

void TSettingFields::Show(const ServerConfig& config) const {
  for (const auto& [key, field] : fields_) {
    field->setText(QString::fromStdString(config.TextOr(key)));
  }
  for (const auto& [key, box] : boxes_) box->setChecked(config.TextOr(key) == "1");
  for (const auto& [key, choice] : choices_) {
    choice->setCurrentIndex(
        std::max(0, choice->findData(QString::fromStdString(config.TextOr(key)))));
  }
}

void TSettingFields::Store(ServerConfig& config) const {
  for (const auto& [key, field] : fields_) config.SetText(key, field->text().toStdString());
  for (const auto& [key, box] : boxes_) config.SetText(key, box->isChecked() ? "1" : "0");
  for (const auto& [key, choice] : choices_) {
    config.SetText(key, choice->currentData().toString().toStdString());
  }
}

std::optional<QString> TSettingFields::Problem(const ServerConfig& config) const {
  for (const auto& [key, field] : fields_) {
    if (CheckConfigText(key, field->text().toStdString())) return Message(key);
  }
  if (const std::optional<ConfigProblem> problem = FindConfigProblem(config)) {
    if (!DescribeConfig(problem->key).invalid_message.empty()) return Message(problem->key);
  }
  return std::nullopt;
}

}  // namespace corvane
