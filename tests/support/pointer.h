#pragma once

// The pointer as the window system delivers it: a press, a release or a wheel turn goes to the widget under the
// point in its window (a label, a margin, a child drawn over the target), not to a widget the test picked.

#include <QApplication>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

namespace kv::test {

// The deepest widget under `at` (in `inside`'s coordinates) in its window, or the window itself.
inline QWidget* widgetUnder(QWidget* inside, QPoint at) {
  QWidget* window = inside->window();
  const QPoint inWindow = inside->mapTo(window, at);
  QWidget* under = window->childAt(inWindow);
  return under != nullptr ? under : window;
}

// A left press and release at `at`, in `inside`'s coordinates.
inline void clickAt(QWidget* inside, QPoint at) {
  QWidget* target = widgetUnder(inside, at);
  const QPoint local = target->mapFrom(inside->window(), inside->mapTo(inside->window(), at));
  QTest::mousePress(target, Qt::LeftButton, {}, local);
  QTest::mouseRelease(target, Qt::LeftButton, {}, local);
}

// `notches` turns of the wheel towards the user (down the page) at `at`; what the widget under the point does
// not take goes up to its parents, as Qt passes an ignored wheel event on.
inline void wheelAt(QWidget* inside, QPoint at, int notches) {
  QWidget* target = widgetUnder(inside, at);
  const QPointF local = target->mapFrom(inside->window(), inside->mapTo(inside->window(), at));
  QWheelEvent event(local, target->mapToGlobal(local), QPoint(), QPoint(0, -120 * notches), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // Qt passes only a wheel event that came from the window system on to the parents; sending it would mark it
  // as the program's own.
  QSpontaneKeyEvent::setSpontaneous(&event);
  QApplication::instance()->notify(target, &event);
}

}  // namespace kv::test
