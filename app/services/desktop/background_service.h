#pragma once

// Close to tray, start hidden, launch at startup and the quit protocol: the application side of the host
// channel "com.kestravin.app/app_window", and the two settings notifiers the settings screen shows.

#include "app/services/desktop/host_channel.h"
#include "app/services/desktop/session_events_service.h"
#include "app/services/serial_queue.h"
#include "platform/async/timer.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace kv {

class PreferencesStore;

enum class LaunchAtStartupStatus {
  enabled,
  disabled,
  disabledByUser,
  disabledByPolicy,
  unsupported,
  unsafeFolder,
  error,
  unknown
};

// The status of the host's name for it; any other name (or none) is unknown.
LaunchAtStartupStatus launchAtStartupStatusFromName(const ChannelValue& name);

class WindowsBackgroundService : public std::enable_shared_from_this<WindowsBackgroundService> {
 public:
  static constexpr const char* kChannelName = "com.kestravin.app/app_window";
  static constexpr const char* kTrayChannelName = "com.kestravin.app/desktop_tray";
  static constexpr const char* kCloseToTrayKey = "windows_close_to_tray";
  static constexpr const char* kStartInTrayKey = "windows_start_in_tray";
  static constexpr const char* kCloseNoticeShownKey = "windows_close_to_tray_notice_shown";
  static constexpr qint64 kFlushBudgetMs = 1500;
  static constexpr qint64 kFlushWaitMs = 1600;

  struct Callbacks {
    std::function<bool()> vaultUnlocked;
    std::function<QString()> locale;
    std::function<void()> lock;
    std::function<void()> onHiddenToTray;
    std::function<void()> onShownFromTray;
  };

  WindowsBackgroundService(BinaryMessenger* messenger, std::shared_ptr<PreferencesStore> preferences,
                           std::shared_ptr<TimerFactory> timers, FlushPendingWrites flush = secureStorageFlush());

  // Every call replaces the callbacks; only the first serves the channel and makes the start decision.
  QCoro::Task<> start(Callbacks callbacks);
  QCoro::Task<ChannelValue> handleCall(MethodCall call);
  // Whether the host has a tray icon to hide to.
  QCoro::Task<bool> applyCloseToTray(bool enabled);
  void setStartInTray(bool value);
  QCoro::Task<LaunchAtStartupStatus> getLaunchAtStartup();
  QCoro::Task<LaunchAtStartupStatus> setLaunchAtStartup(bool enabled);
  QCoro::Task<> showCloseNoticeOnce();
  // Locks an open vault, then waits at most 1.6 seconds for pending secure-storage writes.
  QCoro::Task<> prepareQuit();
  // Single flight: callers during a quit share it. A failed "quit" can be tried again.
  QCoro::Task<> quit();

  PreferencesStore& preferences() { return *_preferences; }

 private:
  QCoro::Task<LaunchAtStartupStatus> _launchAtStartupCall(const char* method, ChannelValue arguments);
  void _runHook(const std::function<void()>& hook, const char* name);

  HostChannel _channel;
  HostChannel _tray;
  std::shared_ptr<PreferencesStore> _preferences;
  std::shared_ptr<TimerFactory> _timers;
  FlushPendingWrites _flush;
  Callbacks _callbacks;
  bool _started = false;
  std::shared_ptr<Completion> _quitInProgress;
};

struct WindowsBackgroundState {
  bool startInTray = true;
  LaunchAtStartupStatus launchAtStartup = LaunchAtStartupStatus::unknown;
  bool busy = false;
  bool changeFailed = false;

  bool operator==(const WindowsBackgroundState&) const = default;
};

class WindowsBackgroundNotifier : public StateNotifier<WindowsBackgroundState> {
 public:
  // Starts the load at once.
  explicit WindowsBackgroundNotifier(std::shared_ptr<WindowsBackgroundService> service);

  void setStartInTray(bool value);
  QCoro::Task<> setLaunchAtStartup(bool wanted);
  // Completed when the first load has ended, however it ended.
  Completion& loaded() { return *_loaded; }

 private:
  QCoro::Task<> _load();

  std::shared_ptr<WindowsBackgroundService> _service;
  std::shared_ptr<Completion> _loaded = std::make_shared<Completion>();
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  bool _userChangedStartInTray = false;

 public:
  ~WindowsBackgroundNotifier() override { *_alive = false; }
};

// Applies the close-to-tray choice to the platform.
class RunInBackgroundBackend {
 public:
  virtual ~RunInBackgroundBackend() = default;
  virtual QCoro::Task<> apply(bool closeToTray) = 0;
};

class WindowsRunInBackgroundBackend final : public RunInBackgroundBackend {
 public:
  explicit WindowsRunInBackgroundBackend(std::shared_ptr<WindowsBackgroundService> service)
      : _service(std::move(service)) {}
  QCoro::Task<> apply(bool closeToTray) override;

 private:
  std::shared_ptr<WindowsBackgroundService> _service;
};

struct RunInBackgroundState {
  bool supported = false;
  bool enabled = false;

  bool operator==(const RunInBackgroundState&) const = default;
};

class RunInBackgroundNotifier : public StateNotifier<RunInBackgroundState> {
 public:
  // A null backend: not supported. Starts the load at once.
  RunInBackgroundNotifier(std::shared_ptr<RunInBackgroundBackend> backend,
                          std::shared_ptr<PreferencesStore> preferences);
  ~RunInBackgroundNotifier() override { *_alive = false; }

  QCoro::Task<> setEnabled(bool value);
  Completion& loaded() { return *_loaded; }

 private:
  void _load();

  std::shared_ptr<RunInBackgroundBackend> _backend;
  std::shared_ptr<PreferencesStore> _preferences;
  std::shared_ptr<Completion> _loaded = std::make_shared<Completion>();
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  bool _userChanged = false;
};

extern const Provider<WindowsBackgroundService> windowsBackgroundServiceProvider;
extern const Provider<WindowsBackgroundNotifier> windowsBackgroundProvider;
extern const Provider<RunInBackgroundBackend> runInBackgroundBackendProvider;
extern const Provider<RunInBackgroundNotifier> runInBackgroundProvider;

}  // namespace kv
