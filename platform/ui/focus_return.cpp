#include "platform/ui/focus_return.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "platform/ui/tab_order.h"

namespace kv::ui {

namespace {

void giveBack(QWidget* scope, QWidget* opener, const QString& name) {
  if (FocusReturn::focusIsVisible()) return;
  // Only in the window the flow ran in: a focus in another program's window or in a dialog of ours stays there.
  const QWidget* focus = QApplication::focusWidget();
  if (focus && focus->window() != scope->window()) return;
  QWidget* target = opener && opener->isVisible() && opener->isEnabled() ? opener : nullptr;
  if (!target) {
    for (QWidget* w : scope->findChildren<QWidget*>(name)) {
      if (w->isVisible() && w->isEnabled() && isTabStop(w)) {
        target = w;
        break;
      }
    }
  }
  if (target) target->setFocus(Qt::OtherFocusReason);
}

}  // namespace

FocusReturn::FocusReturn(QWidget* scope) : _scope(scope) {
  QWidget* focus = QApplication::focusWidget();
  if (focus && scope && (focus == scope || scope->isAncestorOf(focus)) && isTabStop(focus)) {
    _opener = focus;
    _openerName = focus->objectName();
  }
}

bool FocusReturn::focusIsVisible() {
  const QWidget* focus = QApplication::focusWidget();
  return focus && focus->isVisible() && isTabStop(focus);
}

FocusReturn::~FocusReturn() {
  if (!_scope || _openerName.isEmpty()) return;
  // On the next turn: the flow's end may still redraw the part its control stands in (a row made anew, enabled
  // again once the flow no longer runs).
  QTimer::singleShot(0, _scope, [scope = _scope, opener = _opener, name = _openerName] {
    if (scope) giveBack(scope, opener, name);
  });
}

}  // namespace kv::ui
