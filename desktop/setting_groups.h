#pragma once

#include "desktop/setting_fields.h"

class QVBoxLayout;

namespace corvane {

// Adds the widgets of page's rows of the configuration table to the end of content (the layout of
// a page), each made and bound by settings, in table order. Rows with a group title share one
// group box, which stands where the first of them comes; the others stand on the page itself.
// Within a box, and on the page, short number fields and file fields make the rows of a form (the
// label before them), line edits with a
// label stand side by side on one line, and every other widget takes a line of its own.
void PlaceTableSettings(ConfigPage page, QVBoxLayout* content, TSettingFields& settings);

}  // namespace corvane
