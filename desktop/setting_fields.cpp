/*
 * Makes the widgets for rows of the configuration table and moves values between them and a
 * ServerConfig. Make builds a widget of the row's kind and records it, with the row's key, in one
 * of three lists. Show, Store and Problem walk only those lists, so only widgets made by Make take
 * part. Problem expects config to hold what Store has just written.
 */
#include "desktop/setting_fields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>
#include <algorithm>
#include <string>

#include "desktop/field_helpers.h"

namespace corvane {
namespace {

// The width of a short number field: a few digits and room for the frame.
constexpr int kNumberFieldWidth = 70;

// The translated invalid_message of the key's row.
QString Message(ConfigKey key) {
  return TranslatedText(DescribeConfig(key).invalid_message);
}

QLineEdit* MakeField(const ConfigElement& row, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  if (!row.tip.empty()) field->setToolTip(TranslatedText(row.tip));
  if (!row.placeholder.empty()) field->setPlaceholderText(TranslatedText(row.placeholder));
  if (row.widget == ConfigWidget::kNumberField) field->setFixedWidth(kNumberFieldWidth);
  if (row.digits_only) AcceptDigitsOnly(field);
  return field;
}

QComboBox* MakeChoice(const ConfigElement& row, QWidget* parent) {
  auto* choice = new QComboBox(parent);
  for (const ConfigChoice& item : row.choices) {
    // Items with empty item text get no entry, so their stored text falls back to the first item
    // in Show.
    if (!item.item.empty()) {
      choice->addItem(TranslatedText(item.item), QString::fromUtf8(item.text));
    }
  }
  return choice;
}

}  // namespace

QString TranslatedText(std::string_view text) {
  // The view is copied into a std::string to get a terminated C string for tr.
  return QObject::tr(std::string(text).c_str());
}

QWidget* TSettingFields::Make(const ConfigElement& row, QWidget* parent) {
  const QString name = QString::fromUtf8(row.object_name);
  if (row.widget == ConfigWidget::kFileField) {
    // The field carries the row's object name; its button is named after it ("_txt" -> "_btn").
    auto* line = new QWidget(parent);
    // emplace_back returns the new pair, and .second is the field. The field's parent is the row
    // widget line.
    QLineEdit* field = fields_.emplace_back(row.key, MakeField(row, line)).second;
    field->setObjectName(name);
    // Every "_txt" in the name is replaced, so "Path_txt" gives "Path_btn".
    QToolButton* browse = BrowseButton(QString(name).replace(QStringLiteral("_txt"), "_btn"), line);
    QObject::connect(browse, &QToolButton::clicked, field, [field] { BrowseForFile(field); });
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(field);
    layout->addWidget(browse);
    return line;
  }
  QWidget* widget = nullptr;
  switch (row.widget) {
    case ConfigWidget::kLineEdit:
    case ConfigWidget::kNumberField:
      widget = fields_.emplace_back(row.key, MakeField(row, parent)).second;
      break;
    case ConfigWidget::kCheckBox:
      widget =
          boxes_.emplace_back(row.key, new QCheckBox(TranslatedText(row.label), parent)).second;
      break;
    case ConfigWidget::kChoice:
      widget = choices_.emplace_back(row.key, MakeChoice(row, parent)).second;
      break;
    case ConfigWidget::kFileField:
      // File fields have already returned, so widget is never left null by this case.
      break;  // made above
  }
  widget->setObjectName(name);
  return widget;
}

QCheckBox* TSettingFields::Box(ConfigKey key) const {
  const auto found = std::find_if(boxes_.begin(), boxes_.end(),
                                  [key](const auto& box) { return box.first == key; });
  // The first box bound to key wins.
  return found == boxes_.end() ? nullptr : found->second;
}

void TSettingFields::Show(const ServerConfig& config) const {
  for (const auto& [key, field] : fields_) {
    field->setText(QString::fromStdString(config.TextOr(key)));
  }
  // Any text other than "1", including an absent element, leaves the box unticked.
  for (const auto& [key, box] : boxes_) box->setChecked(config.TextOr(key) == "1");
  for (const auto& [key, choice] : choices_) {
    choice->setCurrentIndex(
        std::max(0, choice->findData(QString::fromStdString(config.TextOr(key)))));
  }
}

void TSettingFields::Store(ServerConfig& config) const {
  // Every field is written, even when its text is empty.
  for (const auto& [key, field] : fields_) config.SetText(key, field->text().toStdString());
  for (const auto& [key, box] : boxes_) config.SetText(key, box->isChecked() ? "1" : "0");
  for (const auto& [key, choice] : choices_) {
    config.SetText(key, choice->currentData().toString().toStdString());
  }
}

std::optional<QString> TSettingFields::Problem(const ServerConfig& config) const {
  for (const auto& [key, field] : fields_) {
    // Field texts are checked first, in the order they were made, and the first failing field's
    // message is returned.
    if (CheckConfigText(key, field->text().toStdString())) return Message(key);
  }
  if (const std::optional<ConfigProblem> problem = FindConfigProblem(config)) {
    // A problem found across settings is reported only when its row has a message; otherwise
    // Problem returns std::nullopt.
    if (!DescribeConfig(problem->key).invalid_message.empty()) return Message(problem->key);
  }
  return std::nullopt;
}

}  // namespace corvane
