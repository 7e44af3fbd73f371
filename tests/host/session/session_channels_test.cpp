/*
 * Tests the session events channel and the application window channel in one process, with no
 * desktop services. A MessengerPair joins the two ends: the channel under test is registered on
 * the host's end, while the test plays the application on the other, calling in with callAndWait
 * and recording outgoing calls with CallRecorder. Hooks replace the real effects, such as
 * restarting or quitting, with counters and flags in the fixture. Timeouts and grace periods run
 * on a test clock and pass only when a test advances it. Calls to the application arrive through
 * the event loop, so they are waited for.
 */
#include "host/core/session_channels.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QWidget>

#include "host/core/clipboard_channels.h"
#include "host/platform/launch_at_startup.h"
#include "host/platform/sensitive_clipboard.h"
#include "platform/async/testing/test_clock.h"
#include "platform/channel/binary_messenger.h"
#include "tests/host/support/channel_call.h"

namespace kv::host {
namespace {

using testing::callAndWait;
using testing::CallRecorder;

// Takes any value, so the tests can also send an `enabled` that is not a bool.
ChannelValue enabledArgs(ChannelValue v) { return ChannelValue(ChannelMap{{"enabled", std::move(v)}}); }

// Waits until the application's end has seen `count` calls.
void waitForCalls(const CallRecorder& recorder, size_t count) {
  // Accepts more calls than asked for, so a test that needs an exact number checks the size
  // afterwards. A timeout records a failure but does not end the calling test.
  EXPECT_TRUE(QTest::qWaitFor([&] { return recorder.calls.size() >= count; }, 5000));
}

// Builds the session channel with hooks that act on the fixture's members. The window starts
// hidden, so a test that expects a render stall to count has to show it first.
class SessionEventsTest : public ::testing::Test {
 protected:
  // Registers under a fixed channel name on the shared messenger pair, so a test calls it at most
  // once. Without recovery, the deviceLost hook stays empty.
  SessionEventsChannel* make(bool withRecovery = true) {
    SessionEventsChannel::Hooks hooks;
    hooks.window.window = &window;
    hooks.clipboard = clipboardChannel;
    // The comma expression counts the loss and then returns true, which says that a recovery was
    // started.
    if (withRecovery) hooks.deviceLost = [this] { return ++devicesLost, true; };
    hooks.canRestart = [this] { return restartPossible; };
    hooks.restartProcess = [this] {
      ++restarts;
      return false;  // the new copy did not start
    };
    return registerSessionEventsChannel(pair.host(), &owner, hooks, clock, timers);
  }

  MessengerPair pair;
  QWidget window;
  kv::testing::TestClock clock;
  kv::testing::TestTimerFactory timers{clock};
  SensitiveClipboard clipboard;
  // After what the channels use: deleting the owner deletes them, and they clear the clipboard.
  QObject owner;
  // The initialiser uses pair, owner and clipboard, so it must stay below all three.
  ClipboardChannel* clipboardChannel = registerClipboardChannel(pair.host(), &owner, clipboard);
  MethodChannel app{QString::fromLatin1(SessionEventsChannel::kChannelName), pair.application()};
  MethodChannel appClipboard{QString::fromLatin1(ClipboardChannel::kChannelName), pair.application()};
  int devicesLost = 0;
  int restarts = 0;
  bool restartPossible = true;
};

TEST_F(SessionEventsTest, LocksAndSuspendsAskTheApplicationToLockAndRemoveTheCopy) {
  SessionEventsChannel* channel = make();
  CallRecorder recorder(app);
  // The copy is made through the channel, so the host knows it as its own and has something to
  // remove on the lock.
  ASSERT_EQ(callAndWait(appClipboard, "copySensitive", ChannelValue(ChannelMap{{"text", "pw"}})),
            MethodResponse::success(true));
  channel->setSessionLocked(true);
  // Checked with no wait in between: the copy must be gone when setSessionLocked() returns, before
  // the application has even received the request.
  EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
  channel->setSuspended(true);
  waitForCalls(recorder, 2);
  ASSERT_EQ(recorder.calls.size(), 2u);
  EXPECT_EQ(recorder.calls[0], (MethodCall{"onLockRequested", "session_lock"}));
  EXPECT_EQ(recorder.calls[1], (MethodCall{"onLockRequested", "suspend"}));
  // Zero means the host no longer tracks a sensitive copy.
  EXPECT_EQ(clipboardChannel->sensitiveCopySequence(), 0u);
}

// Each case starts with a shown window and applies one condition. Every condition alone must be
// enough to have the stall ignored, and only the untouched window gets a recovery.
TEST_F(SessionEventsTest, RenderStallsAreIgnoredWhileNothingIsShown) {
  const struct {
    const char* name;
    std::function<void(SessionEventsChannel&, QWidget&)> setUp;
    bool recovered;
  } cases[] = {
      {"shown", [](SessionEventsChannel&, QWidget&) {}, true},
      {"session locked", [](SessionEventsChannel& c, QWidget&) { c.setSessionLocked(true); }, false},
      {"suspended", [](SessionEventsChannel& c, QWidget&) { c.setSuspended(true); }, false},
      {"display off", [](SessionEventsChannel& c, QWidget&) { c.setDisplayOff(true); }, false},
      {"hidden", [](SessionEventsChannel&, QWidget& w) { w.hide(); }, false},
      {"minimised", [](SessionEventsChannel&, QWidget& w) { w.showMinimized(); }, false},
      {"just unlocked",
       [](SessionEventsChannel& c, QWidget&) {
         // The unlock starts the resume grace. The clock stands still in this test, so the stall
         // falls inside it although the session is unlocked again.
         c.setSessionLocked(true);
         c.setSessionLocked(false);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh messenger, owner, window and channel for each case, so that a lock or a running
    // grace does not carry over into the next.
    MessengerPair local;
    QObject localOwner;
    SessionEventsChannel::Hooks hooks;
    QWidget shown;
    shown.show();
    hooks.window.window = &shown;
    int lost = 0;
    hooks.deviceLost = [&lost] { return ++lost, true; };
    auto* channel = registerSessionEventsChannel(local.host(), &localOwner, hooks, clock, timers);
    MethodChannel localApp(QString::fromLatin1(SessionEventsChannel::kChannelName), local.application());
    c.setUp(*channel, shown);
    EXPECT_EQ(callAndWait(localApp, "renderStalled"), MethodResponse::success(c.recovered));
    // The answer and the hook must agree: true with exactly one recovery, or false with none.
    EXPECT_EQ(lost, c.recovered ? 1 : 0);
  }
}

TEST_F(SessionEventsTest, TheResumeGraceEndsAfterTenSeconds) {
  SessionEventsChannel* channel = make();
  // A hidden window would also have the stall ignored, and the grace could not be seen to end.
  window.show();
  channel->setSuspended(true);
  channel->setSuspended(false);
  clock.advance(SessionEventsChannel::kResumeGraceMs - 1);
  // One millisecond before the end the stall is ignored; at exactly kResumeGraceMs it counts. The
  // ignored stall must not start the grace anew, or the second answer would be false as well.
  EXPECT_EQ(callAndWait(app, "renderStalled"), MethodResponse::success(false));
  clock.advance(1);
  EXPECT_EQ(callAndWait(app, "renderStalled"), MethodResponse::success(true));
}

TEST_F(SessionEventsTest, WithoutRecoveryAStallIsIgnored) {
  make(false);
  // With the window shown and nothing locked, the missing hook is the only reason left for the
  // answer false.
  window.show();
  EXPECT_EQ(callAndWait(app, "renderStalled"), MethodResponse::success(false));
}

TEST_F(SessionEventsTest, HiddenCheckCountsHiddenAndMinimisedWindows) {
  make();
  // The window has not been shown yet, and a hidden window counts as minimised.
  EXPECT_EQ(callAndWait(app, "isWindowMinimized"), MethodResponse::success(true));
  window.show();
  EXPECT_EQ(callAndWait(app, "isWindowMinimized"), MethodResponse::success(false));
  window.showMinimized();
  EXPECT_EQ(callAndWait(app, "isWindowMinimized"), MethodResponse::success(true));
  EXPECT_TRUE(callAndWait(app, "renderStopped").isNotImplemented());
}

// Whatever the application answers, even an error or no handler, the restart is tried once. One
// channel serves all cases, so each restart must also leave it ready for the next.
TEST_F(SessionEventsTest, GpuRestartFinishesOnEveryKindOfAnswer) {
  const struct {
    const char* name;
    MethodResponse answer;
  } cases[] = {
      {"prepared", MethodResponse::success(true)},
      {"failed", MethodResponse::failure("BUSY", "no")},
      {"not handled", MethodResponse::notImplemented()},
  };
  SessionEventsChannel* channel = make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    restarts = 0;
    CallRecorder recorder(app, c.answer);
    channel->beginGpuRestart();
    EXPECT_TRUE(channel->gpuRestartPending());
    channel->beginGpuRestart();  // a second loss while preparing starts nothing
    waitForCalls(recorder, 2);   // prepareRestart, then the lock after the failed restart
    ASSERT_EQ(recorder.calls.size(), 2u);
    EXPECT_EQ(recorder.calls[0].method, QStringLiteral("prepareRestart"));
    // The restartProcess hook returns false, so the channel falls back to asking for a lock.
    EXPECT_EQ(recorder.calls[1], (MethodCall{"onLockRequested", "gpu_lost"}));
    EXPECT_EQ(restarts, 1);
    EXPECT_FALSE(channel->gpuRestartPending());
  }
}

TEST_F(SessionEventsTest, GpuRestartTimesOutAndDropsTheLateAnswer) {
  SessionEventsChannel* channel = make();
  CallRecorder recorder(app);
  // The recorder keeps the reply instead of answering, so only the timeout can move the restart
  // on.
  recorder.holdAnswers = true;
  channel->beginGpuRestart();
  waitForCalls(recorder, 1);
  // Nothing happens one millisecond before kPrepareRestartMs, and the next millisecond triggers
  // the restart.
  clock.advance(SessionEventsChannel::kPrepareRestartMs - 1);
  EXPECT_EQ(restarts, 0);
  clock.advance(1);
  EXPECT_EQ(restarts, 1);
  // The answer comes after the timeout has already restarted; acting on it would raise restarts to
  // 2.
  recorder.held.front().success(true);
  waitForCalls(recorder, 2);
  QCoreApplication::processEvents();
  EXPECT_EQ(restarts, 1);
}

TEST_F(SessionEventsTest, NoRestartPossibleLocksAtOnce) {
  restartPossible = false;
  SessionEventsChannel* channel = make();
  CallRecorder recorder(app);
  channel->beginGpuRestart();
  waitForCalls(recorder, 1);
  // The lock request is the first call: with canRestart false, the application is not asked to
  // prepare.
  EXPECT_EQ(recorder.calls[0], (MethodCall{"onLockRequested", "gpu_lost"}));
  EXPECT_FALSE(channel->gpuRestartPending());
  EXPECT_EQ(restarts, 0);
}

// An in-memory launch setting that accepts every change, so the tests leave the machine's real
// startup entries alone.
class FakeLaunchAtStartup final : public LaunchAtStartup {
 public:
  QString state() const override { return enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"); }
  QString setEnabled(bool on) override {
    enabled = on;
    return state();
  }
  bool enabled = false;
};

// Builds the window channel on fake hooks. `awaiting` stands for a hidden start still waiting for
// its decision, and trayShown for the icon.
class AppWindowTest : public ::testing::Test {
 protected:
  AppWindowChannel* make(bool startHidden = false) {
    AppWindowChannel::Hooks hooks;
    hooks.window.window = &window;
    hooks.window.endStartupWait = [this] { awaiting = false; };
    // Showing the window also ends the wait, whereas endStartupWait above ends it and leaves the
    // window hidden.
    hooks.window.showMainWindow = [this] {
      awaiting = false;
      window.show();
    };
    hooks.startHidden = startHidden;
    hooks.launchedAtStartup = startHidden;
    awaiting = startHidden;
    hooks.awaitingStartDecision = [this] { return awaiting; };
    hooks.trayIconShown = [this] { return trayShown; };
    // Only counts, so the test process lives on and can check how often a quit was posted.
    hooks.postQuit = [this] { ++quitPosts; };
    hooks.launchAtStartup = &startup;
    return registerAppWindowChannel(pair.host(), &owner, hooks, timers);
  }

  MessengerPair pair;
  QWidget window;
  kv::testing::TestClock clock;
  kv::testing::TestTimerFactory timers{clock};
  FakeLaunchAtStartup startup;
  bool awaiting = false;
  bool trayShown = true;
  int quitPosts = 0;
  // After what the channel uses: deleting the owner deletes it.
  QObject owner;
  MethodChannel app{QString::fromLatin1(AppWindowChannel::kChannelName), pair.application()};
};

TEST_F(AppWindowTest, EnabledArgumentsAreChecked) {
  make();
  const MethodResponse invalid = MethodResponse::failure("INVALID_ARGS", "Expected {enabled: bool}");
  const struct {
    const char* name;
    ChannelValue arguments;
  } bad[] = {
      {"none", ChannelValue()},
      {"number", enabledArgs(1)},
      {"string", enabledArgs("true")},
      {"other key", ChannelValue(ChannelMap{{"allowed", true}})},
      {"list", ChannelValue(ChannelList{true})},
  };
  // Both methods must refuse all five shapes with the same error. The number 1 and the string
  // "true" are not converted to a bool.
  for (const char* method : {"setCloseToTray", "setLaunchAtStartup"}) {
    for (const auto& c : bad) {
      SCOPED_TRACE(std::string(method) + " " + c.name);
      EXPECT_EQ(callAndWait(app, method, c.arguments), invalid);
    }
  }
  // None of the refused calls got as far as changing the setting.
  EXPECT_FALSE(startup.enabled);
  EXPECT_EQ(callAndWait(app, "setLaunchAtStartup", enabledArgs(true)),
            MethodResponse::success(ChannelMap{{"state", "enabled"}, {"packaged", false}}));
  EXPECT_EQ(callAndWait(app, "getLaunchAtStartup"),
            MethodResponse::success(ChannelMap{{"state", "enabled"}, {"packaged", false}}));
  EXPECT_TRUE(callAndWait(app, "minimize").isNotImplemented());
}

TEST_F(AppWindowTest, CloseToTrayAnswersWhetherTheIconIsShown) {
  AppWindowChannel* channel = make();
  trayShown = false;
  // The answer tells whether the icon is shown, not what was set: enabling without an icon answers
  // false, yet the setting is on. Below, disabling with an icon answers true and the setting is
  // off.
  EXPECT_EQ(callAndWait(app, "setCloseToTray", enabledArgs(true)), MethodResponse::success(false));
  EXPECT_TRUE(channel->closeToTray());
  trayShown = true;
  EXPECT_EQ(callAndWait(app, "setCloseToTray", enabledArgs(false)), MethodResponse::success(true));
  EXPECT_FALSE(channel->closeToTray());
}

// A normal start answers false and leaves the window as it is. A hidden start with an icon stays
// hidden; without one the window is shown, since the user would otherwise have neither window nor
// icon to reach the program.
TEST_F(AppWindowTest, StayInTrayDecidesOnlyAHiddenStart) {
  const struct {
    const char* name;
    bool hidden;
    bool tray;
    bool answer;
    bool visibleAfter;
  } cases[] = {
      {"normal start", false, true, false, false},
      {"hidden start with icon", true, true, true, false},
      {"hidden start without icon", true, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessengerPair local;
    QObject localOwner;
    QWidget localWindow;
    // Starts true only for a hidden start, and either window hook clears it once the decision is
    // made.
    bool localAwaiting = c.hidden;
    AppWindowChannel::Hooks hooks;
    hooks.window.window = &localWindow;
    hooks.window.endStartupWait = [&] { localAwaiting = false; };
    hooks.window.showMainWindow = [&] {
      localAwaiting = false;
      localWindow.show();
    };
    hooks.startHidden = c.hidden;
    hooks.awaitingStartDecision = [&] { return localAwaiting; };
    hooks.trayIconShown = [&] { return c.tray; };
    registerAppWindowChannel(local.host(), &localOwner, hooks, timers);
    MethodChannel localApp(QString::fromLatin1(AppWindowChannel::kChannelName), local.application());
    // Asked before stayInTray, so a hidden start still reports startedHidden as true.
    // launchedAtStartup is false because this test leaves that hook unset.
    EXPECT_EQ(callAndWait(localApp, "getLaunchInfo"),
              MethodResponse::success(ChannelMap{{"launchedAtStartup", false}, {"startedHidden", c.hidden}}));
    EXPECT_EQ(callAndWait(localApp, "stayInTray"), MethodResponse::success(c.answer));
    EXPECT_EQ(localWindow.isVisible(), c.visibleAfter);
    EXPECT_FALSE(localAwaiting);
    // Decided: the start no longer counts as hidden.
    EXPECT_EQ(callAndWait(localApp, "getLaunchInfo").value()["startedHidden"], ChannelValue(false));
  }
}

// An error or a missing handler must not keep the program from quitting. The channel is reused
// across the cases, so a finished quit must not stop a later beginQuit() from asking again.
TEST_F(AppWindowTest, QuitFinishesOnEveryKindOfAnswerOnce) {
  const struct {
    const char* name;
    MethodResponse answer;
  } cases[] = {
      {"prepared", MethodResponse::success(true)},
      {"failed", MethodResponse::failure("BUSY", "no")},
      {"not handled", MethodResponse::notImplemented()},
  };
  AppWindowChannel* channel = make();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    quitPosts = 0;
    CallRecorder recorder(app, c.answer);
    channel->beginQuit("session end");
    channel->beginQuit("session end");  // outstanding: no second request
    ASSERT_TRUE(QTest::qWaitFor([&] { return quitPosts > 0; }, 5000));
    // Gives a second request or a second post, had there been one, the chance to show up before
    // the counts are checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(quitPosts, 1);
    EXPECT_TRUE(channel->quitRequested());
    EXPECT_FALSE(channel->quitPreparePending());
  }
}

TEST_F(AppWindowTest, QuitTimesOutAfter2500Ms) {
  AppWindowChannel* channel = make();
  CallRecorder recorder(app);
  recorder.holdAnswers = true;
  channel->beginQuit("session end");
  waitForCalls(recorder, 1);
  clock.advance(AppWindowChannel::kPrepareQuitMs - 1);
  // The quit is posted at exactly kPrepareQuitMs and not a millisecond sooner.
  EXPECT_EQ(quitPosts, 0);
  clock.advance(1);
  EXPECT_EQ(quitPosts, 1);
  // The late answer must be dropped, or quitPosts would become 2.
  recorder.held.front().success(true);
  QCoreApplication::processEvents();
  EXPECT_EQ(quitPosts, 1);
}

// A quit asked for by the application itself is posted at once, with no prepareQuit round trip.
// Unlike beginQuit(), repeated calls are not merged, so two calls give two posts.
TEST_F(AppWindowTest, QuitCallPostsEachTime) {
  AppWindowChannel* channel = make();
  EXPECT_EQ(callAndWait(app, "quit"), MethodResponse::success({}));
  EXPECT_EQ(callAndWait(app, "quit"), MethodResponse::success({}));
  EXPECT_EQ(quitPosts, 2);
  EXPECT_TRUE(channel->quitRequested());
}

}  // namespace
}  // namespace kv::host
