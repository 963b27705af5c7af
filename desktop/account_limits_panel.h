#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "formats/account_table.h"

class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;

namespace corvane {

// The editor's page of an account's limits: a field for each row of the users.xml table that
// names one (quota in MiB and in files, sessions at once, allowed addresses), the expiry date
// (none by default) and the home's usage when its quota record can be read.
class TAccountLimitsPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TAccountLimitsPanel(QWidget* parent);

  void Show(const AccountTexts& texts);
  // Puts the fields into texts; the Save message of the first field that cannot be read, or
  // std::nullopt. A value shown and left as it was is kept exactly, whatever its unit.
  std::optional<QString> Store(AccountTexts& texts) const;
  // Shows the usage the home's quota record holds; nothing when it cannot be read.
  void ShowUsage(const QString& home);

 private:
  struct Field {
    const AccountElement* row;
    QLineEdit* edit;
    QString shown;                     // the text Show put in the field
    std::optional<std::string> value;  // the element's text when shown
  };

  std::vector<Field> fields_;
  QCheckBox* expires_;
  QDateEdit* expiry_date_;
  QLabel* usage_;
};

}  // namespace corvane
