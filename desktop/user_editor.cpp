/*
 * Builds a modal dialog for one users.xml account. The "User" tab holds the fields that are
 * written directly, and two panels edit the account's other texts. FillFromAccount loads the
 * account's texts into texts_ and passes them to both panels. Save runs CheckInput, then
 * CheckedTexts, which lays the panels' edits over a copy of texts_ and checks the result with
 * FindAccountProblem. It then creates or updates the account, depending on mode_. The anonymous
 * box changes the name, password and hash widgets and the rules panel together, and CheckedTexts,
 * CheckInput and AddUserAccount all read that box.
 */
#include "desktop/user_editor.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "desktop/account_limits_panel.h"
#include "desktop/account_rules_panel.h"
#include "desktop/field_helpers.h"
#include "desktop/message_boxes.h"
#include "desktop/path_rule_dialog.h"
#include "desktop/setting_fields.h"
#include "platform/password_hash.h"

namespace corvane {
namespace {

// Creates a line edit owned by parent, so Qt deletes it with the dialog, and gives it the object
// name name.
QLineEdit* Edit(const QString& name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  return edit;
}

// Converts with QString::toStdString, which yields UTF-8 text.
std::string Text(const QLineEdit* field) {
  return field->text().toStdString();
}

// AccountSettings refuses an anonymous account unless its username is exactly this text.
constexpr char kAnonymousName[] = "anonymous";

}  // namespace

TForm1::TForm1(std::string users_path, QWidget* parent)
    : QDialog(parent), users_path_(std::move(users_path)) {
  setObjectName(QStringLiteral("TForm1"));
  setWindowTitle(tr("User"));
  ApplyFormFont(this);

  auto* information = new QGroupBox(tr("User Information"), this);
  user_name_ = Edit(QStringLiteral("UserName_txt"), information);
  password_ = Edit(QStringLiteral("Password_txt"), information);
  confirm_password_ = Edit(QStringLiteral("ConfirmPassword_txt"), information);
  home_dir_ = Edit(QStringLiteral("HomeDir_txt"), information);
  MaskWithAsterisks(password_);
  MaskWithAsterisks(confirm_password_);
  enabled_ = new QCheckBox(tr("Enabled"), information);
  enabled_->setObjectName(QStringLiteral("CheckBox1"));
  hash_password_ = new QCheckBox(tr("Store the password as a hash"), information);
  hash_password_->setObjectName(QStringLiteral("HashPassword_chk"));
  // Ticked by default, so a new account's password is hashed unless the operator unticks it.
  hash_password_->setChecked(true);
  hash_password_->setToolTip(
      tr("Keeps only a yescrypt hash of the password in users.xml. Untick it to store the text "
         "as typed, for example a hash made with CorvaneServer /hash."));
  auto* form = new QFormLayout(information);
  form->addRow(tr("User Name :"), user_name_);
  form->addRow(tr("Password :"), password_);
  form->addRow(tr("Confirm Password :"), confirm_password_);
  form->addRow(tr("Home Dir :"), home_dir_);
  // An empty label puts the check box in the form's field column, under the edits.
  form->addRow(QString(), enabled_);
  form->addRow(QString(), hash_password_);
  anonymous_ = new QCheckBox(tr("Anonymous account"), information);
  anonymous_->setObjectName(QStringLiteral("Anonymous_chk"));
  anonymous_->setToolTip(
      tr("Logins as anonymous or ftp with any password (kept as the client's identity in the "
         "logs); list and download only unless the permissions say more"));
  form->addRow(QString(), anonymous_);

  auto* bandwidth = new QGroupBox(tr("Bandwidth Throttling"), this);
  limit_bandwidth_ = new QCheckBox(tr("Limit Bandwidth of this user"), bandwidth);
  limit_bandwidth_->setObjectName(QStringLiteral("CheckBox2"));
  bandwidth_limit_ = Edit(QStringLiteral("BandwidthLimit_txt"), bandwidth);
  // The field starts at "0" and disabled. UpdateUserAccount writes this text as it is, so it must
  // hold "0" whenever the box is unticked.
  bandwidth_limit_->setText(QStringLiteral("0"));
  SetFieldEnabled(bandwidth_limit_, false);
  auto* bandwidth_layout = new QHBoxLayout(bandwidth);
  bandwidth_layout->addWidget(limit_bandwidth_);
  bandwidth_layout->addWidget(bandwidth_limit_);
  bandwidth_layout->addWidget(new QLabel(tr("Kb"), bandwidth));

  auto* save = new QPushButton(tr("Save"), this);
  save->setObjectName(QStringLiteral("Button1"));
  // Neither button is auto-default, so pressing Enter in a line edit does not press Save or
  // Cancel.
  save->setAutoDefault(false);
  auto* cancel = new QPushButton(tr("Cancel"), this);
  cancel->setObjectName(QStringLiteral("Button2"));
  cancel->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(save);
  buttons->addWidget(cancel);

  auto* user_page = new QWidget(this);
  auto* user_layout = new QVBoxLayout(user_page);
  user_layout->addWidget(information);
  user_layout->addWidget(bandwidth);
  user_layout->addStretch();
  rules_ = new TAccountRulesPanel(this);
  limits_ = new TAccountLimitsPanel(this);
  auto* tabs = new QTabWidget(this);
  tabs->setObjectName(QStringLiteral("AccountTabs"));
  tabs->addTab(user_page, tr("User"));
  tabs->addTab(rules_, tr("Permissions"));
  tabs->addTab(limits_, tr("Limits"));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs);
  layout->addLayout(buttons);
  resize(560, 470);

  connect(save, &QPushButton::clicked, this, &TForm1::Button1Click);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Only the operator's click resets the field; a tick made by FillFromAccount keeps the value.
  connect(limit_bandwidth_, &QCheckBox::clicked, this, &TForm1::CheckBox2Click);
  connect(anonymous_, &QCheckBox::clicked, this, &TForm1::AnonymousClick);
  // Each edit of the home directory refreshes the limits panel's usage display.
  connect(home_dir_, &QLineEdit::textChanged, limits_, &TAccountLimitsPanel::ShowUsage);
  // textChanged has not fired for the empty field yet, so the panel is shown its starting state
  // here.
  limits_->ShowUsage(QString());
}

// Only kEdit changes widgets, and nothing enables them again, so the mode is meant to be set once,
// before the dialog is shown.
void TForm1::SetEditorMode(Mode mode) {
  mode_ = mode;
  if (mode != Mode::kEdit) return;
  user_name_->setEnabled(false);
  hash_password_->setEnabled(false);
  anonymous_->setEnabled(false);  // the name is the account's key: it stays what it is
  for (QLineEdit* field : {password_, confirm_password_}) {
    // "test" fills both password fields so CheckInput's non-empty and match checks pass.
    // UpdateUserAccount takes no password.
    field->setText(QStringLiteral("test"));
    field->setEnabled(false);
  }
}

void TForm1::FillFromAccount(const AccountSummary& account) {
  user_name_->setText(QString::fromStdString(account.name));
  home_dir_->setText(QString::fromStdString(account.homedir));
  // An empty or "0" bandwidth leaves the box as the constructor made it: unticked, with "0" in a
  // disabled field.
  if (!account.bandwidth.empty() && account.bandwidth != "0") {
    limit_bandwidth_->setChecked(true);
    SetFieldEnabled(bandwidth_limit_, true);
    bandwidth_limit_->setText(QString::fromStdString(account.bandwidth));
  }
  enabled_->setChecked(account.status == "1");
  // texts_ is replaced whole. When ReadAccountTexts returns no value, it becomes an AccountTexts
  // with every element absent.
  texts_ = ReadAccountTexts(users_path_, account.name).value_or(AccountTexts{});
  const bool anonymous = texts_.Value(AccountKey::kAnonymous) == "1";
  anonymous_->setChecked(anonymous);
  rules_->Show(texts_, anonymous);
  limits_->Show(texts_);
}

// This runs only on the operator's click, and the box is disabled in edit mode. Unticking empties
// the name again, and the password fields are cleared both ways.
void TForm1::AnonymousClick(bool ticked) {
  // The anonymous account is called "anonymous" and has no password of its own.
  user_name_->setText(ticked ? QString::fromLatin1(kAnonymousName) : QString());
  user_name_->setEnabled(!ticked);
  for (QLineEdit* field : {password_, confirm_password_}) {
    field->clear();
    field->setEnabled(!ticked);
  }
  hash_password_->setEnabled(!ticked);
  rules_->SetAnonymous(ticked);
}

// Ticking or unticking both reset the field to "0". For example, 500 then untick gives "0" and
// disabled; ticking again gives "0" and enabled.
void TForm1::CheckBox2Click(bool ticked) {
  bandwidth_limit_->setText(QStringLiteral("0"));
  SetFieldEnabled(bandwidth_limit_, ticked);
}

// Every condition is evaluated while the array is built, and then the first failing one, in array
// order, is the only message shown. An empty name with an empty home directory reports only
// "Invalid username". QT_TR_NOOP only marks the texts, and tr translates them when they are shown.
bool TForm1::CheckInput() {
  // The anonymous account needs no password.
  const bool password_needed = !anonymous_->isChecked();
  const struct {
    bool failed;
    const char* message;
  } checks[] = {
      {user_name_->text().isEmpty(), QT_TR_NOOP("Invalid username")},
      {password_needed && password_->text().isEmpty(), QT_TR_NOOP("Invalid password")},
      {home_dir_->text().isEmpty(), QT_TR_NOOP("Invalid home dir")},
      {password_needed && confirm_password_->text() != password_->text(),
       QT_TR_NOOP("Password confirmation failed")},
      {!QFileInfo(home_dir_->text()).isDir(), QT_TR_NOOP("Invalid Home Dir")},
  };
  for (const auto& check : checks) {
    if (check.failed) {
      ShowValidationError(this, tr(check.message));
      return false;
    }
  }
  return true;
}

// Works on a copy, so a failed check leaves texts_ as it was loaded.
std::optional<AccountTexts> TForm1::CheckedTexts() {
  AccountTexts texts = texts_;
  const bool anonymous = anonymous_->isChecked();
  // The current name must be in the texts, because AccountSettings checks it against the anonymous
  // flag.
  texts.Value(AccountKey::kUserName) = Text(user_name_);
  if (anonymous) {
    texts.Value(AccountKey::kAnonymous) = "1";
  } else {
    // reset() makes the element absent, which reads as the row's default "0".
    texts.Value(AccountKey::kAnonymous).reset();
  }
  rules_->Store(texts, anonymous);
  std::optional<QString> problem = limits_->Store(texts);
  // Checks run in order (limits panel, then table rules, then folder sources), and only the first
  // problem found is shown.
  if (!problem) {
    if (const std::optional<AccountError> error = FindAccountProblem(texts))
      problem = TranslatedText(DescribeAccount(error->Key()).invalid_message);
  }
  if (!problem) {
    // A folder source must exist as a directory on this machine, which AccountSettings itself does
    // not check.
    for (const AccountPathTexts& folder : texts.Rules(AccountKey::kFolders)) {
      if (!IsExistingDirectory(folder.source)) problem = tr("Invalid folder source");
    }
  }
  if (problem) {
    ShowValidationError(this, *problem);
    return std::nullopt;
  }
  return texts;
}

void TForm1::Button1Click() {
  if (!CheckInput()) return;
  const std::optional<AccountTexts> texts = CheckedTexts();
  if (!texts) return;
  // texts_ is updated before the write, because AddUserAccount and UpdateUserAccount both write
  // texts_. It keeps the checked texts even when the write fails and the dialog stays open.
  texts_ = *texts;
  // "1" matches what FillFromAccount reads as enabled.
  const std::string status = enabled_->isChecked() ? "1" : "0";
  const bool written = RunGuarded(this, [&] {
    if (mode_ == Mode::kAdd) {
      AddUserAccount(Text(user_name_), Text(password_), status, Text(home_dir_));
    } else {
      UpdateUserAccount(Text(user_name_), status, Text(home_dir_));
    }
  });
  // The dialog closes only when RunGuarded returns true.
  if (written) accept();
}

void TForm1::AddUserAccount(const std::string& name, const std::string& password,
                            const std::string& status, const std::string& homedir) {
  // When unticked, "0" is written, the value the bandwidth row treats as no user limit.
  const std::string bandwidth = limit_bandwidth_->isChecked() ? Text(bandwidth_limit_) : "0";
  // SECURITY: unless the operator says otherwise, users.xml never holds the password itself.
  // The anonymous account has none.
  std::string stored = password;
  // Anonymous wins over the hash box: an anonymous account stores an empty password. Otherwise it
  // is hashed when ticked, or stored as typed.
  if (anonymous_->isChecked()) {
    stored.clear();
  } else if (hash_password_->isChecked()) {
    stored = HashPassword(password);
  }
  CreateAccount(users_path_, name, stored, homedir, status, bandwidth, texts_);
}

// No password is passed, so the stored one is left as it is.
void TForm1::UpdateUserAccount(const std::string& name, const std::string& status,
                               const std::string& homedir) {
  // The field holds "0" whenever the box was unticked by the operator, so its text is written.
  UpdateAccount(users_path_, name, homedir, status, Text(bandwidth_limit_), texts_);
}

}  // namespace corvane
