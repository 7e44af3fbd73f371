/*
 * Checks the real clock and the event-loop timers, then the providers that hand them out.
 * SystemClock is compared with Qt's wall clock and the kernel's uptime, and the QtTimerFactory
 * timers fire only while the test runs the event loop. The last test replaces both providers with
 * fakes, which have to share one TestClock for advancing it to fire a timer.
 */
#include "platform/async/clock.h"
#include "platform/async/testing/test_clock.h"
#include "platform/async/time_providers.h"
#include "platform/async/timer.h"
#include "platform/state/provider.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QTest>

#include <memory>

namespace kv {
namespace {

TEST(SystemClockTest, CountsMillisecondsOnBothClocks) {
  SystemClock clock;
  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  const qint64 now = clock.nowMs();
  EXPECT_GE(now, before);
  EXPECT_LE(now - before, 1'000);

  // The kernel's uptime counts since boot including suspend, as the monotonic clock must, in seconds.
  QFile uptime(QStringLiteral("/proc/uptime"));
  ASSERT_TRUE(uptime.open(QIODevice::ReadOnly));
  bool ok = false;
  // The file holds several numbers separated by spaces, and only the first one is wanted.
  const double uptimeSeconds =
      QString::fromLatin1(uptime.readAll()).section(QLatin1Char(' '), 0, 0).toDouble(&ok);
  ASSERT_TRUE(ok);
  // One second of slack absorbs rounding and the time that passes between the two readings.
  EXPECT_NEAR(static_cast<double>(clock.monotonicMs()) / 1000.0, uptimeSeconds, 1.0);
}

TEST(QtTimerTest, SingleShotFiresOnceOnTheEventLoop) {
  QtTimerFactory factory;
  int fired = 0;
  auto timer = factory.startSingleShot(0, [&] { ++fired; });
  EXPECT_TRUE(timer->isActive());
  ASSERT_TRUE(QTest::qWaitFor([&] { return fired > 0; }));
  EXPECT_FALSE(timer->isActive());
  // Another pass through the loop gives a timer that wrongly repeats the chance to fire again.
  QCoreApplication::processEvents();
  EXPECT_EQ(fired, 1);
}

TEST(QtTimerTest, RepeatingTimerRunsUntilStoppedAndMayDestroyItself) {
  QtTimerFactory factory;
  int ticks = 0;
  // Declared before it is assigned because the callback captures it by reference and resets it on
  // the third tick.
  std::unique_ptr<Timer> timer;
  timer = factory.startRepeating(0, [&] {
    if (++ticks == 3) timer.reset();
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return timer == nullptr; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(ticks, 3);

  int stoppedTicks = 0;
  auto stopped = factory.startRepeating(0, [&] { ++stoppedTicks; });
  stopped->stop();
  QCoreApplication::processEvents();
  EXPECT_EQ(stoppedTicks, 0);
  EXPECT_FALSE(stopped->isActive());
}

TEST(TimeProvidersTest, RealByDefaultAndBoundToFakesInTests) {
  {
    ProviderScope scope;
    EXPECT_NE(dynamic_cast<SystemClock*>(&scope.read(clockProvider)), nullptr);
    EXPECT_NE(dynamic_cast<QtTimerFactory*>(&scope.read(timerFactoryProvider)), nullptr);
  }
  ScopedRootScope root;
  auto clock = std::make_shared<testing::TestClock>(5'000, 0);
  // The overrides are made on root but read through rootScope(), so this also shows that both are
  // the same scope.
  root.override<Clock>(clockProvider, clock);
  root.override<TimerFactory>(timerFactoryProvider, std::make_shared<testing::TestTimerFactory>(*clock));
  EXPECT_EQ(rootScope().read(clockProvider).nowMs(), 5'000);

  bool fired = false;
  auto timer = rootScope().read(timerFactoryProvider).startSingleShot(10, [&] { fired = true; });
  clock->advance(10);
  EXPECT_TRUE(fired);
}

}  // namespace
}  // namespace kv
