#include "app/ui/parts/ui_helpers.h"

#include <QEvent>
#include <QLabel>

namespace kv {

void styleLabel(QLabel* label, const KvTextStyle& style, const QColor& color) {
  label->setStyleSheet(style.withColor(color).toStyleSheet() + QStringLiteral(" background: transparent;"));
}

bool isThemeChange(int eventType) {
  return eventType == QEvent::PaletteChange || eventType == QEvent::StyleChange ||
         eventType == QEvent::ParentChange;
}

}  // namespace kv
