/*
 * Drives an AsyncNotifier through its runs on a test clock, so no real time passes and each finish
 * happens inside clock.advance. A run is given a producer, publishes loading, then the producer's
 * value or exception, and returns a task that becomes ready at the end. The tests cover that
 * sequence, two overlapping runs, and a notifier destroyed in the middle of a run.
 */
#include "platform/state/async_notifier.h"

#include "platform/async/testing/test_clock.h"
#include "platform/async/timer.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>
#include <stdexcept>

namespace kv {
namespace {

struct LoadFailed : std::runtime_error {
  LoadFailed() : std::runtime_error("Load failed") {}
};

class AsyncNotifierTest : public ::testing::Test {
 protected:
  // A producer that answers value after ms of test time, or fails then.
  AsyncNotifier<int>::Producer after(qint64 ms, int value, bool fail = false) {
    TimerFactory* factory = &timers;
    // The captures live in the closure and not in the coroutine frame, so whoever calls the
    // producer must keep it alive until its task has ended.
    return [factory, ms, value, fail]() -> QCoro::Task<int> {
      co_await delay(*factory, ms);
      if (fail) throw LoadFailed();
      co_return value;
    };
  }

  // The order matters: timers is built on clock, and changes connects to notifier.
  testing::TestClock clock;
  testing::TestTimerFactory timers{clock};
  AsyncNotifier<int> notifier;
  QSignalSpy changes{&notifier, &NotifierBase::changed};
};

TEST_F(AsyncNotifierTest, GoesFromLoadingToDataOrError) {
  QCoro::Task<void> first = notifier.run(after(10, 7));
  EXPECT_TRUE(notifier.state().isLoading());
  clock.advance(10);
  ASSERT_TRUE(notifier.state().hasValue());
  EXPECT_EQ(notifier.state().value(), 7);
  EXPECT_TRUE(first.isReady());
  EXPECT_EQ(changes.count(), 1);  // it started out loading

  QCoro::Task<void> second = notifier.run(after(10, 0, /*fail=*/true));
  EXPECT_TRUE(notifier.state().isLoading());
  clock.advance(10);
  ASSERT_TRUE(notifier.state().hasError());
  EXPECT_THROW(notifier.state().value(), LoadFailed);
  EXPECT_EQ(notifier.state().errorMessage(), QStringLiteral("Load failed"));
  // One signal from the first run, then one for going back to loading and one for the error.
  EXPECT_EQ(changes.count(), 3);

  // A producer that throws before it even makes a task fails the same way.
  QCoro::Task<void> third = notifier.run([]() -> QCoro::Task<int> { throw LoadFailed(); });
  EXPECT_TRUE(notifier.state().hasError());
  EXPECT_TRUE(third.isReady());
}

TEST_F(AsyncNotifierTest, NewerRunSupersedesAnOlderOne) {
  struct Case {
    const char* name;
    qint64 olderMs, newerMs;
  };
  const Case cases[] = {{"older finishes last", 100, 50}, {"older finishes first", 10, 50}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AsyncNotifier<int> target;
    std::vector<int> published;
    target.listen(&target, [&](const AsyncValue<int>& v) {
      if (v.hasValue()) published.push_back(v.value());
    });
    QCoro::Task<void> older = target.run(after(c.olderMs, 1));
    QCoro::Task<void> newer = target.run(after(c.newerMs, 2));
    // Advancing by the larger delay, 100 or 50 ms, lets both runs end in either order.
    clock.advance(std::max(c.olderMs, c.newerMs));
    EXPECT_TRUE(older.isReady());
    EXPECT_TRUE(newer.isReady());
    // When the older run finishes first, its 1 arrives at 10 ms while the newer is still pending,
    // and it must be dropped even then.
    EXPECT_EQ(published, (std::vector<int>{2}));
    EXPECT_EQ(target.state().value(), 2);
  }
}

TEST_F(AsyncNotifierTest, RunEndingAfterTheNotifierIsGoneTouchesNothing) {
  auto doomed = std::make_unique<AsyncNotifier<int>>();
  QCoro::Task<void> run = doomed->run(after(10, 1));
  // The producer is still waiting on its timer here. The run must nevertheless complete when the
  // clock moves on.
  doomed.reset();
  clock.advance(10);
  EXPECT_TRUE(run.isReady());
}

}  // namespace
}  // namespace kv
