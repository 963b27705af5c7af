#pragma once

#include <QDialog>

#include "formats/account_table.h"

class QLineEdit;

namespace corvane {

class TPermissionBoxes;

// Edits one dir or one folder of an account: its path as clients see it, a folder's source
// directory (typed or chosen with a directory dialog) and its permissions. OK checks the path,
// and that a folder's source is an existing directory, before it closes the dialog.
class TPathRuleDialog : public QDialog {
  Q_OBJECT

 public:
  // key: AccountKey::kDirs or AccountKey::kFolders.
  TPathRuleDialog(AccountKey key, QWidget* parent);

  void SetRule(const AccountPathTexts& rule);
  // The rule as users.xml holds it (permissions in words).
  AccountPathTexts Rule() const;

 private:
  void OkClick();
  void BrowseClick();

  const AccountElement& row_;
  QLineEdit* path_;
  QLineEdit* source_ = nullptr;
  TPermissionBoxes* permissions_;
};

// Whether the text names an existing directory: a folder's source, checked before it is saved.
bool IsExistingDirectory(const std::string& path);

}  // namespace corvane
