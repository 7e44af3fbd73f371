/*
 * Builds the cloud stores from a scope's providers and ties them to sign-in, sync status, account
 * checks and automatic sync. Each store gets its outside access through CloudStoreEdges and may
 * carry a binding that reports its session problems to the status notifier. installCloudStores()
 * replaces the sign-in provider before reading it, starts the session restore, and hands automatic
 * sync a callback into cloudStoreSession(). Many callbacks here capture the scope by reference, so
 * the scope must outlive the stores and services that hold them.
 */
#include "app/services/cloud/cloud_store_providers.h"

#include "app/services/vault_reset_service.h"

#include <QDesktopServices>
#include <QLocale>

#include "app/state/appearance_settings.h"
#include "app/state/preferences_store_provider.h"
#include "app/services/cloud/cloud_account_check.h"
#include "app/services/cloud/cloud_sync_status.h"
#include "app/services/cloud/google_drive_service.h"
#include "app/services/cloud/icloud_sync_service.h"
#include "app/services/cloud/mobile_cloud_auth_service.h"
#include "app/services/cloud/windows_cloud_auth_service.h"
#include "app/services/desktop/deep_link_service.h"
#include "app/state/secure_storage_service.h"
#include "app/services/sync/auto_sync_service.h"
#include "app/services/vault_reset_service.h"
#include "platform/async/time_providers.h"
#include "platform/async/uncaught_errors.h"
#include "platform/log/log.h"
#include "platform/storage/preferences_store.h"
#include "platform/storage/secure_storage_facade.h"

namespace kv {

namespace {

// This platform has no Google sign-in client of its own: every call fails, and the desktop start-up puts the
// browser sign-in in its place.
class NoGoogleSignInPlatform final : public GoogleSignInPlatform {
 public:
  QCoro::Task<> initialize() override { co_return; }
  // The silent calls answer with no account or no authorization; only the interactive ones,
  // authenticate and authorizeScopes, throw.
  QCoro::Task<std::optional<GoogleAccount>> attemptLightweightAuthentication() override { co_return std::nullopt; }
  QCoro::Task<GoogleAccount> authenticate() override {
    throw std::runtime_error("Google sign-in is not available on this platform");
    // Never reached, but a co_return makes this function a coroutine, so the exception is kept in
    // the task and rises at the co_await instead of at the call.
    co_return GoogleAccount{};
  }
  QCoro::Task<> authorizeScopes(GoogleAccount, QStringList, bool) override {
    throw std::runtime_error("Google sign-in is not available on this platform");
    co_return;
  }
  QCoro::Task<std::optional<QString>> existingAuthorization(GoogleAccount, QStringList) override {
    co_return std::nullopt;
  }
  QCoro::Task<> disconnect() override { co_return; }
};

// The service is taken by shared pointer because the coroutine runs detached: its frame then keeps
// the service alive until the window call has finished.
QCoro::Task<> bringWindowToFront(std::shared_ptr<DesktopDeepLinkService> links) {
  auto bringing = links->bringToFront();
  co_await std::move(bringing);
}

// A store keeps the binding of its session problem for as long as it lives.
template <typename Store>
std::shared_ptr<Store> withSessionBinding(ProviderScope& scope, std::shared_ptr<Store> store, CloudProvider provider,
                                          CloudSessionProblemSource* source) {
  // A sign-in service that offers no session problem source needs no binding, and its store is
  // returned unwrapped.
  if (!source) return store;
  std::shared_ptr<CloudSessionProblemBinding> binding =
      bindCloudSessionProblem(scope.read(cloudSyncStatusProvider), provider, *source);
  Store* raw = store.get();
  // The returned pointer owns the store only through this deleter, which holds both the store and
  // the binding. On the last release the binding goes first, because the source it is bound to can
  // be the store itself, as with OneDrive. The captures are reset by hand to fix that order, which
  // is why the lambda is mutable.
  return std::shared_ptr<Store>(raw, [store, binding](Store*) mutable {
    binding.reset();
    store.reset();
  });
}

}  // namespace

CloudStoreEdges processCloudStoreEdges(ProviderScope& scope) {
  CloudStoreEdges edges;
  edges.clock = scope.readShared(clockProvider);
  edges.timers = scope.readShared(timerFactoryProvider);
  // The backend is looked up at each use and not held in the edges.
  edges.storage = []() -> SecureKeyValueStore& { return SecureStorageFacade::backend(); };
  edges.preferences = [&scope]() -> PreferencesStore& { return scope.read(preferencesStoreProvider); };
  // Each call makes a client of its own. The timer factory is captured by shared pointer, since
  // the local edges are gone once this function has returned.
  edges.httpClient = [timers = edges.timers] { return std::make_unique<net::HttpClient>(*timers); };
  edges.openBrowser = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  edges.waitForLink = [&scope](std::function<bool(const QString&)> accept) {
    return scope.read(deepLinkServiceProvider).waitForScheme(std::move(accept));
  };
  return edges;
}

const Provider<OneDriveService> oneDriveServiceProvider("oneDriveServiceProvider", [](ProviderScope& scope) {
  auto store = std::make_shared<OneDriveService>(scope.read(cloudServiceConfigProvider), processCloudStoreEdges(scope));
  // OneDrive reports its own session problems, so the store is also the source.
  return withSessionBinding(scope, store, CloudProvider::oneDrive, store.get());
});

const Provider<ICloudAuthService> cloudAuthServiceProvider("cloudAuthServiceProvider", [](ProviderScope& scope) {
  CloudStoreEdges edges = processCloudStoreEdges(scope);
  std::shared_ptr<TimerFactory> timers = edges.timers;
  return std::make_shared<MobileCloudAuthService>(
      std::make_shared<NoGoogleSignInPlatform>(),
      [&scope]() -> PreferencesStore& { return scope.read(preferencesStoreProvider); }, edges.httpClient,
      [timers](qint64 ms) { return delay(*timers, ms); });
});

const Provider<GoogleDriveService> googleDriveServiceProvider("googleDriveServiceProvider", [](ProviderScope& scope) {
  std::shared_ptr<ICloudAuthService> auth = scope.readShared(cloudAuthServiceProvider);
  auto store = std::make_shared<GoogleDriveService>(auth, scope.read(cloudServiceConfigProvider),
                                                    scope.readShared(timerFactoryProvider));
  // For Google Drive the session belongs to the sign-in service, so that service is the source; it
  // may give none, which leaves the store without a binding.
  return withSessionBinding(scope, store, CloudProvider::googleDrive, auth->asSessionProblemSource());
});

QCoro::Task<std::shared_ptr<CloudStorageProvider>> cloudStoreSession(ProviderScope& scope, CloudProvider provider,
                                                                     bool allowSignIn) {
  switch (provider) {
    case CloudProvider::oneDrive: {
      std::shared_ptr<OneDriveService> store = scope.readShared(oneDriveServiceProvider);
      // A restore is tried only when there is no session yet and the caller allows it.
      if (!store->isSignedIn() && allowSignIn) {
        auto restoring = store->restoreSession();
        co_await std::move(restoring);
      }
      // The state is read again after the restore, so one that ends without a session and without
      // an exception yields no store.
      co_return store->isSignedIn() ? store : std::shared_ptr<CloudStorageProvider>();
    }
    case CloudProvider::googleDrive: {
      std::shared_ptr<GoogleDriveService> store = scope.readShared(googleDriveServiceProvider);
      bool signedIn = store->isSignedIn();
      // Here the silent authorization check replaces the signed-in flag instead of adding to it: a
      // store that counts as signed in is still refused when the check says no.
      if (allowSignIn) {
        auto asking = store->hasSilentAuthorization();
        signedIn = co_await std::move(asking);
      }
      co_return signedIn ? store : std::shared_ptr<CloudStorageProvider>();
    }
    case CloudProvider::iCloud: {
      std::shared_ptr<ICloudSyncService> store = scope.readShared(iCloudSyncServiceProvider);
      // iCloud takes no part in the restore; allowSignIn has no effect on it.
      co_return store->isSignedIn() ? store : std::shared_ptr<CloudStorageProvider>();
    }
  }
  co_return std::shared_ptr<CloudStorageProvider>();
}

namespace {

// The account checks live as long as the scope that holds the stores.
struct CloudAccountChecks {
  std::unique_ptr<CloudAccountCheckBinding> oneDrive;
  std::unique_ptr<CloudAccountCheckBinding> googleDrive;
};

const Provider<CloudAccountChecks> cloudAccountChecksProvider("cloudAccountChecksProvider", [](ProviderScope& scope) {
  auto checks = std::make_shared<CloudAccountChecks>();
  std::shared_ptr<OneDriveService> oneDrive = scope.readShared(oneDriveServiceProvider);
  // The connection below captures the binding as a raw pointer. The binding is also the
  // connection's context object, so Qt drops the connection when the binding is destroyed.
  checks->oneDrive = bindCloudAccountCheck(scope, CloudProvider::oneDrive, oneDrive, oneDrive->accountLabelNotifier());
  // A new session with the same label is checked too.
  QObject::connect(&oneDrive->sessionRevision(), &NotifierBase::changed, checks->oneDrive.get(),
                   [check = checks->oneDrive.get()] { check->requestCheck(); });
  std::shared_ptr<GoogleDriveService> google = scope.readShared(googleDriveServiceProvider);
  checks->googleDrive =
      bindCloudAccountCheck(scope, CloudProvider::googleDrive, google, google->currentUserNotifier());
  return checks;
});

}  // namespace

QCoro::Task<CloudSignInAgainResult> signInToCloudAgainChecked(ProviderScope& scope, CloudProvider provider) {
  std::shared_ptr<CloudStorageProvider> store;
  std::optional<QString> before;
  switch (provider) {
    case CloudProvider::iCloud:
      co_return CloudSignInAgainResult::unsupported;
    case CloudProvider::oneDrive: {
      std::shared_ptr<OneDriveService> oneDrive = scope.readShared(oneDriveServiceProvider);
      // The label must be read before connecting, because afterwards it describes the new session
      // and the old account could no longer be compared.
      before = oneDrive->connectedAccountLabel();
      auto connecting = oneDrive->connect();
      co_await connecting;
      store = oneDrive;
      break;
    }
    case CloudProvider::googleDrive: {
      std::shared_ptr<GoogleDriveService> google = scope.readShared(googleDriveServiceProvider);
      // For Google Drive the earlier account comes from the sign-in service, not from the store's
      // label.
      before = scope.read(cloudAuthServiceProvider).currentUserEmail();
      auto reconnecting = google->reconnect();
      co_await reconnecting;
      store = google;
      break;
    }
  }
  // Connecting can end without an exception and still leave no session, so the result is read from
  // the store.
  if (!store || !store->isSignedIn()) co_return CloudSignInAgainResult::notSignedIn;
  CloudSyncStatusNotifier& status = scope.read(cloudSyncStatusProvider);
  // With nothing remembered, the earlier label is stored first and then compared: from account A
  // to account B is a change. With no earlier label either, there is nothing to compare and the
  // sign-in counts as unchanged.
  if (!CloudAccountMemory::isChange(provider, store->connectedAccountLabel(), before)) {
    status.clearFailure(provider);
    co_return CloudSignInAgainResult::signedIn;
  }
  log::print(QStringLiteral("Cloud: signed in again with another %1 account, sync waits for confirmation")
                 .arg(cloudProviderName(provider)));
  // This code is what needsAccountConfirmation() looks for. It stands until a success, a clear or
  // another failure replaces it.
  status.recordFailure(provider, QStringLiteral("account-unconfirmed"));
  co_return CloudSignInAgainResult::accountChanged;
}

void installCloudStores(ProviderScope& scope) {
  // The override comes before the first read of the provider in this function, so the restore, the
  // reset hook and the Google Drive store all get the desktop service.
  scope.override<ICloudAuthService>(cloudAuthServiceProvider, [](ProviderScope& reader) {
    WindowsCloudAuthService::Setup setup;
    setup.config = reader.read(cloudServiceConfigProvider);
    setup.edges = processCloudStoreEdges(reader);
    setup.preferences = [&reader]() -> PreferencesStore& { return reader.read(preferencesStoreProvider); };
    setup.appLanguage = [&reader] { return reader.read(secureStorageProvider).getLanguage(); };
    // Keeps only the language part of the locale name, so "de_DE" becomes "de".
    setup.systemLanguage = [] { return QLocale::system().name().section(u'_', 0, 0); };
    // Nobody waits for the window to come forward; the task is started detached.
    setup.bringToFront = [&reader] { startDetached(bringWindowToFront(reader.readShared(deepLinkServiceProvider))); };
    return std::make_shared<WindowsCloudAuthService>(std::move(setup));
  });
  // Started without waiting: the restore runs while the rest of the start-up goes on.
  startDetached(scope.read(cloudAuthServiceProvider).initialize());
  // A vault reset signs the account out before it wipes the tokens with the rest.
  // It holds the service weakly: a reset resumed by a later start-up in the same process must not reach it.
  std::weak_ptr<ICloudAuthService> signedIn = scope.readShared(cloudAuthServiceProvider);
  VaultResetService::desktopCloudSignOut() = [signedIn]() -> QCoro::Task<> {
    std::shared_ptr<ICloudAuthService> auth = signedIn.lock();
    // The service is already gone, so there is no session to sign out. Otherwise the local shared
    // pointer keeps it alive across the awaits below.
    if (!auth) co_return;
    // The desktop service is ended through its own signOut(); another implementation goes through
    // the interface's disconnect().
    if (auto* desktop = dynamic_cast<WindowsCloudAuthService*>(auth.get())) {
      auto signingOut = desktop->signOut();
      co_await signingOut;
    } else {
      auto disconnecting = auth->disconnect();
      co_await disconnecting;
    }
  };
  // Read only for its effect: this creates the account checks and, through them, the OneDrive and
  // Google Drive stores already at start-up.
  scope.read(cloudAccountChecksProvider);
  scope.read(autoSyncServiceProvider).setSessionSource([&scope](CloudProvider provider, bool allowSignIn) {
    return cloudStoreSession(scope, provider, allowSignIn);
  });
}

}  // namespace kv
