/*
 * Tests how the background service deals with starting hidden, closing to the tray, quitting and
 * launch at startup, and how the two notifiers report those settings. The service talks over a
 * messenger pair to two fake host channels, one for the window and one for the tray, whose
 * recorded calls are the main evidence. Flushing before a quit takes time on a test clock, so such
 * a test starts the quit, drains the queued work, and then advances the clock. Preferences live in
 * a temporary folder and start out empty.
 */
#include "app/services/desktop/background_service.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/async/testing/test_clock.h"
#include "platform/storage/preferences_store.h"
#include "tests/app/desktop/fake_host.h"
#include "tests/support/await_task.h"

namespace kv {
namespace {

using test::FakeHostChannel;

class BackgroundServiceTest : public ::testing::Test {
 protected:
  std::shared_ptr<WindowsBackgroundService> make() {
    return std::make_shared<WindowsBackgroundService>(&pair.application(), prefs, timers,
                                                      [this](qint64 budget) { return flush(budget); });
  }

  // Stands in for the writing of pending data. The call is counted before the wait, and the task
  // ends only when a test advances the clock by flushMs.
  QCoro::Task<bool> flush(qint64 budget) {
    ++flushes;
    EXPECT_EQ(budget, WindowsBackgroundService::kFlushBudgetMs);
    co_await delay(*timers, flushMs);
    co_return true;
  }

  WindowsBackgroundService::Callbacks callbacks() {
    WindowsBackgroundService::Callbacks c;
    c.vaultUnlocked = [this] { return unlocked; };
    // Locking also makes vaultUnlocked answer false from then on, as it would in the running
    // program.
    c.lock = [this] {
      ++locks;
      unlocked = false;
    };
    c.onHiddenToTray = [this] { ++hidden; };
    c.onShownFromTray = [this] { ++shown; };
    return c;
  }

  // The timers and the channels are built from the clock and the pair, so those must be declared
  // ahead of them.
  kv::testing::TestClock clock;
  std::shared_ptr<kv::testing::TestTimerFactory> timers = std::make_shared<kv::testing::TestTimerFactory>(clock);
  QTemporaryDir dir;
  std::shared_ptr<PreferencesStore> prefs = std::make_shared<PreferencesStore>(dir.path());
  MessengerPair pair;
  FakeHostChannel appWindow{pair.host(), WindowsBackgroundService::kChannelName};
  FakeHostChannel tray{pair.host(), WindowsBackgroundService::kTrayChannelName};
  bool unlocked = true;
  int locks = 0;
  int flushes = 0;
  qint64 flushMs = 100;
  int hidden = 0;
  int shown = 0;
};

TEST_F(BackgroundServiceTest, AHiddenStartStaysOrShowsByWhoStartedIt) {
  struct Case {
    const char* name;
    bool startedHidden;
    bool launchedAtStartup;
    std::optional<bool> startInTray;
    bool stayAnswer;
    const char* expectedCall;
    int hiddenHooks;
  };
  // The startInTray preference counts only for a start at sign-in: with it off, the third case
  // shows the window, while the fourth, hidden but not launched at startup, stays in the tray. An
  // unset preference behaves as on. In the last case the host declines stayInTray, so the hidden
  // hook does not run.
  const Case cases[] = {
      {"normal start", false, true, std::nullopt, true, nullptr, 0},
      {"sign-in, fresh install", true, true, std::nullopt, true, "stayInTray", 1},
      {"sign-in, start in tray off", true, true, false, true, "showWindow", 0},
      {"hidden start not made by sign-in", true, false, false, true, "stayInTray", 1},
      {"no tray icon to stay in", true, true, true, false, "stayInTray", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The channels and the counter belong to the fixture and outlast each case, so they are
    // emptied before the next service starts.
    appWindow.calls.clear();
    hidden = 0;
    if (c.startInTray) {
      prefs->setBool(WindowsBackgroundService::kStartInTrayKey, *c.startInTray);
    } else {
      // Without the removal, the false stored by an earlier case would still be there, and no
      // preference would not mean a fresh install.
      prefs->remove(WindowsBackgroundService::kStartInTrayKey);
    }
    appWindow.answer("setCloseToTray", true);
    appWindow.answer("getLaunchInfo", ChannelMap{{"startedHidden", c.startedHidden},
                                                 {"launchedAtStartup", c.launchedAtStartup}});
    appWindow.answer("stayInTray", c.stayAnswer);
    appWindow.answer("showWindow", true);
    auto service = make();
    test::await(service->start(callbacks()));
    ASSERT_FALSE(appWindow.calls.empty());
    EXPECT_EQ(appWindow.calls.front(), (MethodCall{QStringLiteral("setCloseToTray"), ChannelMap{{"enabled", true}}}));
    std::vector<QString> expected{QStringLiteral("setCloseToTray"), QStringLiteral("getLaunchInfo")};
    if (c.expectedCall) expected.push_back(QString::fromLatin1(c.expectedCall));
    EXPECT_EQ(appWindow.methods(), expected);
    EXPECT_EQ(hidden, c.hiddenHooks);
  }
}

// A notice counts as shown only when the host answers true. Four hides therefore give three
// requests: two answered false, one answered true, and none for the last hide, while the hidden
// hook runs all four times.
TEST_F(BackgroundServiceTest, TheCloseNoticeIsShownOnceItReallyShowed) {
  auto service = make();
  test::await(service->start(callbacks()));
  tray.answer("showNotice", false);
  appWindow.call("onHiddenToTray");
  appWindow.call("onHiddenToTray");  // not shown: tried again
  tray.answer("showNotice", true);
  appWindow.call("onHiddenToTray");
  appWindow.call("onHiddenToTray");
  EXPECT_EQ(tray.callsOf("showNotice").size(), 3u);
  EXPECT_EQ(hidden, 4);
  EXPECT_EQ(prefs->getBool(WindowsBackgroundService::kCloseNoticeShownKey), true);
  const std::vector<MethodCall> notices = tray.callsOf("showNotice");
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.front().arguments["title"], ChannelValue("Kestravin is still running"));
  appWindow.call("onShownFromTray");
  EXPECT_EQ(shown, 1);
}

TEST_F(BackgroundServiceTest, TheHostsPrepareQuitIsAnsweredWithinItsWait) {
  flushMs = 3000;  // the key file is still being written
  auto service = make();
  test::await(service->start(callbacks()));
  auto answer = appWindow.send("prepareQuit");
  test::drain();
  EXPECT_EQ(locks, 1);  // locked before waiting for the writes
  // One millisecond before the limit the reply is still open, and the next one brings it. It says
  // success although the flush, at 3000 ms, has not finished.
  clock.advance(WindowsBackgroundService::kFlushWaitMs - 1);
  test::drain();
  EXPECT_FALSE(answer->has_value());
  clock.advance(1);
  test::drain();
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(**answer, MethodResponse::success(true));
  EXPECT_LT(WindowsBackgroundService::kFlushWaitMs, 2500);  // the host's wait
  // Lets the flush run to its end while the fixture's timers and counters still exist.
  clock.advance(5000);
  test::drain();
}

TEST_F(BackgroundServiceTest, TwoQuitsMakeOneLockOneFlushAndOneQuit) {
  appWindow.answer("quit", ChannelValue());
  auto service = make();
  test::await(service->start(callbacks()));
  // Both quits are under way before the clock moves, so the second finds the first unfinished and
  // has to share its lock, flush and host call.
  auto first = service->quit();
  auto second = service->quit();
  test::drain();
  clock.advance(flushMs);
  test::await(std::move(first));
  test::await(std::move(second));
  EXPECT_EQ(locks, 1);
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(appWindow.callsOf("quit").size(), 1u);
}

TEST_F(BackgroundServiceTest, AFailedQuitCanBeTriedAgain) {
  auto service = make();  // no handler for "quit" yet
  test::await(service->start(callbacks()));
  auto first = service->quit();
  // The flush must have set its timer before the clock advances; a timer set afterwards would wait
  // another flushMs.
  test::drain();
  clock.advance(flushMs);
  test::await(std::move(first));
  appWindow.answer("quit", ChannelValue());
  auto second = service->quit();
  test::drain();
  clock.advance(flushMs);
  test::await(std::move(second));
  // The first request is recorded although nothing handled it. The second attempt runs the flush
  // again as well, so both counts are 2.
  EXPECT_EQ(appWindow.callsOf("quit").size(), 2u);
  EXPECT_EQ(flushes, 2);
}

TEST_F(BackgroundServiceTest, LaunchAtStartupChangesReportWhetherTheyReachedTheWish) {
  auto service = make();
  struct Case {
    const char* name;
    bool wanted;
    std::optional<const char*> hostState;  // none: no handler
    LaunchAtStartupStatus status;
    bool changeFailed;
  };
  // changeFailed compares the state the host reports with the wish, not whether the call went
  // through. Asked for off and told "enabled", the status is enabled and the change has failed.
  const Case cases[] = {
      {"on, refused by the user", true, "disabledByUser", LaunchAtStartupStatus::disabledByUser, true},
      {"on", true, "enabled", LaunchAtStartupStatus::enabled, false},
      {"off", false, "disabled", LaunchAtStartupStatus::disabled, false},
      {"off, still on", false, "enabled", LaunchAtStartupStatus::enabled, true},
      {"unknown name", true, "later", LaunchAtStartupStatus::unknown, true},
      {"no handler", true, std::nullopt, LaunchAtStartupStatus::unsupported, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case needs a host with no handler, so the answers of the case before it must go.
    appWindow.answers.clear();
    if (c.hostState) {
      appWindow.answer("getLaunchAtStartup", ChannelMap{{"state", "disabled"}, {"packaged", false}});
      appWindow.answer("setLaunchAtStartup", ChannelMap{{"state", *c.hostState}, {"packaged", false}});
    }
    WindowsBackgroundNotifier notifier(service);
    // The first load has to finish before the change, or its "disabled" could arrive later and
    // replace the result. The small coroutine turns the Completion into a task that await() takes.
    test::await([](Completion& done) -> QCoro::Task<> { co_await done; }(notifier.loaded()));
    test::await(notifier.setLaunchAtStartup(c.wanted));
    EXPECT_EQ(notifier.state().launchAtStartup, c.status);
    EXPECT_EQ(notifier.state().changeFailed, c.changeFailed);
    EXPECT_FALSE(notifier.state().busy);
  }
}

TEST_F(BackgroundServiceTest, AFreshInstallationRunsInTheBackground) {
  auto service = make();
  appWindow.answer("setCloseToTray", true);
  WindowsBackgroundNotifier background(service);
  RunInBackgroundNotifier run(std::make_shared<WindowsRunInBackgroundBackend>(service), prefs);
  EXPECT_TRUE(background.state().startInTray);
  EXPECT_EQ(run.state(), (RunInBackgroundState{true, true}));
  test::await(run.setEnabled(false));
  EXPECT_EQ(prefs->getBool(WindowsBackgroundService::kCloseToTrayKey), false);
  // Switching off must both store the preference and tell the host; back() picks the latest
  // message.
  EXPECT_EQ(appWindow.callsOf("setCloseToTray").back().arguments, ChannelValue(ChannelMap{{"enabled", false}}));
  // Without a backend both flags are false, whatever the preferences hold.
  RunInBackgroundNotifier none(nullptr, prefs);
  EXPECT_EQ(none.state(), (RunInBackgroundState{false, false}));
}

}  // namespace
}  // namespace kv
