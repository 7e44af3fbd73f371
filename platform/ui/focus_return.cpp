/*
 * Moves keyboard focus back to a sensible control when a flow ends or part of a window is redrawn,
 * and ties an item view's current row to its focus. A FocusReturn records its opener at
 * construction; its destructor and giveBackNow both hand over to giveBack. Work put off by a zero
 * timer holds guarded pointers and checks them again when it runs, since widgets may be gone by
 * then.
 */
#include "platform/ui/focus_return.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>
#include <QTimer>
#include <QWidget>

#include "platform/ui/tab_order.h"

namespace kv::ui {

namespace {

void giveBack(QWidget* scope, QWidget* opener, const QString& name, bool always = false) {
  if (!always && FocusReturn::focusIsVisible()) return;
  // Only in the window the flow ran in: a focus in another program's window or in a dialog of ours stays there.
  const QWidget* focus = QApplication::focusWidget();
  if (focus && focus->window() != scope->window()) return;
  // The opener itself wins while it is shown and enabled; otherwise the first usable Tab stop in
  // the scope with its object name stands in.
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
  // A focus outside the scope, or one Tab never reaches, leaves the name empty, and then nothing
  // is given back later. An opener without an object name ends the same way, even if it is still
  // there.
  if (focus && scope && (focus == scope || scope->isAncestorOf(focus)) && isTabStop(focus)) {
    _opener = focus;
    _openerName = focus->objectName();
  }
}

bool FocusReturn::focusIsVisible() {
  const QWidget* focus = QApplication::focusWidget();
  return focus && focus->isVisible() && isTabStop(focus);
}

void FocusReturn::giveBackNow() const {
  if (_scope && !_openerName.isEmpty()) giveBack(_scope, _opener, _openerName, true);
}

FocusReturn::~FocusReturn() {
  if (!_scope || _openerName.isEmpty()) return;
  // On the next turn: the flow's end may still redraw the part its control stands in (a row made anew, enabled
  // again once the flow no longer runs).
  QTimer::singleShot(0, _scope, [scope = _scope, opener = _opener, name = _openerName] {
    if (scope) giveBack(scope, opener, name);
  });
}

namespace {

class CurrentRowWithFocus final : public QObject {
 public:
  explicit CurrentRowWithFocus(QAbstractItemView* view) : QObject(view), view_(view) {}

  bool eventFilter(QObject*, QEvent* event) override {
    QItemSelectionModel* selection = view_->selectionModel();
    if (!selection) return false;
    if (event->type() == QEvent::FocusOut) {
      // A menu of the row or another window leave the row where it is.
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) return false;
      // A persistent index follows its row when others are inserted or removed, and turns invalid
      // if the row itself goes, so nothing is restored then.
      kept_ = view_->currentIndex();
      // NoUpdate moves only the current index and leaves the selected rows as they are.
      if (kept_.isValid()) selection->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    } else if (event->type() == QEvent::FocusIn) {
      if (!view_->currentIndex().isValid() && kept_.isValid()) {
        selection->setCurrentIndex(kept_, QItemSelectionModel::NoUpdate);
      }
    }
    return false;
  }

 private:
  QAbstractItemView* view_;
  QPersistentModelIndex kept_;
};

}  // namespace

void keepCurrentRowWithFocus(QAbstractItemView* view) { view->installEventFilter(new CurrentRowWithFocus(view)); }

void focusFirstStopOnceShown(QWidget* scope) {
  if (!scope) return;
  const QPointer<QWidget> passed = QApplication::focusWidget();
  QTimer::singleShot(0, scope, [scope = QPointer<QWidget>(scope), passed] {
    if (!scope || !scope->isVisible()) return;
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus->window() != scope->window()) return;
    // Focus still on the control it was passed to does not count as a choice: if it went to B and
    // is on B now, the scope takes it; if it is on C, C keeps it.
    const bool chosen = focus && focus != passed.data() && focus->isVisible() && isTabStop(focus);
    if (chosen) return;
    // The focus chain is a ring in Tab order, so the walk ends on coming back to the scope and
    // must skip widgets outside it.
    for (QWidget* w = scope->nextInFocusChain(); w && w != scope; w = w->nextInFocusChain()) {
      if (scope->isAncestorOf(w) && isTabStop(w) && w->isVisible() && w->isEnabled()) {
        w->setFocus(Qt::OtherFocusReason);
        return;
      }
    }
  });
}

}  // namespace kv::ui
