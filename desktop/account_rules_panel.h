#pragma once

#include <QWidget>
#include <utility>
#include <vector>

#include "formats/account_table.h"

class QPushButton;
class QTableWidget;

namespace corvane {

class TPermissionBoxes;

// The editor's page of what an account may do where: its own permissions as check boxes, and a
// table of its directories (dir) and folders (folder) with Add, Edit and Remove (each edited in
// a TPathRuleDialog). Edit and Remove are enabled while a row is selected.
class TAccountRulesPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TAccountRulesPanel(QWidget* parent);

  // Shows the account's texts; absent permissions show the account's default (every one, or
  // list and download for the anonymous account).
  void Show(const AccountTexts& texts, bool anonymous);
  // Puts the permissions (absent when they are the default), dirs and folders into texts.
  void Store(AccountTexts& texts, bool anonymous) const;
  // The account became anonymous or stopped being so: boxes that show the one default show the
  // other.
  void SetAnonymous(bool anonymous);

 private:
  void AddClick(AccountKey key);
  void EditClick();
  void RemoveClick();
  void Refill();
  void SelectionChanged();

  TPermissionBoxes* permissions_;
  QTableWidget* table_;
  QPushButton* edit_;
  QPushButton* remove_;
  std::vector<std::pair<AccountKey, AccountPathTexts>> rules_;  // in the table's order
};

// The permissions an account has when its element is absent.
TPermissions DefaultPermissions(bool anonymous);

}  // namespace corvane
