/*
 * Builds and checks the editor for one path rule of an account. The constructor looks up the row
 * for the key once, and its has_source flag decides whether the source line edit and its Browse
 * button exist; otherwise source_ stays null, and SetRule, Rule and OkClick all test for that.
 * SetRule fills the widgets from the rule's texts, and Rule reads them back with the permissions
 * written as words. OkClick validates those texts and closes the dialog only when they pass.
 */
#include "desktop/path_rule_dialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/field_helpers.h"
#include "desktop/message_boxes.h"
#include "desktop/permission_boxes.h"
#include "desktop/setting_fields.h"

namespace corvane {

// Empty text fails at once, and only text starting with '/' counts, so a relative text is never
// resolved against the working directory. "/srv/data" passes only when that directory exists.
bool IsExistingDirectory(const std::string& path) {
  return !path.empty() && path.front() == '/' && QFileInfo(QString::fromStdString(path)).isDir();
}

// row_ binds to what DescribeAccount returns for key and is read again in OkClick for has_source
// and the invalid-path message.
TPathRuleDialog::TPathRuleDialog(AccountKey key, QWidget* parent)
    : QDialog(parent), row_(DescribeAccount(key)) {
  setObjectName(QStringLiteral("TPathRuleDialog"));
  const bool folder = row_.has_source;
  setWindowTitle(folder ? tr("Folder") : tr("Directory"));
  ApplyFormFont(this);
  path_ = new QLineEdit(this);
  path_->setObjectName(QStringLiteral("RulePath_txt"));
  path_->setPlaceholderText(folder ? tr("/shared") : tr("/incoming"));
  auto* form = new QFormLayout;
  form->addRow(tr("Path :"), path_);
  if (folder) {
    source_ = new QLineEdit(this);
    source_->setObjectName(QStringLiteral("RuleSource_txt"));
    source_->setToolTip(tr("A directory of this machine that appears at the path"));
    auto* browse = new QPushButton(tr("Browse..."), this);
    browse->setObjectName(QStringLiteral("RuleSourceBrowse_btn"));
    // With auto-default off, pressing Enter in a line edit does not press Browse.
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, &TPathRuleDialog::BrowseClick);
    auto* source_row = new QHBoxLayout;
    source_row->addWidget(source_);
    source_row->addWidget(browse);
    form->addRow(tr("Source :"), source_row);
  }
  permissions_ = new TPermissionBoxes(QStringLiteral("RulePermission_"), this);
  form->addRow(tr("Permissions :"), permissions_);

  auto* ok = new QPushButton(tr("OK"), this);
  ok->setObjectName(QStringLiteral("RuleOk_btn"));
  // Neither button is auto-default, so Enter in a field does not accept or cancel; OK has to be
  // clicked.
  ok->setAutoDefault(false);
  auto* cancel = new QPushButton(tr("Cancel"), this);
  cancel->setObjectName(QStringLiteral("RuleCancel_btn"));
  cancel->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &TPathRuleDialog::OkClick);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TPathRuleDialog::SetRule(const AccountPathTexts& rule) {
  path_->setText(QString::fromStdString(rule.path));
  if (source_) source_->setText(QString::fromStdString(rule.source));
  // Permission text that does not parse shows as no boxes ticked. Rule then writes back the words
  // for kNoPermissions, not the original text.
  permissions_->SetPermissions(ParsePermissions(rule.permissions).value_or(kNoPermissions));
}

AccountPathTexts TPathRuleDialog::Rule() const {
  AccountPathTexts rule;
  rule.path = path_->text().toStdString();
  if (source_) rule.source = source_->text().toStdString();
  rule.permissions = PermissionsText(permissions_->Permissions());
  return rule;
}

void TPathRuleDialog::OkClick() {
  const AccountPathTexts rule = Rule();
  // The path fails when NormalRulePath gives nothing. For a folder it also fails when it
  // normalises to "/", so a folder at "/" is refused while a dir at "/" passes.
  if (!NormalRulePath(rule.path) || (row_.has_source && NormalRulePath(rule.path) == "/")) {
    ShowValidationError(this, TranslatedText(row_.invalid_message));
    return;
  }
  // source_ exists only for folders, so a dir rule skips the source check.
  if (source_ && !IsExistingDirectory(rule.source)) {
    ShowValidationError(this, tr("Invalid folder source"));
    return;
  }
  accept();
}

void TPathRuleDialog::BrowseClick() {
  const QString chosen =
      QFileDialog::getExistingDirectory(this, tr("Folder source"), source_->text());
  // An empty result means the directory dialog was cancelled, and the typed source is kept.
  if (!chosen.isEmpty()) source_->setText(chosen);
}

}  // namespace corvane
