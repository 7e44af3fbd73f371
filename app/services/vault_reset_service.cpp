/*
 * Wipes an installation's vault under a stored marker: the marker is written, the cloud account is
 * signed out, and then transfers, secure storage, database files and preferences are cleared in
 * that order. reset drives this, and resumeIfPending enters it again when it finds the marker
 * still true. A failed step does not stop the later ones, but reset then throws and leaves the
 * marker in place. Outside parts come in through Collaborators. The file deletion runs on a worker
 * with copied folder lists, while the coroutines wait for it.
 */
#include "app/services/vault_reset_service.h"

#include "app/state/preferences_store_provider.h"
#include "app/services/app_data_location.h"
#include "app/services/database_service.h"
#include "app/services/desktop/credential_exchange_service.h"
#include "app/state/error_type_name.h"
#include "app/services/key_file_io.h"
#include "app/services/secure_storage_guard.h"
#include "app/services/serial_queue.h"
#include "app/services/windows_database_service.h"
#include "platform/async/run_in_worker.h"
#include "platform/async/time_providers.h"
#include "platform/async/timer.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/storage/preferences_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <exception>
#include <memory>
#include <optional>

namespace kv {

namespace {

void logLine(const QString& line) { log::print(line); }

// The name must end there or go on with '-' or '.': for a database named N, the files N-wal and
// N.unencrypted-backup match, while N2 does not.
bool isVaultDatabaseFile(const QString& name) {
  const QString& db = DatabaseService::kDatabaseFileName;
  return name == db || name.startsWith(db + u'-') || name.startsWith(db + u'.');
}

// Runs on a worker: the copies of the folder lists are its only inputs.
void deleteVaultFiles(const QStringList& vaultFolders, const QStringList& leftoverFolders) {
  std::exception_ptr first;
  const auto remember = [&first](const QString& message, const QString& path, int osError) {
    if (!first) first = std::make_exception_ptr(FileSystemException(message, path, osError));
  };
  for (const QString& folder : vaultFolders) {
    QDir dir(folder);
    // A missing folder is no failure, so a reset that is run again can pass over what the earlier
    // run removed.
    if (!dir.exists()) continue;
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
      if (!isVaultDatabaseFile(entry.fileName())) continue;
      const QByteArray path = QFile::encodeName(entry.filePath());
      // A file that vanished between the listing and this call (ENOENT) counts as deleted.
      if (::unlink(path.constData()) != 0 && errno != ENOENT) {
        remember(QStringLiteral("vault file not deleted"), entry.filePath(), errno);
      }
    }
  }
  for (const QString& folder : leftoverFolders) {
    QDir dir(folder);
    if (!dir.exists()) continue;
    // removeRecursively reports only a bool, so there is no system error number to pass on and 0
    // stands in.
    if (!dir.removeRecursively()) remember(QStringLiteral("leftover folder not deleted"), folder, 0);
  }
  if (first) std::rethrow_exception(first);
}

}  // namespace

// The base class is initialized before _step, so the message reads the string before it is moved
// away.
VaultResetException::VaultResetException(QString step)
    : std::runtime_error("VaultResetException(" + step.toStdString() + ")"), _step(std::move(step)) {}

QString VaultResetException::toString() const { return QStringLiteral("VaultResetException(") + _step + u')'; }

VaultResetService::VaultResetService(Collaborators collaborators) : _c(std::move(collaborators)) {
  // An empty cloudSignOut is the one entry not filled here; reset tests for it and uses
  // signOutDesktopCloudBeforeWipe instead.
  if (!_c.prefs) _c.prefs = &VaultResetService::_preferences;
  if (!_c.wipeSecureStorage) _c.wipeSecureStorage = [] { return StartupKeychainGuard::wipeAllSecureStorage(); };
  if (!_c.vaultDirectories) _c.vaultDirectories = &VaultResetService::_defaultVaultDirectories;
  if (!_c.leftoverDirectories) _c.leftoverDirectories = &VaultResetService::_defaultLeftoverDirectories;
  if (!_c.resetTransfers) {
    _c.resetTransfers = []() -> QCoro::Task<> {
      // The shared pointer lives in the coroutine frame and so keeps the service alive until its
      // reset has finished.
      std::shared_ptr<CredentialExchangeService> exchange = rootScope().readShared(credentialExchangeServiceProvider);
      auto resetting = exchange->vaultReset();
      co_await resetting;
    };
  }
}

// kPendingKey has to be in this list: without it _clearPreferences would remove the marker before
// reset knows whether all steps succeeded. kFirstRunKey is kept too, but its value is overwritten
// with false.
const QStringList& VaultResetService::keptPreferences() {
  static const QStringList kept{QStringLiteral("app_language"),
                                QStringLiteral("app_theme"),
                                QStringLiteral("app_list_density"),
                                kFirstRunKey,
                                QStringLiteral("keychain_acl_notice_v1"),
                                QStringLiteral("macos_keychain_data_protection_v1"),
                                QStringLiteral("windows_close_to_tray"),
                                QStringLiteral("windows_start_in_tray"),
                                QStringLiteral("windows_close_to_tray_notice_shown"),
                                kPendingKey};
  return kept;
}

PreferencesStore* VaultResetService::_preferences() { return &rootScope().read(preferencesStoreProvider); }

// Returns a reference to the one process-wide slot, so assigning to the result installs a sign-out
// and assigning an empty function removes it.
std::function<QCoro::Task<>()>& VaultResetService::desktopCloudSignOut() {
  static std::function<QCoro::Task<>()> signOut;
  return signOut;
}

QStringList VaultResetService::_defaultVaultDirectories() {
  QStringList folders{AppDataLocation::supportDirectory()};
  if (!AppDataLocation::isPackaged()) {
    if (const std::optional<QString> legacy = WindowsDatabaseService::legacyAppDataDir()) folders << *legacy;
  }
  return folders;
}

// Looks beside the data folder, not in it: for a data folder named D it picks the sibling folders
// D.import-staging and those starting with D.pre-import-. An unpackaged installation gets an empty
// list.
QStringList VaultResetService::_defaultLeftoverDirectories() {
  if (!AppDataLocation::isPackaged()) return {};
  const QFileInfo data(AppDataLocation::supportDirectory());
  const QString name = data.fileName();
  QDir parent = data.dir();
  QStringList folders;
  for (const QFileInfo& entry : parent.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
    const QString entryName = entry.fileName();
    if (entryName == name + QStringLiteral(".import-staging") || entryName.startsWith(name + QStringLiteral(".pre-import-"))) {
      folders << entry.filePath();
    }
  }
  return folders;
}

QCoro::Task<> VaultResetService::signOutDesktopCloudBeforeWipe() {
  // A copy, so replacing the installed function during the wait does not affect this call.
  std::function<QCoro::Task<>()> signOut = desktopCloudSignOut();
  if (!signOut) co_return;
  // Shared by this coroutine, the sign-out and the timer callback, because a sign-out that
  // outlasts the bound still writes its result here after this coroutine has moved on.
  struct Outcome {
    Completion done;
    std::exception_ptr error;
  };
  auto outcome = std::make_shared<Outcome>();
  // The function and the outcome are passed as parameters, which the coroutine frame keeps;
  // captures would die with the temporary lambda at the end of this statement. The returned task
  // is dropped, so the sign-out runs on unawaited and reports only through the outcome.
  [](std::function<QCoro::Task<>()> run, std::shared_ptr<Outcome> out) -> QCoro::Task<> {
    try {
      auto signingOut = run();
      co_await signingOut;
    } catch (...) {
      out->error = std::current_exception();
    }
    out->done.complete();
  }(std::move(signOut), outcome);
  bool timedOut = false;
  std::unique_ptr<Timer> bound;
  // A sign-out that finished without suspending needs no timer. Otherwise whichever comes first
  // ends the wait: one done after 3,000 ms leaves timedOut false, one still running at 5,000 ms
  // sets it.
  if (!outcome->done.isCompleted()) {
    bound = rootScope().read(timerFactoryProvider).startSingleShot(kCloudSignOutBoundMs, [outcome, &timedOut] {
      if (outcome->done.isCompleted()) return;
      timedOut = true;
      outcome->done.complete();
    });
    co_await outcome->done;
  }
  if (timedOut) {
    logLine(QStringLiteral("VaultResetService: cloud sign-out before the wipe failed (TimeoutException)"));
  } else if (outcome->error) {
    logLine(QStringLiteral("VaultResetService: cloud sign-out before the wipe failed (") +
            errorTypeName(outcome->error) + u')');
  }
}

QCoro::Task<> VaultResetService::_deleteDatabaseFiles() {
  // Both lists are worked out before the worker starts, so the collaborators run on the caller's
  // side.
  const QStringList vaultFolders = _c.vaultDirectories();
  const QStringList leftoverFolders = _c.leftoverDirectories();
  auto deleting = runInWorker([vaultFolders, leftoverFolders] { deleteVaultFiles(vaultFolders, leftoverFolders); });
  co_await deleting;
}

QCoro::Task<> VaultResetService::_clearPreferences() {
  PreferencesStore* prefs = _c.prefs();
  if (!prefs) throw PreferencesStoreException("no preferences store");
  // The key list is taken once up front, so the removals do not alter what the loop walks over.
  const QStringList present = prefs->keys();
  for (const QString& key : present) {
    if (!keptPreferences().contains(key)) prefs->remove(key);
  }
  prefs->setBool(kFirstRunKey, false);
  co_return;
}

QCoro::Task<> VaultResetService::reset() {
  PreferencesStore* prefs = nullptr;
  bool marked = false;
  try {
    prefs = _c.prefs();
    if (prefs) {
      prefs->setBool(kPendingKey, true);
      // The marker is read back, so a write that did not take without throwing also stops the
      // reset here. A null store leaves marked false as well.
      marked = prefs->getBool(kPendingKey) == std::optional<bool>(true);
    }
  } catch (...) {
    logLine(QStringLiteral("VaultResetService: reset marker not stored (") + currentErrorTypeName() + u')');
  }
  // Nothing is deleted before the marker is stored: an interruption must be finished at the next start.
  if (!marked) throw VaultResetException(kMarkerStep);

  auto cloudSignOut = _c.cloudSignOut;
  if (cloudSignOut) {
    auto signingOut = cloudSignOut();
    co_await signingOut;
  } else {
    auto signingOut = signOutDesktopCloudBeforeWipe();
    co_await signingOut;
  }

  std::optional<QString> firstFailed;
  // Turns a step's exception into a log line and a remembered name, so the next step still runs.
  // If "wipe" and "files" both fail, "prefs" is still tried and the exception names "wipe".
  const auto runStep = [&](QString name, std::function<QCoro::Task<>()> step) -> QCoro::Task<> {
    try {
      auto running = step();
      co_await running;
    } catch (...) {
      logLine(QStringLiteral("VaultResetService: step ") + name + QStringLiteral(" failed (") +
              currentErrorTypeName() + u')');
      if (!firstFailed) firstFailed = name;
    }
  };
  auto transfers = runStep(QStringLiteral("transfers"), _c.resetTransfers);
  co_await transfers;
  auto wipe = runStep(QStringLiteral("wipe"), _c.wipeSecureStorage);
  co_await wipe;
  auto files = runStep(QStringLiteral("files"), [this] { return _deleteDatabaseFiles(); });
  co_await files;
  auto preferences = runStep(QStringLiteral("prefs"), [this] { return _clearPreferences(); });
  co_await preferences;

  // Thrown before the marker is removed, so resumeIfPending finds it and repeats the whole reset.
  if (firstFailed) throw VaultResetException(*firstFailed);
  // A marker left behind would wipe the next vault at the next start: not removing it fails the reset.
  bool cleared = false;
  try {
    // prefs cannot be null here, since marked became true only through it. The removal is checked
    // by looking the key up again.
    prefs->remove(kPendingKey);
    cleared = !prefs->containsKey(kPendingKey);
  } catch (...) {
    logLine(QStringLiteral("VaultResetService: reset marker not removed (") + currentErrorTypeName() + u')');
  }
  if (!cleared) throw VaultResetException(kMarkerStep);
}

QCoro::Task<> VaultResetService::resumeIfPending() {
  try {
    PreferencesStore* prefs = _c.prefs();
    // Only a stored true starts the reset; a missing key or false means that nothing is pending.
    if (!prefs || prefs->getBool(kPendingKey) != std::optional<bool>(true)) co_return;
    logLine(QStringLiteral("VaultResetService: finishing an interrupted vault reset"));
    auto resetting = reset();
    co_await resetting;
  } catch (...) {
    logLine(QStringLiteral("VaultResetService: resume failed (") + currentErrorTypeName() + u')');
  }
}

}  // namespace kv
