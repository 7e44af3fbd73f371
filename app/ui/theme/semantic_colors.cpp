/*
 * Sets a colour's opacity and finds whether a widget is shown light or dark.
 */
#include "app/ui/theme/semantic_colors.h"

#include "app/ui/theme/app_theme.h"

#include <QApplication>
#include <QVariant>
#include <QWidget>

#include <cmath>

namespace kv {

QColor withOpacityPercent(const QColor& color, double percent) {
  QColor c = color;
  // Replaces any alpha the colour had; 50 gives 127.5, stored as 128.
  c.setAlpha(static_cast<int>(std::lround(percent / 100.0 * 255.0)));
  return c;
}

bool KvThemeBuildContext::isDarkMode(const QWidget* context) {
  for (const QWidget* w = context; w != nullptr; w = w->parentWidget()) {
    const QVariant v = w->property(AppTheme::kDarkProperty);
    // A stored false ends the search too, so a light subtree in a dark window stays light.
    if (v.isValid()) return v.toBool();
  }
  if (qApp != nullptr) {
    const QVariant v = qApp->property(AppTheme::kDarkProperty);
    if (v.isValid()) return v.toBool();
  }
  return false;
}

}  // namespace kv
