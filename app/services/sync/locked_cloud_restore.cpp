/*
 * Restores a cloud vault while the local one is not open. `LockedCloudRestore::run` starts with
 * `preflight`, hands the store to the sync engine and tells the brake how the password did.
 * `FirstLaunchCloudRestore` builds on it: `fetch` downloads the file before the password is asked,
 * and `restore` passes that copy through `run` as if it were the store. A preferences flag covers
 * the first-launch restore, and both `_rollBack` and `recoverInterrupted` remove it only after the
 * set-up has been marked incomplete.
 */
#include "app/services/sync/locked_cloud_restore.h"

#include "app/services/cloud/active_cloud_provider.h"
#include "app/services/cloud/cloud_sync_status.h"
#include "app/services/cloud/google_drive_service.h"
#include "app/services/cloud/one_drive_service.h"
#include "app/services/crypto_service.h"
#include "app/services/sync/sync_errors.h"
#include "app/services/sync/sync_service.h"
#include "app/state/error_type_name.h"
#include "app/state/preferences_store_provider.h"
#include "platform/async/uncaught_errors.h"
#include "platform/log/log.h"
#include "platform/storage/preferences_store.h"
#include "platform/storage/secure_storage_facade.h"

namespace kv {

LockedCloudRestore::LockedCloudRestore(SyncService& sync, Probe probe, std::shared_ptr<VaultBrake> brake)
    : _sync(sync), _probe(std::move(probe)), _brake(std::move(brake)) {}

std::unique_ptr<LockedCloudRestore> LockedCloudRestore::standard(ProviderScope& scope) {
  return std::make_unique<LockedCloudRestore>(scope.read(syncServiceProvider), &LockedCloudRestore::_defaultProbe,
                                              scope.readShared(vaultBrakeProvider));
}

QCoro::Task<> LockedCloudRestore::_defaultProbe() {
  auto reading = SecureStorageFacade::backend().read(key_store::kSetupComplete);
  co_await std::move(reading);
}

// The brake is asked first, so the key file is not probed while a wait is running. `run` calls
// this again because time may have passed since a screen called it.
QCoro::Task<> LockedCloudRestore::preflight() {
  auto asking = _brake->remainingSeconds();
  const int wait = co_await std::move(asking);
  if (wait >= 1) throw RestoreThrottledException(wait);
  // Whatever the probe throws is reduced to one exception type for the caller; the original
  // survives only as a type name in the log.
  bool readable = true;
  try {
    auto probing = _probe();
    co_await std::move(probing);
  } catch (...) {
    log::print(QStringLiteral("LockedCloudRestore: keychain not readable (") + currentErrorTypeName() + u')');
    readable = false;
  }
  if (!readable) throw KeychainAccessRequiredException();
}

// Tries the quiet way before the interactive one, so a saved session avoids a sign-in page. A
// store of another type goes straight to `ensureAuthorized`.
QCoro::Task<> LockedCloudRestore::connect(std::shared_ptr<CloudStorageProvider> store) {
  if (auto* google = dynamic_cast<GoogleDriveService*>(store.get())) {
    auto initializing = google->initialize();
    co_await std::move(initializing);
    if (!google->isSignedIn()) {
      // A failed silent sign-in is swallowed because the interactive `connect` below is the
      // fallback; an error from that one does reach the caller.
      try {
        auto silent = google->silentConnect();
        co_await std::move(silent);
      } catch (...) {
        log::print(QStringLiteral("LockedCloudRestore: silent sign-in failed (") + currentErrorTypeName() + u')');
      }
    }
    if (!google->isSignedIn()) {
      auto signingIn = google->connect();
      co_await std::move(signingIn);
    }
  } else if (auto* oneDrive = dynamic_cast<OneDriveService*>(store.get())) {
    auto restoring = oneDrive->restoreSession();
    co_await std::move(restoring);
    if (!oneDrive->isSignedIn()) {
      auto signingIn = oneDrive->connect();
      co_await std::move(signingIn);
    }
  }
  auto authorizing = store->ensureAuthorized();
  co_await std::move(authorizing);
}

QCoro::Task<int> LockedCloudRestore::run(std::shared_ptr<CloudStorageProvider> store, QString password,
                                         bool replaceLocalVault) {
  auto checking = preflight();
  co_await std::move(checking);
  // C++ forbids `co_await` inside a catch handler, so the handler only sets this flag and the
  // failure is recorded after it. Other exceptions, such as a lost network, leave the method
  // without counting as a wrong password.
  bool wrongPassword = false;
  try {
    auto restoring = _sync.restore(store, std::move(password), replaceLocalVault, true);
    const int applied = co_await std::move(restoring);
    auto succeeding = _brake->recordSuccess();
    co_await std::move(succeeding);
    co_return applied;
  } catch (const WrongBackupPasswordException&) {
    wrongPassword = true;
  }
  if (wrongPassword) {
    auto failing = _brake->recordFailure();
    co_await std::move(failing);
  }
  // Reached only after a wrong password: success has returned and other exceptions have already
  // left.
  throw WrongBackupPasswordException();
}

QCoro::Task<std::optional<QString>> DownloadedBackup::downloadBackup() {
  // Hands out a copy and keeps `content`, so a repeated download in the same restore gets the same
  // text.
  std::optional<QString> copy = content;
  co_return copy;
}

FirstLaunchCloudRestore::FirstLaunchCloudRestore(ProviderScope& scope)
    : _scope(scope), _locked(LockedCloudRestore::standard(scope)) {}

QCoro::Task<std::shared_ptr<DownloadedBackup>> FirstLaunchCloudRestore::fetch(
    std::shared_ptr<CloudStorageProvider> store) {
  auto checking = _locked->preflight();
  co_await std::move(checking);
  auto authorizing = store->ensureAuthorized();
  co_await std::move(authorizing);
  auto downloading = store->downloadBackup();
  const std::optional<QString> text = co_await std::move(downloading);
  // A file that is missing, empty or only white space counts as no backup, before a password is
  // asked for it.
  if (!text || text->trimmed().isEmpty()) throw NoCloudBackupException();
  // The account label is taken now, at download time, so that `_startOverAccounts` can later
  // notice a change of account.
  co_return std::make_shared<DownloadedBackup>(store, *text, store->connectedAccountLabel());
}

QCoro::Task<int> FirstLaunchCloudRestore::restore(std::shared_ptr<DownloadedBackup> backup, CloudProvider kind,
                                                  QString password) {
  // Must come before the pending flag and the try block: the roll-back marks the set-up
  // incomplete, which must not happen to a vault that already exists.
  auto asking = CryptoService::isFirstLaunch();
  const bool firstLaunch = co_await std::move(asking);
  if (!firstLaunch) throw VaultAlreadySetUpException();
  // Set before anything is changed, so a process that dies during the restore leaves the flag for
  // `recoverInterrupted` to find.
  _setPending(true);
  // Keeps the error across the awaited roll-back, which cannot run inside the handler, so the
  // caller gets the original failure.
  std::exception_ptr failure;
  try {
    auto restoring = _locked->run(backup, std::move(password), true);
    const int applied = co_await std::move(restoring);
    _startOverAccounts(*backup, kind);
    auto selecting = _scope.read(activeCloudProviderProvider).change(kind);
    co_await std::move(selecting);
    // Cleared last: a failure while remembering the account or selecting the provider also rolls
    // the restore back.
    _setPending(false);
    co_return applied;
  } catch (...) {
    failure = std::current_exception();
  }
  log::print(QStringLiteral("FirstLaunchCloudRestore: not completed (") + errorTypeName(failure) + u')');
  auto rollingBack = _rollBack();
  co_await std::move(rollingBack);
  std::rethrow_exception(failure);
}

// Locks first, then marks the set-up incomplete, then drops the flag. If marking fails, the flag
// stays and the next start tries again; the error is only logged, so it cannot replace the one
// `restore` rethrows.
QCoro::Task<> FirstLaunchCloudRestore::_rollBack() {
  CryptoService::lock();
  try {
    auto marking = CryptoService::markSetupIncomplete();
    co_await std::move(marking);
    _setPending(false);
  } catch (...) {
    log::print(QStringLiteral("FirstLaunchCloudRestore: roll back failed (") + currentErrorTypeName() + u')');
  }
}

void FirstLaunchCloudRestore::_setPending(bool pending) {
  PreferencesStore& preferences = _scope.read(preferencesStoreProvider);
  if (pending) {
    preferences.setBool(kPendingKey, true);
  } else {
    preferences.remove(kPendingKey);
  }
}

void FirstLaunchCloudRestore::_startOverAccounts(const CloudStorageProvider& store, CloudProvider kind) {
  const auto* downloaded = dynamic_cast<const DownloadedBackup*>(&store);
  // Compares the account at download with the one connected now, except for iCloud. If the file
  // came from account A and the store now reports B, neither is remembered, because the restored
  // data cannot be tied to B.
  if (downloaded && kind != CloudProvider::iCloud &&
      !CloudAccountMemory::sameAccount(downloaded->accountLabel, downloaded->store->connectedAccountLabel())) {
    log::print(QStringLiteral("FirstLaunchCloudRestore: the account changed after the download, none remembered"));
    CloudAccountMemory::forgetAll();
    return;
  }
  CloudAccountMemory::startOver(kind, downloaded ? downloaded->accountLabel : store.connectedAccountLabel());
}

QCoro::Task<> FirstLaunchCloudRestore::recoverInterrupted(PreferencesStore& preferences) {
  try {
    // A flag that was never written reads as false, so a normal start changes nothing.
    if (!preferences.getBool(kPendingKey).value_or(false)) co_return;
    log::print(QStringLiteral("FirstLaunchCloudRestore: interrupted restore found, setup marked incomplete"));
    auto marking = CryptoService::markSetupIncomplete();
    co_await std::move(marking);
    // Removed only once marking succeeded; an exception before this leaves the flag for another
    // attempt at the next start.
    preferences.remove(kPendingKey);
  } catch (...) {
    log::print(QStringLiteral("FirstLaunchCloudRestore: interrupted-restore check failed (") + currentErrorTypeName() +
               u')');
  }
}

}  // namespace kv
