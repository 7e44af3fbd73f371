/*
 * Simulates time for tests: clock, factory and timers share one TestTimeline, and nothing moves
 * until a test calls advance() or suspend(). A started timer stores its due time on the monotonic
 * scale and a sequence number. advance() repeatedly picks the earliest due timer, moves both times
 * to that moment and runs its callback on the caller's stack, so an exception from a callback
 * leaves advance() with the clock standing there.
 */
#include "platform/async/testing/test_clock.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace kv::testing {

namespace {
class TestTimer;
}

namespace detail {

// The timers are not owned: each TestTimer adds itself when built and erases itself when
// destroyed, so no pointer here outlives its timer.
struct TestTimeline {
  qint64 wall = 0;
  qint64 monotonic = 0;
  quint64 nextSequence = 0;
  std::vector<TestTimer*> timers;
};

}  // namespace detail

namespace {

class TestTimer final : public Timer {
 public:
  TestTimer(std::shared_ptr<detail::TestTimeline> timeline, TimerMode mode, qint64 intervalMs,
            TimerFactory::Callback callback)
      : timeline_(std::move(timeline)),
        mode_(mode),
        interval_(std::max<qint64>(0, intervalMs)),
        callback_(std::move(callback)) {
    timeline_->timers.push_back(this);
  }

  ~TestTimer() override { std::erase(timeline_->timers, this); }

  void start() override {
    active_ = true;
    due_ = timeline_->monotonic + interval_;
    sequence_ = timeline_->nextSequence++;
  }
  void start(qint64 intervalMs) override {
    interval_ = std::max<qint64>(0, intervalMs);
    start();
  }
  void stop() override { active_ = false; }
  bool isActive() const override { return active_; }
  qint64 interval() const override { return interval_; }
  TimerMode mode() const override { return mode_; }

  qint64 due() const { return due_; }
  quint64 sequence() const { return sequence_; }
  void delay(qint64 ms) { due_ += ms; }

  // Called with the clock at due(). Re-arms a repeating timer before the callback, so the callback may stop
  // or destroy it.
  TimerFactory::Callback takeShot() {
    if (mode_ == TimerMode::SingleShot) {
      active_ = false;
    } else {
      // A zero interval would fire forever within one advance; it repeats once per millisecond instead.
      due_ += std::max<qint64>(1, interval_);
      // A fresh number puts the repeated shot behind timers already armed for the same moment.
      sequence_ = timeline_->nextSequence++;
    }
    // Returned by value, so the callback can destroy this timer while its own code is still
    // running.
    return callback_;
  }

 private:
  std::shared_ptr<detail::TestTimeline> timeline_;
  TimerMode mode_;
  qint64 interval_;
  TimerFactory::Callback callback_;
  bool active_ = false;
  qint64 due_ = 0;
  quint64 sequence_ = 0;
};

// The active timer with the smallest due time up to and including `until`, ties going to the lower
// sequence number; null when none is left, which ends the loop in advance().
TestTimer* nextDue(const detail::TestTimeline& timeline, qint64 until) {
  TestTimer* best = nullptr;
  for (TestTimer* timer : timeline.timers) {
    if (!timer->isActive() || timer->due() > until) continue;
    if (best == nullptr || timer->due() < best->due() ||
        (timer->due() == best->due() && timer->sequence() < best->sequence())) {
      best = timer;
    }
  }
  return best;
}

}  // namespace

TestClock::TestClock(qint64 wallMs, qint64 monotonicMs)
    : timeline_(std::make_shared<detail::TestTimeline>()) {
  timeline_->wall = wallMs;
  timeline_->monotonic = monotonicMs;
}

TestClock::~TestClock() = default;

qint64 TestClock::nowMs() const { return timeline_->wall; }

qint64 TestClock::monotonicMs() const { return timeline_->monotonic; }

void TestClock::advance(qint64 ms) {
  if (ms < 0) throw std::invalid_argument("TestClock::advance: time only moves forward");
  // Keep the time line alive even if a callback destroys this clock.
  const std::shared_ptr<detail::TestTimeline> timeline = timeline_;
  const qint64 target = timeline->monotonic + ms;
  // The search starts afresh each round because a callback may add, stop or destroy timers. With
  // the clock at 1000 and a 300 ms repeating timer just started, advance(700) fires it at 1300 and
  // 1600, then leaves the clock at 1700 and the timer due at 1900.
  while (TestTimer* timer = nextDue(*timeline, target)) {
    const qint64 step = std::max<qint64>(0, timer->due() - timeline->monotonic);
    timeline->monotonic += step;
    timeline->wall += step;
    const TimerFactory::Callback callback = timer->takeShot();
    if (callback) callback();
  }
  // A callback may itself call advance() or suspend() and carry the clock past this target; it
  // must not be set back then.
  if (timeline->monotonic < target) {
    timeline->wall += target - timeline->monotonic;
    timeline->monotonic = target;
  }
}

void TestClock::setNowMs(qint64 wallMs) { timeline_->wall = wallMs; }

void TestClock::suspend(qint64 ms) {
  if (ms < 0) throw std::invalid_argument("TestClock::suspend: time only moves forward");
  timeline_->wall += ms;
  timeline_->monotonic += ms;
  // Stopped timers are shifted too, which has no effect, since start() computes the due time anew.
  for (TestTimer* timer : timeline_->timers) timer->delay(ms);
}

int TestClock::activeTimerCount() const {
  return static_cast<int>(std::count_if(timeline_->timers.begin(), timeline_->timers.end(),
                                        [](TestTimer* t) { return t->isActive(); }));
}

TestTimerFactory::TestTimerFactory(const TestClock& clock) : timeline_(clock.timeline_) {}

std::unique_ptr<Timer> TestTimerFactory::createTimer(TimerMode mode, qint64 intervalMs, Callback onTimeout) {
  return std::make_unique<TestTimer>(timeline_, mode, intervalMs, std::move(onTimeout));
}

}  // namespace kv::testing
