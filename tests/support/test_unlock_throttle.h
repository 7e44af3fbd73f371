#pragma once

// An unlock throttle for tests: its records in a store the test holds, wall clock, boot clock and stopwatch
// all read from one test clock, its waits on that clock's timers, and record ids counted up in `lastId`.
// A second throttle over the same store and counter is what a restart of the application sees.

#include "app/features/auth/unlock_throttle.h"
#include "platform/async/testing/test_clock.h"
#include "platform/storage/secure_key_value_store.h"

#include <memory>

namespace kv::test {

// `store` and `lastId` must outlive the throttle.
inline std::shared_ptr<UnlockThrottle> makeTestUnlockThrottle(SecureKeyValueStore& store,
                                                              std::shared_ptr<testing::TestClock> clock,
                                                              std::shared_ptr<TimerFactory> timers, qint64& lastId) {
  UnlockThrottle::Dependencies deps;
  deps.storage = [&store]() -> SecureKeyValueStore& { return store; };
  deps.wallClock = clock;
  deps.monotonic = std::make_shared<ThrottleMonotonicClock>([clock] { return clock->monotonicMs(); },
                                                            [clock] { return clock->monotonicMs(); });
  deps.timers = std::move(timers);
  deps.randomId = [&lastId] { return ++lastId; };
  return std::make_shared<UnlockThrottle>(std::move(deps));
}

}  // namespace kv::test
