#pragma once

// The window's lifecycle between the host and the application.
//
// "com.kestravin.app/session_events": the host asks the application to lock ("onLockRequested" with
// "session_lock", "suspend" or "gpu_lost") and to prepare a restart ("prepareRestart"); the application
// reports render stalls and asks whether the window counts as hidden.
// "com.kestravin.app/app_window": launch information, the hidden-start decision, close-to-tray, launch at
// startup and quit; the host asks the application to prepare before it quits ("prepareQuit").
//
// Both protocols that wait for the application run under a timer: success, an error, "not implemented" and
// the time-out all finish the same way, and a late answer is dropped.

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "host/core/window_hooks.h"
#include "platform/async/clock.h"
#include "platform/async/timer.h"
#include "platform/channel/method_channel.h"

namespace kv {
class BinaryMessenger;
}

namespace kv::host {

class ClipboardChannel;
class DesktopScreenSaver;
class LaunchAtStartup;
class LogindSession;

class SessionEventsChannel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kChannelName = "com.kestravin.app/session_events";
  static constexpr qint64 kPrepareRestartMs = 1800;
  static constexpr qint64 kResumeGraceMs = 10000;

  struct Hooks {
    WindowHooks window;
    // The host's sensitive copy, removed on every lock request; may be null.
    ClipboardChannel* clipboard = nullptr;
    // Runs on every lock request and before a restart (the keep-on-screen card and its copy); may be unset.
    std::function<void()> onLockRequested;
    // Reports a lost graphics device ("frames"): answers whether a recovery was started. Unset: render
    // stalls are logged and ignored (no recovery on this platform).
    std::function<bool()> deviceLost;
    // Whether another restart is possible, and the restart itself: answers whether the new copy started (a
    // real restart does not return then).
    std::function<bool()> canRestart;
    std::function<bool()> restartProcess;
  };

  SessionEventsChannel(BinaryMessenger& messenger, QObject* parent, Hooks hooks, const Clock& clock,
                       TimerFactory& timers);
  ~SessionEventsChannel() override;

  // Follows the session's lock, unlock, suspend and resume.
  void attach(LogindSession& session);
  // Follows the desktop's screen saver (a lock) and the display's power.
  void attach(DesktopScreenSaver& screenSaver);

  // Removes the host's copy from the clipboard and asks the application to lock with the reason.
  void requestLock(const QString& reason);

  // Asks the application to prepare a restart after the graphics device was lost, then restarts.
  void beginGpuRestart();
  // Drops a restart preparation without restarting (the window is going).
  void cancelGpuRestart();

  // Session state changes (from logind, or the window for the display).
  void setSessionLocked(bool locked);
  void setSuspended(bool suspended);
  void setDisplayOff(bool off);

  bool gpuRestartPending() const { return _gpuRestartPending; }
  bool sessionLocked() const { return _sessionLocked; }
  bool suspended() const { return _suspended; }

 private:
  void handle(const MethodCall& call, MethodResult result);
  bool renderStalled();
  bool isWindowMinimized() const;
  void finishGpuRestart(const char* step);
  void startGrace();

  Hooks _hooks;
  const Clock& _clock;
  std::unique_ptr<Timer> _prepareTimer;
  bool _sessionLocked = false;
  bool _displayOff = false;
  bool _suspended = false;
  bool _gpuRestartPending = false;
  qint64 _renderStallGraceUntil = 0;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  MethodChannel _channel;
};

class AppWindowChannel : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kChannelName = "com.kestravin.app/app_window";
  static constexpr qint64 kPrepareQuitMs = 2500;

  struct Hooks {
    WindowHooks window;
    bool launchedAtStartup = false;
    bool startHidden = false;
    // Whether a hidden start still waits for the application's decision.
    std::function<bool()> awaitingStartDecision;
    // Whether the tray's notification-area icon is shown.
    std::function<bool()> trayIconShown;
    // Destroys the window at a later turn (the quit message).
    std::function<void()> postQuit;
    // Launch at startup; null answers "unsupported".
    LaunchAtStartup* launchAtStartup = nullptr;
  };

  AppWindowChannel(BinaryMessenger& messenger, QObject* parent, Hooks hooks, TimerFactory& timers);
  ~AppWindowChannel() override;

  // Asks the application to lock and save, then quits; a second request while one is outstanding does not
  // start another. The window goes after at most 2500 ms whatever the application does.
  void beginQuit(const char* reason);

  // Drops an outstanding preparation; its late answer or time-out then finishes nothing.
  void cancelQuitPrepare();

  // The window is gone: drops an outstanding preparation, stops serving calls (they are then not implemented)
  // and tells the application nothing more.
  void shutdown();

  void notifyHiddenToTray();
  void notifyShownFromTray();

  bool closeToTray() const { return _closeToTray; }
  bool quitRequested() const { return _quitRequested; }
  bool quitPreparePending() const { return _quitPreparePending; }

 private:
  void handle(const MethodCall& call, MethodResult result);
  void finishQuit(const char* step);

  Hooks _hooks;
  std::unique_ptr<Timer> _quitTimer;
  bool _closeToTray = false;
  bool _quitRequested = false;
  bool _quitPreparePending = false;
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
  std::optional<MethodChannel> _channel;
};

SessionEventsChannel* registerSessionEventsChannel(BinaryMessenger& messenger, QObject* owner,
                                                   SessionEventsChannel::Hooks hooks, const Clock& clock,
                                                   TimerFactory& timers);
AppWindowChannel* registerAppWindowChannel(BinaryMessenger& messenger, QObject* owner,
                                           AppWindowChannel::Hooks hooks, TimerFactory& timers);

}  // namespace kv::host
