/*
 * Tests the user editor TForm1 and the path rule dialog against a users.xml in a fresh program
 * directory. The Editor fixture owns the directory and a dialog bound to that file, with helpers
 * to fill the four identity fields and press Save. Message boxes raised by Save or by the add-rule
 * buttons are answered by a ModalScript set up before the click. FillRule builds the step that
 * completes a path rule dialog. Each test then checks the box seen, whether the dialog stayed
 * open, and what ListAccounts or ReadAccountTexts finds in users.xml.
 */
#include <QtTest>

#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "desktop/path_rule_dialog.h"
#include "desktop/user_editor.h"
#include "desktop_test_support.h"
#include "platform/password_hash.h"
#include "platform/usage_record.h"

using namespace corvane;
using namespace corvane::test;

namespace {

// The text of the last account's password element.
std::string LastStoredPassword(const QByteArray& users) {
  // Skips the ten characters of "<password>" at its last occurrence and takes the text up to the
  // next closing tag.
  const qsizetype start = users.lastIndexOf("<password>") + 10;
  return users.mid(start, users.indexOf("</password>", start) - start).toStdString();
}

struct Editor {
  ProgramDirectory directory;
  TForm1 dialog;

  // directory is declared before dialog, so it is constructed first and its path exists when the
  // dialog is given users.xml.
  Editor() : dialog(directory.File(QStringLiteral("users.xml")).toStdString(), nullptr) {}
  std::string Path() const { return directory.File(QStringLiteral("users.xml")).toStdString(); }
  QLineEdit* Field(const char* name) { return Find<QLineEdit>(dialog, name); }
  QCheckBox* Box(const char* name) { return Find<QCheckBox>(dialog, name); }
  void Fill(const QString& name, const QString& password, const QString& confirm,
            const QString& home) {
    Field("UserName_txt")->setText(name);
    Field("Password_txt")->setText(password);
    Field("ConfirmPassword_txt")->setText(confirm);
    Field("HomeDir_txt")->setText(home);
  }
  void Save() { Find<QPushButton>(dialog, "Button1")->click(); }
};

}  // namespace

class tst_UserEditor : public QObject {
  Q_OBJECT

 private slots:
  void layout();
  void checksInOrder_data();
  void checksInOrder();
  void addWritesTheAccount_data();
  void addWritesTheAccount();
  void editModeLocksNameAndPassword_data();
  void editModeLocksNameAndPassword();
  void cancelWritesNothing();
  void unwritableFileKeepsTheDialogOpen();
  void passwordTooLongToHashKeepsTheDialogOpen();
  void accessAndLimitsRoundTrip();
  void anonymousAccountNeedsNoPassword();
  void accessAndLimitChecks_data();
  void accessAndLimitChecks();
  void usageIsShownFromTheQuotaRecord();
  void ruleDialogChecksBeforeItCloses();
};

namespace {

// Fills the dir or folder dialog that is up and presses OK.
ModalScript::Step FillRule(const QString& path, const QString& source, QStringList words) {
  // path, source and words are captured by copy because the step runs later, when the modal
  // appears. An empty source is left untouched, since dir rules have none. Each word clicks, and
  // so toggles, the box RulePermission_<word>_chk.
  return [=](QWidget* modal) {
    Find<QLineEdit>(*modal, "RulePath_txt")->setText(path);
    if (!source.isEmpty()) Find<QLineEdit>(*modal, "RuleSource_txt")->setText(source);
    for (const QString& word : words)
      Find<QCheckBox>(*modal, ("RulePermission_" + word + "_chk").toLatin1().constData())->click();
    Find<QPushButton>(*modal, "RuleOk_btn")->click();
  };
}

}  // namespace

void tst_UserEditor::layout() {
  Editor e;
  QCOMPARE(e.dialog.windowTitle(), QStringLiteral("User"));
  QCOMPARE(e.Box("CheckBox1")->text(), QStringLiteral("Enabled"));
  QCOMPARE(e.Box("CheckBox2")->text(), QStringLiteral("Limit Bandwidth of this user"));
  QVERIFY(!e.Box("CheckBox1")->isChecked() && !e.Box("CheckBox2")->isChecked());
  QCOMPARE(e.Box("HashPassword_chk")->text(), QStringLiteral("Store the password as a hash"));
  QVERIFY(e.Box("HashPassword_chk")->isChecked() && e.Box("HashPassword_chk")->isEnabled());
  QCOMPARE(e.Field("BandwidthLimit_txt")->text(), QStringLiteral("0"));
  QVERIFY(!e.Field("BandwidthLimit_txt")->isEnabled());
  QCOMPARE(e.Field("Password_txt")->echoMode(), QLineEdit::Password);
  QCOMPARE(e.Field("ConfirmPassword_txt")->echoMode(), QLineEdit::Password);
  QCOMPARE(Find<QPushButton>(e.dialog, "Button1")->text(), QStringLiteral("Save"));
  QCOMPARE(Find<QPushButton>(e.dialog, "Button2")->text(), QStringLiteral("Cancel"));

  // Ticking the limit box resets the field; any text is accepted and kept as typed.
  e.Field("BandwidthLimit_txt")->setText(QStringLiteral("77"));
  // Ticking the limit box resets the field to 0 and enables it.
  e.Box("CheckBox2")->click();
  QCOMPARE(e.Field("BandwidthLimit_txt")->text(), QStringLiteral("0"));
  QVERIFY(e.Field("BandwidthLimit_txt")->isEnabled());
  // keyClicks types at the cursor after the reset "0", giving "0k".
  QTest::keyClicks(e.Field("BandwidthLimit_txt"), QStringLiteral("k"));
  QCOMPARE(e.Field("BandwidthLimit_txt")->text(), QStringLiteral("0k"));
}

// Each row leaves later fields invalid too, so the message shows which check runs first. For
// example, "empty name" also has an empty password.
void tst_UserEditor::checksInOrder_data() {
  QTest::addColumn<QStringList>(
      "input");  // name, password, confirmation, home ("<dir>": a directory)
  QTest::addColumn<QString>("message");
  QTest::newRow("empty name") << QStringList{"", "", "x", ""} << "Invalid username";
  QTest::newRow("empty password") << QStringList{"ann", "", "x", ""} << "Invalid password";
  QTest::newRow("empty home") << QStringList{"ann", "pw", "x", ""} << "Invalid home dir";
  // The confirmation is checked before the home directory is looked up, so "/nowhere" is never
  // reached.
  QTest::newRow("confirmation differs")
      << QStringList{"ann", "pw", "pW", "/nowhere"} << "Password confirmation failed";
  // The confirmation must match exactly; one trailing blank fails it.
  QTest::newRow("confirmation with a blank")
      << QStringList{"ann", "pw", "pw ", "<dir>"} << "Password confirmation failed";
  // This message differs in case from the empty-home one, which tells the two checks apart.
  QTest::newRow("home does not exist")
      << QStringList{"ann", "pw", "pw", "<dir>/none"} << "Invalid Home Dir";
  QTest::newRow("home is a file") << QStringList{"ann", "pw", "pw", "<dir>/file"}
                                  << "Invalid Home Dir";
}

void tst_UserEditor::checksInOrder() {
  QFETCH(QStringList, input);
  QFETCH(QString, message);
  Editor e;
  e.directory.Write(QStringLiteral("file"), "x");
  // Puts the real directory in place of the "<dir>" marker.
  input.replaceInStrings(QStringLiteral("<dir>"), e.directory.Path());
  e.Fill(input[0], input[1], input[2], input[3]);
  e.dialog.show();
  ModalScript script;
  script.Answer(QMessageBox::Ok);
  e.Save();
  QTRY_VERIFY(script.Done());
  const SeenBox& box = script.Seen().front();
  QCOMPARE(box.caption, QStringLiteral("Error"));
  QCOMPARE(box.text, message);
  QCOMPARE(box.icon, QMessageBox::NoIcon);
  QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(box.owner, &e.dialog);
  QVERIFY(e.dialog.isVisible());
  QCOMPARE(e.dialog.result(), int{QDialog::Rejected});
  // A refused save creates no users.xml at all.
  QVERIFY(!QFileInfo::exists(e.directory.File(QStringLiteral("users.xml"))));
}

void tst_UserEditor::addWritesTheAccount_data() {
  QTest::addColumn<bool>("enabled");
  QTest::addColumn<bool>("limit");
  QTest::addColumn<QString>("typed");  // typed into the limit field after ticking
  QTest::addColumn<QString>("status");
  QTest::addColumn<QString>("bandwidth");
  QTest::addColumn<bool>("hash");  // the hash box as saved
  QTest::newRow("enabled, no limit") << true << false << ""
                                     << "1"
                                     << "0" << true;
  QTest::newRow("disabled, limit 256") << false << true << "256"
                                       << "0"
                                       << "256" << true;
  // The limit field keeps any text, so "x" is written as typed. Unticking the hash box, which
  // starts ticked, stores the password in plain text.
  QTest::newRow("limit typed as text, plain password") << true << true << "x"
                                                       << "1"
                                                       << "x" << false;
}

void tst_UserEditor::addWritesTheAccount() {
  QFETCH(bool, enabled);
  QFETCH(bool, limit);
  QFETCH(QString, typed);
  QFETCH(QString, status);
  QFETCH(QString, bandwidth);
  QFETCH(bool, hash);
  Editor e;
  // An existing name is accepted: it becomes a second account.
  CreateAccount(e.Path(), "ann", "old", "/tmp", "1", "0");
  e.dialog.SetEditorMode(TForm1::Mode::kAdd);
  e.Fill(QStringLiteral("ann"), QStringLiteral("pw"), QStringLiteral("pw"), e.directory.Path());
  e.Box("CheckBox1")->setChecked(enabled);
  if (limit) {
    e.Box("CheckBox2")->click();
    e.Field("BandwidthLimit_txt")->clear();
    QTest::keyClicks(e.Field("BandwidthLimit_txt"), typed);
  }
  if (!hash) e.Box("HashPassword_chk")->click();
  e.dialog.show();
  e.Save();
  QCOMPARE(e.dialog.result(), int{QDialog::Accepted});
  QVERIFY(!e.dialog.isVisible());
  // Accounts come back in file order, so the new "ann" follows the existing one at index 1.
  const std::vector<AccountSummary> accounts = ListAccounts(e.Path());
  QCOMPARE(accounts.size(), std::size_t{2});
  QCOMPARE(accounts[1], (AccountSummary{"ann", e.directory.StdPath(), status.toStdString(),
                                        bandwidth.toStdString()}));
  const std::string stored = LastStoredPassword(e.directory.Read(QStringLiteral("users.xml")));
  if (hash) {
    // rfind at position 0 tests the prefix. PasswordMatches shows that the stored hash verifies
    // "pw" and refuses a case change.
    QVERIFY2(stored.rfind("$y$", 0) == 0, stored.c_str());
    QVERIFY(PasswordMatches(stored, "pw") && !PasswordMatches(stored, "pW"));
  } else {
    QCOMPARE(stored, std::string("pw"));
  }
}

void tst_UserEditor::editModeLocksNameAndPassword_data() {
  QTest::addColumn<QString>("stored");  // the account's bandwidth
  QTest::addColumn<bool>("untick");     // the operator unticks the limit box
  QTest::addColumn<bool>("ticked");     // the box as opened
  QTest::addColumn<QString>("shown");
  QTest::addColumn<QString>("written");
  QTest::newRow("bandwidth 300 kept") << "300" << false << true << "300"
                                      << "300";
  QTest::newRow("bandwidth 300 unticked") << "300" << true << true << "300"
                                          << "0";
  QTest::newRow("bandwidth 0") << "0" << false << false << "0"
                               << "0";
}

void tst_UserEditor::editModeLocksNameAndPassword() {
  QFETCH(QString, stored);
  QFETCH(bool, untick);
  QFETCH(bool, ticked);
  QFETCH(QString, shown);
  QFETCH(QString, written);
  Editor e;
  // The account is stored disabled, with the plain password "secret" and the row's bandwidth.
  CreateAccount(e.Path(), "ann", "secret", "/tmp", "0", stored.toStdString());
  e.dialog.SetEditorMode(TForm1::Mode::kEdit);
  e.dialog.FillFromAccount(ListAccounts(e.Path()).front());
  QVERIFY(!e.Field("UserName_txt")->isEnabled());
  QVERIFY(!e.Box("HashPassword_chk")->isEnabled());
  for (const char* name : {"Password_txt", "ConfirmPassword_txt"}) {
    QVERIFY(!e.Field(name)->isEnabled());
    // Both password fields hold the same fixed text, not the stored password, and show it masked.
    QCOMPARE(e.Field(name)->text(), QStringLiteral("test"));
    QCOMPARE(e.Field(name)->displayText(), QStringLiteral("****"));
  }
  QCOMPARE(e.Field("UserName_txt")->text(), QStringLiteral("ann"));
  QCOMPARE(e.Field("HomeDir_txt")->text(), QStringLiteral("/tmp"));
  QCOMPARE(e.Box("CheckBox1")->isChecked(), false);
  // The limit box opens ticked, with the field enabled, only when the stored bandwidth is
  // non-zero.
  QCOMPARE(e.Box("CheckBox2")->isChecked(), ticked);
  QCOMPARE(e.Field("BandwidthLimit_txt")->isEnabled(), ticked);
  QCOMPARE(e.Field("BandwidthLimit_txt")->text(), shown);

  // Unticking makes Save write bandwidth 0, even though the field still shows 300.
  if (untick) e.Box("CheckBox2")->click();
  e.Box("CheckBox1")->setChecked(true);
  e.Field("HomeDir_txt")->setText(e.directory.Path());
  e.dialog.show();
  e.Save();
  QCOMPARE(e.dialog.result(), int{QDialog::Accepted});
  QCOMPARE(
      ListAccounts(e.Path()),
      (std::vector<AccountSummary>{{"ann", e.directory.StdPath(), "1", written.toStdString()}}));
  // The edit rewrites status, home and bandwidth but leaves the stored password element unchanged.
  QVERIFY(e.directory.Read(QStringLiteral("users.xml")).contains("<password>secret</password>"));
}

void tst_UserEditor::cancelWritesNothing() {
  Editor e;
  e.Fill(QStringLiteral("ann"), QStringLiteral("pw"), QStringLiteral("pw"), e.directory.Path());
  e.dialog.show();
  Find<QPushButton>(e.dialog, "Button2")->click();
  QCOMPARE(e.dialog.result(), int{QDialog::Rejected});
  QVERIFY(!e.dialog.isVisible());
  QVERIFY(!QFileInfo::exists(e.directory.File(QStringLiteral("users.xml"))));
}

void tst_UserEditor::unwritableFileKeepsTheDialogOpen() {
  Editor e;
  // A directory in the place of users.xml can be neither read nor replaced.
  QVERIFY(QDir(e.directory.Path()).mkdir(QStringLiteral("users.xml")));
  e.Fill(QStringLiteral("ann"), QStringLiteral("pw"), QStringLiteral("pw"), e.directory.Path());
  e.dialog.show();
  ModalScript script;
  script.Answer(QMessageBox::Ok);
  e.Save();
  QTRY_VERIFY(script.Done());
  // A write failure uses the program's caption and a critical icon, unlike the "Error" caption of
  // input checks. The dialog stays open, and the directory is left in place.
  QCOMPARE(script.Seen().front().caption, QStringLiteral("Corvane Server"));
  QCOMPARE(script.Seen().front().icon, QMessageBox::Critical);
  QCOMPARE(script.Seen().front().owner, &e.dialog);
  QVERIFY(e.dialog.isVisible());
  QVERIFY(QFileInfo(e.directory.File(QStringLiteral("users.xml"))).isDir());
}

void tst_UserEditor::passwordTooLongToHashKeepsTheDialogOpen() {
  Editor e;
  const QString long_password(600, QLatin1Char('p'));
  e.Fill(QStringLiteral("ann"), long_password, long_password, e.directory.Path());
  e.dialog.show();
  ModalScript script;
  script.Answer(QMessageBox::Ok);
  e.Save();
  QTRY_VERIFY(script.Done());
  QCOMPARE(script.Seen().front().text,
           QStringLiteral("A password to hash must be shorter than 512 bytes"));
  QVERIFY(e.dialog.isVisible());
  QVERIFY(!QFileInfo::exists(e.directory.File(QStringLiteral("users.xml"))));
}

void tst_UserEditor::accessAndLimitsRoundTrip() {
  Editor e;
  const QString shared = e.directory.Path() + QStringLiteral("/shared");
  QVERIFY(QDir().mkdir(shared));
  e.dialog.SetEditorMode(TForm1::Mode::kAdd);
  e.Fill(QStringLiteral("partner"), QStringLiteral("pw"), QStringLiteral("pw"), e.directory.Path());
  e.Box("CheckBox1")->setChecked(true);
  // The account's own permissions: all but list and download unticked.
  for (const char* word :
       {"upload", "overwrite", "append", "delete", "rename", "mkdir", "rmdir", "settime"})
    e.Box(("Permission_" + std::string(word) + "_chk").c_str())->click();
  // The two steps answer the path rule dialogs in the order the buttons open them: the dir rule
  // without a source, then the folder rule sourced from shared.
  ModalScript script;
  script.Then(FillRule(QStringLiteral("/incoming"), {}, {QStringLiteral("upload")}))
      .Then(FillRule(QStringLiteral("/shared"), shared,
                     {QStringLiteral("list"), QStringLiteral("download")}));
  e.dialog.show();
  Find<QPushButton>(e.dialog, "AddDir_btn")->click();
  Find<QPushButton>(e.dialog, "AddFolder_btn")->click();
  QTRY_VERIFY(script.Done());
  QCOMPARE(Find<QTableWidget>(e.dialog, "PathRules_tbl")->rowCount(), 2);
  // The quota field is in MiB: 2.5 × 1048576 = 2621440 bytes, as expected below.
  e.Field("QuotaBytes_txt")->setText(QStringLiteral("2.5"));
  e.Field("QuotaFiles_txt")->setText(QStringLiteral("100"));
  e.Field("MaxSessions_txt")->setText(QStringLiteral("3"));
  e.Field("AllowFrom_txt")->setText(QStringLiteral("10.0.0.0/8, 2001:db8::/32"));
  e.Box("Expires_chk")->click();
  Find<QDateEdit>(e.dialog, "Expires_date")->setDate(QDate(2030, 6, 30));
  e.Save();
  QCOMPARE(e.dialog.result(), int{QDialog::Accepted});

  AccountTexts expected;
  expected.Value(AccountKey::kUserName) = "partner";
  expected.Value(AccountKey::kStatus) = "1";
  expected.Value(AccountKey::kBandwidth) = "0";
  expected.Value(AccountKey::kHomeDir) = e.directory.StdPath();
  // Only ticked permissions are written, space-separated.
  expected.Value(AccountKey::kPermissions) = "list download";
  expected.Rules(AccountKey::kDirs) = {{"/incoming", "", "upload"}};
  expected.Rules(AccountKey::kFolders) = {{"/shared", shared.toStdString(), "list download"}};
  expected.Value(AccountKey::kQuotaBytes) = "2621440";
  expected.Value(AccountKey::kQuotaFiles) = "100";
  expected.Value(AccountKey::kMaxSessions) = "3";
  expected.Value(AccountKey::kAllowFrom) = "10.0.0.0/8, 2001:db8::/32";
  expected.Value(AccountKey::kExpires) = "2030-06-30";
  AccountTexts written = *ReadAccountTexts(e.Path(), "partner");
  // The password element is copied from the file, so the comparison checks every other key
  // exactly.
  expected.Value(AccountKey::kPassword) = written.Value(AccountKey::kPassword);  // a hash
  QVERIFY(written == expected);

  // An element no tab edits, and a quota that is no whole number of MiB, survive an edit.
  QByteArray file = e.directory.Read(QStringLiteral("users.xml"));
  // 1000000 bytes is not a whole number of MiB. It shows as 1000000 / 1048576 ≈ 0.953674 and, with
  // the field left alone, is written back as the original byte count. The unknown certificate
  // element must also survive the rewrite.
  file.replace("<quotabytes>2621440</quotabytes>",
               "<quotabytes>1000000</quotabytes><certificate>kept</certificate>");
  e.directory.Write(QStringLiteral("users.xml"), file);
  TForm1 editor(e.Path(), nullptr);
  editor.SetEditorMode(TForm1::Mode::kEdit);
  editor.FillFromAccount(ListAccounts(e.Path()).front());
  QVERIFY(!Find<QCheckBox>(editor, "Permission_upload_chk")->isChecked());
  QVERIFY(Find<QCheckBox>(editor, "Permission_download_chk")->isChecked());
  QCOMPARE(Find<QLineEdit>(editor, "QuotaBytes_txt")->text(), QStringLiteral("0.953674"));
  QCOMPARE(Find<QLineEdit>(editor, "MaxSessions_txt")->text(), QStringLiteral("3"));
  QVERIFY(Find<QCheckBox>(editor, "Expires_chk")->isChecked());
  QCOMPARE(Find<QDateEdit>(editor, "Expires_date")->date(), QDate(2030, 6, 30));
  auto* table = Find<QTableWidget>(editor, "PathRules_tbl");
  QCOMPARE(table->rowCount(), 2);
  QCOMPARE(table->item(0, 1)->text(), QStringLiteral("/incoming"));
  // The remove button is disabled until a row is selected.
  QVERIFY(!Find<QPushButton>(editor, "RemoveRule_btn")->isEnabled());
  table->selectRow(0);
  Find<QPushButton>(editor, "RemoveRule_btn")->click();
  QCOMPARE(table->rowCount(), 1);
  // Clearing the session limit and unticking expiry remove both elements from the account.
  Find<QLineEdit>(editor, "MaxSessions_txt")->clear();
  Find<QCheckBox>(editor, "Expires_chk")->click();
  editor.show();
  Find<QPushButton>(editor, "Button1")->click();
  QCOMPARE(editor.result(), int{QDialog::Accepted});
  written = *ReadAccountTexts(e.Path(), "partner");
  QVERIFY(written.Rules(AccountKey::kDirs).empty());
  QCOMPARE(written.Rules(AccountKey::kFolders).size(), std::size_t{1});
  QCOMPARE(written.Value(AccountKey::kQuotaBytes), std::optional<std::string>("1000000"));
  QVERIFY(!written.Value(AccountKey::kMaxSessions) && !written.Value(AccountKey::kExpires));
  QVERIFY(
      e.directory.Read(QStringLiteral("users.xml")).contains("<certificate>kept</certificate>"));
}

void tst_UserEditor::anonymousAccountNeedsNoPassword() {
  Editor e;
  e.Field("HomeDir_txt")->setText(e.directory.Path());
  // Ticking Anonymous fills in the name, disables the name and password fields, and sets the list
  // and download permissions.
  e.Box("Anonymous_chk")->click();
  QCOMPARE(e.Field("UserName_txt")->text(), QStringLiteral("anonymous"));
  QVERIFY(!e.Field("UserName_txt")->isEnabled() && !e.Field("Password_txt")->isEnabled());
  // The anonymous account's default: list and download.
  QVERIFY(e.Box("Permission_list_chk")->isChecked() &&
          e.Box("Permission_download_chk")->isChecked());
  QVERIFY(!e.Box("Permission_upload_chk")->isChecked());
  e.Box("CheckBox1")->setChecked(true);
  e.dialog.show();
  e.Save();
  QCOMPARE(e.dialog.result(), int{QDialog::Accepted});
  const AccountTexts texts = *ReadAccountTexts(e.Path(), "anonymous");
  QCOMPARE(texts.Value(AccountKey::kAnonymous), std::optional<std::string>("1"));
  QVERIFY(!texts.Value(AccountKey::kPassword));     // no password of its own
  QVERIFY(!texts.Value(AccountKey::kPermissions));  // the default stays absent
  // Unticked again, the name and the passwords are the operator's to give.
  Editor other;
  // Ticking and unticking again clears the name and restores the full default permission set,
  // upload included.
  other.Box("Anonymous_chk")->click();
  other.Box("Anonymous_chk")->click();
  QCOMPARE(other.Field("UserName_txt")->text(), QString());
  QVERIFY(other.Field("Password_txt")->isEnabled());
  QVERIFY(other.Box("Permission_upload_chk")->isChecked());
}

void tst_UserEditor::accessAndLimitChecks_data() {
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("message");
  QTest::newRow("quota not a number") << "QuotaBytes_txt"
                                      << "lots"
                                      << "Invalid quota in MiB";
  QTest::newRow("negative quota") << "QuotaBytes_txt"
                                  << "-1"
                                  << "Invalid quota in MiB";
  QTest::newRow("files not a number") << "QuotaFiles_txt"
                                      << "1.5"
                                      << "Invalid quota in files";
  QTest::newRow("sessions too many") << "MaxSessions_txt"
                                     << "3000000000"
                                     << "Invalid maximum sessions";
  // A /40 prefix is out of range for IPv4.
  QTest::newRow("address") << "AllowFrom_txt"
                           << "10.0.0.0/40"
                           << "Invalid allowed addresses";
  // An empty field name selects the folder case, whose source is removed before saving.
  QTest::newRow("folder source gone") << ""
                                      << ""
                                      << "Invalid folder source";
}

void tst_UserEditor::accessAndLimitChecks() {
  QFETCH(QString, field);
  QFETCH(QString, text);
  QFETCH(QString, message);
  Editor e;
  e.Fill(QStringLiteral("ann"), QStringLiteral("pw"), QStringLiteral("pw"), e.directory.Path());
  ModalScript script;
  if (field.isEmpty()) {
    // A folder whose source was there when it was added, and is gone when the account is saved.
    const QString source = e.directory.Path() + QStringLiteral("/gone");
    QVERIFY(QDir().mkdir(source));
    script.Then(FillRule(QStringLiteral("/gone"), source, {QStringLiteral("list")}));
    e.dialog.show();
    Find<QPushButton>(e.dialog, "AddFolder_btn")->click();
    QTRY_VERIFY(script.Done());
    // Removing the source after the rule was accepted shows the source is checked again at save
    // time.
    QVERIFY(QDir().rmdir(source));
  } else {
    e.Field(field.toLatin1().constData())->setText(text);
    e.dialog.show();
  }
  // This answer follows the FillRule step, so back() is the save's error box.
  script.Answer(QMessageBox::Ok);
  e.Save();
  QTRY_VERIFY(script.Done());
  QCOMPARE(script.Seen().back().caption, QStringLiteral("Error"));
  QCOMPARE(script.Seen().back().text, message);
  QVERIFY(e.dialog.isVisible());
  QVERIFY(!QFileInfo::exists(e.directory.File(QStringLiteral("users.xml"))));
}

void tst_UserEditor::usageIsShownFromTheQuotaRecord() {
  Editor e;
  auto* usage = Find<QLabel>(e.dialog, "QuotaUsage_lbl");
  e.Field("HomeDir_txt")->setText(e.directory.Path());
  QCOMPARE(usage->text(), QStringLiteral("unknown (no quota record in the home)"));
  e.directory.Write(QStringLiteral(".ftpquota"),
                    QByteArray::fromStdString(UsageText({12, 3 * 1048576 + 524288})));
  // Changing the home text makes the label read the record again, and the trailing slash still
  // finds it.
  e.Field("HomeDir_txt")->setText(e.directory.Path() + QStringLiteral("/"));
  QCOMPARE(usage->text(), QStringLiteral("12 files, 3.5 MiB"));
}

// Each case must be refused with the dialog still open: a dir path without a leading slash, a
// folder at the root, a source that does not exist, and a relative source. The last rule is
// accepted as given.
void tst_UserEditor::ruleDialogChecksBeforeItCloses() {
  ProgramDirectory directory;
  const struct {
    AccountKey key;
    AccountPathTexts rule;
    QString message;
  } cases[] = {
      {AccountKey::kDirs, {"incoming", "", ""}, QStringLiteral("Invalid directory")},
      {AccountKey::kFolders, {"/", directory.StdPath(), ""}, QStringLiteral("Invalid folder")},
      {AccountKey::kFolders,
       {"/s", directory.StdPath() + "/none", ""},
       QStringLiteral("Invalid folder source")},
      {AccountKey::kFolders, {"/s", "relative", ""}, QStringLiteral("Invalid folder source")},
  };
  for (const auto& c : cases) {
    TPathRuleDialog dialog(c.key, nullptr);
    dialog.SetRule(c.rule);
    dialog.show();
    ModalScript script;
    script.Answer(QMessageBox::Ok);
    Find<QPushButton>(dialog, "RuleOk_btn")->click();
    QTRY_VERIFY(script.Done());
    QCOMPARE(script.Seen().front().text, c.message);
    QVERIFY(dialog.isVisible());
  }
  TPathRuleDialog dialog(AccountKey::kFolders, nullptr);
  // SetRule ticks the permission boxes from the words, and the trailing slash in the path is kept
  // unchanged.
  dialog.SetRule({"/shared/", directory.StdPath(), "list download"});
  QVERIFY(Find<QCheckBox>(dialog, "RulePermission_download_chk")->isChecked());
  dialog.show();
  Find<QPushButton>(dialog, "RuleOk_btn")->click();
  QCOMPARE(dialog.result(), int{QDialog::Accepted});
  QVERIFY(dialog.Rule() == (AccountPathTexts{"/shared/", directory.StdPath(), "list download"}));
}

QTEST_MAIN(tst_UserEditor)
#include "tst_user_editor.moc"
