/*
 * Ties one window's channels together and decides when that window is shown, hidden or torn down.
 * The constructor registers the channels in dependency order: the clipboard channel goes to the
 * session hooks, and both of these and the app-window channel go to the desktop channels. Later
 * events come back through hooks, signals and the window's close filter. Quit and device loss are
 * posted to the event loop first. Every way out ends in destroyWindow, whose flag turns later
 * show, close, quit and restart requests into no-ops.
 */
#include "host/core/host_channels.h"

#include "host/core/clipboard_channels.h"
#include "host/core/desktop_channels.h"
#include "host/core/hardware_unlock_channel.h"
#include "host/core/host_log.h"
#include "host/core/host_window.h"
#include "host/core/kdf_channel.h"
#include "host/core/session_channels.h"
#include "host/platform/global_hotkeys.h"
#include "host/platform/gpu_watch.h"
#include "host/platform/logind_session.h"
#include "host/platform/tray_icon.h"
#include "platform/async/timer.h"
#include "platform/net/http_client.h"

namespace kv::host {

HostChannels::HostChannels(BinaryMessenger& messenger, HostWindow& window, SensitiveClipboard& clipboard,
                           const Clock& clock, TimerFactory& timers, HostChannelOptions options)
    : QObject(&window),
      _window(window),
      _options(std::move(options)),
      _hiddenStartTimer(timers.createTimer(TimerMode::SingleShot, kHiddenStartMs, [this] {
        HostLog("start: no decision from the application; showing the window");
        showMainWindow();
      })) {
  _deepLink = registerDeepLinkChannel(messenger, &window, hooks(), _options.initialLink);
  _clipboard = registerClipboardChannel(messenger, &window, clipboard);
  _kdf = registerKdfChannel(messenger, &window);

  SessionEventsChannel::Hooks session;
  session.window = hooks();
  session.clipboard = _clipboard;
  // The desktop channels are registered last, so their pointer is still null while this hook is
  // being set up; it is tested at each call instead.
  session.onLockRequested = [this] {
    if (_desktop) _desktop->closeCardAndClearCopy();
  };
  // A render stall is no device loss here (a debugger pause, swapping, a suspend): the session channel logs
  // it and answers "no recovery". Only a real device loss of the watch restarts the program.
  if (GpuWatch* gpu = _options.gpu) {
    // The raw pointer is captured, so the watch must outlive these hooks. Without a watch both
    // restart hooks stay empty.
    session.canRestart = [gpu] { return gpu->canRestart(); };
    session.restartProcess = [this, gpu] {
      // A running hardware-unlock prompt is answered "cancelled" before this process goes.
      if (_desktop && _desktop->hardwareUnlock()) _desktop->hardwareUnlock()->cancelAll();
      return gpu->restartProcess("window", true);
    };
  }
  _sessionEvents = registerSessionEventsChannel(messenger, &window, std::move(session), clock, timers);
  if (_options.session) {
    _sessionEvents->attach(*_options.session);
    connect(_options.session, &LogindSession::shuttingDown, this, [this] { beginSessionEnd("shutdown"); });
  }
  if (_options.screenSaver) _sessionEvents->attach(*_options.screenSaver);
  _screenPrivacy = registerScreenPrivacyChannel(messenger, &window);

  AppWindowChannel::Hooks app;
  app.window = hooks();
  app.launchedAtStartup = _options.launchedAtStartup;
  app.startHidden = _options.startHidden;
  // Passed as a function because the value changes: the wait begins only at the end of this
  // constructor, and the tray sets its icon query later still. A copy taken here would stay false.
  app.awaitingStartDecision = [this] { return _awaitingStartDecision; };
  app.trayIconShown = [this] { return trayIconShown(); };
  app.postQuit = [this] { postQuit(); };
  app.launchAtStartup = _options.launchAtStartup;
  _appWindow = registerAppWindowChannel(messenger, &window, std::move(app), timers);

  DesktopChannelContext desktop;
  desktop.messenger = &messenger;
  desktop.window = &window;
  desktop.hooks = hooks();
  desktop.clock = &clock;
  desktop.timers = &timers;
  desktop.clipboard = &clipboard;
  desktop.clipboardChannel = _clipboard;
  desktop.host = this;
  desktop.appWindow = _appWindow;
  desktop.sessionEvents = _sessionEvents;
  // The factories and the key store are moved out of the stored options, so nothing may read these
  // three from the options afterwards.
  desktop.trayIcon = std::move(_options.trayIcon);
  desktop.hotkeys = std::move(_options.hotkeys);
  desktop.hardwareKeys = std::move(_options.hardwareKeys);
  _desktop = registerDesktopChannels(std::move(desktop));

  // A second start's link replaces the pending one and reaches the application at once.
  connect(&window, &HostWindow::deepLinkReceived, this, [this](const QString& link) {
    _deepLink->setPendingLink(link);
    _deepLink->sendDeepLink(link);
  });
  // The signal is emitted from inside the window's show event; queuing lets that event finish
  // before the follow-up runs.
  connect(&window, &HostWindow::shown, this,
          [this] { QMetaObject::invokeMethod(this, &HostChannels::onShown, Qt::QueuedConnection); });
  window.setCloseFilter([this] { return keepOpenOnClose(); });

  if (GpuWatch* gpu = _options.gpu) {
    connect(&window, &HostWindow::placementChanged, this, &HostChannels::publishPlacement);
    // Gives the watch a first placement before it starts, since the signal reports only later
    // changes.
    publishPlacement();
    gpu->start([this] { postDeviceLost(); });
  }

  // If the application decides nothing within 30000 ms, the timer shows the window, so a hidden
  // start cannot stay invisible for good.
  if (_options.startHidden) {
    _awaitingStartDecision = true;
    _hiddenStartTimer->start(kHiddenStartMs);
    HostLog("start: window hidden (at login=%d)", _options.launchedAtStartup ? 1 : 0);
  }
}

// Runs while the window itself is being destroyed (this is its first child): only the siblings are touched.
HostChannels::~HostChannels() {
  // A normal close has already run the teardown through the close filter; the flag keeps it from
  // running twice.
  if (!_destroyed) destroyWindow();
}

WindowHooks HostChannels::hooks() {
  WindowHooks h;
  h.window = &_window;
  h.endStartupWait = [this] { endStartupWait(); };
  h.notifyShownFromTray = [this] { notifyShownFromTray(); };
  h.showMainWindow = [this] { showMainWindow(); };
  return h;
}

// Safe to call repeatedly: only the first call during a wait stops the timer, and calls outside a
// wait do nothing.
void HostChannels::endStartupWait() {
  if (!_awaitingStartDecision) return;
  _awaitingStartDecision = false;
  _hiddenStartTimer->stop();
}

void HostChannels::notifyShownFromTray() {
  if (_appWindow) _appWindow->notifyShownFromTray();
}

void HostChannels::showMainWindow() {
  if (_destroyed) return;
  endStartupWait();
  _window.showAndActivate();
  notifyShownFromTray();
}

// Runs a turn after the show event, so the window may have been hidden or destroyed meanwhile. A
// minimized window ends the wait but is not announced as shown.
void HostChannels::onShown() {
  if (_destroyed || !_window.isVisible()) return;
  endStartupWait();
  if (!_window.isMinimized()) notifyShownFromTray();
}

// The window's close filter: true makes the close event be ignored, false lets it proceed after
// the teardown has run here.
bool HostChannels::keepOpenOnClose() {
  if (_destroyed) return false;
  if (_appWindow->quitPreparePending()) {
    HostLog("close ignored while the application prepares to quit");
    return true;
  }
  // A requested quit or a pending restart outranks close to tray; otherwise the close() of
  // handleQuit would merely hide the window. The icon must also be showing, or the user would have
  // no tray icon to bring the window back with.
  if (!_appWindow->quitRequested() && !_sessionEvents->gpuRestartPending() && _appWindow->closeToTray() &&
      trayIconShown()) {
    _window.hide();
    HostLog("window hidden to the notification area");
    _appWindow->notifyHiddenToTray();
    return true;
  }
  destroyWindow();
  return false;
}

// Closes nothing itself: the app-window channel starts the quit and has the postQuit hook for the
// step that closes the window.
void HostChannels::beginSessionEnd(const char* reason) {
  if (_destroyed) return;
  _appWindow->beginQuit(reason);
}

void HostChannels::postQuit() { QMetaObject::invokeMethod(this, &HostChannels::handleQuit, Qt::QueuedConnection); }

void HostChannels::handleQuit() {
  if (_destroyed || !_appWindow->quitRequested()) return;
  // Must come before close(), because the close filter refuses every close while a quit is still
  // being prepared.
  _appWindow->cancelQuitPrepare();
  HostLog("quit requested");
  _window.close();
}

void HostChannels::postDeviceLost() {
  QMetaObject::invokeMethod(this, &HostChannels::onDeviceLostMessage, Qt::QueuedConnection);
}

void HostChannels::onDeviceLostMessage() {
  GpuWatch* gpu = _options.gpu;
  // The tests run left to right, so the loss is acknowledged only when the watch still reports
  // one, and a refused acknowledgement starts no restart.
  if (_destroyed || !gpu || !gpu->isDeviceLost() || !gpu->acknowledgeDeviceLoss()) return;
  _sessionEvents->beginGpuRestart();
}

void HostChannels::publishPlacement() {
  RestartWindowState state;
  state.hasWindow = !_destroyed;
  // The normal geometry is the unmaximized rectangle, so a maximized window hands over both its
  // state and the size to return to.
  state.normalPlacement = _window.normalGeometry();
  state.maximized = _window.isMaximized();
  state.visible = _window.isVisible();
  _options.gpu->setWindowState(state);
}

// The window's end, in a fixed order: nothing of the watch, the timers or the copies outlives it.
void HostChannels::destroyWindow() {
  // Set before anything else, so that callbacks set off by the steps below find the window already
  // gone and return early.
  _destroyed = true;
  // Every request ends, and its caller goes on, while the screens that wait on it still stand.
  if (const int ended = net::HttpClient::endRequestsInFlight(); ended > 0) {
    HostLog("quit: %d network requests ended before the window closed", ended);
  }
  if (_options.gpu) _options.gpu->stop();
  _sessionEvents->cancelGpuRestart();
  _desktop->shutdownServices();
  _desktop->closeCardAndClearCopy();
  _clipboard->clearOwnCopy();
  endStartupWait();
  // Calls that come after the window's end find no handler.
  _appWindow->shutdown();
  _kdf->cancelKdfJobs();
  _desktop->shutdownHardwareUnlock();
  // Comes last, so the event loop is asked to end only after every channel has been wound down.
  if (_options.quitApplication) _options.quitApplication();
}

}  // namespace kv::host
