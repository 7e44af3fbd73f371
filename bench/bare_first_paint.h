#pragma once

// The start-up benchmark's plain programs write the program's line at the first paint of their list's rows.
// Qt alone: these programs link nothing of ours.

#include <QEvent>
#include <QObject>

#include <cstdio>

namespace bare {

class FirstPaint final : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !_written) {
      _written = true;
      std::fputs("start: first input drawn\n", stderr);
      std::fflush(stderr);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  bool _written = false;
};

}  // namespace bare
