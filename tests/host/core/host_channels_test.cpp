/*
 * Runs HostChannels against a real HostWindow, with the time, the process launcher, the exit and,
 * where needed, the hardware key store replaced by test doubles. A test calls in through
 * MethodChannels on the application end of a MessengerPair, while a CallRecorder on the same end
 * collects what the host sends. Deadlines follow the test clock and can be hit to the millisecond;
 * messages still need the event loop, hence the waits. To check that something was not sent, a
 * test first lets a call go round on the same messenger and then looks at the recorder.
 */
#include "host/core/host_channels.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "host/core/clipboard_channels.h"
#include "host/core/desktop_channels.h"
#include "host/core/desktop_tray.h"
#include "host/core/hardware_unlock_channel.h"
#include "host/core/keep_on_screen.h"
#include "host/core/quick_access_channel.h"
#include "host/core/window_chrome_channel.h"
#include "host/core/host_window.h"
#include "host/core/kdf_channel.h"
#include "host/core/session_channels.h"
#include "host/platform/gpu_watch.h"
#include "host/platform/sensitive_clipboard.h"
#include "platform/async/testing/test_clock.h"
#include "platform/channel/binary_messenger.h"
#include "platform/log/log.h"
#include "tests/host/support/channel_call.h"

namespace kv::host {
namespace {

using testing::callAndWait;
using testing::CallRecorder;

struct LaunchRecord {
  QString program;
  QStringList arguments;
};

// Starts nothing and notes the request, even one it then reports as failed. It keeps a reference
// to the caller's vector, which must outlive the watch that owns the launcher.
class RecordingLauncher final : public ProcessLauncher {
 public:
  RecordingLauncher(std::vector<LaunchRecord>& launches, bool fails, std::function<void()> onStart = {})
      : _launches(launches), _fails(fails), _onStart(std::move(onStart)) {}
  bool start(const QString& program, const QStringList& arguments, int& error) override {
    // The hook runs before the launch is recorded, so a test that waits for launches to fill knows
    // that the hook has finished by then.
    if (_onStart) _onStart();
    _launches.push_back({program, arguments});
    error = _fails ? 2 : 0;
    return !_fails;
  }

 private:
  std::vector<LaunchRecord>& _launches;
  bool _fails;
  std::function<void()> _onStart;
};

// A key store whose "sign" prompt stays open until release(), whatever the host asks, and then signs: the
// worst case of a late result.
class HeldKeyBackend final : public HardwareKeyBackend {
 public:
  HardwareKeyCapabilities capabilities() override { return {true, QByteArrayLiteral("ok")}; }
  HardwareKeyResult create(const QString&, const QByteArray&, HardwareKeyCancel&) override { return {}; }
  HardwareKeyResult sign(const QString&, const QByteArray&, HardwareKeyCancel& cancel) override {
    // Registered before _lock is taken, because the callback takes it too and a std::mutex cannot
    // be locked twice by one thread. The callback just notes the request; it does not end the wait
    // below.
    cancel.setAbort([this] {
      std::lock_guard guard(_lock);
      _cancelSeen = true;
    });
    {
      std::unique_lock lock(_lock);
      _open = true;
      // The wait gives up the lock, so open(), cancelSeen() and release() can be called meanwhile.
      // Since _released is never reset, a release before the prompt lets sign() pass straight
      // through.
      _changed.wait(lock, [this] { return _released; });
      _open = false;
    }
    cancel.clearAbort();
    return {HardwareKeyStatus::Ok, QByteArrayLiteral("late signature"), {}, {}};
  }
  bool remove(const QString&) override { return true; }
  void clearKeyCheck() override {}

  bool open() const {
    std::lock_guard guard(_lock);
    return _open;
  }
  bool cancelSeen() const {
    std::lock_guard guard(_lock);
    return _cancelSeen;
  }
  void release() {
    std::lock_guard guard(_lock);
    _released = true;
    _changed.notify_all();
  }

 private:
  mutable std::mutex _lock;
  std::condition_variable _changed;
  bool _open = false;
  bool _released = false;
  bool _cancelSeen = false;
};

// One window with its channels, the application's end of each channel and a watch that records restarts.
class HostChannelsTest : public ::testing::Test {
 protected:
  // Builds the watch first, as the options carry a plain pointer to it. gpu and quitApplication in
  // the passed options are overwritten, while the other options reach HostChannels as the test set
  // them.
  void make(HostChannelOptions options = {}, bool launchFails = false) {
    GpuWatch::Environment env;
    env.clock = [this] { return clock.monotonicMs(); };
    env.pause = [this](int ms) { clock.advance(ms); };
    env.runDetached = [](std::function<void()>) {};  // the watchdog has its own tests
    // onLaunch is looked up at the moment of the launch, so a test may set it after make(), when
    // its other objects exist.
    env.launcher = std::make_unique<RecordingLauncher>(launches, launchFails, [this] {
      if (onLaunch) onLaunch();
    });
    env.programPath = QStringLiteral("/opt/kestravin/kestravin");
    env.exitProcess = [this] { ++exits; };
    gpu = std::make_unique<GpuWatch>(0, std::move(env));
    options.gpu = gpu.get();
    options.quitApplication = [this] { ++quits; };
    channels = new HostChannels(pair.host(), window, clipboard, clock, timers, std::move(options));
    channels->setTrayIconShown([this] { return trayShown; });
  }

  void settle() { QCoreApplication::processEvents(); }
  // Everything sent before has arrived once an answer on the same messenger is back.
  static void roundTrip(const MethodChannel& channel) { callAndWait(channel, "getLaunchInfo"); }

  // The order of these members matters: they are destroyed from the bottom up, so the window goes
  // while the watch, the clipboard, the timers and the messengers its channels use are still
  // there.
  kv::testing::TestClock clock;
  kv::testing::TestTimerFactory timers{clock};
  SensitiveClipboard clipboard;
  std::vector<LaunchRecord> launches;
  // Runs as the new copy is started.
  std::function<void()> onLaunch;
  int exits = 0;
  int quits = 0;
  bool trayShown = false;
  std::unique_ptr<GpuWatch> gpu;
  MessengerPair pair;
  HostWindow window;
  HostChannels* channels = nullptr;
  MethodChannel appWindow{QString::fromLatin1(AppWindowChannel::kChannelName), pair.application()};
  MethodChannel sessionEvents{QString::fromLatin1(SessionEventsChannel::kChannelName), pair.application()};
  MethodChannel deepLink{QString::fromLatin1(DeepLinkChannel::kChannelName), pair.application()};
  MethodChannel clipboardChannel{QString::fromLatin1(ClipboardChannel::kChannelName), pair.application()};
};

TEST_F(HostChannelsTest, EveryChannelOfTheWindowAnswers) {
  HostChannelOptions options;
  options.launchedAtStartup = true;
  options.initialLink = QStringLiteral("otpauth://totp/a?secret=B");
  make(std::move(options));
  MethodChannel kdf{QString::fromLatin1(KdfChannel::kChannelName), pair.application()};
  MethodChannel privacy{QString::fromLatin1(ScreenPrivacyChannel::kChannelName), pair.application()};
  MethodChannel tray{QString::fromLatin1(DesktopTray::kChannelName), pair.application()};
  MethodChannel quickAccess{QString::fromLatin1(QuickAccessChannel::kChannelName), pair.application()};
  MethodChannel card{QString::fromLatin1(KeepOnScreenChannel::kChannelName), pair.application()};
  MethodChannel chrome{QString::fromLatin1(WindowChromeChannel::kChannelName), pair.application()};
  MethodChannel hello{QString::fromLatin1(HardwareUnlockChannel::kChannelName), pair.application()};
  // The rows run in order and share one host: the first getInitialLink uses the link up, so the
  // second gets an empty answer. Some rows expect a refusal or a plain false; that is enough,
  // since a channel without a handler would answer "not implemented" instead.
  const struct {
    const MethodChannel* channel;
    const char* method;
    ChannelValue arguments;
    MethodResponse expected;
  } cases[] = {
      {&deepLink, "getInitialLink", {}, MethodResponse::success("otpauth://totp/a?secret=B")},
      {&deepLink, "getInitialLink", {}, MethodResponse::success({})},
      {&clipboardChannel, "clear", {}, MethodResponse::success(false)},
      {&kdf, "pbkdf2Sha256", {}, MethodResponse::failure("INVALID_ARGS", "Expected map arguments")},
      {&sessionEvents, "isWindowMinimized", {}, MethodResponse::success(true)},
      {&privacy, "setCaptureAllowed", ChannelValue(ChannelMap{{"allowed", true}}),
       MethodResponse::failure("UNSUPPORTED", "Screen capture exclusion is not supported")},
      {&appWindow, "getLaunchInfo", {},
       MethodResponse::success(ChannelMap{{"launchedAtStartup", true}, {"startedHidden", false}})},
      {&appWindow, "getLaunchAtStartup", {},
       MethodResponse::success(ChannelMap{{"state", "unsupported"}, {"packaged", false}})},
      {&tray, "takeQuickAccessConflict", {}, MethodResponse::success({})},
      {&quickAccess, "disable", {}, MethodResponse::success(true)},
      {&card, "stopKeepOnScreen", {}, MethodResponse::success(true)},
      {&chrome, "performAction", ChannelValue(ChannelMap{{"action", "systemMenu"}}), MethodResponse::success(false)},
      {&hello, "capabilities", {},
       MethodResponse::success(ChannelMap{{"available", false}, {"reason", "not_supported"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(callAndWait(*c.channel, QString::fromLatin1(c.method), c.arguments), c.expected);
  }
}

TEST_F(HostChannelsTest, HandedOverLinkIsDeliveredAndPending) {
  make();
  CallRecorder recorder(deepLink);
  // The size is given so that the closing NUL belongs to the payload: 18 characters and the NUL
  // make 19. The link is then delivered without it.
  EXPECT_TRUE(window.receiveLinkPayload(QByteArray("kestravin://open/1\0", 19)));
  EXPECT_FALSE(window.receiveLinkPayload(QByteArray("http://x\0", 9)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.calls.empty(); }, 5000));
  EXPECT_EQ(recorder.calls, (std::vector<MethodCall>{{"onDeepLink", "kestravin://open/1"}}));
  // Sending the link does not use it up, so an application that was not listening yet can still
  // ask for it.
  EXPECT_EQ(callAndWait(deepLink, "getInitialLink"), MethodResponse::success("kestravin://open/1"));
}

// The window stays hidden past the wait only if the application asks for the tray and the icon is
// shown. Without the icon the user would have nothing to click to bring the window back, so
// "stayInTray" does not count and the window is visible once the wait is over.
TEST_F(HostChannelsTest, HiddenStartWaitsForTheApplicationsDecision) {
  const struct {
    const char* name;
    bool trayShown;
    const char* answer;  // what the application calls, or null for no answer
    bool visibleAfterWait;
  } cases[] = {
      {"no answer", true, nullptr, true},
      {"stay in tray", true, "stayInTray", false},
      {"stay without an icon", false, "stayInTray", true},
      {"show", true, "showWindow", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessengerPair messengers;
    HostWindow hidden;
    HostChannelOptions options;
    options.startHidden = true;
    options.quitApplication = [] {};
    auto* host = new HostChannels(messengers.host(), hidden, clipboard, clock, timers, std::move(options));
    const bool tray = c.trayShown;
    host->setTrayIconShown([tray] { return tray; });
    MethodChannel app{QString::fromLatin1(AppWindowChannel::kChannelName), messengers.application()};
    EXPECT_EQ(callAndWait(app, "getLaunchInfo"),
              MethodResponse::success(ChannelMap{{"launchedAtStartup", false}, {"startedHidden", true}}));
    // Stops one millisecond short of the deadline, where the window must still be hidden, gives
    // the answer there, and lets the last millisecond run out afterwards.
    clock.advance(HostChannels::kHiddenStartMs - 1);
    EXPECT_FALSE(hidden.isVisible());
    if (c.answer) callAndWait(app, QString::fromLatin1(c.answer));
    clock.advance(1);
    EXPECT_EQ(hidden.isVisible(), c.visibleAfterWait);
    EXPECT_FALSE(host->awaitingStartDecision());
    // The decision is taken once: a later "stayInTray" changes nothing.
    EXPECT_EQ(callAndWait(app, "stayInTray"), MethodResponse::success(false));
  }
}

TEST_F(HostChannelsTest, ClosingHidesToTheTrayOnlyWhenTheIconIsShown) {
  const struct {
    const char* name;
    bool closeToTray;
    bool trayShown;
    bool destroyed;
  } cases[] = {
      {"to tray", true, true, false},
      {"no icon", true, false, true},
      {"not asked", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MessengerPair messengers;
    HostWindow shown;
    int ended = 0;
    HostChannelOptions options;
    options.quitApplication = [&ended] { ++ended; };
    auto* host = new HostChannels(messengers.host(), shown, clipboard, clock, timers, std::move(options));
    const bool tray = c.trayShown;
    host->setTrayIconShown([tray] { return tray; });
    MethodChannel app{QString::fromLatin1(AppWindowChannel::kChannelName), messengers.application()};
    CallRecorder recorder(app);
    // The answer reports whether the tray icon is shown, not the setting: the last case turns the
    // option off and still gets true.
    EXPECT_EQ(callAndWait(app, "setCloseToTray", ChannelValue(ChannelMap{{"enabled", c.closeToTray}})),
              MethodResponse::success(c.trayShown));
    shown.show();
    // close() returns true when the close is accepted. Going to the tray refuses the close and
    // hides the window instead, so visibility alone cannot tell the two outcomes apart.
    EXPECT_EQ(shown.close(), c.destroyed);
    EXPECT_FALSE(shown.isVisible());
    EXPECT_EQ(host->windowDestroyed(), c.destroyed);
    EXPECT_EQ(ended, c.destroyed ? 1 : 0);
    // Without this, a missing onHiddenToTray could just be one still on its way. A call is
    // answered even when its handler has gone, so it works after the window is destroyed too.
    roundTrip(app);
    const bool toldHidden = std::any_of(recorder.calls.begin(), recorder.calls.end(),
                                        [](const MethodCall& call) { return call.method == "onHiddenToTray"; });
    EXPECT_EQ(toldHidden, !c.destroyed);
  }
}

TEST_F(HostChannelsTest, QuitPreparesThenDestroysTheWindowOnce) {
  make();
  CallRecorder recorder(appWindow);
  window.show();
  // Showing tells the application ("onShownFromTray"); the quit's calls come after it.
  settle();
  roundTrip(appWindow);
  recorder.calls.clear();
  // The application leaves prepareQuit unanswered, so it is the deadline, reached by advancing the
  // clock below, that carries the quit on.
  recorder.holdAnswers = true;
  // Gives the host a copy of its own to remove; the empty clipboard checked after the quit depends
  // on it.
  ASSERT_TRUE(callAndWait(clipboardChannel, "copySensitive", ChannelValue(ChannelMap{{"text", "pw"}})).isSuccess());
  channels->appWindow()->beginQuit("session end");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.calls.empty(); }, 5000));
  EXPECT_EQ(recorder.calls[0].method, QStringLiteral("prepareQuit"));
  // While the application prepares, closing does nothing.
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(window.isVisible());
  clock.advance(AppWindowChannel::kPrepareQuitMs);
  ASSERT_TRUE(QTest::qWaitFor([&] { return channels->windowDestroyed(); }, 5000));
  EXPECT_FALSE(window.isVisible());
  EXPECT_EQ(quits, 1);
  EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
  // The desktop channels went with the window.
  MethodChannel tray{QString::fromLatin1(DesktopTray::kChannelName), pair.application()};
  EXPECT_TRUE(callAndWait(tray, "showToast", ChannelValue(ChannelMap{{"text", "x"}})).isNotImplemented());
  // The app-window channel went too: a second quit finds no handler ...
  EXPECT_TRUE(callAndWait(appWindow, "quit").isNotImplemented());
  EXPECT_TRUE(callAndWait(appWindow, "setCloseToTray", ChannelValue(ChannelMap{{"enabled", true}})).isNotImplemented());
  // ... a quit of the host's own asks nothing of the application, and the late answer finishes nothing.
  const std::size_t asked = recorder.calls.size();
  channels->appWindow()->beginQuit("session end");
  EXPECT_FALSE(channels->appWindow()->quitPreparePending());
  // The prepareQuit answer held since the first quit is given now, after its deadline: it must not
  // quit a second time, so quits stays 1.
  recorder.held[0].success({});
  callAndWait(sessionEvents, "isWindowMinimized");  // everything the host sent before has arrived
  EXPECT_EQ(recorder.calls.size(), asked);
  EXPECT_EQ(quits, 1);
}

// A stalled frame is no lost device: logged and answered "no recovery", and the program goes on as it is.
TEST_F(HostChannelsTest, RenderStallIsAnsweredWithoutARestart) {
  make();
  CallRecorder recorder(sessionEvents);
  window.show();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(callAndWait(sessionEvents, "renderStalled"), MethodResponse::success(false));
  settle();
  roundTrip(appWindow);
  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_TRUE(launches.empty());
  EXPECT_EQ(exits, 0);
  EXPECT_FALSE(gpu->isDeviceLost());
  EXPECT_FALSE(channels->sessionEvents()->gpuRestartPending());
}

TEST_F(HostChannelsTest, DeviceLossRestartsWithThePlacementAfterThePreparation) {
  const struct {
    const char* name;
    bool launchFails;
  } cases[] = {{"restarted", false}, {"launch failed", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture's records are shared by the two cases and must start empty, or the wait for a
    // launch would end at once on the previous case's entry.
    launches.clear();
    exits = 0;
    // Each case gets a watch, a window and messengers of its own, because a watch that has taken
    // one device loss refuses the next.
    MessengerPair messengers;
    GpuWatch::Environment env;
    env.clock = [this] { return clock.monotonicMs(); };
    env.launcher = std::make_unique<RecordingLauncher>(launches, c.launchFails);
    env.programPath = QStringLiteral("/opt/kestravin/kestravin");
    env.exitProcess = [this] { ++exits; };
    GpuWatch watch(0, std::move(env));
    // After the watch: the window's channels stop the watch when the window goes.
    HostWindow shown;
    HostChannelOptions options;
    options.gpu = &watch;
    options.quitApplication = [] {};
    new HostChannels(messengers.host(), shown, clipboard, clock, timers, std::move(options));
    MethodChannel app{QString::fromLatin1(SessionEventsChannel::kChannelName), messengers.application()};
    CallRecorder recorder(app);
    // These numbers come back at the start of the --kv-window argument, as 50,60,900,700, which
    // hands the placement to the new copy.
    shown.setGeometry(50, 60, 900, 700);
    shown.show();
    EXPECT_TRUE(watch.onDeviceLost("device", 0x887A0005));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.calls.empty(); }, 5000));
    EXPECT_EQ(recorder.calls[0].method, QStringLiteral("prepareRestart"));
    // The test does not advance the clock here, so the launch follows from the application's
    // answer to prepareRestart and not from a deadline.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !launches.empty(); }, 5000));
    EXPECT_EQ(launches[0].program, QStringLiteral("/opt/kestravin/kestravin"));
    EXPECT_EQ(launches[0].arguments,
              (QStringList{QStringLiteral("--kv-gpu-recovered=1"), QStringLiteral("--kv-window=50,60,900,700,0")}));
    EXPECT_EQ(exits, c.launchFails ? 0 : 1);
    // Only one restart per process; a restart that did not happen locks the vault instead.
    EXPECT_FALSE(watch.onDeviceLost("device", 0x887A0005));
    settle();
    EXPECT_EQ(launches.size(), 1u);
    // After a failed launch this process lives on and must announce the lock with "gpu_lost";
    // after a good one no such call may appear.
    const bool locked = std::any_of(recorder.calls.begin(), recorder.calls.end(), [](const MethodCall& call) {
      return call == MethodCall{"onLockRequested", "gpu_lost"};
    });
    EXPECT_EQ(locked, c.launchFails);
  }
}

// A hardware-unlock prompt still open when the restart comes is answered "cancelled" before the new copy starts,
// and its result, however late, reaches the application no more.
TEST_F(HostChannelsTest, RestartCancelsARunningHardwareUnlockFirst) {
  auto keys = std::make_shared<HeldKeyBackend>();
  // A failed ASSERT returns from the test at once. This destructor then still ends the prompt,
  // which would otherwise keep the signing thread blocked for good.
  struct Release {
    HeldKeyBackend& keys;
    ~Release() { keys.release(); }
  } release{*keys};
  std::mutex linesLock;
  QStringList lines;
  log::setSink([&](const QString& line) {
    std::lock_guard guard(linesLock);
    lines << line;
  });
  // Declared after lines and linesLock, so the sink, which refers to both, is taken out before
  // they are destroyed.
  struct RestoreSink {
    ~RestoreSink() { log::setSink({}); }
  } restoreSink;
  HostChannelOptions options;
  options.hardwareKeys = keys;
  make(std::move(options));
  CallRecorder recorder(sessionEvents);
  window.show();
  MethodChannel hello{QString::fromLatin1(HardwareUnlockChannel::kChannelName), pair.application()};
  int replies = 0;
  std::optional<MethodResponse> answer;
  // Not callAndWait: the answer is due only once the restart cancels the prompt, and the test has
  // to go on until then.
  hello.invokeMethod(
      "sign", ChannelMap{{"name", "Kestravin.VaultUnlock.restart"}, {"challenge", QByteArray(32, 'c')}},
      [&](const MethodResponse& r) {
        ++replies;
        answer = r;
      });
  ASSERT_TRUE(QTest::qWaitFor([&] { return keys->open(); }, 5000));

  bool cancelledAtLaunch = false;
  bool answeredAtLaunch = false;
  // Runs inside the launcher's start(), so what it sees is the state before the launch is
  // recorded. The nested wait runs the event loop, which the reply needs to arrive.
  onLaunch = [&] {
    cancelledAtLaunch = keys->cancelSeen();
    // The caller's answer was sent before this point: it arrives while the new copy is being started.
    answeredAtLaunch = QTest::qWaitFor([&] { return answer.has_value(); }, 5000);
  };
  EXPECT_TRUE(gpu->onDeviceLost("device", 0x887A0005));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !launches.empty(); }, 5000));
  EXPECT_EQ(recorder.calls[0].method, QStringLiteral("prepareRestart"));
  EXPECT_TRUE(cancelledAtLaunch);
  EXPECT_TRUE(answeredAtLaunch);
  EXPECT_EQ(answer, MethodResponse::failure("CANCELLED", "cancelled"));
  EXPECT_TRUE(keys->open());  // the answer did not wait for the prompt to end

  keys->release();
  // Waits until the job with the late signature has ended; only then can the checks below show
  // that its result was dropped.
  HardwareUnlockChannel* unlock = channels->desktop()->hardwareUnlock();
  ASSERT_TRUE(QTest::qWaitFor([&] { return unlock->runningJobs() == 0; }, 5000));
  callAndWait(hello, "cancel");  // everything the host sent before has arrived
  EXPECT_EQ(replies, 1);
  EXPECT_EQ(answer, MethodResponse::failure("CANCELLED", "cancelled"));
  // A second reply may be dropped before it reaches the callback and so escape the count, which is
  // why the log is searched for it too.
  std::lock_guard guard(linesLock);
  EXPECT_EQ(lines.filter(QStringLiteral("duplicate reply")), QStringList());
}

}  // namespace
}  // namespace kv::host
