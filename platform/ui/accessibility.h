#pragma once

#include <QAccessible>
#include <QString>

class QCoreApplication;
class QComboBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace kv::ui {

// From now on, application-wide: a button that shows only icon-font glyphs is named by its tooltip unless it has
// a name of its own, and a label that shows only such glyphs is decoration that a screen reader skips. Installing
// twice changes nothing.
void applyAccessibilityConventions(QCoreApplication* app);

// What a screen reader is told of a widget where the interface Qt gives its class would say otherwise. Set these
// before the widget is first shown: an interface, once made, is kept for the widget's life.
void setAccessibleRole(QWidget* widget, QAccessible::Role role);
// Replaces what a screen reader was told of the widget by a new object, read afresh: for a change of what the
// widget is after a reader may have met it (Qt's bridge sends no role change).
void renewAccessible(QWidget* widget);
// Leaves the widget and everything inside it out of what a screen reader reads.
void hideFromAccessibility(QWidget* widget);
// A selectable entry that says whether it is the selected one (one never selected states nothing); a change is
// told to the screen reader. This and the two below act on a widget given its role by setAccessibleRole.
void setAccessibleSelected(QWidget* widget, bool selected);
// A button that switches a page or a mode on and off says whether it is pressed (on); a change is told.
void setAccessiblePressed(QWidget* widget, bool pressed);
// A check box drawn by its owner says checked, unchecked or mixed; a change is told to the screen reader.
void setAccessibleCheckState(QWidget* widget, Qt::CheckState state);
// A title that a reader lists among the page's headings. Call before the widget is first shown.
void markHeading(QWidget* widget);

// A label whose text a screen reader reads as text (a value shown for reading, such as a key), under `name`; or
// a widget that draws its own text and offers it as its `text` property. Call before it is first shown.
void makeReadableText(QWidget* label, const QString& name);

// A drop-down that a screen reader reads as `name` with the shown entry as its value (Qt on Linux names it by
// the entry alone).
void nameChoice(QComboBox* box, const QString& name);

// A placeholder for the eye only (a row of bullets in a password field). Qt reads a field's placeholder as its
// description when it has none; this one is given a blank description, so a reader never spells the bullets.
void setPlaceholderForEyeOnly(QLineEdit* field, const QString& placeholder);

// The clear button a field shows while it holds text (Qt draws it as a bare cross) is read as `name`. Call after
// the button is switched on, and again with the name of a new language.
void nameClearButton(QLineEdit* field, const QString& name);
// The button Qt makes in the field for an icon that only decorates it (a magnifier) is left out for a reader.
void hideFieldIcon(QLineEdit* field, QAction* icon);

// Whether `text` is made only of private-use characters (icon-font glyphs), or empty.
bool onlyIconGlyphs(const QString& text);

}  // namespace kv::ui
