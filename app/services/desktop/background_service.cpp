/*
 * Connects the window host's tray, startup and quit calls with the stored preferences and the
 * settings state. The service sends requests over its channels and, once started, answers the
 * host's calls through handleCall; host failures are mostly turned into a status or a log line
 * instead of an exception. The two notifiers publish a choice to the screen and pass it on to the
 * service or backend. Coroutines keep shared copies of what they need after a wait, because their
 * owner may be gone by then.
 */
#include "app/services/desktop/background_service.h"

#include "app/state/preferences_store_provider.h"
#include "app/l10n/app_localizations.h"
#include "app/services/crypto_errors.h"
#include "app/services/desktop/desktop_async.h"
#include "platform/async/time_providers.h"
#include "platform/log/log.h"
#include "platform/storage/preferences_store.h"

namespace kv {

namespace {

const QString kPrefix = QStringLiteral("WindowsBackgroundService: ");

QString key(const char* name) { return QString::fromLatin1(name); }

// A read that throws gives no value, so the caller's default applies: true for the two tray
// settings, false for the notice flag.
std::optional<bool> readBool(PreferencesStore& preferences, const char* name) {
  try {
    return preferences.getBool(key(name));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// The match is exact and case-sensitive: "disabledByUser" is found, while "DisabledByUser" ends as
// unknown.
LaunchAtStartupStatus launchAtStartupStatusFromName(const ChannelValue& name) {
  static const std::pair<const char*, LaunchAtStartupStatus> kNames[] = {
      {"enabled", LaunchAtStartupStatus::enabled},
      {"disabled", LaunchAtStartupStatus::disabled},
      {"disabledByUser", LaunchAtStartupStatus::disabledByUser},
      {"disabledByPolicy", LaunchAtStartupStatus::disabledByPolicy},
      {"unsupported", LaunchAtStartupStatus::unsupported},
      {"unsafeFolder", LaunchAtStartupStatus::unsafeFolder},
      {"error", LaunchAtStartupStatus::error},
  };
  if (!name.isString()) return LaunchAtStartupStatus::unknown;
  const QString text = name.toString();
  for (const auto& [n, status] : kNames) {
    if (text == QLatin1String(n)) return status;
  }
  return LaunchAtStartupStatus::unknown;
}

WindowsBackgroundService::WindowsBackgroundService(BinaryMessenger* messenger,
                                                   std::shared_ptr<PreferencesStore> preferences,
                                                   std::shared_ptr<TimerFactory> timers, FlushPendingWrites flush)
    : _channel(kChannelName, messenger),
      _tray(kTrayChannelName, messenger),
      _preferences(std::move(preferences)),
      _timers(std::move(timers)),
      _flush(std::move(flush)) {}

// The local shared pointer keeps the service alive across the waits, even if its last owner lets
// go meanwhile.
QCoro::Task<> WindowsBackgroundService::start(Callbacks callbacks) {
  std::shared_ptr<WindowsBackgroundService> self = shared_from_this();
  _callbacks = std::move(callbacks);
  if (_started) co_return;
  // Set before the first wait, so a second call arriving during it only replaces the callbacks.
  _started = true;
  // The handler is in place before the first request goes out, so a call the host makes in
  // response already has a receiver.
  _channel.setAsyncHandler(self, &WindowsBackgroundService::handleCall);
  try {
    const bool closeToTray = readBool(*_preferences, kCloseToTrayKey).value_or(true);
    auto applying = applyCloseToTray(closeToTray);
    // The close-to-tray setting reaches the host before the launch question is asked. Its result
    // is not needed here, and a failure does not stop the start decision.
    co_await applying;
    auto asking = _channel.invoke("getLaunchInfo");
    const ChannelValue info = co_await asking;
    // A window that was not started hidden needs no decision. A missing or non-boolean entry
    // counts as not hidden.
    if (info["startedHidden"] != ChannelValue(true)) co_return;
    bool stay = readBool(*_preferences, kStartInTrayKey).value_or(true);
    // A hidden start that the sign-in did not make (a graphics recovery) stays hidden in any case.
    if (info["launchedAtStartup"] != ChannelValue(true)) stay = true;
    log::print(kPrefix + QStringLiteral("started hidden, ") +
               (stay ? QStringLiteral("staying in the tray") : QStringLiteral("showing the window")));
    auto deciding = _channel.invoke(stay ? "stayInTray" : "showWindow");
    const ChannelValue answer = co_await deciding;
    // The hook runs only once the host confirms the window stayed in the tray; any other answer
    // leaves the application in its normal state.
    if (stay && answer == ChannelValue(true)) _runHook(_callbacks.onHiddenToTray, "onHiddenToTray");
  } catch (...) {
    log::print(kPrefix + QStringLiteral("start failed (") + desktopErrorType() + u')');
  }
}

// An empty hook is skipped and a throwing one is logged, so the caller carries on with its
// remaining steps, such as the close notice.
void WindowsBackgroundService::_runHook(const std::function<void()>& hook, const char* name) {
  if (!hook) return;
  try {
    hook();
  } catch (...) {
    log::print(kPrefix + QString::fromLatin1(name) + QStringLiteral(" failed (") + desktopErrorType() + u')');
  }
}

// The reply to "prepareQuit" is sent only after the lock and the bounded flush have ended, so the
// host can wait for it before closing. Other methods, known or not, get an empty value.
QCoro::Task<ChannelValue> WindowsBackgroundService::handleCall(MethodCall call) {
  std::shared_ptr<WindowsBackgroundService> self = shared_from_this();
  if (call.method == QLatin1String("onHiddenToTray")) {
    _runHook(_callbacks.onHiddenToTray, "onHiddenToTray");
    auto notice = showCloseNoticeOnce();
    co_await notice;
  } else if (call.method == QLatin1String("onShownFromTray")) {
    _runHook(_callbacks.onShownFromTray, "onShownFromTray");
  } else if (call.method == QLatin1String("prepareQuit")) {
    auto preparing = prepareQuit();
    co_await preparing;
    co_return ChannelValue(true);
  }
  co_return ChannelValue();
}

// Only an explicit true from the host counts; any other answer, and any exception, gives false.
QCoro::Task<bool> WindowsBackgroundService::applyCloseToTray(bool enabled) {
  std::shared_ptr<WindowsBackgroundService> self = shared_from_this();
  try {
    ChannelMap args{{"enabled", enabled}};
    auto invoking = _channel.invoke("setCloseToTray", ChannelValue(std::move(args)));
    const ChannelValue answer = co_await invoking;
    co_return answer == ChannelValue(true);
  } catch (...) {
    log::print(kPrefix + QStringLiteral("setCloseToTray failed (") + desktopErrorType() + u')');
  }
  co_return false;
}

void WindowsBackgroundService::setStartInTray(bool value) {
  try {
    _preferences->setBool(key(kStartInTrayKey), value);
  } catch (...) {
  }
}

// Shared path of the startup getter and setter. A host without a handler is reported as
// unsupported and not logged, while other exceptions are logged and become error. An answer
// without a usable "state" name becomes unknown.
QCoro::Task<LaunchAtStartupStatus> WindowsBackgroundService::_launchAtStartupCall(const char* method,
                                                                                ChannelValue arguments) {
  std::shared_ptr<WindowsBackgroundService> self = shared_from_this();
  try {
    auto invoking = _channel.invoke(method, arguments);
    const ChannelValue answer = co_await invoking;
    co_return launchAtStartupStatusFromName(answer["state"]);
  } catch (const MissingPluginException&) {
    co_return LaunchAtStartupStatus::unsupported;
  } catch (...) {
    log::print(kPrefix + QString::fromLatin1(method) + QStringLiteral(" failed (") + desktopErrorType() + u')');
  }
  co_return LaunchAtStartupStatus::error;
}

// The task is handed on without a wait here; the called coroutine holds the service alive itself.
QCoro::Task<LaunchAtStartupStatus> WindowsBackgroundService::getLaunchAtStartup() {
  return _launchAtStartupCall("getLaunchAtStartup", {});
}

QCoro::Task<LaunchAtStartupStatus> WindowsBackgroundService::setLaunchAtStartup(bool enabled) {
  return _launchAtStartupCall("setLaunchAtStartup", ChannelValue(ChannelMap{{"enabled", enabled}}));
}

// The flag is stored only after a confirmed display. If reading it fails, the notice counts as not
// yet shown.
QCoro::Task<> WindowsBackgroundService::showCloseNoticeOnce() {
  std::shared_ptr<WindowsBackgroundService> self = shared_from_this();
  if (readBool(*_preferences, kCloseNoticeShownKey).value_or(false)) co_return;
  try {
    const QString language = _callbacks.locale ? _callbacks.locale() : QStringLiteral("en");
    const AppLocalizations l10n = appLocalizationsForLanguage(language);
    ChannelMap args{{"title", l10n.trayCloseNoticeTitle()}, {"text", l10n.trayCloseNoticeBody()}};
    auto invoking = _tray.invoke("showNotice", ChannelValue(std::move(args)));
    const ChannelValue shown = co_await invoking;
    // A notice the host could not show is tried again at the next hide.
    if (shown == ChannelValue(true)) _preferences->setBool(key(kCloseNoticeShownKey), true);
  } catch (...) {
    log::print(kPrefix + QStringLiteral("notice not shown (") + desktopErrorType() + u')');
  }
}

// Locking comes first, and a lock that throws does not prevent the flush. Without both the
// vaultUnlocked and lock callbacks the lock step is skipped.
QCoro::Task<> WindowsBackgroundService::prepareQuit() {
  std::shared_ptr<WindowsBackgroundService> self = shared_from_this();
  if (_callbacks.vaultUnlocked && _callbacks.vaultUnlocked() && _callbacks.lock) {
    try {
      _callbacks.lock();
    } catch (...) {
      log::print(kPrefix + QStringLiteral("lock before quit failed (") + desktopErrorType() + u')');
    }
  }
  if (!_flush) co_return;
  try {
    // The flush gets 1500 ms and the wait around it 1600 ms, which leaves 100 ms for the flush to
    // end by its own limit before the wait gives up.
    auto waiting = waitAtMost<bool>(*_timers, kFlushWaitMs, _flush(kFlushBudgetMs));
    co_await waiting;
  } catch (...) {
  }
}

// The shared completion is what later callers wait on. After a successful quit it stays in place,
// so further calls return without asking the host again.
QCoro::Task<> WindowsBackgroundService::quit() {
  std::shared_ptr<WindowsBackgroundService> self = shared_from_this();
  std::shared_ptr<Completion> running = _quitInProgress;
  if (running) {
    co_await *running;
    co_return;
  }
  auto run = std::make_shared<Completion>();
  // Stored before prepareQuit can suspend; otherwise a second call during that wait would start
  // its own quit.
  _quitInProgress = run;
  auto preparing = prepareQuit();
  co_await preparing;
  try {
    auto invoking = _channel.invoke("quit");
    co_await invoking;
  } catch (...) {
    log::print(kPrefix + QStringLiteral("quit failed (") + desktopErrorType() + u')');
    // Cleared before the completion below fires, so a waiter that wakes up and calls quit again
    // starts a new attempt instead of joining the failed one.
    if (_quitInProgress == run) _quitInProgress.reset();
  }
  run->complete();
}

// The load is not awaited; its end is signalled through loaded().
WindowsBackgroundNotifier::WindowsBackgroundNotifier(std::shared_ptr<WindowsBackgroundService> service)
    : StateNotifier<WindowsBackgroundState>(WindowsBackgroundState{}), _service(std::move(service)) {
  _load();
}

QCoro::Task<> WindowsBackgroundNotifier::_load() {
  // These copies outlive the notifier. After the wait its members may be touched only while *alive
  // is true.
  std::shared_ptr<bool> alive = _alive;
  std::shared_ptr<Completion> loaded = _loaded;
  std::shared_ptr<WindowsBackgroundService> service = _service;
  try {
    const bool startInTray = readBool(service->preferences(), WindowsBackgroundService::kStartInTrayKey).value_or(true);
    if (*alive && !_userChangedStartInTray) {
      WindowsBackgroundState next = state();
      next.startInTray = startInTray;
      setState(next);
    }
    auto asking = service->getLaunchAtStartup();
    const LaunchAtStartupStatus status = co_await asking;
    // While a change is in flight, that change sets the status itself, so this older answer is
    // dropped.
    if (*alive && !state().busy) {
      WindowsBackgroundState next = state();
      next.launchAtStartup = status;
      setState(next);
    }
  } catch (...) {
  }
  loaded->complete();
}

// The choice is shown before it is saved, and a failed save does not undo it.
void WindowsBackgroundNotifier::setStartInTray(bool value) {
  _userChangedStartInTray = true;
  WindowsBackgroundState next = state();
  next.startInTray = value;
  setState(next);
  _service->setStartInTray(value);
}

QCoro::Task<> WindowsBackgroundNotifier::setLaunchAtStartup(bool wanted) {
  // A request during a running change is dropped, not queued.
  if (state().busy) co_return;
  std::shared_ptr<bool> alive = _alive;
  std::shared_ptr<WindowsBackgroundService> service = _service;
  WindowsBackgroundState next = state();
  next.busy = true;
  next.changeFailed = false;
  setState(next);
  auto changing = service->setLaunchAtStartup(wanted);
  const LaunchAtStartupStatus status = co_await changing;
  if (!*alive) co_return;
  // Read again after the wait, because setStartInTray may have changed the state meanwhile and the
  // earlier copy would undo that.
  next = state();
  next.busy = false;
  next.launchAtStartup = status;
  // Success is judged by the resulting status. Wanting it on and getting disabledByUser is a
  // failure; wanting it off and getting disabledByUser is not.
  next.changeFailed = wanted ? status != LaunchAtStartupStatus::enabled : status == LaunchAtStartupStatus::enabled;
  setState(next);
}

// The service's yes or no is dropped here, since the interface reports no result.
QCoro::Task<> WindowsRunInBackgroundBackend::apply(bool closeToTray) {
  std::shared_ptr<WindowsBackgroundService> service = _service;
  auto applying = service->applyCloseToTray(closeToTray);
  co_await applying;
}

// With a backend the state starts as supported and enabled; without one both are false, and
// loaded() completes at once so nobody waits for a load that never runs.
RunInBackgroundNotifier::RunInBackgroundNotifier(std::shared_ptr<RunInBackgroundBackend> backend,
                                                 std::shared_ptr<PreferencesStore> preferences)
    : StateNotifier<RunInBackgroundState>(RunInBackgroundState{backend != nullptr, backend != nullptr}),
      _backend(std::move(backend)),
      _preferences(std::move(preferences)) {
  if (_backend) {
    _load();
  } else {
    _loaded->complete();
  }
}

// With nothing stored, or an unreadable value, the initial enabled state stays, matching the
// default of true that the service's start uses.
void RunInBackgroundNotifier::_load() {
  const std::optional<bool> stored = readBool(*_preferences, WindowsBackgroundService::kCloseToTrayKey);
  if (stored && !_userChanged) setState(RunInBackgroundState{true, *stored});
  _loaded->complete();
}

// Without a backend this neither saves nor changes the state. The local copy keeps the backend
// alive through the wait.
QCoro::Task<> RunInBackgroundNotifier::setEnabled(bool value) {
  if (!_backend) co_return;
  std::shared_ptr<RunInBackgroundBackend> backend = _backend;
  _userChanged = true;
  setState(RunInBackgroundState{true, value});
  try {
    // A failed save is ignored, so the choice still reaches the host for the current run.
    _preferences->setBool(key(WindowsBackgroundService::kCloseToTrayKey), value);
  } catch (...) {
  }
  auto applying = backend->apply(value);
  co_await applying;
}

// No flush is passed, so the constructor's default, secureStorageFlush(), is used.
const Provider<WindowsBackgroundService> windowsBackgroundServiceProvider(
    "windowsBackgroundService", [](ProviderScope& scope) {
      return std::make_shared<WindowsBackgroundService>(scope.read(desktopHostLinkProvider).messenger,
                                                        scope.readShared(preferencesStoreProvider),
                                                        scope.readShared(timerFactoryProvider));
    });

const Provider<WindowsBackgroundNotifier> windowsBackgroundProvider("windowsBackground", [](ProviderScope& scope) {
  return std::make_shared<WindowsBackgroundNotifier>(scope.readShared(windowsBackgroundServiceProvider));
});

// The explicit return type converts the concrete backend to the interface pointer the provider
// needs.
const Provider<RunInBackgroundBackend> runInBackgroundBackendProvider(
    "runInBackgroundBackend", [](ProviderScope& scope) -> std::shared_ptr<RunInBackgroundBackend> {
      return std::make_shared<WindowsRunInBackgroundBackend>(scope.readShared(windowsBackgroundServiceProvider));
    });

const Provider<RunInBackgroundNotifier> runInBackgroundProvider("runInBackground", [](ProviderScope& scope) {
  return std::make_shared<RunInBackgroundNotifier>(scope.readShared(runInBackgroundBackendProvider),
                                                   scope.readShared(preferencesStoreProvider));
});

}  // namespace kv
