#include "platform/ui/frame_hold.h"

namespace kv::ui {

FrameHold::FrameHold(QWidget* window, TimerFactory& timers, qint64 boundMs) : _window(window) {
  if (!window || !window->updatesEnabled()) return;
  window->setUpdatesEnabled(false);
  _holding = true;
  _bound = timers.startSingleShot(boundMs, [this] { release(); });
}

FrameHold::~FrameHold() { release(); }

void FrameHold::release() {
  const bool held = _holding;
  _holding = false;
  if (held && _window) _window->setUpdatesEnabled(true);
  // Also from inside the bound's own callback: a timer may end in it.
  _bound.reset();
}

}  // namespace kv::ui
