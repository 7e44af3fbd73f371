/*
 * Styles single widgets through their own style sheets, recognises theme events and defers a
 * rebuild to the event loop.
 */
#include "app/ui/parts/ui_helpers.h"

#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QMetaObject>
#include <QStringList>
#include <QWidget>

#include <cmath>

namespace kv {

void styleLabel(QLabel* label, const KvTextStyle& style, const QColor& color) {
  label->setStyleSheet(style.withColor(color).toStyleSheet() + QStringLiteral(" background: transparent;"));
}

void styleFieldFont(QWidget* field, const QFont& font) {
  field->setFont(font);
  QStringList families;
  for (const QString& family : font.families()) {
    // Names are quoted because they may hold blanks; monospace stays bare as the generic family.
    families << (family == QLatin1String("monospace") ? family : QLatin1Char('"') + family + QLatin1Char('"'));
  }
  // A font sized in points reports a pixel size of -1, so points are converted at 96 dpi: 12 pt
  // becomes 16 px.
  const int pixels = font.pixelSize() > 0 ? font.pixelSize() : int(std::lround(font.pointSizeF() * 4 / 3));
  const QString type = QString::fromLatin1(field->metaObject()->className());
  field->setStyleSheet(QStringLiteral("%1 { font-family: %2; font-size: %3px; font-weight: %4; }")
                           .arg(type, families.join(QStringLiteral(", ")))
                           .arg(pixels)
                           .arg(font.weight()));
}

bool isThemeChange(int eventType) {
  return eventType == QEvent::PaletteChange || eventType == QEvent::StyleChange ||
         eventType == QEvent::ParentChange;
}

void RebuildAfterThemeWalk::request(QObject* context, std::function<void()> rebuild) {
  // While one is queued, a further request is dropped together with its own callback.
  if (_queued) return;
  _queued = true;
  QMetaObject::invokeMethod(
      context,
      [this, rebuild = std::move(rebuild)] {
        // Cleared first, so a request made inside rebuild() queues another turn.
        _queued = false;
        rebuild();
      },
      Qt::QueuedConnection);
}

}  // namespace kv
