// Exceptions that leave a timer's callback or a task nobody awaits are handed to the installed handler and the
// event loop goes on.
#include "platform/async/timer.h"
#include "platform/async/uncaught_errors.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPushButton>
#include <QTest>

#include <stdexcept>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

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

// The program's application object (the test programs run with it too) catches what a slot throws while the
// event that triggered it is delivered; before, the exception unwound through the event loop and ended the process.
TEST_F(UncaughtErrorsTest, AThrowingButtonHandlerIsReportedAndTheWidgetStaysUsable) {
  QPushButton button(QStringLiteral("Go"));
  button.resize(80, 30);
  button.show();
  int clicks = 0;
  QObject::connect(&button, &QPushButton::clicked, [&clicks] {
    ++clicks;
    if (clicks == 1) throw std::runtime_error("slot failed");
  });
  const auto click = [&button] {
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(10, 10));
  };
  {
    // Qt's libraries are built without unwind cleanup, so the event copies its frames made while the exception
    // passed are never freed; that is Qt's, not ours.
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler qtFramesLeak;
#endif
    click();
  }
  EXPECT_EQ(reported, std::vector<std::string>{"slot failed"});
  EXPECT_FALSE(button.isDown());
  click();
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(reported.size(), 1u);
  // A queued call is an event too.
  QMetaObject::invokeMethod(&button, [] { throw std::logic_error("queued call failed"); }, Qt::QueuedConnection);
  ASSERT_TRUE(until([&] { return reported.size() == 2; }));
  EXPECT_EQ(reported.back(), "queued call failed");
}

}  // namespace
}  // namespace kv
