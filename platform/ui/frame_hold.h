#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "platform/async/timer.h"

namespace kv::ui {

// Keeps the frame a window last drew while the page replacing it waits for content that is about to arrive, so
// a state shown for a moment only (an empty page, a spinner) is never drawn: the window's updates stay off until
// `release`, the hold's end or `boundMs`, whichever comes first. Only drawing waits: the widgets are built, laid
// out and take input as always. A window whose updates were already off is left alone. Exposes from the window
// system still draw.
class FrameHold {
 public:
  // `atBound` runs once the bound has ended the hold.
  FrameHold(QWidget* window, TimerFactory& timers, qint64 boundMs, std::function<void()> atBound = {});
  ~FrameHold();
  FrameHold(const FrameHold&) = delete;
  FrameHold& operator=(const FrameHold&) = delete;

  // The window draws again, once: what changed during the hold is drawn in one frame.
  void release();
  bool holding() const { return _holding && _window; }

 private:
  QPointer<QWidget> _window;
  std::unique_ptr<Timer> _bound;
  std::function<void()> _atBound;
  bool _holding = false;
};

}  // namespace kv::ui
