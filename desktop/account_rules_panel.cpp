/*
 * Edits an account's own permissions and its list of directory and folder path rules. Show loads
 * the permissions into the boxes and the rules into rules_. Add, Edit and Remove change rules_ and
 * then call Refill, which rebuilds the whole table, so table row n is always rules_[n]. Store
 * writes both back into the AccountTexts. The anonymous flag picks which default counts as absent:
 * Store omits the permissions element when the boxes equal that default, and SetAnonymous swaps
 * boxes that still show the previous default.
 */
#include "desktop/account_rules_panel.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "desktop/path_rule_dialog.h"
#include "desktop/permission_boxes.h"

namespace corvane {
namespace {

// Turning autoDefault off keeps these buttons from becoming the default button, so Enter does not
// press them when the panel sits inside a dialog.
QPushButton* Button(const QString& text, const QString& name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setAutoDefault(false);
  return button;
}

}  // namespace

// Parses the table's text for an absent permissions element, using the anonymous variant for the
// anonymous account. Text that fails to parse yields kNoPermissions.
TPermissions DefaultPermissions(bool anonymous) {
  const AccountElement& row = DescribeAccount(AccountKey::kPermissions);
  return ParsePermissions(anonymous ? row.anonymous_absent : row.absent).value_or(kNoPermissions);
}

TAccountRulesPanel::TAccountRulesPanel(QWidget* parent) : QWidget(parent) {
  auto* own = new QGroupBox(tr("Permissions of the account"), this);
  permissions_ = new TPermissionBoxes(QStringLiteral("Permission_"), own);
  (new QVBoxLayout(own))->addWidget(permissions_);

  auto* paths = new QGroupBox(tr("Directories and Folders"), this);
  table_ = new QTableWidget(0, 4, paths);
  table_->setObjectName(QStringLiteral("PathRules_tbl"));
  table_->setHorizontalHeaderLabels({tr("Type"), tr("Path"), tr("Source"), tr("Permissions")});
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->horizontalHeader()->setStretchLastSection(true);
  table_->verticalHeader()->hide();
  auto* add_dir = Button(tr("Add Directory"), QStringLiteral("AddDir_btn"), paths);
  auto* add_folder = Button(tr("Add Folder"), QStringLiteral("AddFolder_btn"), paths);
  edit_ = Button(tr("Edit"), QStringLiteral("EditRule_btn"), paths);
  remove_ = Button(tr("Remove"), QStringLiteral("RemoveRule_btn"), paths);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {add_dir, add_folder, edit_, remove_}) buttons->addWidget(button);
  buttons->addStretch();
  auto* paths_layout = new QVBoxLayout(paths);
  paths_layout->addWidget(table_);
  paths_layout->addLayout(buttons);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(own);
  layout->addWidget(paths);
  connect(add_dir, &QPushButton::clicked, this, [this] { AddClick(AccountKey::kDirs); });
  connect(add_folder, &QPushButton::clicked, this, [this] { AddClick(AccountKey::kFolders); });
  connect(edit_, &QPushButton::clicked, this, &TAccountRulesPanel::EditClick);
  connect(remove_, &QPushButton::clicked, this, &TAccountRulesPanel::RemoveClick);
  connect(table_, &QTableWidget::itemSelectionChanged, this, &TAccountRulesPanel::SelectionChanged);
  connect(table_, &QTableWidget::cellDoubleClicked, this, &TAccountRulesPanel::EditClick);
  // Before any Show, the boxes hold the non-anonymous default. The table is empty, so
  // SelectionChanged disables Edit and Remove.
  permissions_->SetPermissions(DefaultPermissions(false));
  SelectionChanged();
}

// A present but unparseable permissions text shows no permissions, not the default. Dirs are
// loaded before folders, so rules_ starts with all dirs.
void TAccountRulesPanel::Show(const AccountTexts& texts, bool anonymous) {
  const std::optional<std::string>& words = texts.Value(AccountKey::kPermissions);
  permissions_->SetPermissions(words ? ParsePermissions(*words).value_or(kNoPermissions)
                                     : DefaultPermissions(anonymous));
  rules_.clear();
  for (const AccountKey key : {AccountKey::kDirs, AccountKey::kFolders}) {
    for (const AccountPathTexts& rule : texts.Rules(key)) rules_.emplace_back(key, rule);
  }
  Refill();
}

// Example: an anonymous account whose boxes equal the anonymous default stores no permissions
// element. Both rule lists are cleared and refilled from rules_, so each keeps the table's
// relative order even when dirs and folders were added interleaved.
void TAccountRulesPanel::Store(AccountTexts& texts, bool anonymous) const {
  const TPermissions permissions = permissions_->Permissions();
  if (permissions == DefaultPermissions(anonymous)) {
    texts.Value(AccountKey::kPermissions).reset();
  } else {
    texts.Value(AccountKey::kPermissions) = PermissionsText(permissions);
  }
  texts.Rules(AccountKey::kDirs).clear();
  texts.Rules(AccountKey::kFolders).clear();
  for (const auto& [key, rule] : rules_) texts.Rules(key).push_back(rule);
}

// Only boxes still equal to the previous mode's default are replaced. Customised permissions
// survive the switch unchanged. Example: a non-anonymous account showing its default switches to
// showing the anonymous default.
void TAccountRulesPanel::SetAnonymous(bool anonymous) {
  if (permissions_->Permissions() == DefaultPermissions(!anonymous))
    permissions_->SetPermissions(DefaultPermissions(anonymous));
}

// A cancelled dialog changes nothing. The new rule is appended at the end and selected, and the
// selection signal then enables Edit and Remove.
void TAccountRulesPanel::AddClick(AccountKey key) {
  TPathRuleDialog dialog(key, this);
  if (dialog.exec() != QDialog::Accepted) return;
  rules_.emplace_back(key, dialog.Rule());
  Refill();
  table_->selectRow(static_cast<int>(rules_.size()) - 1);
}

// Both the Edit button and a double-click land here, so the row is checked against rules_. The
// binding refers into the vector, so assigning rule edits it in place. The rule's key is passed to
// the dialog and does not change.
void TAccountRulesPanel::EditClick() {
  const int row = table_->currentRow();
  if (row < 0 || row >= static_cast<int>(rules_.size())) return;
  auto& [key, rule] = rules_[static_cast<std::size_t>(row)];
  TPathRuleDialog dialog(key, this);
  dialog.SetRule(rule);
  if (dialog.exec() != QDialog::Accepted) return;
  rule = dialog.Rule();
  Refill();
  table_->selectRow(row);
}

void TAccountRulesPanel::RemoveClick() {
  const int row = table_->currentRow();
  if (row < 0 || row >= static_cast<int>(rules_.size())) return;
  rules_.erase(rules_.begin() + row);
  Refill();
}

// The table takes ownership of each new item. SelectionChanged runs at the end so the buttons
// match the cleared selection.
void TAccountRulesPanel::Refill() {
  table_->clearSelection();
  table_->setRowCount(static_cast<int>(rules_.size()));
  int row = 0;
  for (const auto& [key, rule] : rules_) {
    const QStringList cells = {key == AccountKey::kFolders ? tr("Folder") : tr("Directory"),
                               QString::fromStdString(rule.path),
                               QString::fromStdString(rule.source),
                               QString::fromStdString(rule.permissions)};
    for (int column = 0; column < cells.size(); ++column)
      table_->setItem(row, column, new QTableWidgetItem(cells[column]));
    ++row;
  }
  SelectionChanged();
}

// Enables the buttons from the actual selection rather than currentRow, so a current but
// unselected row does not enable them.
void TAccountRulesPanel::SelectionChanged() {
  const bool selected = !table_->selectedItems().isEmpty();
  edit_->setEnabled(selected);
  remove_->setEnabled(selected);
}

}  // namespace corvane
