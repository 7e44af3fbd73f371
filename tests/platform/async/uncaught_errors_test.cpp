// Exceptions that leave a timer's callback or a task nobody awaits are handed to the installed handler and the
// event loop goes on.
#include "platform/async/timer.h"
#include "platform/async/uncaught_errors.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <stdexcept>
#include <vector>

namespace kv {
namespace {

class UncaughtErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setUncaughtErrorHandler([this](const std::exception_ptr& error) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        reported.emplace_back(e.what());
      }
    });
  }
  void TearDown() override { setUncaughtErrorHandler({}); }

  // Runs the event loop until `done`; the timers are real ones with no wait of their own.
  static bool until(const std::function<bool()>& done) {
    QDeadlineTimer deadline(10'000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return done();
  }

  std::vector<std::string> reported;
};

TEST_F(UncaughtErrorsTest, AThrowingTimerCallbackIsReportedAndTheTimerKeepsRunning) {
  QtTimerFactory timers;
  int fired = 0;
  std::unique_ptr<Timer> timer = timers.startRepeating(0, [&fired] {
    ++fired;
    if (fired <= 2) throw std::runtime_error("handler failed");
  });
  ASSERT_TRUE(until([&] { return fired >= 4; }));
  timer.reset();
  EXPECT_EQ(reported, (std::vector<std::string>{"handler failed", "handler failed"}));
}

TEST_F(UncaughtErrorsTest, ADetachedTaskThatFailsIsReported) {
  bool resumed = false;
  QtTimerFactory timers;
  startDetached([](TimerFactory& factory, bool* mark) -> QCoro::Task<> {
    co_await delay(factory, 0);
    *mark = true;
    throw std::logic_error("task failed");
  }(timers, &resumed));
  ASSERT_TRUE(until([&] { return resumed && !reported.empty(); }));
  EXPECT_EQ(reported, std::vector<std::string>{"task failed"});
}

}  // namespace
}  // namespace kv
