#pragma once

// Counts the paints one widget receives, for tests of what a window draws and when.

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace kv::test {

class PaintCounter final : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace kv::test
