#include "app/ui/parts/field_frame.h"

#include "app/ui/theme/app_theme.h"

#include <QApplication>
#include <QChildEvent>
#include <QMouseEvent>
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

void KvFieldFrame::setField(QWidget* field) { _field = field; }

void KvFieldFrame::mousePressEvent(QMouseEvent* event) {
  // Presses on the frame's margins and on its icons (which take none) come here. The frame stays out of the Tab
  // order: a focus proxy would put it there and turn Shift Tab round on it.
  if (_field && event->button() == Qt::LeftButton) {
    _field->setFocus(Qt::MouseFocusReason);
    event->accept();
    return;
  }
  QFrame::mousePressEvent(event);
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
