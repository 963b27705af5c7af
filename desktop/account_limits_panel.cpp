/*
 * Edits an account's limit elements as text fields, converting between each element's stored text
 * and the unit its row shows, plus an optional expiry date and a read-only usage line. The
 * constructor builds one Field per table row that has an object name. Show fills the fields and
 * records both the element text and the text it displayed. Store writes the fields back into an
 * AccountTexts. When Show has run first, a field whose trimmed text still equals what Show
 * displayed gets the recorded element text back, so a value rounded for display is never altered
 * by saving. ShowUsage only reads the home's quota record.
 */
#include "desktop/account_limits_panel.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QFile>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <cmath>

#include "desktop/setting_fields.h"
#include "platform/usage_record.h"

namespace corvane {
namespace {

constexpr char kDateFormat[] = "yyyy-MM-dd";
constexpr double kMebibyte = 1048576.0;

// A count in the field's unit: whole units as a number, others with up to six decimals.
QString InUnit(const std::string& text, std::int64_t scale) {
  if (scale == 1) return QString::fromStdString(text);
  bool number = false;
  const qlonglong value = QString::fromStdString(text).toLongLong(&number);
  if (!number || value < 0) return QString::fromStdString(text);
  if (value % scale == 0) return QString::number(value / scale);
  // An uneven count is printed with six decimals and its trailing zeros are cut. Example:
  // "1572864" over 1048576 is "1.500000", shown as "1.5".
  QString shown = QString::number(static_cast<double>(value) / static_cast<double>(scale), 'f', 6);
  while (shown.endsWith(QLatin1Char('0'))) shown.chop(1);
  return shown;
}

// The field's text in the element's unit; std::nullopt when it is no number of units.
std::optional<std::string> FromUnit(const QString& text, std::int64_t scale) {
  if (scale == 1) return text.toStdString();
  bool number = false;
  const double units = QLocale::c().toDouble(text, &number);
  if (!number || !std::isfinite(units) || units < 0 || units * scale > 9.2e18) return std::nullopt;
  return std::to_string(std::llround(units * static_cast<double>(scale)));
}

}  // namespace

// A row with a unit wraps its edit in a container with a fixed-width edit and a unit label. The
// Field still keeps the edit itself, so Show and Store read the line edit, not the wrapper. Rows
// without an object name get no field.
TAccountLimitsPanel::TAccountLimitsPanel(QWidget* parent) : QWidget(parent) {
  auto* form = new QFormLayout(this);
  for (const AccountElement& row : kAccountElements) {
    if (row.object_name.empty()) continue;
    auto* edit = new QLineEdit(this);
    edit->setObjectName(QString::fromUtf8(row.object_name));
    if (!row.placeholder.empty()) edit->setPlaceholderText(TranslatedText(row.placeholder));
    QWidget* field = edit;
    if (!row.unit.empty()) {
      field = new QWidget(this);
      auto* line = new QHBoxLayout(field);
      line->setContentsMargins(0, 0, 0, 0);
      edit->setParent(field);
      edit->setFixedWidth(90);
      line->addWidget(edit);
      line->addWidget(new QLabel(TranslatedText(row.unit), field));
      line->addStretch();
    }
    form->addRow(TranslatedText(row.label) + QStringLiteral(" :"), field);
    fields_.push_back({&row, edit, QString(), std::nullopt});
  }
  auto* expiry = new QWidget(this);
  auto* expiry_line = new QHBoxLayout(expiry);
  expiry_line->setContentsMargins(0, 0, 0, 0);
  expires_ = new QCheckBox(tr("Expires after"), expiry);
  expires_->setObjectName(QStringLiteral("Expires_chk"));
  // The date starts one year from today and disabled. Only the checkbox's toggled signal
  // (connected below) enables it.
  expiry_date_ = new QDateEdit(QDate::currentDate().addYears(1), expiry);
  expiry_date_->setObjectName(QStringLiteral("Expires_date"));
  expiry_date_->setDisplayFormat(QString::fromLatin1(kDateFormat));
  expiry_date_->setCalendarPopup(true);
  expiry_date_->setMinimumDate(QDate(1970, 1, 1));
  expiry_date_->setEnabled(false);
  expiry_line->addWidget(expires_);
  expiry_line->addWidget(expiry_date_);
  expiry_line->addWidget(new QLabel(tr("(UTC)"), expiry));
  expiry_line->addStretch();
  form->addRow(tr("Expiry :"), expiry);
  usage_ = new QLabel(this);
  usage_->setObjectName(QStringLiteral("QuotaUsage_lbl"));
  form->addRow(tr("In use :"), usage_);
  connect(expires_, &QCheckBox::toggled, expiry_date_, &QDateEdit::setEnabled);
}

// An expiry that is absent or not in kDateFormat leaves the box unchecked, which disables the
// date. The date then keeps whatever it held before.
void TAccountLimitsPanel::Show(const AccountTexts& texts) {
  for (Field& field : fields_) {
    field.value = texts.Value(field.row->key);
    field.shown = field.value ? InUnit(*field.value, field.row->scale) : QString();
    field.edit->setText(field.shown);
  }
  const std::optional<std::string>& expires = texts.Value(AccountKey::kExpires);
  const QDate date = expires ? QDate::fromString(QString::fromStdString(*expires),
                                                 QString::fromLatin1(kDateFormat))
                             : QDate();
  expires_->setChecked(date.isValid());
  if (date.isValid()) expiry_date_->setDate(date);
}

// Fields are handled in table order. On the first unreadable field, the fields before it have
// already been written into texts, and expiry is left untouched.
std::optional<QString> TAccountLimitsPanel::Store(AccountTexts& texts) const {
  for (const Field& field : fields_) {
    std::optional<std::string>& value = texts.Value(field.row->key);
    const QString text = field.edit->text().trimmed();
    // Emptying a field removes its element rather than storing an empty text.
    if (text.isEmpty()) {
      value.reset();
    } else if (text == field.shown && field.value) {
      value = field.value;
    } else if (const std::optional<std::string> converted = FromUnit(text, field.row->scale)) {
      value = *converted;
    } else {
      return TranslatedText(field.row->invalid_message);
    }
  }
  if (expires_->isChecked()) {
    texts.Value(AccountKey::kExpires) =
        expiry_date_->date().toString(QString::fromLatin1(kDateFormat)).toStdString();
  } else {
    texts.Value(AccountKey::kExpires).reset();
  }
  return std::nullopt;
}

// Reads at most 4096 bytes of the record. An empty home, an unreadable file or no parsed usage all
// show "unknown". Bytes appear in MiB with one decimal; for example, 5242880 shows as "5.0".
void TAccountLimitsPanel::ShowUsage(const QString& home) {
  QFile record(home + QStringLiteral("/.ftpquota"));
  std::optional<DiskUsage> usage;
  if (!home.isEmpty() && record.open(QIODevice::ReadOnly))
    usage = ParseUsage(record.read(4096).toStdString());
  usage_->setText(usage ? tr("%1 files, %2 MiB")
                              .arg(usage->files)
                              .arg(static_cast<double>(usage->bytes) / kMebibyte, 0, 'f', 1)
                        : tr("unknown (no quota record in the home)"));
}

}  // namespace corvane
