#pragma once

#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"

#include <QColor>

#include <functional>

class QFont;
class QLabel;
class QObject;
class QWidget;

namespace kv {

// Styles a label by its own style sheet, so the application's style sheet does not override its font.
void styleLabel(QLabel* label, const KvTextStyle& style, const QColor& color);

// Gives a text field its font by its own style sheet as well, since the application's style sheet sets the face of
// every field and would draw it in the text face.
void styleFieldFont(QWidget* field, const QFont& font);

// Re-applies a widget's look when a theme is installed above it.
bool isThemeChange(int eventType);

// A rebuild after a theme change, run once on the next turn of the event loop however often it is asked for: a new
// theme reaches every widget of the application in one walk, and a widget deleted inside it is one the walk still
// visits. Nothing runs once `context` is gone.
class RebuildAfterThemeWalk {
 public:
  void request(QObject* context, std::function<void()> rebuild);

 private:
  bool _queued = false;
};

}  // namespace kv
