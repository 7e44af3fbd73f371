/*
 * Answers the host's session calls, which ask to finish pending writes before a restart or to lock
 * the vault, and watches whether the event loop keeps running. Both classes use the same channel
 * name, but only the session service installs a handler; the watchdog just sends. The watchdog
 * stamps a time on each timer tick and looks at its age on the next one, so a blocked loop shows
 * up as an old stamp. After one report it stays silent until the host refuses to act.
 */
#include "app/services/desktop/session_events_service.h"

#include "app/services/desktop/desktop_async.h"
#include "app/services/secure_storage_guard.h"
#include "platform/async/time_providers.h"
#include "platform/log/log.h"

namespace kv {

FlushPendingWrites secureStorageFlush() {
  return [](qint64 budgetMs) { return SecureStorageGuard::flushPendingWrites(budgetMs); };
}

WindowsSessionEventsService::WindowsSessionEventsService(BinaryMessenger* messenger,
                                                         std::shared_ptr<TimerFactory> timers,
                                                         FlushPendingWrites flush)
    : _channel(kChannelName, messenger), _timers(std::move(timers)), _flush(std::move(flush)) {}

// A later call replaces the lock callback but does not install the handler again. The handler
// needs the object to be owned by a shared pointer.
void WindowsSessionEventsService::start(LockCallback onLockRequested) {
  _onLockRequested = std::move(onLockRequested);
  if (_handlerInstalled) return;
  _handlerInstalled = true;
  _channel.setAsyncHandler(shared_from_this(), &WindowsSessionEventsService::handleCall);
}

QCoro::Task<ChannelValue> WindowsSessionEventsService::handleCall(MethodCall call) {
  // Keeps the service alive while the restart preparation is awaited.
  std::shared_ptr<WindowsSessionEventsService> self = shared_from_this();
  if (call.method == QLatin1String("prepareRestart")) {
    auto preparing = prepareRestart();
    const bool done = co_await preparing;
    co_return ChannelValue(done);
  }
  if (call.method == QLatin1String("onLockRequested")) {
    // A missing or non-text reason must not stop the lock, so it is replaced by a placeholder.
    const QString reason = call.arguments.isString() ? call.arguments.toString() : QStringLiteral("unknown");
    log::print(QStringLiteral("WindowsSessionEventsService: locking the vault (") + reason + u')');
    if (_onLockRequested) _onLockRequested(reason);
  }
  co_return ChannelValue();
}

// The answer tells the host whether the pending writes were finished; a timeout or an exception
// counts as not finished.
QCoro::Task<bool> WindowsSessionEventsService::prepareRestart() {
  std::shared_ptr<WindowsSessionEventsService> self = shared_from_this();
  try {
    // With no flush function there is nothing to wait for, so the restart can go ahead.
    if (!_flush) co_return true;
    // There are two limits: the flush is told its own budget, and the outer wait ends even if the
    // flush does not keep to it. An empty result means that the outer wait ran out.
    auto waiting = waitAtMost<bool>(*_timers, kFlushWaitMs, _flush(kFlushBudgetMs));
    const std::optional<bool> finished = co_await waiting;
    if (!finished) {
      log::print(QStringLiteral("WindowsSessionEventsService: prepareRestart did not finish (TimeoutException)"));
      co_return false;
    }
    co_return *finished;
  } catch (...) {
    log::print(QStringLiteral("WindowsSessionEventsService: prepareRestart did not finish (") + desktopErrorType() +
               u')');
  }
  co_return false;
}

// Falls back to true when the host fails or answers with something other than a boolean.
QCoro::Task<bool> WindowsSessionEventsService::isWindowMinimized() {
  std::shared_ptr<WindowsSessionEventsService> self = shared_from_this();
  try {
    auto invoking = _channel.invoke("isWindowMinimized");
    const ChannelValue answer = co_await invoking;
    co_return answer.isBool() ? answer.toBool() : true;
  } catch (...) {
  }
  co_return true;
}

WindowsRenderWatchdog::WindowsRenderWatchdog(BinaryMessenger* messenger, std::shared_ptr<const Clock> clock,
                                             std::shared_ptr<TimerFactory> timers, LifecycleState lifecycle,
                                             bool underTestHarness)
    : _channel(WindowsSessionEventsService::kChannelName, messenger),
      _clock(std::move(clock)),
      _timers(std::move(timers)),
      _lifecycle(std::move(lifecycle)),
      _underTestHarness(underTestHarness) {}

void WindowsRenderWatchdog::start() {
  if (_underTestHarness || _started) return;
  _started = true;
  // The timer holds only a weak reference, so it does not keep the watchdog alive.
  std::weak_ptr<WindowsRenderWatchdog> weak = weak_from_this();
  // Sets the first stamp, so that the first tick already has something to measure against.
  onFrameBuilt(_clock->monotonicMs());
  _timer = _timers->startRepeating(kCheckIntervalMs, [weak] {
    if (std::shared_ptr<WindowsRenderWatchdog> self = weak.lock()) self->_tick();
  });
}

void WindowsRenderWatchdog::_tick() {
  const qint64 now = _clock->monotonicMs();
  // The check must come before the stamp is renewed. If the previous tick stamped T and this one
  // runs only at T + kStallMs or later, the loop was blocked that long; renewing first would make
  // the age zero.
  check(now);
  // The loop got here: the probe of the previous tick is through, and the next one starts now.
  if (!_reported) onFrameRasterized();
  onFrameBuilt(now);
}

void WindowsRenderWatchdog::onFrameBuilt(qint64 nowMs) {
  // An older stamp is kept, so the age counts from the first frame still pending.
  if (!_pendingSince) _pendingSince = nowMs;
}

void WindowsRenderWatchdog::onFrameRasterized() { _pendingSince.reset(); }

// Returns true only on the call that sends a report. An age of exactly kStallMs already counts as
// a stall, and a missing lifecycle source counts as resumed.
bool WindowsRenderWatchdog::check(qint64 nowMs) {
  const AppLifecycleState state = _lifecycle ? _lifecycle() : AppLifecycleState::resumed;
  if (state == AppLifecycleState::hidden || state == AppLifecycleState::paused) {
    // Time spent hidden or paused must not count as a stall once the window is back.
    _pendingSince.reset();
    return false;
  }
  if (_reported || !_pendingSince || nowMs - *_pendingSince < kStallMs) return false;
  // Set before sending, so that an answer arriving at once can still clear it.
  _reported = true;
  log::print(QStringLiteral("WindowsRenderWatchdog: frames are not reaching the screen; asking the runner to recover"));
  std::weak_ptr<WindowsRenderWatchdog> weak = weak_from_this();
  _channel.send("renderStalled", {}, [weak](const MethodResponse& response) {
    if (std::shared_ptr<WindowsRenderWatchdog> self = weak.lock()) self->onReportAnswered(response);
  });
  return true;
}

void WindowsRenderWatchdog::onReportAnswered(const MethodResponse& response) {
  // Only a refusal re-arms the watchdog; otherwise the host is restarting the process.
  if (!response.isSuccess() || !response.value().isBool() || response.value().toBool()) return;
  _reported = false;
  // Dropping the old stamp gives the next stall a fresh start; otherwise the same wait would be
  // reported again immediately.
  _pendingSince.reset();
}

const Provider<WindowsSessionEventsService> sessionEventsServiceProvider(
    "sessionEventsService", [](ProviderScope& scope) {
      return std::make_shared<WindowsSessionEventsService>(scope.read(desktopHostLinkProvider).messenger,
                                                           scope.readShared(timerFactoryProvider));
    });

// The lifecycle closure holds a shared pointer, so the state can be read for as long as the
// watchdog exists.
const Provider<WindowsRenderWatchdog> renderWatchdogProvider("renderWatchdog", [](ProviderScope& scope) {
  std::shared_ptr<AppLifecycle> lifecycle = scope.readShared(appLifecycleProvider);
  return std::make_shared<WindowsRenderWatchdog>(
      scope.read(desktopHostLinkProvider).messenger, scope.readShared(clockProvider),
      scope.readShared(timerFactoryProvider), [lifecycle] { return lifecycle->state(); },
      qEnvironmentVariableIsSet("KESTRAVIN_TEST_NO_DIALOGS"));
});

}  // namespace kv
