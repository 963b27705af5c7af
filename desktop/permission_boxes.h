#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "formats/account_permissions.h"

class QCheckBox;
class QLabel;

namespace corvane {

// One check box per permission word of users.xml, in two columns; each is named
// prefix + word + "_chk" ("Permission_list_chk").
class TPermissionBoxes : public QWidget {
  Q_OBJECT

 public:
  TPermissionBoxes(const QString& prefix, QWidget* parent);

  TPermissions Permissions() const;
  void SetPermissions(TPermissions permissions);

  // Shows the permission words of users.xml. A text with a word that names no permission ticks
  // no box: it is kept as it stands (and shown, named prefix + "Kept_lbl") until the operator
  // changes a box, so that Save never turns it into another set of permissions.
  void SetText(const std::string& words);
  // The text kept by SetText while no box changed since; std::nullopt otherwise.
  const std::optional<std::string>& KeptText() const { return kept_; }
  // The kept text, or the words of the ticked boxes.
  std::string Text() const;

 private:
  void Keep(std::optional<std::string> text);

  std::vector<std::pair<TPermission, QCheckBox*>> boxes_;
  QLabel* kept_label_;
  std::optional<std::string> kept_;
};

}  // namespace corvane
