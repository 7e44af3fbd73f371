#include "app/ui/parts/field_frame.h"

#include "app/ui/theme/app_theme.h"

#include <QApplication>
#include <QChildEvent>
#include <QPainter>

namespace kv {

KvFieldFrame::KvFieldFrame(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("kvFieldFrame"));
  setFrameShape(QFrame::NoFrame);
}

bool KvFieldFrame::focusedWithin() const {
  const QWidget* focus = QApplication::focusWidget();
  return focus != nullptr && isAncestorOf(focus);
}

void KvFieldFrame::paintEvent(QPaintEvent*) {
  const KvThemeData& theme =
      KvThemeBuildContext::isDarkMode(this) ? AppTheme::darkTheme() : AppTheme::lightTheme();
  const KvBorderSide side = focusedWithin() ? theme.input.focusedBorder : theme.input.enabledBorder;
  KvBoxDecoration box;
  box.color = theme.input.fill;
  box.radius = theme.input.radius;
  box.borderColor = side.color;
  box.borderWidth = side.width;
  QPainter painter(this);
  box.paint(painter, QRectF(rect()));
}

void KvFieldFrame::childEvent(QChildEvent* event) {
  QFrame::childEvent(event);
  if (event->added() && event->child()->isWidgetType()) event->child()->installEventFilter(this);
}

bool KvFieldFrame::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();
  return QFrame::eventFilter(watched, event);
}

}  // namespace kv
