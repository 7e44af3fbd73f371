/*
 * Opens the encrypted vault database, turning a plaintext file into an encrypted one first, and
 * clears away old plaintext copies. initDB gets the passphrase through openWithVaultKey, and
 * openEncryptedAt then goes through _openEncrypted, which tries up to three ways of keying the
 * file, each by way of _openKeyed. Schema creation and migration run in the callbacks of that
 * open. Work that the caller need not wait for, such as storing a derived page key or checking old
 * copies, is started as side work. An old copy is deleted only when the open vault holds all its
 * item ids.
 */
#include "app/services/windows_database_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>

#include "app/services/app_data_location.h"
#include "app/services/crypto_errors.h"
#include "app/services/crypto_service.h"
#include "app/state/error_type_name.h"
#include "app/services/packaged_vault_import.h"
#include "platform/async/run_in_worker.h"
#include "platform/log/log.h"
#include "platform/sql/encryption.h"

namespace kv {

namespace {
// Set only after the probe database has opened and closed, so a failed probe is tried again by the
// next call.
bool ffiInitialized = false;
}

WindowsDatabaseService::WindowsDatabaseService() : _dataFolder([] { return AppDataLocation::supportDirectory(); }) {}

WindowsDatabaseService& WindowsDatabaseService::_instance() {
  // Allocated once and never deleted, so references to it stay valid until the process ends.
  static WindowsDatabaseService* instance = new WindowsDatabaseService();
  return *instance;
}

QCoro::Task<> WindowsDatabaseService::initializeFfi() {
  if (ffiInitialized) co_return;
  sql::OpenOptions options;
  options.singleInstance = false;
  Connection probe = co_await sql::openDatabase(QStringLiteral(":memory:"), std::move(options));
  co_await probe->close();
  ffiInitialized = true;
  log::print(QStringLiteral("WindowsDatabaseService: database engine loaded"));
}

QCoro::Task<DatabaseService::Connection> WindowsDatabaseService::initDB() {
  co_await initializeFfi();
  // Comes before the folder is made and the file opened, so a blocked setup leaves neither behind.
  PackagedVaultImport::throwIfSetupBlocked();
  const QString folder = _dataFolder();
  QDir().mkpath(folder);
  const QString path = QDir(folder).filePath(kDatabaseFileName);
  // openWithVaultKey supplies the passphrase; this lambda only ties it to the path.
  auto opener = [this, path](QString passphrase) -> QCoro::Task<Connection> {
    Connection connection = co_await openEncryptedAt(path, passphrase);
    co_return connection;
  };
  Connection connection = co_await openWithVaultKey(path, opener);
  // Not awaited: the open returns at once, the check of old copies runs beside the first uses of the vault.
  const std::optional<QString> legacy = AppDataLocation::isPackaged() ? std::nullopt : legacyAppDataDir();
  _startSideWork(_removeLeftoversSafely(connection, path, legacy));
  co_return connection;
}

// For a database at P the list starts with P.unencrypted-backup; a legacy folder adds its database
// and that file's backup. P itself is not listed, as it is the vault in use.
QStringList WindowsDatabaseService::plaintextLeftoverCandidates(const QString& databasePath,
                                                                const std::optional<QString>& legacyFolder) {
  const QString backup = QStringLiteral(".unencrypted-backup");
  QStringList candidates{databasePath + backup};
  if (legacyFolder) {
    const QString legacyDb = QDir(*legacyFolder).filePath(kDatabaseFileName);
    candidates << legacyDb << legacyDb + backup;
  }
  return candidates;
}

// No value means that the copy could not be read or has no VaultItems table, and the caller then
// keeps the file. An empty set means that the table is there without rows, which lets the caller
// delete it.
QCoro::Task<std::optional<QSet<QString>>> WindowsDatabaseService::_readPlaintextItemIds(QString path) {
  std::optional<QSet<QString>> ids;
  Connection db;
  try {
    sql::OpenOptions options;
    // Read-only, so looking at a copy that may have to be kept does not change its rows.
    options.readOnly = true;
    options.singleInstance = false;
    auto opening = sql::openDatabase(path, std::move(options));
    db = co_await opening;
    const QString tableQuery = QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'VaultItems'");
    auto tableRead = db->rawQuery(tableQuery);
    const sql::Rows table = co_await tableRead;
    if (!table.empty()) {
      const QString idQuery = QStringLiteral("SELECT id FROM VaultItems");
      auto idRead = db->rawQuery(idQuery);
      const sql::Rows rows = co_await idRead;
      QSet<QString> found;
      for (const sql::Row& row : rows) {
        const sql::Value& id = row.at(0);
        // A text id is taken as it is, the integer 7 becomes "7", and a value of another type
        // becomes an empty string.
        found.insert(id.toText() ? *id.toText() : id.toInteger() ? QString::number(*id.toInteger()) : QString());
      }
      ids = std::move(found);
    }
  } catch (...) {
    log::print(QStringLiteral("WindowsDatabaseService: could not read an old unencrypted database copy (") +
               currentErrorTypeName() + u')');
    ids.reset();
  }
  // Closing stands outside the handler above because C++ allows no co_await inside a catch block;
  // this way it also runs after a failed read. An error in closing does not change the result.
  if (db) {
    try {
      auto closing = db->close();
      co_await closing;
    } catch (...) {
    }
  }
  co_return ids;
}

QCoro::Task<> WindowsDatabaseService::overwriteWithZeros(QString file) {
  auto work = runInWorker([file] {
    QFile out(file);
    // The length is fixed before the first write, so the loop covers the file's old contents and
    // does not extend it.
    const qint64 length = out.size();
    // Write without truncating, so the zeros land on the blocks that held the rows.
    if (!out.open(QIODevice::ReadWrite)) throw std::runtime_error("file not opened for writing");
    const QByteArray zeros(64 * 1024, '\0');
    // Writes pieces of at most 65,536 bytes: a file of 150,000 bytes takes two full pieces and one
    // of 18,928. An empty file skips the loop.
    for (qint64 written = 0; written < length;) {
      const qint64 piece = std::min<qint64>(zeros.size(), length - written);
      if (out.write(zeros.constData(), piece) != piece) throw std::runtime_error("zeros not written");
      written += piece;
    }
    if (!out.flush()) throw std::runtime_error("zeros not flushed");
  });
  co_await work;
}

// The overwrite is a best effort: when it fails, that is logged and the file is still removed.
// Only a failed removal throws.
QCoro::Task<> WindowsDatabaseService::secureDelete(QString file) {
  try {
    auto overwrite = overwriteWithZeros(file);
    co_await overwrite;
  } catch (...) {
    log::print(QStringLiteral("WindowsDatabaseService: could not overwrite a file before deleting it (") +
               currentErrorTypeName() + u')');
  }
  if (!QFile::remove(file)) throw std::runtime_error("file not deleted");
}

QCoro::Task<QStringList> WindowsDatabaseService::removeMigratedPlaintextLeftovers(Connection connection,
                                                                                  QStringList candidates) {
  // The vault's ids are read only when there is an old copy to compare them with.
  candidates.removeIf([](const QString& candidate) {
    return !QFileInfo(candidate).isFile() || !isPlaintextDatabase(candidate);
  });
  QStringList removed;
  if (candidates.isEmpty()) co_return removed;
  QSet<QString> vaultIds;
  const QString idQuery = QStringLiteral("SELECT id FROM VaultItems");
  auto idRead = connection->rawQuery(idQuery);
  const sql::Rows rows = co_await idRead;
  for (const sql::Row& row : rows) vaultIds.insert(row.at(0).toText().value_or(QString()));
  for (const QString& candidate : candidates) {
    auto reading = _readPlaintextItemIds(candidate);
    const std::optional<QSet<QString>> ids = co_await reading;
    if (!ids) continue;
    // Tests for a subset: with vault ids a, b and c, a copy holding a and b may go, while one
    // holding a and d stays. A copy without rows passes too. Only ids are compared, not the
    // contents of the items.
    if (!vaultIds.contains(*ids)) {
      log::print(QStringLiteral("WindowsDatabaseService: keeping an old unencrypted database copy (it has items the "
                                "vault does not)"));
      continue;
    }
    // The files that SQLite keeps beside a database can hold rows as well, so they go the same way
    // as the main file. An exception here ends the whole pass, leaving later candidates untouched.
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")}) {
      const QString file = candidate + suffix;
      if (!QFileInfo::exists(file)) continue;
      auto removal = secureDelete(file);
      co_await removal;
    }
    removed << candidate;
  }
  co_return removed;
}

// Nobody awaits this in initDB, so exceptions end here in the log. The parameters are taken by
// value because the work can outlive the call that started it.
QCoro::Task<> WindowsDatabaseService::_removeLeftoversSafely(Connection connection, QString path,
                                                             std::optional<QString> legacyFolder) {
  try {
    auto removal = removeMigratedPlaintextLeftovers(connection, plaintextLeftoverCandidates(path, legacyFolder));
    const QStringList removed = co_await removal;
    if (!removed.isEmpty()) {
      log::print(QStringLiteral("WindowsDatabaseService: removed ") + QString::number(removed.size()) +
                 QStringLiteral(" unencrypted database copies left by earlier builds"));
    }
  } catch (...) {
    log::print(QStringLiteral("WindowsDatabaseService: could not check old unencrypted database copies (") +
               currentErrorTypeName() + u')');
  }
}

// Compares the first 15 bytes with the text that opens an unencrypted SQLite file. A file that is
// missing, unreadable or shorter gives false, so false does not prove that the file is encrypted.
bool WindowsDatabaseService::isPlaintextDatabase(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return false;
  return file.read(15) == QByteArrayLiteral("SQLite format 3");
}

std::optional<QString> WindowsDatabaseService::legacyAppDataDir() {
  const QString appData = qEnvironmentVariable("APPDATA");
  if (appData.isEmpty()) return std::nullopt;
  return QDir(appData).filePath(QStringLiteral("Kestravin/kestravin"));
}

QCoro::Task<DatabaseService::Connection> WindowsDatabaseService::openEncryptedAt(QString path, QString passphrase) {
  // The conversion must come first: keying a plaintext file as if it were encrypted would fail.
  if (isPlaintextDatabase(path)) co_await _encryptPlaintextDatabase(path, passphrase);
  Connection connection = co_await _openEncrypted(path, passphrase);
  co_return connection;
}

// Tries the stored page key, then a key derived here, then the passphrase itself with the engine
// deriving. It moves on only when the error says that the file is not a database, which is how a
// wrong key shows; other errors go to the caller at once.
QCoro::Task<DatabaseService::Connection> WindowsDatabaseService::_openEncrypted(QString path, QString passphrase) {
  auto key = std::make_shared<const SecureBytes>(QByteArray(passphrase.toUtf8()));
  // Read before the open. Without a salt there is no stored key to look up, and a key derived
  // below is not stored either.
  const std::optional<QByteArray> salt = sql::encryptedFileSalt(path);
  // The page key kept from an earlier open of this file skips the derivation altogether; a stale one only costs
  // the derivation below, which keeps a fresh one in its place.
  if (salt) {
    std::optional<SecureBytes> kept = co_await CryptoService::storedDbPageKey(*salt, passphrase);
    auto keying = std::make_shared<RawKeying>();
    if (kept) keying->kept = std::make_shared<const SecureBytes>(std::move(*kept));
    kept.reset();
    // The exception is carried out of the handler, since the next attempt has to co_await and that
    // is not possible inside a catch block.
    std::exception_ptr failure;
    if (keying->kept) {
      try {
        Connection connection = co_await _openKeyed(path, key, keying);
        ++_keptKeyOpens;
        co_return connection;
      } catch (...) {
        failure = std::current_exception();
      }
      if (!isNotADatabaseError(failure)) std::rethrow_exception(failure);
      log::print(QStringLiteral("WindowsDatabaseService: the kept page key did not open the database, it is derived"));
    }
  }
  // The engine's own derivation of the passphrase is a large part of an unlock. The same key worked out here
  // opens the file as well in a fraction of the time; should it not, the engine derives it after all.
  {
    auto keying = std::make_shared<RawKeying>();
    std::exception_ptr failure;
    try {
      Connection connection = co_await _openKeyed(path, key, keying);
      // used stays false when the configure callback had to fall back to the passphrase; then
      // there is no derived key to count or store.
      if (keying->used.load()) {
        ++_rawKeyOpens;
        // Kept beside the first uses of the vault: the open does not wait for the key file's write.
        if (salt) _startSideWork(CryptoService::storeDbPageKey(*salt, passphrase, keying->derived));
      }
      co_return connection;
    } catch (...) {
      failure = std::current_exception();
    }
    // If no raw key was used, the engine has already tried the passphrase, and the last attempt
    // would only repeat that failure.
    if (!keying->used.load() || !isNotADatabaseError(failure)) std::rethrow_exception(failure);
    log::print(
        QStringLiteral("WindowsDatabaseService: the derived key did not open the database, the engine derives it"));
  }
  // A null RawKeying makes the configure callback hand the passphrase to the engine.
  Connection connection = co_await _openKeyed(path, key, nullptr);
  co_return connection;
}

// raw carries data both ways: kept comes in from the caller, while used and derived are filled in
// by the configure callback and read by _openEncrypted afterwards, even when the open throws.
QCoro::Task<DatabaseService::Connection> WindowsDatabaseService::_openKeyed(QString path,
                                                                            std::shared_ptr<const SecureBytes> key,
                                                                            std::shared_ptr<RawKeying> raw) {
  sql::OpenOptions options;
  options.version = kSchemaVersion;
  // The schema move needs the data key on the engine's worker: a copy, wiped when the open's callbacks go.
  std::shared_ptr<const SecureBytes> dek;
  if (CryptoService::isUnlocked()) dek = std::make_shared<const SecureBytes>(CryptoService::_requireDek().span());
  // Copied now, so the callbacks work with the opener that was set when this open began.
  auto previous = previousDekOpener;
  const std::optional<uint32_t> iterationsSet = _rawKeyIterations;
  options.onConfigure = [key, path, iterationsSet, raw](sql::Executor& e) {
    // A kept key is applied without any derivation. used is set before configuring, so it is true
    // even if that throws.
    if (raw && raw->kept) {
      raw->used.store(true);
      configureConnection(e, *raw->kept);
      return;
    }
    std::optional<SecureBytes> derived;
    if (raw) {
      // An iteration count set on the service wins over the engine's own. With neither, or when
      // rawKeyFor yields nothing, the passphrase is used below.
      const std::optional<uint32_t> iterations = iterationsSet ? iterationsSet : sql::engineKdfIterations();
      if (iterations) derived = sql::rawKeyFor(path, key->span(), *iterations);
    }
    if (!derived) {
      configureConnection(e, *key);
      return;
    }
    // derived is stored before used turns true, so whoever sees used set finds the key in place.
    raw->derived = std::make_shared<const SecureBytes>(std::move(*derived));
    raw->used.store(true);
    configureConnection(e, *raw->derived);
  };
  options.onCreate = [](sql::Executor& e, int) { createTables(e); };
  options.onUpgrade = [dek, previous](sql::Executor& e, int oldVersion, int) {
    if (oldVersion < kSchemaVersion) migrateSchemaIfNeeded(e, dek.get(), previous);
  };
  // Runs the migration check on opens where the version number is already current too, which
  // onUpgrade would pass over.
  options.onOpen = [dek, previous](sql::Executor& e) { migrateSchemaIfNeeded(e, dek.get(), previous); };
  Connection connection = co_await sql::openDatabase(path, std::move(options));
  // Setting a key does not by itself prove it right; reading the schema does. A wrong key
  // therefore fails here at the latest, inside the try blocks of _openEncrypted, and not at the
  // vault's first real query.
  co_await connection->rawQuery(QStringLiteral("SELECT count(*) FROM sqlite_master"));
  co_return connection;
}

QCoro::Task<> WindowsDatabaseService::_encryptPlaintextDatabase(QString path, QString passphrase) {
  log::print(QStringLiteral("WindowsDatabaseService: encrypting a database written by an earlier build"));
  try {
    // This engine's rekey leaves a plaintext file as it is, so the rows are exported into a keyed copy that is
    // checked and renamed over the original; no plaintext copy stays behind.
    auto key = std::make_shared<const SecureBytes>(QByteArray(passphrase.toUtf8()));
    co_await sql::encryptPlaintextDatabase(path, key);
    // Two checks follow the export: the plaintext header must be gone, and the file must open with
    // the passphrase. The trial connection is closed again because openEncryptedAt opens its own.
    if (isPlaintextDatabase(path)) throw StateError(QStringLiteral("Database is still unencrypted after rekey"));
    Connection check = co_await _openEncrypted(path, passphrase);
    co_await check->close();
    log::print(QStringLiteral("WindowsDatabaseService: database encrypted"));
  } catch (...) {
    log::print(QStringLiteral("WindowsDatabaseService: encrypting the database failed, restoring it (") +
               currentErrorTypeName() + u')');
    // Rethrown so that openEncryptedAt stops here and does not go on to open the file.
    throw;
  }
}

// The process's one service, the same one that the warm-up after an unlock opens, so no second connection to
// the file exists; tests bind their own in a scope of theirs.
const Provider<DatabaseService> databaseServiceProvider("databaseService", [](ProviderScope&) {
  // The deleter does nothing because the shared pointer does not own the instance, which has to
  // outlive any scope that hands it out.
  return std::shared_ptr<DatabaseService>(&WindowsDatabaseService::_instance(), [](DatabaseService*) {});
});

}  // namespace kv
