/*
 * Builds the desktop channels on one messenger and ties them together with callbacks. The tray and
 * the quick-access channel share one hot-key backend, whose presses are routed here by id. The
 * channels are children of the window and are held as plain pointers, while the backend belongs to
 * this object, so both users must let go of it before it is destroyed.
 */
#include "host/core/desktop_channels.h"

#include "host/core/desktop_tray.h"
#include "host/core/hardware_unlock_channel.h"
#include "host/core/host_channels.h"
#include "host/core/host_window.h"
#include "host/core/keep_on_screen.h"
#include "host/core/quick_access_channel.h"
#include "host/core/session_channels.h"
#include "host/core/window_chrome_channel.h"
#include "host/platform/global_hotkeys.h"
#include "host/platform/tray_icon.h"

namespace kv::host {

DesktopChannels::DesktopChannels(DesktopChannelContext context)
    : QObject(context.window), _context(std::move(context)) {
  BinaryMessenger& messenger = *_context.messenger;
  HostWindow* window = _context.window;
  _hotkeys = _context.hotkeys ? _context.hotkeys() : createHotkeyBackend();
  // Set before the channels exist; onHotkeyPressed() therefore tests each pointer before using it.
  _hotkeys->onPressed = [this](int id) { onHotkeyPressed(id); };

  _keepOnScreen = new KeepOnScreenChannel(messenger, window, _context.hooks, *_context.clipboard, *_context.clock,
                                          *_context.timers);
  _keepOnScreen->setClipboardChannel(_context.clipboardChannel);

  std::unique_ptr<TrayIconBackend> icon = _context.trayIcon ? _context.trayIcon() : std::make_unique<QtTrayIcon>();
  _tray = new DesktopTray(messenger, window, _context.hooks, std::move(icon), _hotkeys.get(), *_context.timers);
  if (HostChannels* host = _context.host) {
    // The host keeps this callback, so it holds a QPointer and reports false once the tray is
    // gone.
    QPointer<DesktopTray> tray = _tray;
    host->setTrayIconShown([tray] { return tray && tray->iconShown(); });
  }

  _quickAccess = new QuickAccessChannel(messenger, window, window, *_hotkeys);
  const WindowHooks hooks = _context.hooks;
  _quickAccess->setShownCallback([hooks] {
    hooks.runEndStartupWait();
    hooks.runNotifyShownFromTray();
  });
  QPointer<DesktopTray> tray = _tray;
  _quickAccess->setConflictCallback([tray](const QStringList& modifiers, const QString& key, const QString& error) {
    if (tray) tray->reportQuickAccessConflict(modifiers, key, error);
  });

  _windowChrome = new WindowChromeChannel(messenger, window, window);
  std::shared_ptr<HardwareKeyBackend> keys =
      _context.hardwareKeys ? _context.hardwareKeys : systemHardwareKeyBackend();
  _hardwareUnlock = new HardwareUnlockChannel(messenger, window, window, std::move(keys));
}

// The window deletes its children in the order they were made, so this runs while the tray and
// quick access still exist. They must shut down before the hot-key backend goes; the tray's own
// destructor then finds itself shut down and never touches the backend.
DesktopChannels::~DesktopChannels() {
  shutdownServices();
  if (_hotkeys) _hotkeys->onPressed = nullptr;
}

// The tray's id is tested first, so a pending restart holds back only the quick-access keys.
void DesktopChannels::onHotkeyPressed(int id) {
  if (id == DesktopTray::kHotkeyId) {
    if (_tray) _tray->onHotkeyPressed();
    return;
  }
  // While a restart is being prepared the window takes no hot key.
  if (_context.sessionEvents && _context.sessionEvents->gpuRestartPending()) return;
  if (_quickAccess) _quickAccess->sendQuickAccess(id);
}

// May run twice, from the window's end and from the destructor.
void DesktopChannels::shutdownServices() {
  if (_tray) _tray->shutdown();
  if (_quickAccess) _quickAccess->shutdown();
  if (_windowChrome) _windowChrome->shutdown();
}

void DesktopChannels::closeCardAndClearCopy() {
  if (_keepOnScreen) _keepOnScreen->onLockRequested();
}

void DesktopChannels::shutdownHardwareUnlock() {
  if (_hardwareUnlock) _hardwareUnlock->shutdown();
}

DesktopChannels* registerDesktopChannels(DesktopChannelContext context) {
  return new DesktopChannels(std::move(context));
}

}  // namespace kv::host
