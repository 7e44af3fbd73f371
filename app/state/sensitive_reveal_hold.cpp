/*
 * Counts the screens that show a secret, each hold returning an action that undoes it. A
 * SensitiveRevealHold keeps at most one such action, taken by update(true) and run by release() or
 * the destructor.
 */
#include "app/state/sensitive_reveal_hold.h"

#include <utility>

namespace kv {

SensitiveScreens::Release SensitiveScreenCounter::holdSensitiveScreen() {
  ++*count_;
  // The action shares ownership of the count, so it still works after the counter is destroyed.
  // Copies of the action share one done flag, so only the first call among them counts.
  return [count = count_, done = std::make_shared<bool>(false)] {
    if (*done) return;
    *done = true;
    --*count;
  };
}

const Provider<SensitiveScreens> sensitiveScreensProvider(
    "sensitiveScreens", [](ProviderScope&) { return std::make_shared<SensitiveScreenCounter>(); });

SensitiveRevealHold::SensitiveRevealHold() : SensitiveRevealHold(rootScope().readShared(sensitiveScreensProvider)) {}

SensitiveRevealHold::SensitiveRevealHold(std::shared_ptr<SensitiveScreens> screens) : screens_(std::move(screens)) {}

SensitiveRevealHold::~SensitiveRevealHold() { release(); }

void SensitiveRevealHold::update(bool revealed) {
  if (!revealed) {
    release();
    return;
  }
  if (!release_ && screens_) release_ = screens_->holdSensitiveScreen();
}

void SensitiveRevealHold::release() {
  // Cleared before the call, so a second release during or after the first does nothing.
  SensitiveScreens::Release pending = std::exchange(release_, nullptr);
  if (pending) pending();
}

}  // namespace kv
