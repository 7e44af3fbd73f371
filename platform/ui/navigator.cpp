/*
 * Shows a stack of pages, one at a time: the route list holds their order and the stacked layout
 * shows the last one. A push hands out a result that completes when its page is popped or
 * replaced, or when the whole widget is destroyed. Results complete after the list and the layout
 * are up to date, because a waiter may run code that comes back here. Apart from that, an optional
 * filter keeps arrow keys from carrying the focus out of the widget.
 */
#include "platform/ui/navigator.h"

#include <QApplication>
#include <QKeyEvent>
#include <QStackedLayout>

namespace kv::ui {

Navigator::Navigator(QWidget* parent) : QWidget(parent), _stack(new QStackedLayout(this)) {
  _stack->setContentsMargins(0, 0, 0, 0);
}

Navigator::~Navigator() {
  _closing = true;
  // Waiters hear null; pages go with this widget.
  QList<Route> routes = std::move(_routes);
  _routes.clear();
  // Top page first, from a local list: a waiter that calls back finds no routes left.
  for (auto it = routes.rbegin(); it != routes.rend(); ++it) it->result->complete();
}

void Navigator::setArrowFocusStopsAtEdges(bool stops) {
  if (stops == _arrowsStop) return;
  _arrowsStop = stops;
  _arrowMove = false;
  // A control moves the focus from inside its own key handling, so the key is noted before it arrives.
  if (stops) {
    qApp->installEventFilter(this);
  } else {
    qApp->removeEventFilter(this);
  }
}

bool Navigator::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (_arrowsStop && (type == QEvent::KeyPress || type == QEvent::KeyRelease)) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    const bool arrow = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
    auto* target = qobject_cast<QWidget*>(watched);
    // Rewritten at every key press and release, so a Tab press clears it and keeps its usual way
    // round the window.
    _arrowMove = type == QEvent::KeyPress && arrow && target && isAncestorOf(target);
  }
  return QWidget::eventFilter(watched, event);
}

bool Navigator::focusNextPrevChild(bool next) {
  QWidget* from = QApplication::focusWidget();
  if (!_arrowMove || !from || !isAncestorOf(from)) return QWidget::focusNextPrevChild(next);
  _arrowMove = false;
  // The control Tab would reach; when that lies outside, the focus stays where it is.
  const auto takes = [from](QWidget* w) {
    return w->window() == from->window() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() &&
           w->isEnabled() && w->isVisibleTo(w->window());
  };
  // Controls outside count as stops too, since reaching one is what marks the edge. With A and B
  // in here and C after them outside, Right on A goes to B, but on B it finds C and nothing moves.
  QWidget* to = from;
  do {
    to = next ? to->nextInFocusChain() : to->previousInFocusChain();
  } while (to && to != from && !takes(to));
  if (to && to != from && isAncestorOf(to)) to->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

Navigator* Navigator::of(const QWidget* context) {
  for (const QWidget* w = context; w != nullptr; w = w->parentWidget()) {
    if (auto* nav = qobject_cast<Navigator*>(const_cast<QWidget*>(w))) return nav;
  }
  return nullptr;
}

// Looks past the nearest navigator, so a page in one nested inside a closing one also gets true.
bool Navigator::closingAround(const QWidget* context) {
  for (const QWidget* w = context; w != nullptr; w = w->parentWidget()) {
    const auto* nav = qobject_cast<const Navigator*>(w);
    if (nav != nullptr && nav->_closing) return true;
  }
  return false;
}

std::shared_ptr<RouteResult> Navigator::push(QWidget* page) {
  auto result = std::make_shared<RouteResult>();
  if (page == nullptr) {
    // Completed at once, so that a caller awaiting it does not hang.
    result->complete();
    return result;
  }
  QWidget* focus = QApplication::focusWidget();
  // The focus is read before the switch hides the page that has it; `removeTop` gives it back.
  _routes.append(Route{page, result, focus && isAncestorOf(focus) ? focus : nullptr});
  _stack->addWidget(page);
  _stack->setCurrentWidget(page);
  emit pageChanged(page);
  return result;
}

QCoro::Task<QVariant> Navigator::pushForResult(QWidget* page) {
  const std::shared_ptr<RouteResult> result = push(page);
  co_return co_await result;
}

std::shared_ptr<RouteResult> Navigator::pushReplacement(QWidget* page, const QVariant& result) {
  if (_routes.isEmpty()) return push(page);
  Route old = _routes.takeLast();
  // The new page is shown before the old one leaves the layout, so the page below never comes up
  // in between.
  auto next = push(page);
  if (old.page) {
    _stack->removeWidget(old.page);
    old.page->hide();
    old.page->deleteLater();
  }
  old.result->complete(result);
  return next;
}

// Needs at least one route. The page is deleted later because the call may come from a handler
// inside it.
void Navigator::removeTop(const QVariant& result) {
  Route top = _routes.takeLast();
  if (top.page) {
    _stack->removeWidget(top.page);
    top.page->hide();
    top.page->deleteLater();
  }
  if (QWidget* now = currentPage()) _stack->setCurrentWidget(now);
  // Only after the switch above: until its page is shown, the opener does not count as visible.
  if (top.opener && top.opener->isVisible() && top.opener->isEnabled()) top.opener->setFocus(Qt::OtherFocusReason);
  emit pageChanged(currentPage());
  top.result->complete(result);
}

void Navigator::closeOnEscape(QWidget* page) { page->setProperty("kvCloseOnEscape", true); }

void Navigator::keyPressEvent(QKeyEvent* event) {
  const QWidget* top = currentPage();
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && canPop() && top &&
      top->property("kvCloseOnEscape").toBool()) {
    pop();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool Navigator::pop(const QVariant& result) {
  if (!canPop()) return false;
  removeTop(result);
  return true;
}

bool Navigator::popPage(const QWidget* context, const QVariant& result) {
  // Stops at 1, so the first page is never popped. With four pages and `context` in the second,
  // the fourth and third complete with null, then the second with `result`.
  for (int i = static_cast<int>(_routes.size()) - 1; i >= 1; --i) {
    const QWidget* page = _routes[i].page;
    if (page == nullptr) continue;
    if (page == context || page->isAncestorOf(context)) {
      while (static_cast<int>(_routes.size()) - 1 > i) removeTop({});
      removeTop(result);
      return true;
    }
  }
  return false;
}

void Navigator::popToFirst() {
  while (canPop()) removeTop({});
}

QWidget* Navigator::currentPage() const { return _routes.isEmpty() ? nullptr : _routes.last().page.data(); }

QList<QWidget*> Navigator::pages() const {
  QList<QWidget*> list;
  for (const Route& r : _routes) list.append(r.page.data());
  return list;
}

}  // namespace kv::ui
