#include "platform/ui/frame_hold.h"

#include <QTimer>

#include <utility>

namespace kv::ui {

FrameHold::FrameHold(QWidget* window, TimerFactory& timers, qint64 boundMs, std::function<void()> atBound)
    : _window(window), _atBound(std::move(atBound)) {
  if (!window || !window->updatesEnabled()) return;
  window->setUpdatesEnabled(false);
  _holding = true;
  _bound = timers.startSingleShot(boundMs, [this] {
    // Taken out first: the release ends this timer, and this closure with it.
    std::function<void()> after = std::exchange(_atBound, nullptr);
    release();
    if (after) after();
  });
}

FrameHold::~FrameHold() { release(); }

void FrameHold::release() {
  const bool held = _holding;
  _holding = false;
  _atBound = nullptr;
  if (held && _window) {
    _window->setUpdatesEnabled(true);
    // On X11 a frame that changed while drawing was held can swallow the update the line above asks for: the
    // window would show its old frame until something else draws. One more update on the next turn draws it.
    QTimer::singleShot(0, _window.data(), [window = _window] {
      if (window) window->update();
    });
  }
  // Also from inside the bound's own callback: a timer may end in it.
  _bound.reset();
}

}  // namespace kv::ui
