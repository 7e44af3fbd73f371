#include "platform/ui/frame_hold.h"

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
  if (held && _window) _window->setUpdatesEnabled(true);
  // Also from inside the bound's own callback: a timer may end in it.
  _bound.reset();
}

}  // namespace kv::ui
