#pragma once

#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"

#include <QColor>

class QFont;
class QLabel;
class QWidget;

namespace kv {

// Styles a label by its own style sheet, so the application's style sheet does not override its font.
void styleLabel(QLabel* label, const KvTextStyle& style, const QColor& color);

// Gives a text field its font by its own style sheet as well, since the application's style sheet sets the face of
// every field and would draw it in the text face.
void styleFieldFont(QWidget* field, const QFont& font);

// Re-applies a widget's look when a theme is installed above it.
bool isThemeChange(int eventType);

}  // namespace kv
