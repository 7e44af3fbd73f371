#pragma once

// What the app root starts and calls of the desktop integration, automatic sync, the update check, the
// item editor's drafts, the toast and the recovery-key replacement. Each member is the smallest call the app
// root makes; the default binding does nothing (or answers as a desktop without that service), and each
// service replaces its member when it lands.

#include "app/services/desktop/update_check_service.h"
#include "platform/state/provider.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace kv {

class AppRootServices {
 public:
  virtual ~AppRootServices() = default;

  // The lock path.
  virtual void captureActiveDraft() {}
  virtual void dismissToast() {}
  virtual void popRootNavigator() {}
  virtual void clearCopiedSecret() {}

  // Start of the app root.
  virtual void loadTemplates() {}
  // Reads the quick-access setting once, which applies the saved hot key to the host.
  virtual void startQuickAccess() {}
  virtual void invalidateTray() {}
  virtual void startBrowserBridge() {}
  virtual void startRenderWatchdog() {}
  // `onLockRequested` gets the host's reason ("session_lock", "suspend", "gpu_lost").
  virtual void startSessionEvents(std::function<void(QString reason)> onLockRequested) { (void)onLockRequested; }
  // Whether the main window is minimised; true when the host cannot answer.
  virtual QCoro::Task<bool> isWindowMinimized() { co_return true; }
  virtual void startWindowState() {}
  virtual void stopWindowState() {}

  // Tray and background behaviour.
  struct TrayHost {
    std::function<bool()> isUnlocked;
    std::function<QString()> locale;
    std::function<void()> lock;
  };
  virtual QCoro::Task<> startTray(TrayHost host) {
    (void)host;
    co_return;
  }
  virtual QCoro::Task<> startBackground(TrayHost host, std::function<void()> onHiddenToTray,
                                        std::function<void()> onShownFromTray) {
    (void)host;
    (void)onHiddenToTray;
    (void)onShownFromTray;
    co_return;
  }

  // Automatic sync.
  virtual void autoSyncSetForeground(bool foreground) { (void)foreground; }
  virtual void autoSyncSetUnlocked(bool unlocked) { (void)unlocked; }
  virtual void autoSyncSchedule(qint64 delayMs) { (void)delayMs; }
  virtual void autoSyncCancel() {}
  virtual void autoSyncSetLifecycleHold(std::function<void(bool hold)> onHold) { (void)onHold; }

  // Recovery-key replacement offer. `onPending` gets every change of the key service's pending flag, until
  // forgotten.
  virtual void listenRecoveryKeyReplacementPending(std::function<void(bool pending)> onPending) { (void)onPending; }
  virtual void forgetRecoveryKeyReplacementPending() {}
  virtual QCoro::Task<bool> recoveryKeyReplacementNeeded() { co_return false; }
  virtual QCoro::Task<bool> runRecoveryKeyReplacementFlow(bool unconfirmedAtSetup,
                                                          std::function<bool()> stillUnlocked) {
    (void)unconfirmedAtSetup;
    (void)stillUnlocked;
    co_return false;
  }

  // Update check.
  virtual bool updateCheckSupported() { return false; }
  virtual QCoro::Task<std::optional<AvailableUpdate>> checkForUpdate() { co_return std::nullopt; }
  virtual QCoro::Task<> markUpdateNotified(qint64 build) {
    (void)build;
    co_return;
  }
  virtual QString updateDownloadPage(const QString& languageCode) {
    (void)languageCode;
    return {};
  }
  // Shows the notice as a snack bar with one action; false when no screen can show it.
  virtual bool showUpdateSnackBar(const QString& message, const QString& action, std::function<void()> onAction) {
    (void)message;
    (void)action;
    (void)onAction;
    return false;
  }
  virtual void openExternal(const QString& url) { (void)url; }
};

extern const Provider<AppRootServices> appRootServicesProvider;

}  // namespace kv
