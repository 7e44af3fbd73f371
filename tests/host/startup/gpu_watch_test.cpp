/*
 * Drives a GpuWatch through device losses and restarts without a real clock, process start or
 * exit. The fixture passes in callbacks that count exits and clipboard clears, and a launcher that
 * records the command line it is given. A loss goes in through onDeviceLost(), is posted to the
 * window callback given to start(), and ends in restartProcess(), called by the window or by the
 * watchdog. Most tests therefore run on one thread in fake time; the last one uses the real watch
 * thread and waits for it.
 */
#include "host/platform/gpu_watch.h"

#include <gtest/gtest.h>

#include <QTest>

#include <atomic>

namespace kv::host {
namespace {

class FakeLauncher final : public ProcessLauncher {
 public:
  // A failed start still counts in starts, so a test can tell a failed attempt from no attempt.
  bool start(const QString& program, const QStringList& arguments, int& error) override {
    ++starts;
    lastProgram = program;
    lastArguments = arguments;
    error = fails ? 13 : 0;
    return !fails;
  }
  bool fails = false;
  int starts = 0;
  QString lastProgram;
  QStringList lastArguments;
};

// A watch on a fake clock whose pauses move the clock; the watchdog runs in place of a thread.
class GpuWatchTest : public ::testing::Test {
 protected:
  // The watch owns the launcher, so the raw pointer is taken before the move and is valid only
  // while the watch made last is alive. Each call replaces it, and starts then counts from 0
  // again.
  std::unique_ptr<GpuWatch> make(int recoveries) {
    GpuWatch::Environment env;
    env.clock = [this] { return now; };
    env.pause = [this](int ms) {
      now += ms;
      if (onPause) onPause();
    };
    // With runWatchdog false the work is dropped. With it true the whole watchdog runs inside the
    // call that reports the loss, which returns only once the watchdog is done.
    env.runDetached = [this](std::function<void()> work) {
      if (runWatchdog) work();
    };
    auto fake = std::make_unique<FakeLauncher>();
    launcher = fake.get();
    env.launcher = std::move(fake);
    env.programPath = QStringLiteral("/usr/lib/kestravin/kestravin");
    env.exitProcess = [this] { ++exits; };
    env.clearOwnedClipboard = [this] { ++clipboardClears; };
    return std::make_unique<GpuWatch>(recoveries, std::move(env));
  }

  std::int64_t now = 5000;
  std::function<void()> onPause;
  bool runWatchdog = false;
  FakeLauncher* launcher = nullptr;
  int exits = 0;
  int clipboardClears = 0;
};

TEST_F(GpuWatchTest, RecoveryNumberAndLimit) {
  // Two recoveries are the limit, until the watch has run for kRecoveryResetMs: one millisecond
  // earlier a count of 2 allows no restart, and at the limit itself counting begins again and the
  // next restart is number 1.
  const struct {
    int recoveries;
    std::int64_t watched;  // ms between the watch's start and the restart
    const char* expected;  // null: no restart
  } cases[] = {
      {0, 0, "--kv-gpu-recovered=1"},
      {1, GpuWatch::kRecoveryResetMs - 1, "--kv-gpu-recovered=2"},
      {2, GpuWatch::kRecoveryResetMs - 1, nullptr},
      {2, GpuWatch::kRecoveryResetMs, "--kv-gpu-recovered=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recoveries);
    exits = 0;
    auto watch = make(c.recoveries);
    watch->start([] {});
    // The clock is not set back between cases; only the time since this watch's start counts.
    now += c.watched;
    EXPECT_EQ(watch->canRestart(), c.expected != nullptr);
    watch->restartProcess("window", true);
    if (c.expected) {
      ASSERT_EQ(launcher->starts, 1);
      EXPECT_EQ(launcher->lastProgram, QStringLiteral("/usr/lib/kestravin/kestravin"));
      EXPECT_EQ(launcher->lastArguments.value(0), QString::fromLatin1(c.expected));
      EXPECT_EQ(exits, 1);
    } else {
      EXPECT_EQ(launcher->starts, 0);
      EXPECT_EQ(exits, 0);
    }
  }
}

TEST_F(GpuWatchTest, RestartCarriesTheWindowState) {
  const struct {
    const char* name;
    RestartWindowState window;
    QStringList expected;
  } cases[] = {
      {"hidden and maximised", {true, QRect(-8, 4, 1280, 760), true, false},
       {"--kv-gpu-recovered=1", "--kv-window=-8,4,1280,760,1", "--kv-start-hidden"}},
      {"shown", {true, QRect(40, 40, 900, 600), false, true}, {"--kv-gpu-recovered=1", "--kv-window=40,40,900,600,0"}},
      {"no window", {}, {"--kv-gpu-recovered=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto watch = make(0);
    watch->start([] {});
    // The restart uses the state stored here, so it can be built without asking the window, as the
    // watchdog must when the window is stuck.
    watch->setWindowState(c.window);
    watch->restartProcess("window", false);
    EXPECT_EQ(launcher->lastArguments, c.expected);
  }
}

TEST_F(GpuWatchTest, OneRestartPerProcessAndFailuresStaySet) {
  auto watch = make(0);
  watch->start([] {});
  launcher->fails = true;
  // A failed launch uses up the one restart: the process neither exits nor clears the clipboard,
  // and the later call with a working launcher starts nothing.
  watch->restartProcess("window", true);
  EXPECT_EQ(launcher->starts, 1);
  EXPECT_EQ(exits, 0);
  EXPECT_EQ(clipboardClears, 0);
  EXPECT_FALSE(watch->canRestart());
  launcher->fails = false;
  watch->restartProcess("watchdog", false);
  EXPECT_EQ(launcher->starts, 1);

  // The clipboard is emptied only by a restart from the UI thread.
  const struct {
    bool onUiThread;
    int clears;
  } cases[] = {{true, 1}, {false, 0}};
  for (const auto& c : cases) {
    clipboardClears = 0;
    auto other = make(0);
    // start() was not called on this watch; a restart works without it.
    other->restartProcess("window", c.onUiThread);
    EXPECT_EQ(clipboardClears, c.clears);
  }
}

TEST_F(GpuWatchTest, OnlyTheFirstLossIsPostedToTheWindow) {
  auto watch = make(0);
  int posts = 0;
  EXPECT_TRUE(make(0)->onDeviceLost("frames", 0));  // no window: counted, nothing posted
  watch->start([&] { ++posts; });
  EXPECT_FALSE(watch->isDeviceLost());
  EXPECT_TRUE(watch->onDeviceLost("frames", 0));
  // The return value tells the first report from later ones, whatever their source or code.
  EXPECT_FALSE(watch->onDeviceLost("adapter", 0x887A0005));
  EXPECT_EQ(posts, 1);
  EXPECT_TRUE(watch->isDeviceLost());
  EXPECT_TRUE(watch->acknowledgeDeviceLoss());
  // A loss can be acknowledged once; the second call finds nothing left to acknowledge.
  EXPECT_FALSE(watch->acknowledgeDeviceLoss());
}

TEST_F(GpuWatchTest, WatchdogRestartsWhenTheWindowDoesNot) {
  const struct {
    const char* name;
    std::int64_t acknowledgeAfter;  // -1: never
    bool windowRestarts;           // the window starts its own restart once it acknowledged
    const char* expected;          // the restart's first argument, null: none by the watchdog
  } cases[] = {
      {"window stuck", -1, false, "--kv-gpu-recovered=1"},
      {"acknowledged just in time, no restart", GpuWatch::kAnswerWaitMs - 100, false, "--kv-gpu-recovered=1"},
      {"window restarted", 300, true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    runWatchdog = true;
    exits = 0;
    auto watch = make(0);
    watch->start([] {});
    const std::int64_t lostAt = now;
    bool acknowledged = false;
    // Plays the window from inside the watchdog's pauses, the only moments at which other code can
    // run here. The acknowledged flag makes it answer, and where asked restart, only once.
    onPause = [&] {
      if (acknowledged || c.acknowledgeAfter < 0 || now - lostAt < c.acknowledgeAfter) return;
      acknowledged = watch->acknowledgeDeviceLoss();
      if (c.windowRestarts) watch->restartProcess("window", true);
    };
    watch->onDeviceLost("frames", 0);
    // The callback holds references to locals of this loop pass, so it is dropped before they go
    // out of scope.
    onPause = nullptr;
    // The launcher counts both sides' restarts, so the window's own is taken off.
    const int byWatchdog = launcher->starts - (c.windowRestarts ? 1 : 0);
    EXPECT_EQ(byWatchdog, c.expected ? 1 : 0);
    if (c.expected) {
      EXPECT_EQ(launcher->lastArguments.value(0), QString::fromLatin1(c.expected));
    }
    // One exit in each case, from whichever side restarted. As the fake exit returns, the watchdog
    // keeps waiting even after the window's restart and must then start no second one.
    EXPECT_EQ(exits, 1);
    // Stuck: 5 s of polling; acknowledged: then another 4.8 s before the late restart.
    const std::int64_t waited = now - lostAt;
    if (c.acknowledgeAfter < 0) {
      EXPECT_EQ(waited, GpuWatch::kAnswerWaitMs);
    } else {
      EXPECT_EQ(waited, c.acknowledgeAfter + GpuWatch::kRestartWaitMs);
    }
  }
}

TEST_F(GpuWatchTest, WatchThreadReportsARemovedDevice) {
  GpuWatch::Environment env;
  env.clock = [this] { return now; };
  // Atomic, since the watch thread counts up while the test thread reads.
  std::atomic<int> checks{0};
  env.checkDevices = [&checks] {
    // The first check finds nothing and each later one reports a loss, so the final count of one
    // post also shows that repeated reports are not posted again.
    return ++checks >= 2 ? DeviceCheck{0x887A0005, "angle"} : DeviceCheck{};
  };
  GpuWatch watch(0, std::move(env));
  std::atomic<int> posts{0};
  watch.start([&posts] { ++posts; });
  watch.wake();
  ASSERT_TRUE(QTest::qWaitFor([&] { return checks >= 1; }, 5000));
  // Sent only after the first check has run, so the two wakes cannot fall together ahead of it.
  watch.wake();
  ASSERT_TRUE(QTest::qWaitFor([&] { return posts == 1; }, 5000));
  EXPECT_TRUE(watch.isDeviceLost());
  watch.stop();
  EXPECT_EQ(posts, 1);
}

}  // namespace
}  // namespace kv::host
