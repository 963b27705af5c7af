// The "Add Rule" dialog driven as an operator drives it: choose a scope, type into the masked
// fields, pick a type, press "Add Rule" or "Cancel".
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "desktop/rule_dialog.h"
#include "fake_prompts.h"

using namespace corvane;

namespace {

// The five line edits in the order used by addRule's keys column and by the loop in
// radiosEnableFields, so each test's expected lists must follow this order.
const QStringList kFields = {"singleip", "cidr1", "cidr2", "range1", "range2"};

// Sends real keystrokes, so the edit's input mask and validator filter them as they would an
// operator's typing. home(false) moves the cursor to the start with nothing selected, so typing
// begins at the first position and not wherever focus left the cursor. A failed QVERIFY returns
// from this helper only, not from the calling test.
void Type(TForm3& dialog, const QString& field, const QString& keys) {
  auto* edit = dialog.findChild<QLineEdit*>(field);
  QVERIFY(edit);
  edit->setFocus();
  edit->home(false);
  QTest::keyClicks(edit, keys);
}

// The tests below press Button3 to add the rule and Button2 to cancel. The button is found by
// object name, so renaming it in the dialog breaks every test that presses it.
void Press(TForm3& dialog, const char* button) {
  QTest::mouseClick(dialog.findChild<QPushButton*>(QLatin1String(button)), Qt::LeftButton);
}

}  // namespace

// Each test builds its own TForm3 over a fresh FakePrompts, so neither dialog state nor the
// recorded error list carries over between tests or data rows. The one exception is inside
// failedAttemptThenCancelOrRetry.
class tst_RuleDialog : public QObject {
  Q_OBJECT

 private slots:
  void initialState();
  void radiosEnableFields_data();
  void radiosEnableFields();
  void addRule_data();
  void addRule();
  void failedAttemptThenCancelOrRetry();
  void frameCloseReturnsNothing();
  void plainNumbers_data();
  void plainNumbers();
};

// A new dialog has RadioButton4, the all-addresses scope, checked. No rule type is chosen among
// the two entries, and the rule text is empty.
void tst_RuleDialog::initialState() {
  FakePrompts prompts;
  TForm3 dialog(prompts);
  QCOMPARE(dialog.windowTitle(), QStringLiteral("Add Rule"));
  QVERIFY(dialog.findChild<QRadioButton*>("RadioButton4")->isChecked());
  // Index -1 means no type is selected, which the "no type" rows of addRule rely on to get the
  // type prompt.
  QCOMPARE(dialog.findChild<QComboBox*>("RuleType")->currentIndex(), -1);
  QCOMPARE(dialog.findChild<QComboBox*>("RuleType")->count(), 2);
  QVERIFY(dialog.RuleText().isEmpty());
}

// Each row names the scope radio to click and the edits that must be enabled afterwards, in
// kFields order. The all-addresses scope leaves singleip enabled, just as the single-IP scope
// does.
void tst_RuleDialog::radiosEnableFields_data() {
  QTest::addColumn<QString>("radio");
  QTest::addColumn<QStringList>("enabled");
  QTest::newRow("All IPs") << "RadioButton4" << QStringList{"singleip"};
  QTest::newRow("Single IP") << "RadioButton1" << QStringList{"singleip"};
  QTest::newRow("CIDR Block") << "RadioButton2" << QStringList{"cidr1", "cidr2"};
  QTest::newRow("IP Range") << "RadioButton3" << QStringList{"range1", "range2"};
}

void tst_RuleDialog::radiosEnableFields() {
  QFETCH(QString, radio);
  QFETCH(QStringList, enabled);
  FakePrompts prompts;
  TForm3 dialog(prompts);
  dialog.show();
  // Pass through another scope first so that every field has been switched at least once.
  QTest::mouseClick(dialog.findChild<QRadioButton*>("RadioButton2"), Qt::LeftButton);
  QTest::mouseClick(dialog.findChild<QRadioButton*>(radio), Qt::LeftButton);
  QStringList actual;
  for (const QString& field : kFields) {
    auto* edit = dialog.findChild<QLineEdit*>(field);
    if (edit->isEnabled()) actual << field;
    // Each field's Base colour must follow its enabled state: the default Base when enabled and
    // the palette's Button colour when disabled. A field whose colour was not switched back after
    // passing through the CIDR scope fails here.
    const QColor base = edit->palette().color(QPalette::Base);
    QCOMPARE(base, edit->isEnabled() ? QPalette().color(QPalette::Base)
                                     : QPalette().color(QPalette::Button));
  }
  QCOMPARE(actual, enabled);
}

void tst_RuleDialog::addRule_data() {
  QTest::addColumn<QString>("radio");
  QTest::addColumn<int>("type");          // -1 none, 0 REJECT, 1 ACCEPT
  QTest::addColumn<QStringList>("keys");  // typed into singleip, cidr1, cidr2, range1, range2
  QTest::addColumn<QString>("rule");
  QTest::addColumn<QString>("error");

  // One empty string per field, so Type sends no keys to any edit.
  const QStringList none = {"", "", "", "", ""};
  // The type is checked before any address field, so even a valid single address still gets the
  // type message.
  QTest::newRow("no type") << "RadioButton4" << -1 << none << ""
                           << "Please select rule type.";
  QTest::newRow("no type, valid single")
      << "RadioButton1" << -1 << QStringList{"10.0.0.5", "", "", "", ""} << ""
      << "Please select rule type.";
  QTest::newRow("ACCEPT all") << "RadioButton4" << 1 << none << "ACCEPT 0.0.0.0"
                              << "";
  // In the all-addresses scope singleip is not read, so "999" never reaches the address checks and
  // the rule is always 0.0.0.0.
  QTest::newRow("REJECT all ignores the single field")
      << "RadioButton4" << 0 << QStringList{"999", "", "", "", ""} << "REJECT 0.0.0.0"
      << "";
  QTest::newRow("single") << "RadioButton1" << 0 << QStringList{"10.0.0.5", "", "", "", ""}
                          << "REJECT 10.0.0.5"
                          << "";
  QTest::newRow("single, three digits each")
      << "RadioButton1" << 1 << QStringList{"192.168.100.255", "", "", "", ""}
      << "ACCEPT 192.168.100.255"
      << "";
  // Each dotted part is read as a number and written back without leading zeros: 010 becomes 10,
  // 000 becomes 0, 005 becomes 5.
  QTest::newRow("single, leading zeros dropped")
      << "RadioButton1" << 0 << QStringList{"010.000.000.005", "", "", "", ""} << "REJECT 10.0.0.5"
      << "";
  // Every part must lie in 0..255, and there must be exactly four non-empty parts, as the next
  // three rows show.
  QTest::newRow("single, part over 255")
      << "RadioButton1" << 0 << QStringList{"10.0.0.256", "", "", "", ""} << ""
      << "Invalid IP";
  QTest::newRow("single, empty") << "RadioButton1" << 0 << none << ""
                                 << "Invalid IP";
  QTest::newRow("single, three parts")
      << "RadioButton1" << 0 << QStringList{"10.0.0", "", "", "", ""} << ""
      << "Invalid IP";
  QTest::newRow("single, empty part")
      << "RadioButton1" << 0 << QStringList{"10..0.5", "", "", "", ""} << ""
      << "Invalid IP";
  QTest::newRow("cidr") << "RadioButton2" << 1 << QStringList{"", "192.168.0.0", "16", "", ""}
                        << "ACCEPT 192.168.0.0/16"
                        << "";
  // The prefix is trimmed like PlainNumber's input: "016" is written as 16.
  QTest::newRow("cidr, prefix with leading zero")
      << "RadioButton2" << 1 << QStringList{"", "192.168.0.0", "016", "", ""}
      << "ACCEPT 192.168.0.0/16"
      << "";
  // IPv4 prefixes are accepted from 0 through 32; 33 is refused two rows below.
  QTest::newRow("cidr, prefix 0") << "RadioButton2" << 0 << QStringList{"", "0.0.0.0", "0", "", ""}
                                  << "REJECT 0.0.0.0/0"
                                  << "";
  QTest::newRow("cidr, prefix 32")
      << "RadioButton2" << 0 << QStringList{"", "10.1.2.3", "32", "", ""} << "REJECT 10.1.2.3/32"
      << "";
  QTest::newRow("cidr, prefix 33")
      << "RadioButton2" << 1 << QStringList{"", "192.168.0.0", "33", "", ""} << ""
      << "Invalid CIDR.";
  QTest::newRow("cidr, no prefix")
      << "RadioButton2" << 1 << QStringList{"", "192.168.0.0", "", "", ""} << ""
      << "Invalid CIDR.";
  QTest::newRow("cidr, bad address")
      << "RadioButton2" << 1 << QStringList{"", "192.168.0.300", "8", "", ""} << ""
      << "Invalid CIDR.";
  QTest::newRow("cidr ignores the single field")
      << "RadioButton2" << 0 << QStringList{"1.2.3.4", "10.0.0.0", "8", "", ""}
      << "REJECT 10.0.0.0/8"
      << "";
  // IPv6: the single address and the CIDR network take either family, in canonical form.
  QTest::newRow("single IPv6") << "RadioButton1" << 0
                               << QStringList{"2001:DB8:0::5", "", "", "", ""}
                               << "REJECT 2001:db8::5"
                               << "";
  QTest::newRow("all IPv6 addresses")
      << "RadioButton1" << 1 << QStringList{"::", "", "", "", ""} << "ACCEPT ::"
      << "";
  // An IPv4-mapped address is written as the plain IPv4 address for a single rule. The "cidr
  // mapped IPv4" row shows that the same form is refused as a CIDR network.
  QTest::newRow("single mapped IPv4")
      << "RadioButton1" << 0 << QStringList{"::ffff:10.0.0.5", "", "", "", ""} << "REJECT 10.0.0.5"
      << "";
  QTest::newRow("single IPv6 with a zone")
      << "RadioButton1" << 0 << QStringList{"fe80::1%eth0", "", "", "", ""} << ""
      << "Invalid IP";
  QTest::newRow("single IPv6 with a letter past f")
      << "RadioButton1" << 0 << QStringList{"2001:db8::g", "", "", "", ""} << ""
      << "Invalid IP";
  QTest::newRow("cidr IPv6") << "RadioButton2" << 1 << QStringList{"", "2001:db8::", "32", "", ""}
                             << "ACCEPT 2001:db8::/32"
                             << "";
  QTest::newRow("cidr IPv6, prefix 128")
      << "RadioButton2" << 0 << QStringList{"", "::1", "128", "", ""} << "REJECT ::1/128"
      << "";
  // IPv6 prefixes run up to 128, so 129 is refused.
  QTest::newRow("cidr IPv6, prefix 129")
      << "RadioButton2" << 0 << QStringList{"", "2001:db8::", "129", "", ""} << ""
      << "Invalid CIDR.";
  QTest::newRow("cidr mapped IPv4")
      << "RadioButton2" << 0 << QStringList{"", "::ffff:10.0.0.0", "104", "", ""} << ""
      << "Invalid CIDR.";
  // The range scope takes IPv4 start addresses only.
  QTest::newRow("range of IPv6 addresses")
      << "RadioButton3" << 0 << QStringList{"", "", "", "a::1", "5"} << ""
      << "Invalid Range.";
  // The range is written as start address, dash, end number. The end loses leading zeros (009
  // becomes 9) but is not limited to 255.
  QTest::newRow("range") << "RadioButton3" << 0 << QStringList{"", "", "", "10.1.1.10", "5"}
                         << "REJECT 10.1.1.10-5"
                         << "";
  QTest::newRow("range, end with leading zeros")
      << "RadioButton3" << 1 << QStringList{"", "", "", "10.1.1.1", "009"} << "ACCEPT 10.1.1.1-9"
      << "";
  QTest::newRow("range, end not compared with 255")
      << "RadioButton3" << 1 << QStringList{"", "", "", "10.1.1.1", "999"} << "ACCEPT 10.1.1.1-999"
      << "";
  QTest::newRow("range, no end") << "RadioButton3" << 0 << QStringList{"", "", "", "10.1.1.10", ""}
                                 << ""
                                 << "Invalid Range.";
  QTest::newRow("range, bad address")
      << "RadioButton3" << 0 << QStringList{"", "", "", "10.1.1", "5"} << ""
      << "Invalid Range.";
}

// On success no error is recorded, the rule text is set, and the dialog hides with Accepted. On
// refusal exactly one error is recorded, the rule text stays empty, and the dialog stays visible
// for another try.
void tst_RuleDialog::addRule() {
  QFETCH(QString, radio);
  QFETCH(int, type);
  QFETCH(QStringList, keys);
  QFETCH(QString, rule);
  QFETCH(QString, error);

  FakePrompts prompts;
  TForm3 dialog(prompts);
  dialog.show();
  QTest::mouseClick(dialog.findChild<QRadioButton*>(radio), Qt::LeftButton);
  // Fields of other scopes are disabled; the operator can only have typed into them before.
  for (int i = 0; i < kFields.size(); ++i) {
    auto* edit = dialog.findChild<QLineEdit*>(kFields[i]);
    const bool enabled = edit->isEnabled();
    // A disabled QLineEdit ignores key events, so each edit is enabled just long enough to type.
    // Its own state is then restored so the dialog validates with the scope's real enablement.
    edit->setEnabled(true);
    Type(dialog, kFields[i], keys[i]);
    edit->setEnabled(enabled);
  }
  // A type of -1 clears the combo's selection, which is how the "no type" rows leave the type
  // unset.
  dialog.findChild<QComboBox*>("RuleType")->setCurrentIndex(type);
  Press(dialog, "Button3");

  QCOMPARE(prompts.errors, error.isEmpty() ? QStringList{} : QStringList{error});
  QCOMPARE(dialog.RuleText(), rule);
  QCOMPARE(dialog.isVisible(), !error.isEmpty());
  if (error.isEmpty()) QCOMPARE(dialog.result(), int(QDialog::Accepted));
}

// The second block reuses the same FakePrompts, so its errors list still holds the first block's
// "Invalid IP". That is why the second block checks only the rule text.
void tst_RuleDialog::failedAttemptThenCancelOrRetry() {
  FakePrompts prompts;
  {
    TForm3 dialog(prompts);
    dialog.show();
    QTest::mouseClick(dialog.findChild<QRadioButton*>("RadioButton1"), Qt::LeftButton);
    Type(dialog, "singleip", "10.0.0.256");
    dialog.findChild<QComboBox*>("RuleType")->setCurrentIndex(0);
    Press(dialog, "Button3");
    QCOMPARE(prompts.errors, QStringList{"Invalid IP"});
    Press(dialog, "Button2");
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(dialog.RuleText().isEmpty());
  }
  {
    // The input stays after a refusal; a corrected attempt starts again from the type.
    TForm3 dialog(prompts);
    dialog.show();
    // With no type chosen, this first press is refused and the dialog stays open for the second
    // press.
    Press(dialog, "Button3");
    dialog.findChild<QComboBox*>("RuleType")->setCurrentIndex(1);
    Press(dialog, "Button3");
    QCOMPARE(dialog.RuleText(), QStringLiteral("ACCEPT 0.0.0.0"));
  }
}

// Closing the window, not pressing a button, also ends Rejected and leaves the rule empty, even
// though a type was chosen.
void tst_RuleDialog::frameCloseReturnsNothing() {
  FakePrompts prompts;
  TForm3 dialog(prompts);
  dialog.show();
  dialog.findChild<QComboBox*>("RuleType")->setCurrentIndex(1);
  dialog.close();
  QCOMPARE(dialog.result(), int(QDialog::Rejected));
  QVERIFY(dialog.RuleText().isEmpty());
}

// One to three digits, with surrounding blanks allowed, are accepted. "000" keeps a single 0
// instead of becoming empty; four digits, a sign or no digits give no number.
void tst_RuleDialog::plainNumbers_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("number");  // "-" for none
  QTest::newRow("digits") << "16"
                          << "16";
  QTest::newRow("blank padded") << " 8 "
                                << "8";
  QTest::newRow("leading zeros") << "007"
                                 << "7";
  QTest::newRow("zero") << "000"
                        << "0";
  QTest::newRow("empty") << ""
                         << "-";
  QTest::newRow("blanks only") << "   "
                               << "-";
  QTest::newRow("four digits") << "1234"
                               << "-";
  QTest::newRow("sign") << "-1"
                        << "-";
}

void tst_RuleDialog::plainNumbers() {
  QFETCH(QString, text);
  QFETCH(QString, number);
  // value_or turns an empty optional into "-", so one QString column covers both outcomes.
  QCOMPARE(PlainNumber(text).value_or(QStringLiteral("-")), number);
}

QTEST_MAIN(tst_RuleDialog)
#include "tst_rule_dialog.moc"
