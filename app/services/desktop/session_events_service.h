#pragma once

// The channel "com.kestravin.app/session_events": the host's requests to lock (sleep, session lock, lost
// graphics device) and to save before a graphics restart, the question whether the window is really
// minimised, and the render watchdog that asks the host to recover when the UI stops getting through.

#include "app/state/app_lifecycle.h"
#include "app/services/desktop/host_channel.h"
#include "platform/async/clock.h"
#include "platform/async/timer.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kv {

// Waits at most budgetMs for pending secure-storage writes; answers whether they finished.
using FlushPendingWrites = std::function<QCoro::Task<bool>(qint64 budgetMs)>;
// The key file's pending writes (the guarded secure storage).
FlushPendingWrites secureStorageFlush();

class WindowsSessionEventsService : public std::enable_shared_from_this<WindowsSessionEventsService> {
 public:
  static constexpr const char* kChannelName = "com.kestravin.app/session_events";
  static constexpr qint64 kFlushBudgetMs = 1500;
  static constexpr qint64 kFlushWaitMs = 1600;

  using LockCallback = std::function<void(const QString& reason)>;

  WindowsSessionEventsService(BinaryMessenger* messenger, std::shared_ptr<TimerFactory> timers,
                              FlushPendingWrites flush = secureStorageFlush());

  // Keeps the callback (every call replaces it) and serves the host's calls.
  void start(LockCallback onLockRequested);
  QCoro::Task<ChannelValue> handleCall(MethodCall call);
  // Whether pending writes finished within the host's wait; never fails.
  QCoro::Task<bool> prepareRestart();
  // True also when the host cannot answer.
  QCoro::Task<bool> isWindowMinimized();

 private:
  HostChannel _channel;
  std::shared_ptr<TimerFactory> _timers;
  FlushPendingWrites _flush;
  LockCallback _onLockRequested;
  bool _handlerInstalled = false;
};

// Notices when the UI event loop stops getting through while the window should be visible and asks the host
// to recover. The toolkit has no frame callback here, so the loop is probed by its own timer: every tick
// stands for a frame built at the previous tick and shown now; a tick that comes 5 seconds or more after the
// previous one means the loop stalled that long.
class WindowsRenderWatchdog : public std::enable_shared_from_this<WindowsRenderWatchdog> {
 public:
  static constexpr qint64 kCheckIntervalMs = 1000;
  static constexpr qint64 kStallMs = 5000;

  using LifecycleState = std::function<AppLifecycleState()>;

  // `underTestHarness`: start() does nothing (screens under test must not report stalls).
  WindowsRenderWatchdog(BinaryMessenger* messenger, std::shared_ptr<const Clock> clock,
                        std::shared_ptr<TimerFactory> timers, LifecycleState lifecycle,
                        bool underTestHarness = false);

  void start();
  bool started() const { return _started; }

  // Monotonic milliseconds.
  void onFrameBuilt(qint64 nowMs);
  void onFrameRasterized();
  // Answers whether a stall was reported now.
  bool check(qint64 nowMs);
  void onReportAnswered(const MethodResponse& response);

  std::optional<qint64> pendingSince() const { return _pendingSince; }
  bool reported() const { return _reported; }

 private:
  void _tick();

  HostChannel _channel;
  std::shared_ptr<const Clock> _clock;
  std::shared_ptr<TimerFactory> _timers;
  LifecycleState _lifecycle;
  bool _underTestHarness;
  bool _started = false;
  std::optional<qint64> _pendingSince;
  bool _reported = false;
  std::unique_ptr<Timer> _timer;
};

extern const Provider<WindowsSessionEventsService> sessionEventsServiceProvider;
extern const Provider<WindowsRenderWatchdog> renderWatchdogProvider;

}  // namespace kv
