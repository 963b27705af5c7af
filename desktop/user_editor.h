#pragma once

#include <QDialog>
#include <optional>
#include <string>

#include "formats/user_accounts.h"

class QCheckBox;
class QLineEdit;

namespace corvane {

class TAccountLimitsPanel;
class TAccountRulesPanel;

// The user editor: a modal dialog that checks the operator's input and creates an account in
// users.xml (add mode) or updates one (edit mode), then closes. A failed check or a failed write
// leaves the dialog open and the file as it was. A new account's password is stored as a
// yescrypt hash while "Store the password as a hash" is ticked (the default), as typed
// otherwise. Besides the written fields (tab "User") it edits what the account may do where
// (tab "Permissions") and its limits (tab "Limits"); "Anonymous account" fixes the name to
// "anonymous" and needs no password. Elements of the account that no tab edits are kept.
class TForm1 : public QDialog {
  Q_OBJECT

 public:
  enum class Mode { kAdd, kEdit };

  TForm1(std::string users_path, QWidget* parent);

  // Edit mode disables the user name, both password fields and the hash box, and puts "test" in
  // the password fields, only to satisfy the password checks: the password is never written in
  // edit mode.
  void SetEditorMode(Mode mode);
  // Fills the dialog from a row of the user list: name, home directory, the bandwidth limit
  // (ticked with the row's value unless it is empty or "0") and "Enabled" (status "1"); the
  // other tabs from the account of that name in users.xml. Throws std::runtime_error when the
  // file cannot be read.
  void FillFromAccount(const AccountSummary& account);

 private:
  void Button1Click();
  void CheckBox2Click(bool ticked);
  void AnonymousClick(bool ticked);
  bool CheckInput();
  // The texts of the account's further elements from the tabs; std::nullopt after a failed
  // check has been shown.
  std::optional<AccountTexts> CheckedTexts();
  void AddUserAccount(const std::string& name, const std::string& password,
                      const std::string& status, const std::string& homedir);
  void UpdateUserAccount(const std::string& name, const std::string& status,
                         const std::string& homedir);

  std::string users_path_;
  Mode mode_ = Mode::kAdd;
  QLineEdit* user_name_;
  QLineEdit* password_;
  QLineEdit* confirm_password_;
  QLineEdit* home_dir_;
  QCheckBox* enabled_;
  QCheckBox* hash_password_;
  QCheckBox* limit_bandwidth_;
  QLineEdit* bandwidth_limit_;
  QCheckBox* anonymous_;
  TAccountRulesPanel* rules_;
  TAccountLimitsPanel* limits_;
  AccountTexts texts_;  // the account's texts as loaded: what no tab edits is written back
};

}  // namespace corvane
