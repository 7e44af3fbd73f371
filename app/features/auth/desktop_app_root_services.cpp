/*
 * Connects the app root to the desktop services by implementing AppRootServices on top of a
 * ProviderScope. Most calls look their service up in the scope at the moment of use and forward to
 * it, so little state is held here. Coroutines that wait on a service take a shared pointer first,
 * which keeps it alive while they are suspended. The tray and background starts turn one TrayHost
 * into the callbacks each service expects. Two listeners, for vault refreshes and for a pending
 * recovery key replacement, are tied to context objects owned by this class.
 */
#include "app/features/auth/desktop_app_root_services.h"

#include "app/ui/parts/toast.h"
#include "app/features/auth/lock_closing.h"
#include "app/features/auth/replacement_recovery_key_page.h"
#include "app/features/editor/add_item_draft.h"
#include "app/state/vault_filter_state.h"
#include "app/models/password_template.h"
#include "app/services/bridge/local_bridge_service.h"
#include "app/services/database_service.h"
#include "app/services/recovery_key_replacement.h"
#include "app/services/desktop/background_service.h"
#include "app/services/desktop/clipboard_service.h"
#include "app/services/desktop/deep_link_service.h"
#include "app/services/desktop/quick_access.h"
#include "app/services/desktop/session_events_service.h"
#include "app/services/desktop/tray_service.h"
#include "app/services/desktop/update_check_service.h"
#include "app/features/auth/kestravin_app.h"
#include "app/features/auth/update_notice.h"
#include "platform/ui/snack_bar_host.h"
#include "app/state/error_type_name.h"
#include "app/services/sync/auto_sync_service.h"
#include "platform/async/run_in_worker.h"
#include "platform/async/uncaught_errors.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/navigator.h"

#include <QApplication>
#include <QDesktopServices>
#include <QObject>
#include <QUrl>

#include <exception>
#include <memory>

namespace kv {

namespace {

class DesktopAppRootServices final : public AppRootServices {
 public:
  // Keeps a reference to the scope without owning it, so the scope must outlive this object.
  explicit DesktopAppRootServices(ProviderScope& scope) : _scope(scope) {}

  void captureActiveDraft() override { AddItemDraftStore::instance().captureActiveIfOpen(); }
  void dismissToast() override { TovikToast::dismiss(); }
  void popRootNavigator() override { closeEverythingAboveFirstRoutes(); }
  void clearCopiedSecret() override {
    // Runs on; the service drops only its own copy.
    [](std::shared_ptr<ClipboardService> clipboard) -> QCoro::Task<> {
      // The task is dropped by the caller, so nobody would receive an exception from it. It ends
      // here as a log line that carries only the error's type name. The clipboard service comes in
      // as a parameter because coroutine parameters live in the coroutine's frame, and so it
      // survives after this method has returned.
      try {
        auto clearing = clipboard->clear();
        co_await clearing;
      } catch (...) {
        log::print(QStringLiteral("Clipboard not cleared at lock (") + errorTypeName(std::current_exception()) +
                   QStringLiteral(")"));
      }
    }(_scope.readShared(clipboardServiceProvider));
  }

  // The parse runs on a worker beside the first screens; a reader that comes before it ends loads them itself.
  void loadTemplates() override {
    // The lambda captures nothing, so the coroutine can outlive the temporary closure that started
    // it. A failed load is logged and goes no further.
    startDetached([]() -> QCoro::Task<> {
      try {
        auto loading = runInWorker([] { TemplateRepository().ensureLoaded(); });
        co_await loading;
      } catch (...) {
        log::print(QStringLiteral("Templates not loaded (") + errorTypeName(std::current_exception()) +
                   QStringLiteral(")"));
      }
    }());
  }
  void startQuickAccess() override { _scope.read(quickAccessSettingProvider); }
  void invalidateTray() override { _scope.read(windowsTrayServiceProvider).invalidate(); }
  // Reading the bridge builds it, and building starts it.
  void startBrowserBridge() override { _scope.read(localBridgeServiceProvider); }
  void startRenderWatchdog() override { _scope.read(renderWatchdogProvider).start(); }
  void startSessionEvents(std::function<void(QString reason)> onLockRequested) override {
    // The wrapper calls onLockRequested without testing it, so an empty function would throw only
    // when an event arrives, not here.
    _scope.read(sessionEventsServiceProvider)
        .start([onLockRequested = std::move(onLockRequested)](const QString& reason) { onLockRequested(reason); });
  }
  QCoro::Task<bool> isWindowMinimized() override {
    // The local shared pointer holds the service across the wait, and nothing after the suspension
    // touches this object.
    std::shared_ptr<WindowsSessionEventsService> events = _scope.readShared(sessionEventsServiceProvider);
    auto asking = events->isWindowMinimized();
    const bool minimized = co_await asking;
    co_return minimized;
  }
  void stopWindowState() override { _scope.read(windowStateServiceProvider).stop(); }

  void autoSyncSetForeground(bool foreground) override {
    // Only the change to foreground is passed on. A call with false does nothing and does not even
    // read the provider.
    if (foreground) _scope.read(autoSyncServiceProvider).setForeground();
  }
  void autoSyncSetUnlocked(bool unlocked) override { _scope.read(autoSyncServiceProvider).setUnlocked(unlocked); }
  void autoSyncSchedule(qint64 delayMs) override { _scope.read(autoSyncServiceProvider).schedule(delayMs); }
  void autoSyncCancel() override { _scope.read(autoSyncServiceProvider).cancel(); }

  bool updateCheckSupported() override { return _scope.read(updateCheckServiceProvider).supported(); }
  QCoro::Task<std::optional<AvailableUpdate>> checkForUpdate() override {
    std::shared_ptr<UpdateCheckService> service = _scope.readShared(updateCheckServiceProvider);
    auto checking = service->check();
    co_return co_await std::move(checking);
  }
  QCoro::Task<> markUpdateNotified(qint64 build) override {
    // The mark is made synchronously; the method is a coroutine only to match the interface.
    _scope.read(updateCheckServiceProvider).markNotified(build);
    co_return;
  }
  QString updateDownloadPage(const QString& languageCode) override {
    return _scope.read(updateCheckServiceProvider).downloadPage(languageCode);
  }
  // On the window of the app root, when one is on screen.
  bool showUpdateSnackBar(const QString& message, const QString& action, std::function<void()> onAction) override {
    // Takes the first visible top-level window that is a KestravinApp or contains one, shows the
    // notice there and stops. False means no such window was found and onAction was not used.
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (!top->isVisible()) continue;
      QWidget* root = dynamic_cast<KestravinApp*>(top) ? top : nullptr;
      // When the window itself is the app root, the loop gets an empty list and the search through
      // its children is skipped.
      for (QWidget* child : root ? QList<QWidget*>() : top->findChildren<QWidget*>()) {
        if (dynamic_cast<KestravinApp*>(child)) {
          root = child;
          break;
        }
      }
      if (!root) continue;
      ui::SnackBarRequest request;
      request.key = QStringLiteral("update_available");
      request.objectName = QStringLiteral("update_available_notice");
      request.message = message;
      // Moving onAction inside the loop is sound because this branch always returns, so no later
      // pass sees the emptied function.
      request.action = ui::SnackBarAction{action, std::move(onAction)};
      request.durationMs = UpdateNotice::kSnackBarMs;
      ui::SnackBarHost::of(root).show(std::move(request));
      return true;
    }
    return false;
  }

  void listenRecoveryKeyReplacementPending(std::function<void(bool pending)> onPending) override {
    // The context object stands for the subscription. A second call replaces it, which destroys
    // the earlier context before the new listener is added.
    _replacementContext = std::make_unique<QObject>();
    _scope.read(recoveryKeyReplacementProvider)
        .listen(_replacementContext.get(), [onPending = std::move(onPending)](bool pending) { onPending(pending); });
  }
  void forgetRecoveryKeyReplacementPending() override { _replacementContext.reset(); }
  QCoro::Task<bool> recoveryKeyReplacementNeeded() override {
    std::shared_ptr<RecoveryKeyReplacement> replacement = _scope.readShared(recoveryKeyReplacementProvider);
    auto refreshing = replacement->refresh();
    const bool needed = co_await std::move(refreshing);
    co_return needed;
  }
  QCoro::Task<bool> runRecoveryKeyReplacementFlow(bool unconfirmedAtSetup, std::function<bool()> stillUnlocked,
                                                  NotifierBase* lockChanges, QWidget* rootPage) override {
    // The kv:: prefix picks the free function; without it the name would resolve to this method.
    // The cast yields null when rootPage is null or not a Navigator, and that null is passed on.
    return kv::runRecoveryKeyReplacementFlow(unconfirmedAtSetup, std::move(stillUnlocked), lockChanges,
                                             qobject_cast<ui::Navigator*>(rootPage));
  }

  // The default browser (or whatever the desktop opens the address with).
  void openExternal(const QString& url) override {
    // A failed open is only logged, without the address, and the caller is not told.
    if (!QDesktopServices::openUrl(QUrl(url))) log::print(QStringLiteral("Desktop: address not opened"));
  }

  QCoro::Task<> startTray(TrayHost host) override {
    std::shared_ptr<WindowsTrayService> tray = _scope.readShared(windowsTrayServiceProvider);
    std::shared_ptr<WindowsBackgroundService> background = _scope.readShared(windowsBackgroundServiceProvider);
    DesktopTrayHost trayHost;
    trayHost.vaultOpen = host.isUnlocked;
    readTrayItemsFrom(trayHost, _scope.readShared(databaseServiceProvider));
    trayHost.clipboard = _scope.readShared(clipboardServiceProvider);
    trayHost.locale = host.locale;
    trayHost.lock = host.lock;
    // The tray keeps the quit callback, so a strong pointer here would let the tray hold the
    // background service alive.
    std::weak_ptr<WindowsBackgroundService> weakBackground = background;
    trayHost.quit = [weakBackground]() -> QCoro::Task<> {
      // The weak pointer is handed over as a parameter instead of being used from the capture.
      // Captures belong to the closure, which may be gone while quit is suspended, whereas
      // parameters are kept in the coroutine's frame.
      return [](std::weak_ptr<WindowsBackgroundService> weak) -> QCoro::Task<> {
        // The locked pointer keeps the service alive until quit finishes. If the service is
        // already gone, the task completes without doing anything.
        if (std::shared_ptr<WindowsBackgroundService> service = weak.lock()) {
          auto quitting = service->quit();
          co_await quitting;
        }
      }(weakBackground);
    };
    // Every change of the stored vault rebuilds the tray menu the next time it is shown.
    _listenRefresh(tray);
    // The refresh listener is attached before this start, so a vault change that arrives while the
    // start is still suspended reaches the tray too.
    auto starting = tray->start(std::move(trayHost));
    co_await starting;
  }

  QCoro::Task<> startBackground(TrayHost host, std::function<void()> onHiddenToTray,
                                std::function<void()> onShownFromTray) override {
    std::shared_ptr<WindowsBackgroundService> background = _scope.readShared(windowsBackgroundServiceProvider);
    WindowsBackgroundService::Callbacks callbacks;
    // Takes the same three host callbacks that startTray forwards. All callbacks are in place
    // before start is called.
    callbacks.vaultUnlocked = host.isUnlocked;
    callbacks.locale = host.locale;
    callbacks.lock = host.lock;
    callbacks.onHiddenToTray = std::move(onHiddenToTray);
    callbacks.onShownFromTray = std::move(onShownFromTray);
    auto starting = background->start(std::move(callbacks));
    co_await starting;
  }

 private:
  void _listenRefresh(const std::shared_ptr<WindowsTrayService>& tray) {
    // Starting the tray again adds no second listener; the existing one stays bound to the tray of
    // the first call.
    if (_listenContext) return;
    _listenContext = std::make_unique<QObject>();
    std::weak_ptr<WindowsTrayService> weak = tray;
    _scope.read(vaultRefreshProvider).listen(_listenContext.get(), [weak] {
      // The listener holds the tray weakly, so a refresh that comes after the tray is gone is
      // ignored.
      if (std::shared_ptr<WindowsTrayService> service = weak.lock()) service->invalidate();
    });
  }

  ProviderScope& _scope;
  // Set on the first tray start and kept until this object is destroyed.
  std::unique_ptr<QObject> _listenContext;
  // Null while no one listens for a pending replacement.
  std::unique_ptr<QObject> _replacementContext;
};

}  // namespace

// The caller must release the returned object before the scope goes away, since sharing it does
// not extend the scope's life.
std::shared_ptr<AppRootServices> makeDesktopAppRootServices(ProviderScope& scope) {
  return std::make_shared<DesktopAppRootServices>(scope);
}

}  // namespace kv
