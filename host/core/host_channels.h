#pragma once

// The main window's channels and the window state they share: the hidden-start decision, showing the window,
// close to tray, the quit message, deep links handed over by a second start and the graphics-loss restart.
// Created once per window, as its child; the clock and the timer factory must outlive the window.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "host/core/window_hooks.h"

namespace kv {
class BinaryMessenger;
class Clock;
class Timer;
class TimerFactory;
}  // namespace kv

namespace kv::host {

class AppWindowChannel;
class ClipboardChannel;
class DeepLinkChannel;
class DesktopChannels;
class DesktopScreenSaver;
class GpuWatch;
class HardwareKeyBackend;
class HostWindow;
class HotkeyBackend;
class TrayIconBackend;
class KdfChannel;
class LaunchAtStartup;
class LogindSession;
class ScreenPrivacyChannel;
class SensitiveClipboard;
class SessionEventsChannel;

struct HostChannelOptions {
  bool launchedAtStartup = false;
  bool startHidden = false;
  // The link of the command line, already checked; empty when none.
  QString initialLink;
  LaunchAtStartup* launchAtStartup = nullptr;
  // Session lock, suspend and shutdown; null when the session cannot be followed.
  LogindSession* session = nullptr;
  // The desktop's screen saver and display power; null when there is no session bus.
  DesktopScreenSaver* screenSaver = nullptr;
  // The device-loss watch; null: render stalls are ignored.
  GpuWatch* gpu = nullptr;
  // Ends the event loop once the window is gone.
  std::function<void()> quitApplication;
  // The notification-area icon and the global hot keys of the desktop channels; unset: the desktop's own.
  std::function<std::unique_ptr<TrayIconBackend>()> trayIcon;
  std::function<std::unique_ptr<HotkeyBackend>()> hotkeys;
  // The key store of hardware unlock; null: the system's.
  std::shared_ptr<HardwareKeyBackend> hardwareKeys;
};

class HostChannels : public QObject {
  Q_OBJECT

 public:
  static constexpr qint64 kHiddenStartMs = 30000;

  // Registers the channels on `messenger` in their fixed order, then the desktop channels.
  HostChannels(BinaryMessenger& messenger, HostWindow& window, SensitiveClipboard& clipboard, const Clock& clock,
               TimerFactory& timers, HostChannelOptions options);
  ~HostChannels() override;

  // What the channels need of the window.
  WindowHooks hooks();

  // Ends the hidden start's wait, shows, restores and activates the window, tells the application.
  void showMainWindow();
  void endStartupWait();
  void notifyShownFromTray();
  bool awaitingStartDecision() const { return _awaitingStartDecision; }

  // Whether the tray's notification-area icon is shown; set by the tray.
  void setTrayIconShown(std::function<bool()> shown) { _trayIconShown = std::move(shown); }
  bool trayIconShown() const { return _trayIconShown && _trayIconShown(); }

  // The session ends (a termination signal, the system's shutdown, the session manager): the application
  // locks and saves, then the window goes and the program ends, at most 2500 ms later.
  void beginSessionEnd(const char* reason);

  // The quit message: posted, then destroys the window when a quit was asked for.
  void postQuit();
  // A lost graphics device, on the UI thread: starts the restart once.
  void postDeviceLost();

  bool windowDestroyed() const { return _destroyed; }

  DeepLinkChannel* deepLink() const { return _deepLink; }
  ClipboardChannel* clipboard() const { return _clipboard; }
  KdfChannel* kdf() const { return _kdf; }
  SessionEventsChannel* sessionEvents() const { return _sessionEvents; }
  ScreenPrivacyChannel* screenPrivacy() const { return _screenPrivacy; }
  AppWindowChannel* appWindow() const { return _appWindow; }
  DesktopChannels* desktop() const { return _desktop; }

 private:
  bool keepOpenOnClose();
  void onShown();
  void handleQuit();
  void onDeviceLostMessage();
  void destroyWindow();
  void publishPlacement();

  HostWindow& _window;
  HostChannelOptions _options;
  std::unique_ptr<Timer> _hiddenStartTimer;
  bool _awaitingStartDecision = false;
  bool _destroyed = false;
  std::function<bool()> _trayIconShown;
  DeepLinkChannel* _deepLink = nullptr;
  ClipboardChannel* _clipboard = nullptr;
  KdfChannel* _kdf = nullptr;
  SessionEventsChannel* _sessionEvents = nullptr;
  ScreenPrivacyChannel* _screenPrivacy = nullptr;
  AppWindowChannel* _appWindow = nullptr;
  DesktopChannels* _desktop = nullptr;
};

}  // namespace kv::host
