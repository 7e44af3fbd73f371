#pragma once

// The desktop channels (tray, toast window, keep-on-screen card, quick-access hot key, window chrome, hardware
// unlock): registered once, after the window's own channels, on the host's messenger, and owned by the window.

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "host/core/window_hooks.h"

namespace kv {
class BinaryMessenger;
class Clock;
class TimerFactory;
}  // namespace kv

namespace kv::host {

class AppWindowChannel;
class ClipboardChannel;
class DesktopTray;
class HardwareKeyBackend;
class HardwareUnlockChannel;
class HostChannels;
class HostWindow;
class HotkeyBackend;
class KeepOnScreenChannel;
class QuickAccessChannel;
class SensitiveClipboard;
class SessionEventsChannel;
class TrayIconBackend;
class WindowChromeChannel;

struct DesktopChannelContext {
  BinaryMessenger* messenger = nullptr;
  // The main window; owns every channel made here.
  HostWindow* window = nullptr;
  WindowHooks hooks;
  // Outlive the window.
  const Clock* clock = nullptr;
  TimerFactory* timers = nullptr;
  SensitiveClipboard* clipboard = nullptr;
  // Keeps the host's last sensitive copy, which the card's copies update; may be null.
  ClipboardChannel* clipboardChannel = nullptr;
  // The window's state and channels.
  HostChannels* host = nullptr;
  AppWindowChannel* appWindow = nullptr;
  SessionEventsChannel* sessionEvents = nullptr;
  // The notification-area icon and the global hot keys; unset: the desktop's own.
  std::function<std::unique_ptr<TrayIconBackend>()> trayIcon;
  std::function<std::unique_ptr<HotkeyBackend>()> hotkeys;
  // The key store of hardware unlock; null: the system's.
  std::shared_ptr<HardwareKeyBackend> hardwareKeys;
};

class DesktopChannels : public QObject {
  Q_OBJECT

 public:
  explicit DesktopChannels(DesktopChannelContext context);
  ~DesktopChannels() override;

  // The window's end, in its order: the tray, the quick-access hot key and the window chrome go first ...
  void shutdownServices();
  // ... the card closes and its copy goes (also on every lock request) ...
  void closeCardAndClearCopy();
  // ... and last the hardware unlock.
  void shutdownHardwareUnlock();

  DesktopTray* tray() const { return _tray; }
  QuickAccessChannel* quickAccess() const { return _quickAccess; }
  KeepOnScreenChannel* keepOnScreen() const { return _keepOnScreen; }
  WindowChromeChannel* windowChrome() const { return _windowChrome; }
  HardwareUnlockChannel* hardwareUnlock() const { return _hardwareUnlock; }

 private:
  void onHotkeyPressed(int id);

  // Children of the window made after this object, so they outlive it.
  DesktopChannelContext _context;
  std::unique_ptr<HotkeyBackend> _hotkeys;
  DesktopTray* _tray = nullptr;
  QuickAccessChannel* _quickAccess = nullptr;
  KeepOnScreenChannel* _keepOnScreen = nullptr;
  WindowChromeChannel* _windowChrome = nullptr;
  HardwareUnlockChannel* _hardwareUnlock = nullptr;
};

// Creates the desktop channels on `context.messenger`, owned by `context.window`. Call on the UI thread.
DesktopChannels* registerDesktopChannels(DesktopChannelContext context);

}  // namespace kv::host
