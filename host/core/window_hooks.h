#pragma once

// What the host's channels need of the main window, handed in by the start-up so the channels stay testable
// without the real window.

#include <QPointer>
#include <QWidget>
#include <functional>

namespace kv::host {

struct WindowHooks {
  // The main window; null when there is none (yet or any more).
  QPointer<QWidget> window;
  // Ends a hidden start's wait for the application's decision; nothing when no decision is awaited.
  std::function<void()> endStartupWait;
  // Tells the application that the window came back from the notification area.
  std::function<void()> notifyShownFromTray;
  // Shows and activates the window (ends the start-up wait and notifies the application).
  std::function<void()> showMainWindow;

  void runEndStartupWait() const {
    if (endStartupWait) endStartupWait();
  }
  void runNotifyShownFromTray() const {
    if (notifyShownFromTray) notifyShownFromTray();
  }
  void runShowMainWindow() const {
    if (showMainWindow) showMainWindow();
  }
};

}  // namespace kv::host
