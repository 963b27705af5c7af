#include "desktop/permission_boxes.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>

#include "desktop/setting_fields.h"

namespace corvane {

TPermissionBoxes::TPermissionBoxes(const QString& prefix, QWidget* parent) : QWidget(parent) {
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  int position = 0;
  for (const PermissionWord& word : kPermissionWords) {
    auto* box = new QCheckBox(TranslatedText(word.label), this);
    box->setObjectName(prefix + QString::fromUtf8(word.word) + QStringLiteral("_chk"));
    box->setToolTip(QString::fromUtf8(word.word));
    layout->addWidget(box, position / 2, position % 2);
    boxes_.emplace_back(word.permission, box);
    // Only the operator's own change lets go of a kept text (clicked, not toggled).
    connect(box, &QCheckBox::clicked, this, [this] { Keep(std::nullopt); });
    ++position;
  }
  kept_label_ = new QLabel(this);
  kept_label_->setObjectName(prefix + QStringLiteral("Kept_lbl"));
  kept_label_->setWordWrap(true);
  kept_label_->hide();
  layout->addWidget(kept_label_, (position + 1) / 2, 0, 1, 2);
}

TPermissions TPermissionBoxes::Permissions() const {
  TPermissions permissions = kNoPermissions;
  for (const auto& [permission, box] : boxes_) {
    if (box->isChecked()) permissions |= permission;
  }
  return permissions;
}

void TPermissionBoxes::SetPermissions(TPermissions permissions) {
  Keep(std::nullopt);
  for (const auto& [permission, box] : boxes_) box->setChecked((permissions & permission) != 0);
}

void TPermissionBoxes::SetText(const std::string& words) {
  const std::optional<TPermissions> permissions = ParsePermissions(words);
  SetPermissions(permissions.value_or(kNoPermissions));
  if (!permissions) Keep(words);
}

std::string TPermissionBoxes::Text() const {
  return kept_ ? *kept_ : PermissionsText(Permissions());
}

void TPermissionBoxes::Keep(std::optional<std::string> text) {
  kept_ = std::move(text);
  if (kept_) {
    kept_label_->setText(
        tr("Not understood, kept as written: \"%1\"").arg(QString::fromStdString(*kept_)));
  }
  kept_label_->setVisible(kept_.has_value());
}

}  // namespace corvane
