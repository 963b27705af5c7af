#pragma once

class QLineEdit;
class QString;
class QToolButton;
class QWidget;

namespace corvane {

// Enables or disables an edit and paints its background as the form does: the window colour when
// enabled, the menu-bar colour when disabled. The text is left alone.
void SetFieldEnabled(QLineEdit* field, bool enabled);

// Lets the edit take only typed digits, Backspace and Delete; every other typed character and the
// clipboard shortcuts are discarded. Text pasted from the edit's own context menu is not filtered.
void AcceptDigitsOnly(QLineEdit* field);

// Hides the edit's text behind one "*" per character.
void MaskWithAsterisks(QLineEdit* field);

// A "..." button with the object name, for choosing a file or directory.
QToolButton* BrowseButton(const QString& name, QWidget* parent);

// Shows a file-open dialog without a filter; a confirmed choice replaces the field's text.
void BrowseForFile(QLineEdit* field);

// Gives a form its font: Tahoma 8 pt where the system has it, else the sans-serif at 8 pt.
void ApplyFormFont(QWidget* form);

}  // namespace corvane
