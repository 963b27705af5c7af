#pragma once

#include <QString>
#include <QWidget>
#include <vector>

#include "formats/account_permissions.h"

class QCheckBox;

namespace corvane {

// One check box per permission word of users.xml, in two columns; each is named
// prefix + word + "_chk" ("Permission_list_chk").
class TPermissionBoxes : public QWidget {
  Q_OBJECT

 public:
  TPermissionBoxes(const QString& prefix, QWidget* parent);

  TPermissions Permissions() const;
  void SetPermissions(TPermissions permissions);

 private:
  std::vector<std::pair<TPermission, QCheckBox*>> boxes_;
};

}  // namespace corvane
