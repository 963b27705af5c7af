/*
 * Builds the text of one access rule and turns typed addresses into the plain forms the rule
 * holds. The free functions parse a field's text and return std::nullopt for anything unusable.
 * TForm3's radio buttons call UpdateFields, which enables only the fields of the chosen scope.
 * AddRule validates the inputs of the checked scope, stores the rule in rule_text_ and accepts.
 * AskRule runs a fresh dialog modally and returns that text, which stays empty unless Add Rule
 * succeeded.
 */
#include "desktop/rule_dialog.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QVBoxLayout>

#include "desktop/user_prompts.h"

namespace corvane {
namespace {

// Every space goes, so blanks that pad a masked field, or that the user typed, never reach the
// parsers.
QString WithoutBlanks(const QString& text) {
  QString result = text;
  result.remove(QLatin1Char(' '));
  return result;
}

// Empty text counts as not all digits, so an empty part such as the last one of "1.2.3." fails.
// Only the characters '0' to '9' pass.
bool AllDigits(const QString& text) {
  if (text.isEmpty()) return false;
  for (const QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  }
  return true;
}

QLineEdit* AddressField(const QString& name) {
  auto* field = new QLineEdit;
  field->setObjectName(name);
  field->setMaxLength(45);  // the longest IPv6 text
  return field;
}

QLineEdit* MaskedField(const QString& name, const QString& mask) {
  auto* field = new QLineEdit;
  field->setObjectName(name);
  // Digits are optional in every position; unfilled positions show as blanks.
  field->setInputMask(mask + QStringLiteral("; "));
  return field;
}

}  // namespace

std::optional<QString> PlainAddress(const QString& field_text) {
  const QString text = WithoutBlanks(field_text);
  // Any colon sends the text to the IPv6 parser; everything else is tried as IPv4.
  if (text.contains(QLatin1Char(':'))) return PlainIpv6Address(text);
  return PlainIpv4Address(text);
}

std::optional<QString> PlainIpv6Address(const QString& field_text) {
  const QString text = WithoutBlanks(field_text);
  QHostAddress address;
  // A zone ("%eth0") names an interface of this machine, not a client.
  if (text.contains(QLatin1Char('%')) || !address.setAddress(text) ||
      address.protocol() != QAbstractSocket::IPv6Protocol) {
    return std::nullopt;
  }
  // The server compares IPv4 clients by their dotted text, IPv6 ones in canonical form; a mapped
  // address (::ffff:a.b.c.d) is the IPv4 client.
  const Q_IPV6ADDR bytes = address.toIPv6Address();
  bool mapped = bytes[10] == 0xff && bytes[11] == 0xff;
  for (int i = 0; i < 10; ++i) mapped = mapped && bytes[i] == 0;
  if (mapped) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(bytes[12])
        .arg(bytes[13])
        .arg(bytes[14])
        .arg(bytes[15]);
  }
  // QHostAddress writes the canonical form, so "2001:0DB8:0:0::1" becomes "2001:db8::1".
  return address.toString();
}

std::optional<QString> PlainIpv4Address(const QString& field_text) {
  const QString text = WithoutBlanks(field_text);
  if (text.contains(QStringLiteral(".."))) return std::nullopt;
  const QStringList parts = text.split(QLatin1Char('.'));
  // Exactly four parts are needed, so "1.2.3" and "1.2.3.4.5" fail.
  if (parts.size() != 4) return std::nullopt;
  QStringList numbers;
  for (const QString& part : parts) {
    if (!AllDigits(part) || part.size() > 3 || part.toInt() > 255) return std::nullopt;
    numbers << QString::number(part.toInt());
  }
  // The service compares a single address with the client's text, which has no leading zeros.
  return numbers.join(QLatin1Char('.'));
}

std::optional<QString> PlainNumber(const QString& field_text) {
  const QString text = WithoutBlanks(field_text);
  // Up to three digits are accepted and leading zeros are dropped: "007" becomes "7". A field with
  // no digit entered fails.
  if (!AllDigits(text) || text.size() > 3) return std::nullopt;
  return QString::number(text.toInt());
}

TForm3::TForm3(UserPrompts& prompts, QWidget* parent) : QDialog(parent), prompts_(prompts) {
  setWindowTitle(tr("Add Rule"));

  auto* scope = new QGroupBox(tr("Rule Applies to"));
  auto* grid = new QGridLayout(scope);
  all_ips_ = new QRadioButton(tr("All IPs"));
  all_ips_->setObjectName(QStringLiteral("RadioButton4"));
  single_ip_ = new QRadioButton(tr("Single IP"));
  single_ip_->setObjectName(QStringLiteral("RadioButton1"));
  cidr_block_ = new QRadioButton(tr("CIDR Block"));
  cidr_block_->setObjectName(QStringLiteral("RadioButton2"));
  ip_range_ = new QRadioButton(tr("IP Range"));
  ip_range_->setObjectName(QStringLiteral("RadioButton3"));
  // The single address and the CIDR network take IPv4 or IPv6; a range is of IPv4 addresses.
  singleip_ = AddressField(QStringLiteral("singleip"));
  cidr1_ = AddressField(QStringLiteral("cidr1"));
  // Three digits are enough for an IPv6 prefix of up to 128.
  cidr2_ = MaskedField(QStringLiteral("cidr2"), QStringLiteral("000"));
  range1_ = MaskedField(QStringLiteral("range1"), QStringLiteral("000.000.000.000"));
  range2_ = MaskedField(QStringLiteral("range2"), QStringLiteral("000"));
  grid->addWidget(all_ips_, 0, 0);
  grid->addWidget(single_ip_, 1, 0);
  grid->addWidget(singleip_, 1, 1);
  grid->addWidget(cidr_block_, 2, 0);
  grid->addWidget(cidr1_, 2, 1);
  grid->addWidget(new QLabel(QStringLiteral("/")), 2, 2);
  grid->addWidget(cidr2_, 2, 3);
  grid->addWidget(ip_range_, 3, 0);
  grid->addWidget(range1_, 3, 1);
  grid->addWidget(new QLabel(QStringLiteral("---")), 3, 2);
  grid->addWidget(range2_, 3, 3);
  // Checked before the toggled signals are connected, so no UpdateFields call follows from this
  // line.
  all_ips_->setChecked(true);

  rule_type_ = new QComboBox;
  rule_type_->setObjectName(QStringLiteral("RuleType"));
  rule_type_->addItems({QStringLiteral("REJECT"), QStringLiteral("ACCEPT")});
  // Index -1 leaves no rule type shown, and AddRule refuses until one is picked.
  rule_type_->setCurrentIndex(-1);

  auto* add = new QPushButton(tr("Add Rule"));
  add->setObjectName(QStringLiteral("Button3"));
  // Enter anywhere in the dialog presses Add Rule.
  add->setDefault(true);
  auto* cancel = new QPushButton(tr("Cancel"));
  cancel->setObjectName(QStringLiteral("Button2"));

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(rule_type_);
  buttons->addStretch(1);
  buttons->addWidget(add);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(scope);
  layout->addLayout(buttons);

  for (QRadioButton* radio : {all_ips_, single_ip_, cidr_block_, ip_range_}) {
    // toggled fires for the radio being unchecked as well as the one being checked. UpdateFields
    // reads every radio, so either call gives the same result.
    connect(radio, &QRadioButton::toggled, this, &TForm3::UpdateFields);
  }
  connect(add, &QPushButton::clicked, this, &TForm3::AddRule);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // Applies the field states for the initial scope, since no toggle has fired yet.
  UpdateFields();
}

QString TForm3::AskRule(UserPrompts& prompts, QWidget* parent) {
  TForm3 dialog(prompts, parent);
  // The exec result is not needed, because rule_text_ is set only on a successful Add Rule and
  // stays empty otherwise.
  dialog.exec();
  return dialog.RuleText();
}

void TForm3::UpdateFields() {
  const bool single = all_ips_->isChecked() || single_ip_->isChecked();
  const bool cidr = cidr_block_->isChecked();
  const bool range = ip_range_->isChecked();
  // A disabled field also takes the Button colour as its base, so it looks greyed out.
  const auto set = [](QLineEdit* field, bool enabled) {
    field->setEnabled(enabled);
    QPalette colours = field->palette();
    colours.setColor(QPalette::Base, enabled ? QPalette().color(QPalette::Base)
                                             : QPalette().color(QPalette::Button));
    field->setPalette(colours);
  };
  set(singleip_, single);
  set(cidr1_, cidr);
  set(cidr2_, cidr);
  set(range1_, range);
  set(range2_, range);
}

void TForm3::AddRule() {
  if (rule_type_->currentIndex() < 0) {
    prompts_.ValidationError(this, tr("Please select rule type."));
    return;
  }
  // The rule starts with "REJECT " or "ACCEPT ", the only two items.
  QString rule = rule_type_->currentText() + QLatin1Char(' ');
  if (single_ip_->isChecked()) {
    const std::optional<QString> address = PlainAddress(singleip_->text());
    if (!address) return prompts_.ValidationError(this, tr("Invalid IP"));
    rule += *address;
  } else if (cidr_block_->isChecked()) {
    // The raw text decides the family: a colon means IPv6, and the prefix limit becomes 128
    // instead of 32.
    const bool ipv6 = cidr1_->text().contains(QLatin1Char(':'));
    const std::optional<QString> address =
        ipv6 ? PlainIpv6Address(cidr1_->text()) : PlainIpv4Address(cidr1_->text());
    const std::optional<QString> prefix = PlainNumber(cidr2_->text());
    // A mapped IPv4 address reads as IPv4, and its IPv6 prefix length would not fit it.
    const bool mapped = ipv6 && address && !address->contains(QLatin1Char(':'));
    if (!address || !prefix || mapped || prefix->toInt() > (ipv6 ? 128 : 32))
      return prompts_.ValidationError(this, tr("Invalid CIDR."));
    rule += *address + QLatin1Char('/') + *prefix;
  } else if (ip_range_->isChecked()) {
    const std::optional<QString> address = PlainIpv4Address(range1_->text());
    const std::optional<QString> end = PlainNumber(range2_->text());
    if (!address || !end) return prompts_.ValidationError(this, tr("Invalid Range."));
    rule += *address + QLatin1Char('-') + *end;
  } else {
    rule += QStringLiteral("0.0.0.0");
  }
  // Set before accept so that RuleText holds the rule once exec returns.
  rule_text_ = rule;
  accept();
}

}  // namespace corvane
