/*
 * Small helpers for the configuration form's widgets: enabling with form colours, a digit-only key
 * filter, password masking, the form font, and browse buttons with their file dialog. The digit
 * filter is an event filter that swallows disallowed key presses before the edit sees them.
 */
#include "desktop/field_helpers.h"

#include <QApplication>
#include <QFileDialog>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPalette>
#include <QToolButton>

namespace corvane {
namespace {

class DigitOnlyFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  // Only key presses are filtered; returning true swallows the event, and every other event type
  // goes to the base handler.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return QObject::eventFilter(watched, event);
    return !Accepts(*static_cast<QKeyEvent*>(event));
  }

 private:
  static bool Accepts(const QKeyEvent& key) {
    // Backspace and Delete (character codes 8 and 127) edit the field as usual.
    if (key.key() == Qt::Key_Backspace || key.key() == Qt::Key_Delete) return true;
    // Paste is tested before the modifiers because Shift+Insert pastes without Ctrl, Alt or Meta.
    if (key.matches(QKeySequence::Paste)) return false;
    const Qt::KeyboardModifiers shortcut = Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    if (key.modifiers() & shortcut) return false;
    const QString text = key.text();
    // Keys without a character (arrows, Home, End, Tab, Enter) keep their usual meaning.
    if (text.isEmpty()) return true;
    // The text must be exactly one digit: "5" passes, while "-" or "a" is swallowed.
    return text.size() == 1 && text[0] >= QLatin1Char('0') && text[0] <= QLatin1Char('9');
  }
};

}  // namespace

void SetFieldEnabled(QLineEdit* field, bool enabled) {
  field->setEnabled(enabled);
  QPalette palette = field->palette();
  const QPalette& standard = QApplication::palette();
  // Both colours come from the application palette's Active group, so a disabled field stands out
  // from enabled ones.
  palette.setColor(QPalette::Base, enabled ? standard.color(QPalette::Active, QPalette::Base)
                                           : standard.color(QPalette::Active, QPalette::Button));
  field->setPalette(palette);
}

void AcceptDigitsOnly(QLineEdit* field) {
  // The filter is parented to the field, so it is deleted with the field.
  field->installEventFilter(new DigitOnlyFilter(field));
}

void MaskWithAsterisks(QLineEdit* field) {
  field->setEchoMode(QLineEdit::Password);
  field->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
}

void ApplyFormFont(QWidget* form) {
  QFont font;
  // Falls back to the system general font's family when Tahoma is not installed.
  if (QFontDatabase::families().contains(QStringLiteral("Tahoma"))) {
    font.setFamily(QStringLiteral("Tahoma"));
  } else {
    font.setStyleHint(QFont::SansSerif);
    font.setFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
  }
  font.setPointSize(8);
  form->setFont(font);
}

QToolButton* BrowseButton(const QString& name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setText(QStringLiteral("..."));
  return button;
}

void BrowseForFile(QLineEdit* field) {
  const QString path = QFileDialog::getOpenFileName(field->window());
  if (!path.isEmpty()) field->setText(path);
}

}  // namespace corvane
