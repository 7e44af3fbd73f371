/*
 * Drives timers by hand through TestClock and checks when and in which order their callbacks run.
 * TestTimerFactory binds its timers to the fixture's clock, so nothing fires until a test calls
 * advance(). Callbacks append a name and the elapsed monotonic time to a shared list, which the
 * tests compare as a whole to check order and timing at once.
 */
#include "platform/async/testing/test_clock.h"
#include "platform/async/timer.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kv::testing {
namespace {

class TestClockTest : public ::testing::Test {
 protected:
  // Records which timer fired and where the monotonic clock stood, relative to the start.
  TimerFactory::Callback record(std::string name) {
    // The callback holds a pointer to the fixture, so timers must not outlive it. The tests keep
    // them in local variables, which go first.
    return [this, name = std::move(name)] { fired.emplace_back(name, clock.monotonicMs() - start); };
  }

  // The order of these members matters: the factory and the start time are both initialised from
  // the clock, so it has to come first.
  TestClock clock;
  TestTimerFactory timers{clock};
  const qint64 start = clock.monotonicMs();
  std::vector<std::pair<std::string, qint64>> fired;
};

using Fired = std::vector<std::pair<std::string, qint64>>;

TEST_F(TestClockTest, FiresInOrderOfDueTimeAndNeverEarly) {
  auto late = timers.startSingleShot(30, record("late"));
  auto firstOfTwo = timers.startSingleShot(10, record("first"));
  auto secondOfTwo = timers.startSingleShot(10, record("second"));
  auto middle = timers.startSingleShot(20, record("middle"));

  clock.advance(9);
  EXPECT_TRUE(fired.empty());
  clock.advance(1);
  EXPECT_EQ(fired, (Fired{{"first", 10}, {"second", 10}}));
  EXPECT_FALSE(firstOfTwo->isActive());
  EXPECT_TRUE(late->isActive());

  // One long step still fires each timer at its own due time.
  clock.advance(100);
  EXPECT_EQ(fired, (Fired{{"first", 10}, {"second", 10}, {"middle", 20}, {"late", 30}}));
  // 9 + 1 + 100 = 110: the clock ends at the full step, not at the last due time of 30.
  EXPECT_EQ(clock.monotonicMs() - start, 110);
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(TestClockTest, RepeatingTimerFiresEveryIntervalUntilStopped) {
  std::unique_ptr<Timer> repeating;
  int ticks = 0;
  repeating = timers.startRepeating(10, [&] {
    fired.emplace_back("tick", clock.monotonicMs() - start);
    if (++ticks == 3) repeating->stop();
  });
  auto between = timers.startSingleShot(15, record("between"));

  // Stops between two ticks: 10 and 20 have passed and the next is due at 30.
  clock.advance(25);
  EXPECT_EQ(fired, (Fired{{"tick", 10}, {"between", 15}, {"tick", 20}}));
  EXPECT_TRUE(repeating->isActive());
  // The tick at 30 is the third and stops the timer from inside its own callback, so the rest of
  // the step up to 125 adds none.
  clock.advance(100);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(repeating->isActive());
  // Stopping clears only the active state; mode and interval can still be read.
  EXPECT_EQ(repeating->mode(), TimerMode::Repeating);
  EXPECT_EQ(repeating->interval(), 10);
}

TEST_F(TestClockTest, StopRestartAndDestroyCancelTimers) {
  auto stopped = timers.startSingleShot(10, record("stopped"));
  auto restarted = timers.startSingleShot(10, record("restarted"));
  auto destroyed = timers.startSingleShot(10, record("destroyed"));
  auto notStarted = timers.createTimer(TimerMode::SingleShot, 5, record("notStarted"));

  clock.advance(5);
  stopped->stop();
  restarted->start(20);  // due 20 after now, not after its first start
  destroyed.reset();
  // Ends at 25, exactly when the restarted timer is due (5 + 20). The others would have been due
  // at 5 or 10 had they been running.
  clock.advance(20);
  EXPECT_EQ(fired, (Fired{{"restarted", 25}}));
  EXPECT_FALSE(notStarted->isActive());
}

TEST_F(TestClockTest, CallbacksMayDestroyTheirTimerAndArmNewOnes) {
  std::unique_ptr<Timer> self;
  std::unique_ptr<Timer> chained;
  self = timers.startSingleShot(10, [&] {
    fired.emplace_back("self", clock.monotonicMs() - start);
    // The statement after this still uses the lambda's captures, so destroying a timer must not
    // destroy a callback that is running.
    self.reset();
    // Armed at 10 and due at 15, which lies inside the same advance(20), so timers added during a
    // step must be picked up by that step.
    chained = timers.startSingleShot(5, record("chained"));
  });
  auto zero = timers.startSingleShot(0, record("zero"));

  // A step of zero fires what is already due, so a zero-length timer waits for the next advance()
  // and does not run inside startSingleShot.
  clock.advance(0);
  EXPECT_EQ(fired, (Fired{{"zero", 0}}));
  clock.advance(20);
  EXPECT_EQ(fired, (Fired{{"zero", 0}, {"self", 10}, {"chained", 15}}));
  EXPECT_EQ(self, nullptr);
}

TEST_F(TestClockTest, WallClockChangesMoveNoTimerButSuspendDelaysThem) {
  auto timer = timers.startSingleShot(100, record("timeout"));
  const qint64 wallStart = clock.nowMs();

  clock.advance(40);
  EXPECT_EQ(clock.nowMs(), wallStart + 40);

  // The user sets the system clock back a day: monotonic time and timers are untouched.
  clock.setNowMs(wallStart - 86'400'000);
  EXPECT_EQ(clock.monotonicMs() - start, 40);
  clock.advance(10);
  EXPECT_EQ(clock.nowMs(), wallStart - 86'400'000 + 10);
  EXPECT_TRUE(fired.empty());

  // A suspend counts on both clocks but, as on a real machine, does not run event-loop timers.
  clock.suspend(1'000);
  // 40 + 10 + 1000. The timer has used up only 50 of its 100 ms, so it needs another 50 of
  // advance() and fires at 1100.
  EXPECT_EQ(clock.monotonicMs() - start, 1'050);
  EXPECT_TRUE(fired.empty());
  clock.advance(49);
  EXPECT_TRUE(fired.empty());
  clock.advance(1);
  EXPECT_EQ(fired, (Fired{{"timeout", 1'100}}));

  EXPECT_THROW(clock.advance(-1), std::invalid_argument);
}

TEST_F(TestClockTest, DelayCompletesWhenItsTimeHasCome) {
  const auto waitThenMark = [](TimerFactory& factory, bool& done) -> QCoro::Task<void> {
    co_await delay(factory, 100);
    done = true;
  };
  bool done = false;
  // A QCoro task starts running at the call, so the delay's timer is already armed when the clock
  // first advances. The task is kept to ask it for isReady().
  QCoro::Task<void> task = waitThenMark(timers, done);
  clock.advance(99);
  EXPECT_FALSE(done);
  clock.advance(1);
  EXPECT_TRUE(done);
  EXPECT_TRUE(task.isReady());
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

}  // namespace
}  // namespace kv::testing
