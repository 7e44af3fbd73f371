/*
 * Binds the clock provider to the system clock and the timer provider to Qt's event-loop timers.
 */
#include "platform/async/time_providers.h"

namespace kv {

const Provider<Clock> clockProvider("clock", [](ProviderScope&) { return std::make_shared<SystemClock>(); });

const Provider<TimerFactory> timerFactoryProvider("timerFactory", [](ProviderScope&) {
  return std::make_shared<QtTimerFactory>();
});

}  // namespace kv
