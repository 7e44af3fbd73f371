/*
 * Plays the host's side of a method channel against the session event service and the render
 * watchdog, with time moved by hand on a test clock. A messenger pair joins the two ends: the
 * service or watchdog sits on the application end, and the fake host on the other sends calls,
 * holds prepared answers and records what it receives. Work on the channel is asynchronous, so
 * tests drain it before they count calls or look at a pending answer. Cases in a loop share the
 * fixture, so what one case leaves in the host has to be reset for the next.
 */
#include "app/services/desktop/session_events_service.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "platform/async/testing/test_clock.h"
#include "platform/log/log.h"
#include "tests/app/desktop/fake_host.h"
#include "tests/support/await_task.h"

namespace kv {
namespace {

using test::FakeHostChannel;

// Takes over the program-wide log sink while it lives. The sink holds a pointer to this object, so
// the destructor must remove it; it installs an empty sink, not the earlier one, so two captures
// must not overlap.
class LogCapture {
 public:
  LogCapture() {
    log::setSink([this](const QString& line) { lines << line; });
  }
  ~LogCapture() { log::setSink({}); }
  QStringList lines;
};

class SessionEventsTest : public ::testing::Test {
 protected:
  // The fixture keeps no pointer to the service, so a test holds the returned one for as long as
  // the host calls it. Each lock callback adds its reason to the shared list.
  std::shared_ptr<WindowsSessionEventsService> make(FlushPendingWrites flush) {
    auto service = std::make_shared<WindowsSessionEventsService>(&pair.application(), timers, std::move(flush));
    service->start([this](const QString& reason) { reasons << reason; });
    return service;
  }

  // Declaration order matters here: the timers are built from the clock, and the host from its end
  // of the pair.
  kv::testing::TestClock clock;
  std::shared_ptr<kv::testing::TestTimerFactory> timers = std::make_shared<kv::testing::TestTimerFactory>(clock);
  MessengerPair pair;
  FakeHostChannel host{pair.host(), WindowsSessionEventsService::kChannelName};
  QStringList reasons;
};

TEST_F(SessionEventsTest, LockRequestsReachTheLockCallbackWithTheirReason) {
  auto service = make({});
  struct Case {
    const char* name;
    ChannelValue argument;
    QString reason;
  };
  // An argument that is not text, or is missing, still locks; just the reason falls back to
  // "unknown".
  const Case cases[] = {{"session lock", ChannelValue("session_lock"), QStringLiteral("session_lock")},
                        {"suspend", ChannelValue("suspend"), QStringLiteral("suspend")},
                        {"number", ChannelValue(5), QStringLiteral("unknown")},
                        {"none", ChannelValue(), QStringLiteral("unknown")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing with a list of one also proves that the callback ran exactly once, which needs an
    // empty list at the start of each case.
    reasons.clear();
    LogCapture log;
    EXPECT_EQ(host.call("onLockRequested", c.argument), MethodResponse::success({}));
    EXPECT_EQ(reasons, QStringList{c.reason});
    EXPECT_TRUE(log.lines.contains(QStringLiteral("WindowsSessionEventsService: locking the vault (") + c.reason + u')'));
  }
}

TEST_F(SessionEventsTest, PrepareRestartAnswersWhetherWritesFinishedInTime) {
  // Writes that take `ms` of test time.
  auto slowFlush = [this](qint64 ms) -> FlushPendingWrites {
    return [this, ms](qint64 budget) -> QCoro::Task<bool> {
      EXPECT_EQ(budget, WindowsSessionEventsService::kFlushBudgetMs);
      // The timers and the wait are passed as parameters because a coroutine keeps its parameters
      // in its own frame, while a lambda's captures go away with the lambda object, possibly
      // before the delay ends.
      return [](TimerFactory& timers, qint64 wait) -> QCoro::Task<bool> {
        co_await delay(timers, wait);
        co_return true;
      }(*timers, ms);
    };
  };
  struct Case {
    const char* name;
    qint64 writeMs;
    qint64 answeredAtMs;
    bool answer;
  };
  // Writes of 300 ms are answered with true as soon as they end. Writes of 3000 ms are not waited
  // for: false comes at 1600 ms.
  const Case cases[] = {{"quick writes", 300, 300, true}, {"writes of 3 seconds", 3000, 1600, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto service = make(slowFlush(c.writeMs));
    // Sent without waiting, since the answer depends on clock steps that this same test has yet to
    // make.
    auto answer = host.send("prepareRestart");
    test::drain();
    // Stops 1 ms short, at 299 or 1599, to show that the answer comes at its time and not earlier.
    clock.advance(c.answeredAtMs - 1);
    test::drain();
    EXPECT_FALSE(answer->has_value());
    clock.advance(1);
    test::drain();
    ASSERT_TRUE(answer->has_value());
    EXPECT_EQ(**answer, MethodResponse::success(c.answer));
    // The slow writes still have 1400 ms to run after their answer; this lets them finish before
    // the next case or the teardown.
    clock.advance(5000);
    test::drain();
  }
}

TEST_F(SessionEventsTest, IsWindowMinimizedLeansToTrue) {
  auto service = make({});
  struct Case {
    const char* name;
    std::optional<ChannelValue> answer;
    bool expected;
  };
  // An empty value is a reply without content, while nullopt leaves the host with no answer set at
  // all. An explicit false is the one reply here that gives false.
  const Case cases[] = {{"shown", ChannelValue(false), false},
                        {"minimised", ChannelValue(true), true},
                        {"no value", ChannelValue(), true},
                        {"no handler", std::nullopt, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, the last case would still get the answer set by the case before it.
    host.answers.erase(QStringLiteral("isWindowMinimized"));
    if (c.answer) host.answer("isWindowMinimized", *c.answer);
    EXPECT_EQ(test::await(service->isWindowMinimized()), c.expected);
  }
}

class RenderWatchdogTest : public ::testing::Test {
 protected:
  std::shared_ptr<kv::testing::TestClock> clock = std::make_shared<kv::testing::TestClock>();
  std::shared_ptr<kv::testing::TestTimerFactory> timers = std::make_shared<kv::testing::TestTimerFactory>(*clock);
  MessengerPair pair;
  FakeHostChannel host{pair.host(), WindowsSessionEventsService::kChannelName};
  AppLifecycleState lifecycle = AppLifecycleState::resumed;
  // The lambda reads the fixture's field when it is called, so a test changes the state by plain
  // assignment.
  std::shared_ptr<WindowsRenderWatchdog> watchdog = std::make_shared<WindowsRenderWatchdog>(
      &pair.application(), clock, timers, [this] { return lifecycle; });
};

TEST_F(RenderWatchdogTest, ReportsAFramePendingForFiveSeconds) {
  host.answer("renderStalled", false);
  watchdog->onFrameBuilt(1000);
  watchdog->onFrameBuilt(2000);  // the older time stays
  // Counted from the first frame, 5900 is 4900 ms and 6000 is 5000 ms. Had the second frame
  // replaced it, 6000 would be just 4000 ms and no report would come.
  EXPECT_FALSE(watchdog->check(5900));
  EXPECT_TRUE(watchdog->check(6000));
  EXPECT_FALSE(watchdog->check(7000));  // one report at a time
  test::drain();
  EXPECT_EQ(host.callsOf("renderStalled").size(), 1u);
}

TEST_F(RenderWatchdogTest, AHiddenWindowDropsThePendingFrame) {
  watchdog->onFrameBuilt(1000);
  lifecycle = AppLifecycleState::hidden;
  // The frame is 8 seconds old, well past the limit, but the hidden state wins and also forgets
  // it, so the check after resuming finds nothing to report.
  EXPECT_FALSE(watchdog->check(9000));
  EXPECT_EQ(watchdog->pendingSince(), std::nullopt);
  lifecycle = AppLifecycleState::resumed;
  EXPECT_FALSE(watchdog->check(20000));
  watchdog->onFrameBuilt(20000);
  watchdog->onFrameRasterized();
  EXPECT_FALSE(watchdog->check(30000));
}

TEST_F(RenderWatchdogTest, OnlyARefusalRearmsTheReport) {
  struct Case {
    const char* name;
    std::optional<ChannelValue> answer;
    bool reportedAgain;
  };
  const Case cases[] = {{"refused", ChannelValue(false), true},
                        {"restarting", ChannelValue(true), false},
                        {"no handler", std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.calls.clear();
    host.answers.erase(QStringLiteral("renderStalled"));
    if (c.answer) host.answer("renderStalled", *c.answer);
    // A new watchdog for each case, because one that was not refused stays silent from then on.
    auto dog = std::make_shared<WindowsRenderWatchdog>(&pair.application(), clock, timers,
                                                       [] { return AppLifecycleState::resumed; });
    dog->onFrameBuilt(0);
    EXPECT_TRUE(dog->check(5000));
    test::drain();
    // The second frame is again exactly 5000 ms old at 11000, so the host's answer alone decides
    // the outcome.
    dog->onFrameBuilt(6000);
    EXPECT_EQ(dog->check(11000), c.reportedAgain);
    test::drain();
  }
}

TEST_F(RenderWatchdogTest, ALateTickOfTheLoopIsAStall) {
  host.answer("renderStalled", false);
  watchdog->start();
  // Ten seconds pass without a report, so it is the gap between ticks that counts and not the
  // total time. No frame is pending in this test.
  clock->advance(10'000);  // ticks on time: the loop keeps up
  test::drain();
  EXPECT_TRUE(host.callsOf("renderStalled").empty());
  clock->suspend(4'000);  // the loop gets its next tick 5 seconds after the last one
  clock->advance(1'000);
  test::drain();
  EXPECT_EQ(host.callsOf("renderStalled").size(), 1u);
}

TEST_F(RenderWatchdogTest, DoesNotStartUnderTheTestHarness) {
  auto dog = std::make_shared<WindowsRenderWatchdog>(&pair.application(), clock, timers,
                                                     [] { return AppLifecycleState::resumed; }, true);
  dog->start();
  EXPECT_FALSE(dog->started());
  // The fixture's own watchdog is never started here, so a timer in this count could come from
  // this one alone.
  EXPECT_EQ(clock->activeTimerCount(), 0);
}

}  // namespace
}  // namespace kv
