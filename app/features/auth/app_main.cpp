#include "app/features/auth/app_main.h"

#include "app/state/app_lifecycle.h"
#include "app/ui/parts/legal_links.h"
#include "app/ui/theme/app_fonts.h"
#include "app/features/auth/app_root_services.h"
#include "app/features/auth/auth_notifier.h"
#include "app/state/preferences_store_provider.h"
#include "app/features/auth/auth_pages.h"
#include "app/features/auth/hardware_unlock.h"
#include "app/features/auth/kestravin_app.h"
#include "app/features/auth/unlock_throttle.h"
#include "app/features/auth/vault_key_access.h"
#include "app/features/desktop_shell/desktop_shell.h"
#include "app/services/desktop/deep_link_service.h"
#include "app/services/crypto_service.h"
#include "app/services/desktop/keep_on_screen_service.h"
#include "app/services/master_wrap_upgrade.h"
#include "app/state/error_type_name.h"
#include "app/services/packaged_vault_import.h"
#include "app/services/secure_storage_guard.h"
#include "app/services/serial_queue.h"
#include "app/services/vault_archive_service.h"
#include "app/services/vault_reset_service.h"
#include "app/services/windows_database_service.h"
#include "app/services/cloud/cloud_store_providers.h"
#include "app/services/sync/auto_sync_service.h"
#include "app/services/sync/sync_service.h"
#include "platform/async/clock.h"
#include "platform/async/time_providers.h"
#include "platform/async/timer.h"
#include "platform/async/uncaught_errors.h"
#include "platform/embedding/embedding.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"

#include <QLayout>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace kv {

const QStringList& supportedOperatingSystems() {
  static const QStringList systems{QStringLiteral("android"), QStringLiteral("ios"), QStringLiteral("windows"),
                                   QStringLiteral("macos"), QStringLiteral("linux")};
  return systems;
}

bool isSupportedOperatingSystem(const QString& operatingSystem) {
  return supportedOperatingSystems().contains(operatingSystem.toLower());
}

QString unsupportedPlatformMessage(const QString& operatingSystem) {
  return QStringLiteral("Kestravin does not support ") + operatingSystem.toLower() +
         QStringLiteral(". Supported: Android, iOS, Windows, macOS, Linux.");
}

void reportUncaughtError(const std::exception_ptr& error) {
  log::print(QStringLiteral("Uncaught error (") + errorTypeName(error) + QStringLiteral(")"));
}

void reportFrameworkError(const std::exception_ptr& error) {
  log::print(QStringLiteral("Framework error (") + errorTypeName(error) + QStringLiteral(")"));
}

void installReleaseErrorGuards() {
  // An exception that leaves an event handler or a task nobody awaits is logged by type and the program goes
  // on; the handler of timers and detached tasks is this one.
  setUncaughtErrorHandler(&reportUncaughtError);
  // The program's application object hands exceptions leaving widget event handlers and slots to the same
  // handler. What still reaches the runtime (thrown outside any event) cannot be resumed; it is at least named,
  // by type only, before the process ends.
  std::set_terminate([] {
    if (std::exception_ptr error = std::current_exception()) reportUncaughtError(error);
    std::abort();
  });
}

namespace {

// The legal pages open through the app root's services, under the lock owner's timed exemption.
class AppLegalPageLauncher final : public LegalPageLauncher {
 public:
  AppLegalPageLauncher(std::weak_ptr<AuthNotifier> auth, std::weak_ptr<AppRootServices> services)
      : _auth(std::move(auth)), _services(std::move(services)) {}

  void temporarilyIgnoreLifecycle() override {
    if (std::shared_ptr<AuthNotifier> auth = _auth.lock()) auth->temporarilyIgnoreLifecycle();
  }
  bool canLaunch(const QUrl& url) override {
    return url.isValid() && url.scheme() == QLatin1String("https") && !_services.expired();
  }
  QCoro::Task<void> launchExternal(QUrl url) override {
    if (std::shared_ptr<AppRootServices> services = _services.lock()) services->openExternal(url.toString());
    co_return;
  }

 private:
  std::weak_ptr<AuthNotifier> _auth;
  std::weak_ptr<AppRootServices> _services;
};

// Waits for `step`, at most `boundMs`. A step still running afterwards goes on by itself.
QCoro::Task<> awaitAtMost(TimerFactory& timers, qint64 boundMs, std::function<QCoro::Task<>()> step) {
  auto done = std::make_shared<Completion>();
  [](std::function<QCoro::Task<>()> run, std::shared_ptr<Completion> finished) -> QCoro::Task<> {
    try {
      co_await run();
    } catch (...) {
      reportUncaughtError(std::current_exception());
    }
    finished->complete();
  }(std::move(step), done);
  std::unique_ptr<Timer> bound = timers.startSingleShot(boundMs, [done] { done->complete(); });
  co_await *done;
}

}  // namespace

QCoro::Task<bool> runApplicationMain(StartupSteps steps) {
  // 1.
  const QString system = steps.operatingSystem();
  if (!isSupportedOperatingSystem(system)) {
    steps.writeStandardError(unsupportedPlatformMessage(system));
    steps.exitProcess(kUnsupportedPlatformExitCode);
    co_return false;
  }
  // 2-5: nothing may log from here on; the throttle persists waits before the first await.
  steps.silenceDiagnostics();
  steps.installErrorGuards();
  steps.watchLifecycle();
  steps.startFontRegistration();
  // 6-8.
  co_await steps.prepareDataFolder();
  steps.installKeyFileBackend();
  // A named task: GCC 12 may destroy class-type temporaries of a co_await expression twice.
  auto verifying = awaitAtMost(*steps.timers, kKeyFileCheckBoundMs, steps.verifyKeyFile);
  co_await verifying;
  // 9-11.
  steps.addKeepOnScreenLockListener();
  co_await steps.resumeVaultReset();
  co_await steps.initializeDatabaseEngine();
  // 12-14.
  steps.startDeepLinks();
  steps.startCloudSignIn();
  steps.runApp();
  co_return true;
}

StartupSteps defaultStartupSteps(const Embedding& embedding) {
  // Before any screen or the capture gate reads the sensitive-screen count: both must read the same one.
  bindScreenPrivacyService(rootScope());
  StartupSteps steps;
  steps.operatingSystem = [] {
#if defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#elif defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("unknown");
#endif
  };
  steps.writeStandardError = [](const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
  };
  steps.exitProcess = [](int code) { std::exit(code); };
  steps.silenceDiagnostics = [] { log::setSink(log::droppingSink()); };
  steps.installErrorGuards = &installReleaseErrorGuards;
  steps.watchLifecycle = [] {
    rootScope().read(unlockThrottleProvider).watchLifecycle(rootScope().read(appLifecycleProvider));
  };
  steps.startFontRegistration = [] { rootScope().read(appFontRegistrationProvider); };
  steps.prepareDataFolder = []() -> QCoro::Task<> { co_await PackagedVaultImport::prepareAtStartup(); };
  steps.installKeyFileBackend = [] {
    SecureStorageGuard::installForWindows();
    // The key service marks which vault key the database key belongs to in the preferences.
    CryptoService::setPreferencesSource([] { return &rootScope().read(preferencesStoreProvider); });
    CryptoServiceHooks& hooks = CryptoService::hooks();
    hooks.upgradeMasterWrapIfLegacy = &upgradeMasterWrapOfInstalledKey;
    hooks.removeLegacyTraces = [] { return CryptoService::_removeLegacyTraces(); };
    HardwareUnlock::installHooks();
  };
  steps.verifyKeyFile = []() -> QCoro::Task<> { co_await SecureStorageGuard::verifyAtStartup(); };
  steps.addKeepOnScreenLockListener = [] {
    rootScope().read(vaultKeyAccessProvider).addLockListener(
        [] { startDetached(rootScope().read(keepOnScreenServiceProvider).stop()); });
  };
  // Before the database is opened: an interrupted reset is finished first.
  steps.resumeVaultReset = []() -> QCoro::Task<> {
    VaultResetService service;
    auto resuming = service.resumeIfPending();
    co_await resuming;
  };
  steps.initializeDatabaseEngine = []() -> QCoro::Task<> {
    try {
      co_await WindowsDatabaseService::initializeFfi();
    } catch (...) {
      log::print(QStringLiteral("DatabaseService: engine not loaded (%1)").arg(currentErrorTypeName()));
    }
  };
  // Listening from the start: a link handed over while the vault is locked reaches the service too.
  steps.startDeepLinks = [] { startDetached(rootScope().read(deepLinkServiceProvider).initialize()); };
  // The sync engine and automatic sync exist from the start, so the first unlock finds them listening.
  steps.startCloudSignIn = [] {
    rootScope().read(syncServiceProvider);
    rootScope().read(autoSyncServiceProvider);
    installCloudStores(rootScope());
  };
  QWidget* slot = embedding.rootSlot;
  steps.runApp = [slot] {
    if (slot == nullptr) return;
    // The faces the styles name ship beside the program; registered before any screen.
    rootScope().read(appFontRegistrationProvider).wait();
    std::shared_ptr<Clock> clock = rootScope().readShared(clockProvider);
    installAuthPages();
    ProviderScope& scope = rootScope();
    scope.override<LegalPageLauncher>(legalPageLauncherProvider, [](ProviderScope& reader) {
      return std::make_shared<AppLegalPageLauncher>(reader.readShared(authProvider),
                                                    reader.readShared(appRootServicesProvider));
    });
    scope.override<VaultBrake>(vaultBrakeProvider, [](ProviderScope& reader) {
      std::shared_ptr<UnlockThrottle> throttle = reader.readShared(unlockThrottleProvider);
      auto brake = std::make_shared<VaultBrake>();
      brake->remainingSeconds = [throttle] { return throttle->remainingSeconds(); };
      brake->recordFailure = [throttle]() -> QCoro::Task<> {
        auto recording = throttle->recordFailure();
        co_await std::move(recording);
      };
      brake->recordSuccess = [throttle] { return throttle->recordSuccess(); };
      return brake;
    });
    scope.override<ArchiveBrakes>(archiveBrakesProvider, [](ProviderScope& reader) {
      std::shared_ptr<UnlockThrottle> throttle = reader.readShared(unlockThrottleProvider);
      auto brakes = std::make_shared<ArchiveBrakes>();
      brakes->waitSeconds = [throttle](qint64 stamp) { return throttle->archiveWaitSeconds(stamp); };
      brakes->recordFailure = [throttle](qint64 stamp) -> QCoro::Task<> {
        auto recording = throttle->archive(stamp).recordFailure();
        co_await std::move(recording);
      };
      brakes->recordSuccess = [throttle](qint64 stamp) { return throttle->archive(stamp).recordSuccess(); };
      return brakes;
    });
    installDesktopShell(scope);
    auto* app = new KestravinApp([clock] { return clock->nowMs(); }, rootScope(), slot);
    if (QLayout* layout = slot->layout()) layout->addWidget(app);
    rootScope().read(appLifecycleProvider).follow(slot->window());
  };
  steps.timers = rootScope().readShared(timerFactoryProvider);
  return steps;
}

}  // namespace kv
