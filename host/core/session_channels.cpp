/*
 * Connects the desktop session and the main window to the application over two method channels.
 * Lock, suspend and display signals set the flags that decide whether a reported render stall is
 * passed on as a lost graphics device; locks and suspends also send a lock request. GPU restart
 * and quit share one pattern: set a pending flag, start a timer, call the application, and let the
 * answer or the time-out, whichever comes first, run the finish step. That step clears the flag,
 * so the other one then returns at once.
 */
#include "host/core/session_channels.h"

#include <QWidget>

#include "host/core/clipboard_channels.h"
#include "host/core/host_log.h"
#include "host/platform/launch_at_startup.h"
#include "host/platform/logind_session.h"
#include "host/platform/screen_saver.h"

namespace kv::host {

namespace {

const QString kInvalidEnabled = QStringLiteral("Expected {enabled: bool}");

// The step that finishes a protocol, by the application's answer.
const char* stepOf(const MethodResponse& response) {
  if (response.isSuccess()) return "prepared";
  if (response.isError()) return "prepare failed";
  return "prepare not handled";
}

// Returns null when the arguments are not a map, the key is missing or the value is not a bool, so
// {enabled: false} stays distinct from a malformed call.
const ChannelValue* enabledArgument(const MethodCall& call) {
  const ChannelValue* enabled = call.arguments.isMap() ? call.arguments.toMap().find("enabled") : nullptr;
  return enabled && enabled->isBool() ? enabled : nullptr;
}

}  // namespace

// The clock is kept as a reference and must outlive this object; the timer factory is used only
// here.
SessionEventsChannel::SessionEventsChannel(BinaryMessenger& messenger, QObject* parent, Hooks hooks,
                                           const Clock& clock, TimerFactory& timers)
    : QObject(parent),
      _hooks(std::move(hooks)),
      _clock(clock),
      _prepareTimer(timers.createTimer(TimerMode::SingleShot, kPrepareRestartMs,
                                       [this] { finishGpuRestart("prepare timed out"); })),
      _channel(QString::fromLatin1(kChannelName), messenger) {
  _channel.setMethodCallHandler(
      [this](const MethodCall& call, MethodResult result) { handle(call, result); });
}

// _channel is declared after _alive and so destroyed before it. An answer arriving during that
// teardown could still lock the weak pointer, and the false value is what stops it; later ones
// fail to lock.
SessionEventsChannel::~SessionEventsChannel() { *_alive = false; }

// Passing this as the context object ends the connections when the channel is destroyed, so the
// lambdas cannot run on a dead object.
void SessionEventsChannel::attach(LogindSession& session) {
  connect(&session, &LogindSession::sessionLocked, this, [this] { setSessionLocked(true); });
  connect(&session, &LogindSession::sessionUnlocked, this, [this] { setSessionLocked(false); });
  connect(&session, &LogindSession::suspending, this, [this] { setSuspended(true); });
  connect(&session, &LogindSession::resumed, this, [this] { setSuspended(false); });
}

// Screen saver activity writes the same flag as the logind lock signals and requests the same
// "session_lock".
void SessionEventsChannel::attach(DesktopScreenSaver& screenSaver) {
  connect(&screenSaver, &DesktopScreenSaver::activeChanged, this, [this](bool active) { setSessionLocked(active); });
  connect(&screenSaver, &DesktopScreenSaver::displayOffChanged, this, [this](bool off) { setDisplayOff(off); });
}

// With a grace of 10000 ms, an unlock at 50000 ignores stalls up to 59999; at 60000 they count
// again.
void SessionEventsChannel::startGrace() { _renderStallGraceUntil = _clock.monotonicMs() + kResumeGraceMs; }

// A repeated lock signal requests a lock again, but an unlock with no earlier lock is ignored and
// opens no grace period.
void SessionEventsChannel::setSessionLocked(bool locked) {
  if (locked) {
    _sessionLocked = true;
    requestLock(QStringLiteral("session_lock"));
  } else if (_sessionLocked) {
    _sessionLocked = false;
    startGrace();
  }
}

void SessionEventsChannel::setSuspended(bool suspended) {
  if (suspended) {
    _suspended = true;
    requestLock(QStringLiteral("suspend"));
  } else if (_suspended) {
    _suspended = false;
    startGrace();
  }
}

// A dark display only suppresses render stalls; unlike a lock or suspend, it sends no lock
// request.
void SessionEventsChannel::setDisplayOff(bool off) {
  if (off) {
    _displayOff = true;
  } else if (_displayOff) {
    _displayOff = false;
    startGrace();
  }
}

// The host's own clean-up runs first and does not depend on the application, whose answer is
// ignored.
void SessionEventsChannel::requestLock(const QString& reason) {
  if (_hooks.clipboard) _hooks.clipboard->clearOwnCopy();
  if (_hooks.onLockRequested) _hooks.onLockRequested();
  _channel.invokeMethod(QStringLiteral("onLockRequested"), ChannelValue(reason),
                        [](const MethodResponse&) {});
}

// A window that no longer exists counts as hidden here.
bool SessionEventsChannel::isWindowMinimized() const {
  const QWidget* window = _hooks.window.window.data();
  const bool minimized = window && window->isMinimized();
  const bool visible = window && window->isVisible();
  HostLog("lifecycle hidden check: iconic=%d visible=%d", minimized ? 1 : 0, visible ? 1 : 0);
  return minimized || !visible;
}

// Answers true only if the deviceLost hook started a recovery. The first matching reason is the
// one logged. A missing window is not a reason in itself, unlike in isWindowMinimized().
bool SessionEventsChannel::renderStalled() {
  const QWidget* window = _hooks.window.window.data();
  const char* reason = nullptr;
  if (_sessionLocked) {
    reason = "session locked";
  } else if (_displayOff) {
    reason = "display off";
  } else if (_suspended) {
    reason = "suspended";
  } else if (window && (window->isMinimized() || !window->isVisible())) {
    reason = "window minimized or hidden";
  } else if (_clock.monotonicMs() < _renderStallGraceUntil) {
    reason = "just resumed";
  } else if (!_hooks.deviceLost) {
    reason = "no recovery on this platform";
  }
  if (reason) {
    HostLog("gpu: render stall ignored (%s)", reason);
    return false;
  }
  return _hooks.deviceLost();
}

// A call during a pending restart changes nothing: the running timer is not extended and the
// application is not asked twice.
void SessionEventsChannel::beginGpuRestart() {
  if (_gpuRestartPending) return;
  if (_hooks.clipboard) _hooks.clipboard->clearOwnCopy();
  if (!_hooks.canRestart || !_hooks.canRestart()) {
    HostLog("gpu: no restart possible; locking the vault");
    requestLock(QStringLiteral("gpu_lost"));
    return;
  }
  // Set before the call goes out, because finishGpuRestart() ignores an answer that finds the flag
  // clear.
  _gpuRestartPending = true;
  _prepareTimer->start(kPrepareRestartMs);
  HostLog("gpu: asking the application to prepare the restart");
  std::weak_ptr<bool> alive = _alive;
  _channel.invokeMethod(QStringLiteral("prepareRestart"), ChannelValue(),
                        [this, alive](const MethodResponse& r) {
                          if (auto live = alive.lock(); live && *live) finishGpuRestart(stepOf(r));
                        });
}

void SessionEventsChannel::cancelGpuRestart() {
  _gpuRestartPending = false;
  _prepareTimer->stop();
}

// Reached from the application's answer and from the timer; the flag lets just one of them restart
// the process.
void SessionEventsChannel::finishGpuRestart(const char* step) {
  if (!_gpuRestartPending) return;
  _gpuRestartPending = false;
  _prepareTimer->stop();
  HostLog("gpu: restart step: %s", step);
  // Cleared again because a new copy may have been made during the wait of up to 1800 ms.
  if (_hooks.clipboard) _hooks.clipboard->clearOwnCopy();
  if (_hooks.onLockRequested) _hooks.onLockRequested();
  // Returns here only when the new copy started. An unset hook or a failed start falls through to
  // a lock request, so the process that keeps running is asked to lock.
  if (_hooks.restartProcess && _hooks.restartProcess()) return;
  // The restart did not happen.
  requestLock(QStringLiteral("gpu_lost"));
}

void SessionEventsChannel::handle(const MethodCall& call, MethodResult result) {
  if (call.method == QLatin1String("renderStalled")) {
    result.success(renderStalled());
  } else if (call.method == QLatin1String("isWindowMinimized")) {
    result.success(isWindowMinimized());
  } else {
    result.notImplemented();
  }
}

AppWindowChannel::AppWindowChannel(BinaryMessenger& messenger, QObject* parent, Hooks hooks,
                                   TimerFactory& timers)
    : QObject(parent),
      _hooks(std::move(hooks)),
      _quitTimer(timers.createTimer(TimerMode::SingleShot, kPrepareQuitMs,
                                    [this] { finishQuit("prepare timed out"); })) {
  // Held in an optional so that shutdown() can remove the channel while this object lives on.
  _channel.emplace(QString::fromLatin1(kChannelName), messenger);
  _channel->setMethodCallHandler(
      [this](const MethodCall& call, MethodResult result) { handle(call, result); });
}

AppWindowChannel::~AppWindowChannel() { *_alive = false; }

// Can be called repeatedly: the preparation is dropped each time, but the channel is removed once.
// A later beginQuit() then finishes immediately.
void AppWindowChannel::shutdown() {
  cancelQuitPrepare();
  if (!_channel) return;
  _channel->setMethodCallHandler({});
  _channel.reset();
}

void AppWindowChannel::notifyHiddenToTray() {
  if (!_channel) return;
  _channel->invokeMethod(QStringLiteral("onHiddenToTray"), ChannelValue(), [](const MethodResponse&) {});
}

void AppWindowChannel::notifyShownFromTray() {
  if (!_channel) return;
  _channel->invokeMethod(QStringLiteral("onShownFromTray"), ChannelValue(), [](const MethodResponse&) {});
}

// _quitRequested is set even when a preparation is already running, and nothing in this class
// resets it, not even cancelQuitPrepare().
void AppWindowChannel::beginQuit(const char* reason) {
  _quitRequested = true;
  if (_quitPreparePending) return;
  _quitPreparePending = true;
  _quitTimer->start(kPrepareQuitMs);
  // The pending flag must already be set at this point, or finishQuit() would return without
  // posting the quit.
  if (!_channel) {
    finishQuit("no channel");
    return;
  }
  HostLog("quit: asking the application to lock and save (%s)", reason);
  std::weak_ptr<bool> alive = _alive;
  _channel->invokeMethod(QStringLiteral("prepareQuit"), ChannelValue(),
                         [this, alive](const MethodResponse& r) {
                           if (auto live = alive.lock(); live && *live) finishQuit(stepOf(r));
                         });
}

void AppWindowChannel::cancelQuitPrepare() {
  _quitPreparePending = false;
  _quitTimer->stop();
}

// Success, error, "not implemented" and time-out all end in the same postQuit; the step text only
// goes to the log.
void AppWindowChannel::finishQuit(const char* step) {
  if (!_quitPreparePending) return;
  _quitPreparePending = false;
  _quitTimer->stop();
  HostLog("quit step: %s", step);
  if (_hooks.postQuit) _hooks.postQuit();
}

void AppWindowChannel::handle(const MethodCall& call, MethodResult result) {
  const QString& method = call.method;
  // Both hooks are read before the method is chosen, so each branch works with the state from
  // before its own actions. An unset hook counts as false.
  const bool awaiting = _hooks.awaitingStartDecision && _hooks.awaitingStartDecision();
  const bool trayShown = _hooks.trayIconShown && _hooks.trayIconShown();
  if (method == QLatin1String("getLaunchInfo")) {
    // "startedHidden" is true only while the decision is still open; once it is made, a hidden
    // start reports false.
    result.success(ChannelMap{{"launchedAtStartup", _hooks.launchedAtStartup},
                              {"startedHidden", _hooks.startHidden && awaiting}});
  } else if (method == QLatin1String("stayInTray")) {
    // The answer tells whether the window stays in the tray. With no decision open, nothing
    // changes and the answer is false.
    if (!awaiting) {
      result.success(false);
    } else if (trayShown) {
      _hooks.window.runEndStartupWait();
      HostLog("start: staying in the notification area");
      result.success(true);
    } else {
      // With no tray icon there would be nothing to bring a hidden window back with, so the
      // request is turned into showing it.
      _hooks.window.runShowMainWindow();
      result.success(false);
    }
  } else if (method == QLatin1String("showWindow")) {
    _hooks.window.runShowMainWindow();
    result.success(true);
  } else if (method == QLatin1String("setCloseToTray")) {
    const ChannelValue* enabled = enabledArgument(call);
    if (!enabled) {
      result.error(QStringLiteral("INVALID_ARGS"), kInvalidEnabled);
      return;
    }
    _closeToTray = enabled->toBool();
    // Answers whether a tray icon is shown, not the stored setting, so the application can tell
    // whether closing to the tray has an icon to go to.
    result.success(trayShown);
  } else if (method == QLatin1String("quit")) {
    // A quit asked for by the application skips the "prepareQuit" round trip. The answer is given
    // before the quit is posted.
    _quitRequested = true;
    result.success();
    if (_hooks.postQuit) _hooks.postQuit();
  } else if (method == QLatin1String("getLaunchAtStartup")) {
    const QString state =
        _hooks.launchAtStartup ? _hooks.launchAtStartup->state() : QStringLiteral("unsupported");
    result.success(ChannelMap{{"state", state}, {"packaged", false}});
  } else if (method == QLatin1String("setLaunchAtStartup")) {
    const ChannelValue* enabled = enabledArgument(call);
    if (!enabled) {
      result.error(QStringLiteral("INVALID_ARGS"), kInvalidEnabled);
      return;
    }
    // Stays "unsupported" without a launch-at-startup backend; otherwise the state that
    // setEnabled() returns is reported, not the requested value.
    QString state = QStringLiteral("unsupported");
    if (_hooks.launchAtStartup) {
      state = _hooks.launchAtStartup->setEnabled(enabled->toBool());
      HostLog("startup: autostart entry %s -> %s", enabled->toBool() ? "on" : "off", qPrintable(state));
    }
    result.success(ChannelMap{{"state", state}, {"packaged", false}});
  } else {
    result.notImplemented();
  }
}

// The Qt parent owns the returned object and deletes it, so callers must not keep the pointer
// beyond the owner's life.
SessionEventsChannel* registerSessionEventsChannel(BinaryMessenger& messenger, QObject* owner,
                                                   SessionEventsChannel::Hooks hooks, const Clock& clock,
                                                   TimerFactory& timers) {
  return new SessionEventsChannel(messenger, owner, std::move(hooks), clock, timers);
}

AppWindowChannel* registerAppWindowChannel(BinaryMessenger& messenger, QObject* owner,
                                           AppWindowChannel::Hooks hooks, TimerFactory& timers) {
  return new AppWindowChannel(messenger, owner, std::move(hooks), timers);
}

}  // namespace kv::host
