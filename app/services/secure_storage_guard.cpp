#include "app/services/secure_storage_guard.h"

#include "app/services/app_data_location.h"
#include "app/services/crypto_service.h"
#include "app/state/error_type_name.h"
#include "platform/async/time_providers.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/storage/preferences_store.h"
#include "platform/storage/profile_lock.h"
#include "platform/storage/secret_service_protector.h"
#include "platform/storage/secure_storage_facade.h"

#include <cerrno>
#include <mutex>

namespace kv {

namespace {

struct GuardState {
  std::shared_ptr<GuardedSecureStorage> storage;
  std::shared_ptr<TimerFactory> timers;
  bool noticeHandled = false;
};

// The data folders whose writer lock the key file's writes took: kept for the process's life, as the locks are.
QStringList& claimedFolders() {
  static QStringList folders;
  return folders;
}

GuardState& state() {
  static GuardState s;
  return s;
}

// Lives in the scope that installed the storage: the program's scope ends inside `main`, and the storage with its
// timers and cached key goes with it instead of after `main` returned.
struct InstalledStorageRelease {
  ~InstalledStorageRelease() {
    GuardState& s = state();
    if (s.storage) SecureStorageFacade::releaseBackend(s.storage.get());
    s = GuardState{};
  }
};

const Provider<InstalledStorageRelease> installedStorageReleaseProvider(
    "secureStorageGuardRelease", [](ProviderScope&) { return std::make_shared<InstalledStorageRelease>(); });

Completion& gate() {
  static Completion g;
  return g;
}

QCoro::Task<QString> dataFolder() {
  co_return AppDataLocation::supportDirectory();
}

struct CheckOutcome {
  std::shared_ptr<Completion> settled = std::make_shared<Completion>();
  bool finished = false;
  std::exception_ptr error;
};

// Detached: keeps running in the storage's queue when start-up stopped waiting for it.
QCoro::Task<> settleCheck(std::shared_ptr<GuardedSecureStorage> storage,
                          std::shared_ptr<CheckOutcome> outcome) {
  try {
    co_await storage->verify();
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->finished = true;
  outcome->settled->complete();
}

}  // namespace

bool SecureStorageGuard::installForWindows(InstallOptions options) {
  GuardState& s = state();
  if (s.storage) return true;
  GuardedSecureStorage::Dependencies dependencies;
  if (options.protector) {
    dependencies.protector = options.protector;
  } else {
    // One answer of the Secret Service serves every read of the key file until the next write.
    auto secretService = std::make_shared<SecretServiceProtector>();
    secretService->setKeepOpeningKey(true);
    dependencies.protector = std::move(secretService);
  }
  dependencies.io = options.io;
  dependencies.clock = options.clock;
  s.timers = options.timers ? options.timers : rootScope().readShared(timerFactoryProvider);
  dependencies.timers = s.timers;
  // One writer per profile: the program holds the folder's lock from its start, and every write of the key file
  // makes sure of it, so a second process on the same profile never rewrites the file under the first.
  dependencies.claimWriter = [](const QString& folder) {
    switch (ProfileLock::acquire(folder)) {
      case ProfileLock::Result::held:
        if (!claimedFolders().contains(folder)) claimedFolders().append(folder);
        return;
      case ProfileLock::Result::unavailable: {
        // Nowhere to lock: the write goes on, as the program does without its lock, and the log says so once.
        static std::once_flag said;
        std::call_once(said, [] {
          log::print(QStringLiteral("SecureStorageGuard: no lock can be taken on the data folder; written unlocked"));
        });
        return;
      }
      case ProfileLock::Result::busy:
        log::print(QStringLiteral("SecureStorageGuard: the data folder is in use by another process; nothing written"));
        throw FileSystemException(QStringLiteral("data folder in use by another process"), folder, EBUSY);
    }
  };
  auto storage = std::make_shared<GuardedSecureStorage>(options.folder ? options.folder : dataFolder,
                                                        std::move(dependencies));
  SecureStorageFacade::setBackend(storage);
  s.storage = std::move(storage);
  rootScope().read(installedStorageReleaseProvider);
  return true;
}

QCoro::Task<std::optional<SecureStorageIntegrity>> SecureStorageGuard::verifyAtStartup() {
  std::shared_ptr<GuardedSecureStorage> storage = state().storage;
  if (!storage) co_return std::nullopt;
  auto outcome = std::make_shared<CheckOutcome>();
  settleCheck(storage, outcome);
  std::unique_ptr<Timer> limit;
  if (!outcome->finished) {
    limit = state().timers->startSingleShot(kStartCheckLimitMs, [outcome] { outcome->settled->complete(); });
    co_await *outcome->settled;
  }
  if (outcome->finished && !outcome->error) {
    const std::optional<SecureStorageIntegrity> integrity = storage->integrity();
    if (integrity && *integrity != SecureStorageIntegrity::ok) {
      log::print(QStringLiteral("SecureStorageGuard: start check ") + secureStorageIntegrityName(*integrity));
    }
    co_return integrity;
  }
  const QString kind = outcome->error ? errorTypeName(outcome->error) : QStringLiteral("TimeoutException");
  log::print(QStringLiteral("SecureStorageGuard: start check failed (") + kind + u')');
  co_return storage->integrity();
}

QCoro::Task<bool> SecureStorageGuard::setAsideUnavailableKeyFiles() {
  std::shared_ptr<GuardedSecureStorage> storage = state().storage;
  if (!storage) co_return false;
  co_return co_await storage->setAsideUnavailableFiles();
}

bool SecureStorageGuard::keyFilesUnavailable() {
  const auto& storage = state().storage;
  return storage && storage->integrity() == SecureStorageIntegrity::unavailable;
}

bool SecureStorageGuard::damagedKeyFileNoticePending() {
  if (state().noticeHandled) return false;
  const auto& storage = state().storage;
  return storage && storage->integrity() == SecureStorageIntegrity::unrecoverable;
}

void SecureStorageGuard::setKeyFileNoticeHandled(bool handled) {
  state().noticeHandled = handled;
}

QCoro::Task<bool> SecureStorageGuard::flushPendingWrites(qint64 timeoutMs) {
  std::shared_ptr<GuardedSecureStorage> storage = state().storage;
  if (!storage) co_return true;
  co_return co_await storage->flush(timeoutMs);
}

std::shared_ptr<GuardedSecureStorage> SecureStorageGuard::installedStorage() {
  return state().storage;
}

void SecureStorageGuard::resetForTesting() {
  for (const QString& folder : claimedFolders()) ProfileLock::release(folder);
  claimedFolders().clear();
  state() = GuardState{};
  SecureStorageFacade::resetForTesting();
}

Completion& StartupKeychainGuard::keychainAccessAllowed() {
  gate().complete();
  return gate();
}

void StartupKeychainGuard::acknowledgeAclNotice(PreferencesStore& preferences) {
  gate().complete();
  try {
    preferences.setBool(QString::fromLatin1(kAclNoticeKey), true);
  } catch (...) {
    log::print(QStringLiteral("StartupKeychainGuard: notice flag not stored (") + currentErrorTypeName() +
               u')');
  }
}

QCoro::Task<> StartupKeychainGuard::wipeAllSecureStorage() {
  // The key service locks and forgets its keys first; the reset goes on whatever it could delete itself.
  try {
    co_await CryptoService::clearAllKeys();
  } catch (...) {
  }
  co_await SecureStorageFacade::backend().deleteAll();
}

}  // namespace kv
