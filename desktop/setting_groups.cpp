#include "desktop/setting_groups.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane {
namespace {

// Puts the widgets of one group box, or of the page itself, one below the other, keeping
// neighbouring number fields in one form and neighbouring labelled fields on one line.
class RowPlacer {
 public:
  explicit RowPlacer(QVBoxLayout* layout) : layout_(layout) {}

  QWidget* Parent() const { return layout_->parentWidget(); }

  void Place(const ConfigElement& row, QWidget* widget) {
    if (row.widget == ConfigWidget::kFileField) {
      Form()->addRow(TranslatedText(row.label), widget);
      return;
    }
    if (row.widget == ConfigWidget::kNumberField) {
      auto* field_line = new QHBoxLayout;
      field_line->addWidget(widget);
      field_line->addWidget(new QLabel(TranslatedText(row.unit), Parent()));
      field_line->addStretch();
      Form()->addRow(TranslatedText(row.label), field_line);
      return;
    }
    form_ = nullptr;
    if (row.widget != ConfigWidget::kCheckBox && !row.label.empty()) {
      if (line_ == nullptr) layout_->addLayout(line_ = new QHBoxLayout);
      line_->addWidget(new QLabel(TranslatedText(row.label), Parent()));
      line_->addWidget(widget);
      return;
    }
    line_ = nullptr;
    layout_->addWidget(widget);
  }

  // The form that the next row joins: the one just above, or a new one.
  QFormLayout* Form() {
    line_ = nullptr;
    if (form_ == nullptr) layout_->addLayout(form_ = new QFormLayout);
    return form_;
  }

  // What comes next in the layout starts a new form or line.
  void Break() {
    form_ = nullptr;
    line_ = nullptr;
  }

 private:
  QVBoxLayout* layout_;
  QFormLayout* form_ = nullptr;
  QHBoxLayout* line_ = nullptr;
};

}  // namespace

void PlaceTableSettings(ConfigPage page, QVBoxLayout* content, TSettingFields& settings) {
  RowPlacer on_page(content);
  std::vector<std::pair<std::string_view, RowPlacer>> groups;
  for (const ConfigElement& row : kConfigElements) {
    if (row.page != page || page == ConfigPage::kMadeByHand) continue;
    RowPlacer* placer = &on_page;
    if (!row.group.empty()) {
      auto group = std::find_if(groups.begin(), groups.end(),
                                [&row](const auto& made) { return made.first == row.group; });
      if (group == groups.end()) {
        auto* box = new QGroupBox(TranslatedText(row.group), on_page.Parent());
        content->addWidget(box);
        on_page.Break();
        group = groups.insert(groups.end(), {row.group, RowPlacer(new QVBoxLayout(box))});
      }
      placer = &group->second;
    }
    placer->Place(row, settings.Make(row, placer->Parent()));
  }
}

}  // namespace corvane
