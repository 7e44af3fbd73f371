#pragma once

#include "platform/async/clock.h"
#include "platform/async/timer.h"
#include "platform/state/provider.h"

namespace kv {

// The process's clock and timers, read from the root scope: `kv::rootScope().read(kv::clockProvider)`.
// Tests bind a kv::testing::TestClock and TestTimerFactory in their own scope.
extern const Provider<Clock> clockProvider;
extern const Provider<TimerFactory> timerFactoryProvider;

}  // namespace kv
