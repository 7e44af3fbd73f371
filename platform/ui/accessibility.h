#pragma once

#include <QAccessible>
#include <QString>

class QCoreApplication;
class QComboBox;
class QLabel;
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
// A selectable entry that says whether it is the selected one; a change is told to the screen reader.
void setAccessibleSelected(QWidget* widget, bool selected);

// A label whose text a screen reader reads as text (a value shown for reading, such as a key), under `name`.
// Call before the label is first shown.
void makeReadableText(QLabel* label, const QString& name);

// A drop-down that a screen reader reads as `name` with the shown entry as its value (Qt on Linux names it by
// the entry alone).
void nameChoice(QComboBox* box, const QString& name);

// Whether `text` is made only of private-use characters (icon-font glyphs), or empty.
bool onlyIconGlyphs(const QString& text);

}  // namespace kv::ui
