#pragma once

#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"

#include <QColor>

class QLabel;

namespace kv {

// Styles a label by its own style sheet, so the application's style sheet does not override its font.
void styleLabel(QLabel* label, const KvTextStyle& style, const QColor& color);

// Re-applies a widget's look when a theme is installed above it.
bool isThemeChange(int eventType);

}  // namespace kv
