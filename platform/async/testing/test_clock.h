#pragma once

#include "platform/async/clock.h"
#include "platform/async/timer.h"

#include <memory>

namespace kv::testing {

namespace detail {
struct TestTimeline;
}

// A clock for tests that moves only when told. Timers made by a TestTimerFactory bound to it fire during
// advance(), synchronously, in order of due time (timers due at the same moment in the order they were
// armed), never before they are due.
class TestClock final : public Clock {
 public:
  explicit TestClock(qint64 wallMs = 1'700'000'000'000, qint64 monotonicMs = 1'000'000);
  ~TestClock() override;

  qint64 nowMs() const override;
  qint64 monotonicMs() const override;

  // Moves wall and monotonic time forward by ms, firing every timer that falls due on the way; each one runs
  // with the clock standing at its due time. Timers armed by a callback fire in the same call when due.
  void advance(qint64 ms);

  // Sets the wall clock alone, as a change of the system time does (backwards too). No timer moves.
  void setNowMs(qint64 wallMs);

  // Models a suspend of ms: wall and monotonic time move on, and armed timers are pushed back by the same
  // amount, as event-loop timers are on a suspended machine. Nothing fires.
  void suspend(qint64 ms);

  // Timers armed and not yet fired, for tests that check clean-up.
  int activeTimerCount() const;

 private:
  friend class TestTimerFactory;
  std::shared_ptr<detail::TestTimeline> timeline_;
};

// Makes timers driven by a TestClock. The clock's time line is shared, so clock, factory and timers may be
// destroyed in any order.
class TestTimerFactory final : public TimerFactory {
 public:
  explicit TestTimerFactory(const TestClock& clock);

  std::unique_ptr<Timer> createTimer(TimerMode mode, qint64 intervalMs, Callback onTimeout) override;

 private:
  std::shared_ptr<detail::TestTimeline> timeline_;
};

}  // namespace kv::testing
