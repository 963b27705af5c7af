/*
 * Turns a permission set into check boxes and back, one box for each entry of kPermissionWords.
 * The constructor records each box with its permission bit in boxes_, and Permissions and
 * SetPermissions walk that same list.
 */
#include "desktop/permission_boxes.h"

#include <QCheckBox>
#include <QGridLayout>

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
    // Two columns, filled row by row: the fifth word (position 4) lands at row 2, column 0.
    layout->addWidget(box, position / 2, position % 2);
    boxes_.emplace_back(word.permission, box);
    ++position;
  }
}

TPermissions TPermissionBoxes::Permissions() const {
  TPermissions permissions = kNoPermissions;
  for (const auto& [permission, box] : boxes_) {
    // The bits of the ticked boxes are ORed together; with nothing ticked the result is
    // kNoPermissions.
    if (box->isChecked()) permissions |= permission;
  }
  return permissions;
}

void TPermissionBoxes::SetPermissions(TPermissions permissions) {
  for (const auto& [permission, box] : boxes_) box->setChecked((permissions & permission) != 0);
}

}  // namespace corvane
