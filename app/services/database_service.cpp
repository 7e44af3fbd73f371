// Opening and schema of the vault database; its reads and writes live beside it.
#include "app/services/database_service.h"
#include "app/services/database_service_archived_rows.h"
#include "platform/crypto/secure_bytes.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <QCoroFuture>
#include <QCoroTimer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>

#include "app/models/format_exception.h"
#include "app/services/crypto_errors.h"
#include "app/services/crypto_service.h"
#include "app/state/error_type_name.h"
#include "app/services/vault_payload_reader.h"
#include "platform/async/time_providers.h"
#include "platform/async/timer.h"
#include "platform/crypto/random.h"
#include "platform/log/log.h"

namespace kv {

namespace {

const QString kItems = QStringLiteral("VaultItems");

void logLine(const QString& line) { log::print(line); }

QString typeOf(const std::exception_ptr& error) { return errorTypeName(error); }

QString textOf(const sql::Value& value) { return value.toText().value_or(QString()); }

}  // namespace

// Keeps the stamp strictly rising even when the clock stands still or goes back: previous 1000
// with now 900 or 1000 gives 1001, with now 2000 it gives 2000.
std::int64_t nextUpdatedAt(std::optional<std::int64_t> previous, std::int64_t nowMs) {
  if (previous && *previous >= nowMs) return *previous + 1;
  return nowMs;
}

int ChangeStream::listen(Listener listener) {
  const int id = next_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void ChangeStream::cancel(int subscription) { listeners_.erase(subscription); }

void ChangeStream::add() {
  // A copy, so a listener may cancel or add subscriptions while being called.
  const auto listeners = listeners_;
  // Because of the copy, a listener cancelled before its turn is still called in this round, and
  // one added waits for the next.
  for (const auto& [id, listener] : listeners) {
    try {
      listener();
    } catch (...) {
      logLine(QStringLiteral("DatabaseService: change listener failed (") + currentErrorTypeName() + u')');
    }
  }
}

// One open, shared by the callers that arrive while it runs. The outcome sits beside the promise
// rather than in it, so closeDatabase can swap a finished result for an error before the waiters
// read it.
struct DatabaseService::OpenState {
  QPromise<void> promise;
  QFuture<void> future;
  Connection result;
  std::exception_ptr error;
};

DatabaseService::DatabaseService() : _self(std::make_shared<DatabaseService*>(this)) {
  // First of the listeners, so every other one already sees the new count.
  changes.listen([this] { ++_changeCount; });
  QPromise<void> ready;
  ready.start();
  ready.finish();
  _writeTail = ready.future();
  // The lock listeners hold only a weak pointer: once the service and its _self are gone, lock()
  // yields nothing and they do nothing.
  std::weak_ptr<DatabaseService*> weak = _self;
  CryptoService::addLockListener([weak] {
    if (auto self = weak.lock()) (*self)->_closeAfterLock();
  });
  CryptoService::addLockListener([weak] {
    if (auto self = weak.lock()) (*self)->_rotationChecked = false;
  });
  CryptoService::addLockListener([weak] {
    if (auto self = weak.lock()) (*self)->_trashScanCache.clear();
  });
  CryptoService::addLockListener([weak] {
    if (auto self = weak.lock()) ++*(*self)->_lockCount;
  });
}

DatabaseService::~DatabaseService() = default;

std::int64_t DatabaseService::nowMs() const { return rootScope().read(clockProvider).nowMs(); }

// --- Opening ---

QCoro::Task<DatabaseService::Connection> DatabaseService::database(std::optional<WriteMark> inside) {
  // The first caller starts the open; later ones wait for the same one and share its connection or
  // its error. A failed open is not kept, so a later call tries afresh.
  if (!_database) {
    std::shared_ptr<OpenState> state = _opening;
    if (!state) {
      state = std::make_shared<OpenState>();
      state->promise.start();
      state->future = state->promise.future();
      // Published before the coroutine below starts, since that runs at once up to its first
      // suspension and other calls may arrive while it waits.
      _opening = state;
      // Runs detached; every caller waits on the state's future.
      [](DatabaseService* self, std::shared_ptr<OpenState> s) -> QCoro::Task<> {
        try {
          s->result = co_await self->_openGuarded();
        } catch (...) {
          s->error = std::current_exception();
        }
        s->promise.finish();
      }(this, state);
    }
    if (!state->future.isFinished()) co_await state->future;
    if (_opening == state) _opening.reset();
    if (state->error) std::rethrow_exception(state->error);
    if (!_database) _database = state->result;
  }
  // A local copy, because the check below suspends and the member can be cleared after a lock
  // meanwhile.
  Connection connection = _database;
  if (!_rotationChecked && CryptoService::isUnlocked()) {
    auto checking = _checkRotation(connection, inside);
    co_await checking;
  }
  co_return connection;
}

QCoro::Task<> DatabaseService::_checkRotation(Connection db, std::optional<WriteMark> inside) {
  // A mark counts only if it really holds the write lock; with any other mark the caller is
  // treated as being outside the write section.
  const bool insideWrite = inside && _holdsWriteLock(*inside);
  if (std::shared_ptr<QFuture<void>> running = _rotationResume) {
    // A caller inside the write section never waits for a check queued behind it.
    if (insideWrite && !_rotationResumeInWrite) co_return;
    if (!running->isFinished()) co_await *running;
    co_return;
  }
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  auto future = std::make_shared<QFuture<void>>(done->future());
  _rotationResume = future;
  _rotationResumeInWrite = insideWrite;
  std::optional<WriteMark> mark = insideWrite ? inside : std::nullopt;
  [](DatabaseService* self, Connection c, std::optional<WriteMark> m, std::shared_ptr<QPromise<void>> p,
     std::shared_ptr<QFuture<void>> f) -> QCoro::Task<> {
    // Errors of the resumed rotation are dropped here, so they do not fail the database() call
    // that happened to start the check.
    try {
      auto resuming = self->_resumeRotation(c, m);
      co_await resuming;
    } catch (...) {
    }
    // Cleared before the promise finishes, so a woken waiter does not find a check that is already
    // over. The comparison keeps a newer check from being cleared.
    if (self->_rotationResume == f) self->_rotationResume.reset();
    p->finish();
  }(this, db, mark, done, future);
  if (!future->isFinished()) co_await *future;
}

QCoro::Task<> DatabaseService::warmUp() {
  // Nothing is opened while the vault is locked. A failure is only logged, since the next
  // database() call opens again and reports its own error.
  if (!CryptoService::isUnlocked() || _database) co_return;
  try {
    co_await database();
  } catch (...) {
    logLine(QStringLiteral("DatabaseService: warm-up open failed (") + currentErrorTypeName() + u')');
  }
}

QCoro::Task<DatabaseService::Connection> DatabaseService::_openGuarded() {
  const bool wasUnlocked = CryptoService::isUnlocked();
  Connection connection = co_await initDB();
  // A lock that fell while initDB was waiting must not end with an open connection, so it is
  // closed and the open fails. An open that began locked is let through.
  if (wasUnlocked && !CryptoService::isUnlocked()) {
    CryptoService::clearOpenDbPassphrase();
    try {
      co_await connection->close();
    } catch (...) {
      logLine(QStringLiteral("DatabaseService: close after a locked open failed (") + currentErrorTypeName() + u')');
    }
    throw VaultLockedDuringOpenException();
  }
  co_return connection;
}

QCoro::Task<DatabaseService::Connection> DatabaseService::initDB() {
  // Other platforms: the documents folder, keyed like the desktop build.
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  QDir().mkpath(folder);
  const QString path = QDir(folder).filePath(kDatabaseFileName);
  auto opener = [path](QString passphrase) -> QCoro::Task<Connection> {
    sql::OpenOptions options;
    options.version = kSchemaVersion;
    auto key = std::make_shared<const SecureBytes>(QByteArray(passphrase.toUtf8()));
    options.onConfigure = [key](sql::Executor& e) { configureConnection(e, *key); };
    options.onCreate = [](sql::Executor& e, int) { createTables(e); };
    Connection connection = co_await sql::openDatabase(path, std::move(options));
    co_return connection;
  };
  Connection connection = co_await openWithVaultKey(path, opener);
  co_return connection;
}

void DatabaseService::configureConnection(sql::Executor& e, const SecureBytes& passphrase) {
  // The key must be set before anything reads the file, or an encrypted database cannot be read.
  e.key(passphrase.span());
  // A small cache: the read of all rows passes every page once, and a cache that held them all would keep a
  // second copy of the vault in memory for the whole session. A page read again is only decrypted again, off
  // the UI thread.
  e.execute(QStringLiteral("PRAGMA cache_size = -2048"));
}

// The message text is a second way to recognise the failure when the code does not show it. The
// pointer must not be null, as rethrowing a null one is undefined.
bool DatabaseService::isNotADatabaseError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const sql::DatabaseException& e) {
    if (e.code() == sql::kResultNotADatabase) return true;
    const QString text = QString::fromUtf8(e.what()).toLower();
    return text.contains(u"file is not a database") || text.contains(u"sqlite_notadb");
  } catch (...) {
    return false;
  }
}

QString DatabaseService::_errorSummary(const std::exception_ptr& error) {
  QString summary = typeOf(error);
  try {
    std::rethrow_exception(error);
  } catch (const sql::DatabaseException& e) {
    summary += QStringLiteral(", code ") + QString::number(e.code());
  } catch (...) {
  }
  return summary;
}

// Tries the key candidates in turn and returns the first connection that works. If all of them
// fail because the file is not a database, it may be moved aside and a new one made; otherwise the
// last error goes to the caller.
QCoro::Task<DatabaseService::Connection> DatabaseService::openWithVaultKey(QString path, Opener opener) {
  _dbPath = path;
  const bool wasUnlocked = CryptoService::isUnlocked();
  // Notes which files exist before the open touches any, so openForSetUp can tell them from those
  // this open creates.
  if (_setUpTrail) {
    _setUpTrail->path = path;
    for (const QString& suffix : _fileSuffixes()) {
      if (QFileInfo::exists(path + suffix)) _setUpTrail->present << path + suffix;
    }
  }
  // Once an open of this vault's database has succeeded, a file the engine would take as empty is a lost vault,
  // and nothing is written under its name; only a restore that brings the vault's items back may make it anew.
  // The engine counts a file of one byte as empty: it writes that byte into a new file itself on some file
  // systems.
  const QFileInfo file(path);
  if ((!file.exists() || file.size() <= 1) && *_newDatabasePermits == 0) {
    auto asking = CryptoService::vaultHasDatabase();
    const bool had = co_await std::move(asking);
    if (had) {
      logLine(QStringLiteral("DatabaseService: the vault database is missing or empty; nothing is created in its place"));
      throw VaultDatabaseLostException();
    }
  }
  bool bound = co_await CryptoService::isDbKeyBoundToCurrentVault();
  QStringList candidates;
  bool unavailable = false;
  try {
    candidates = co_await CryptoService::getDbPasswordCandidates();
  } catch (const DbKeyUnavailableException&) {
    unavailable = true;
  }
  if (unavailable) {
    // The key is dropped only once the file it opens is safely aside; a failed move keeps both.
    auto settingAside = setAside(path, QStringLiteral(".unreadable-"));
    co_await settingAside;
    co_await CryptoService::discardDbKey();
    // Asked again now that the unusable key is discarded; a second failure is not caught and ends
    // the open.
    candidates = co_await CryptoService::getDbPasswordCandidates();
    bound = false;
  }
  // Stays true only if every candidate failed as not a database. If the first of two keys fails
  // that way and the second with an I/O error, the file may still be readable later, so it stays
  // where it is.
  bool allNotADatabase = !candidates.isEmpty();
  std::exception_ptr lastError;
  for (const QString& candidate : candidates) {
    Connection connection;
    try {
      connection = co_await _openAndBind(opener, candidate);
    } catch (...) {
      lastError = std::current_exception();
    }
    if (connection) {
      co_await CryptoService::markVaultHasDatabase();
      if (wasUnlocked) _scheduleOrphanCleanUp(path);
      co_return connection;
    }
    if (!isNotADatabaseError(lastError)) allNotADatabase = false;
    logLine(QStringLiteral("DatabaseService: could not open database with a stored key (") +
            _errorSummary(lastError) + u')');
  }
  // Failed keys alone do not allow the move: the vault must have been unlocked at the start and be
  // unlocked now, and there must be a file to move.
  if (allNotADatabase && wasUnlocked && CryptoService::isUnlocked() && QFileInfo::exists(path)) {
    // A key bound to this vault means the file may well be its own, so it is kept and the error
    // goes to the caller.
    if (bound) {
      logLine(QStringLiteral("DatabaseService: database key bound for this vault, file kept"));
    } else {
      auto moving = _trySetAside(path);
      const bool moved = co_await moving;
      if (moved) {
        Connection connection = co_await _openAndBind(opener, candidates.first());
        co_await CryptoService::markVaultHasDatabase();
        _scheduleOrphanCleanUp(path);
        co_return connection;
      }
    }
  }
  if (lastError) std::rethrow_exception(lastError);
  throw StateError(QStringLiteral("No database key available"));
}

QCoro::Task<DatabaseService::Connection> DatabaseService::_openAndBind(Opener opener, QString candidate) {
  Connection connection;
  std::exception_ptr failure;
  try {
    connection = co_await opener(candidate);
    // A wrong key may go unnoticed until a page is read, so this query forces a read and lets the
    // failure show up here.
    co_await connection->rawQuery(QStringLiteral("SELECT count(*) FROM sqlite_master"));
  } catch (...) {
    failure = std::current_exception();
  }
  // co_await is not allowed inside a catch handler, so the failure is stored and the connection
  // closed out here before the error is rethrown.
  if (failure) {
    if (connection) {
      try {
        co_await connection->close();
      } catch (...) {
        logLine(QStringLiteral("DatabaseService: database not closed (") + currentErrorTypeName() + u')');
      }
    }
    std::rethrow_exception(failure);
  }
  // A failed binding does not undo a working open: it is logged and the connection is still
  // returned.
  try {
    co_await CryptoService::dbOpened(candidate);
  } catch (...) {
    logLine(QStringLiteral("DatabaseService: could not bind the database key (") + currentErrorTypeName() + u')');
  }
  co_return connection;
}

std::shared_ptr<const void> DatabaseService::permitNewDatabase() {
  ++*_newDatabasePermits;
  // The permit is a shared pointer to null whose deleter lowers the count when its last copy goes,
  // so holders must keep it and not test it as a bool. The deleter holds the counter itself and
  // does not need the service. With two permits out, releasing one still leaves new databases
  // allowed.
  return std::shared_ptr<const void>(nullptr, [count = _newDatabasePermits](const void*) { --*count; });
}

// On failure, tries to put the database files back as the open found them: first the files this
// open made are removed, then the moved ones are renamed back. The order matters, because no
// rename is tried onto a name still taken.
QCoro::Task<> DatabaseService::openForSetUp() {
  auto trail = std::make_shared<SetUpTrail>();
  _setUpTrail = trail;
  std::exception_ptr failure;
  try {
    co_await database();
  } catch (...) {
    failure = std::current_exception();
  }
  if (_setUpTrail == trail) _setUpTrail.reset();
  if (!failure) co_return;
  if (!trail->path.isEmpty()) {
    QStringList movedFrom;
    for (const auto& [from, to] : trail->moved) movedFrom << from;
    bool kept = false;
    for (const QString& suffix : _fileSuffixes()) {
      // A name moved aside and filled again belongs to this open as much as one that was not there.
      const QString file = trail->path + suffix;
      // Example: the database file was present, was moved to a side name and then created again.
      // It is in both lists, so found is false, the new file is deleted and the old one can take
      // its name back.
      const bool found = trail->present.contains(file) && !movedFrom.contains(file);
      if (!found && QFileInfo::exists(file) && !QFile::remove(file)) kept = true;
    }
    // Newest move first, so a name that was moved more than once returns step by step to its first
    // content.
    for (auto it = trail->moved.crbegin(); it != trail->moved.crend(); ++it) {
      if (QFileInfo::exists(it->first) || !QFile::rename(it->second, it->first)) kept = true;
    }
    if (kept) logLine(QStringLiteral("DatabaseService: the failed set-up's database files could not all be undone"));
  }
  std::rethrow_exception(failure);
}

void DatabaseService::_closeAfterLock() {
  _closeTimer.reset();
  std::weak_ptr<DatabaseService*> weak = _self;
  // The close is put off and the state checked again when the timer fires, so an unlock in the
  // meantime keeps the connection. A further lock replaces the timer.
  _closeTimer = rootScope().read(timerFactoryProvider).startSingleShot(2000, [weak] {
    auto self = weak.lock();
    if (!self || CryptoService::isUnlocked() || !(*self)->_database) return;
    // Taken out of the member before the close suspends, so a new call opens its own connection
    // instead of getting one that is closing.
    Connection connection = std::move((*self)->_database);
    (*self)->_database.reset();
    CryptoService::clearOpenDbPassphrase();
    [](Connection c) -> QCoro::Task<> {
      try {
        co_await c->close();
      } catch (...) {
        logLine(QStringLiteral("DatabaseService: close after lock failed: ") + currentErrorTypeName());
      }
    }(connection);
  });
}

void DatabaseService::_startSideWork(QCoro::Task<> work) {
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  // The close waits for every piece of side work still running, not only the last one started.
  QFuture<void> earlier = _sideWork;
  _sideWork = done->future();
  [](QCoro::Task<> task, QFuture<void> before, std::shared_ptr<QPromise<void>> promise) -> QCoro::Task<> {
    try {
      co_await std::move(task);
    } catch (...) {
    }
    // Example: A is still running when B starts, and B ends first. B's promise finishes only after
    // A's, so waiting for the latest future covers both.
    if (before.isValid() && !before.isFinished()) co_await before;
    promise->finish();
  }(std::move(work), earlier, done);
}

QCoro::Task<> DatabaseService::closeDatabase() {
  _closeTimer.reset();
  if (std::shared_ptr<OpenState> opening = _opening) {
    // An open still running finishes first and its connection is closed here too: no key derivation may
    // outlive the close, and nobody waiting on that open gets a connection that is about to close.
    if (!opening->future.isFinished()) co_await opening->future;
    if (!opening->error) {
      if (!_database) _database = opening->result;
      opening->result.reset();
      opening->error = std::make_exception_ptr(VaultLockedDuringOpenException());
    }
    if (_opening == opening) _opening.reset();
  }
  if (_sideWork.isValid() && !_sideWork.isFinished()) co_await _sideWork;
  // A key rotation's check works on the connection: it ends before the connection does.
  if (const std::shared_ptr<QFuture<void>> checking = _rotationResume; checking && !checking->isFinished()) {
    co_await *checking;
  }
  // Cleared before the wait, so the service holds no connection even if close() throws.
  Connection connection = std::move(_database);
  _database.reset();
  CryptoService::clearOpenDbPassphrase();
  if (connection) co_await connection->close();
}

QCoro::Task<> DatabaseService::closeForReset() {
  // A failed close is logged and not passed on, so it cannot stop the caller.
  try {
    auto closing = closeDatabase();
    co_await closing;
  } catch (...) {
    logLine(QStringLiteral("DatabaseService: close for reset failed: ") + currentErrorTypeName());
  }
}

// --- Schema ---

void DatabaseService::createTables(sql::Executor& executor) {
  executor.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS VaultItems(id TEXT PRIMARY KEY, "
                                  "encrypted_payload TEXT NOT NULL)"));
  _createMetaTable(executor);
}

void DatabaseService::_createMetaTable(sql::Executor& executor) {
  executor.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS VaultMeta(key TEXT PRIMARY KEY, value TEXT)"));
}

// Overwrites these entries of the payload with the old columns, so the column wins where both hold
// a value. A missing value becomes an empty title, the category credential, or 0; deleted is 1
// only for a stored 1.
void putLegacyMetadata(Json& payload, const sql::Row& legacy) {
  auto text = [&](const char* column, const QString& fallback) {
    const auto value = legacy.value(QString::fromLatin1(column)).toText();
    return toJson(value.value_or(fallback));
  };
  auto number = [&](const char* column) -> std::int64_t {
    const auto value = legacy.value(QString::fromLatin1(column)).toReal();
    return value ? static_cast<std::int64_t>(*value) : 0;
  };
  payload["title"] = text("title", QString());
  payload["category_type"] = text("category_type", QStringLiteral("credential"));
  payload["color"] = number("color");
  payload["created_at"] = number("created_at");
  payload["updated_at"] = number("updated_at");
  payload["deleted"] = legacy.value(u"deleted").toInteger() == std::optional<qint64>(1) ? 1 : 0;
}

namespace {

// True only if the row holds exactly this cipher text and it opens to the same plain text. An
// error counts as false, so the caller keeps the legacy row.
bool storedOpensTo(sql::Executor& e, const QString& id, const QString& cipher, const QString& plain,
                   const SecureBytes& dek) {
  try {
    const sql::Rows rows =
        e.rawQuery(QStringLiteral("SELECT encrypted_payload FROM VaultItems WHERE id = ?"), {id});
    if (rows.size() != 1 || textOf(rows[0].at(0)) != cipher) return false;
    return CryptoService::openText(dek, cipher) == plain;
  } catch (...) {
    logLine(QStringLiteral("DatabaseService: moved row not read back (") + currentErrorTypeName() + u')');
    return false;
  }
}

// Moves legacy rows into VaultItems with their old columns sealed into the payload. It can run
// again on a table left by an earlier open: a row that could not be moved keeps its old payload in
// both tables, and that equality marks it as still to do.
void migrateLegacyRows(sql::Executor& e, const SecureBytes* dek,
                       const std::function<std::optional<QString>(const QString&)>& previous) {
  QHash<QString, QString> current;
  for (const sql::Row& row : e.rawQuery(QStringLiteral("SELECT id, encrypted_payload FROM VaultItems"))) {
    current.insert(textOf(row.at(0)), textOf(row.at(1)));
  }
  int moved = 0;
  int kept = 0;
  for (const sql::Row& legacy : e.rawQuery(QStringLiteral("SELECT * FROM VaultItems_legacy"))) {
    const QString id = textOf(legacy.value(u"id"));
    const QString legacyPayload = textOf(legacy.value(u"encrypted_payload"));
    const bool hasCurrent = current.contains(id);
    // The current payload differs, so this row was moved or changed since, and writing the legacy
    // one would undo that. It counts as neither moved nor kept and does not hold back the drop
    // below.
    if (hasCurrent && current.value(id) != legacyPayload) continue;
    std::optional<QString> sealed;
    QString plain;
    if (dek != nullptr) {
      try {
        Json payload = Json::object();
        if (!legacyPayload.isEmpty()) {
          std::optional<QString> opened;
          try {
            opened = CryptoService::openText(*dek, legacyPayload);
          } catch (...) {
            if (previous) opened = previous(legacyPayload);
          }
          if (!opened) throw FormatException(QStringLiteral("The payload opens with no known key"));
          payload = decodeVaultPayload(*opened);
          wipe(*opened);
        }
        putLegacyMetadata(payload, legacy);
        plain = QString::fromUtf8(dumpJson(payload));
        const QByteArray utf8 = plain.toUtf8();
        sealed = CryptoService::sealBytes(*dek, byteView(utf8));
      } catch (...) {
        logLine(QStringLiteral("DatabaseService: Migration row decrypt error: ") + currentErrorTypeName());
        sealed.reset();
      }
    }
    if (!sealed) {
      // Without a usable key the old cipher text is still copied, so the item exists in the new
      // table. An empty payload is not inserted and stays only in the legacy table.
      if (!hasCurrent && !legacyPayload.isEmpty()) {
        e.insert(kItems, {{QStringLiteral("id"), id}, {QStringLiteral("encrypted_payload"), legacyPayload}});
      }
      ++kept;
      continue;
    }
    if (!hasCurrent) {
      e.insert(kItems, {{QStringLiteral("id"), id}, {QStringLiteral("encrypted_payload"), *sealed}});
    } else {
      e.update(kItems, {{QStringLiteral("encrypted_payload"), *sealed}}, QStringLiteral("id = ? AND encrypted_payload = ?"),
               {id, current.value(id)});
    }
    if (storedOpensTo(e, id, *sealed, plain, *dek)) {
      ++moved;
    } else {
      // Undoes the write that did not read back. The legacy payload has to return exactly, because
      // a differing one would make the next run skip the row as already moved and lose its
      // columns.
      if (hasCurrent || !legacyPayload.isEmpty()) {
        e.update(kItems, {{QStringLiteral("encrypted_payload"), legacyPayload}},
                 QStringLiteral("id = ? AND encrypted_payload = ?"), {id, *sealed});
      } else {
        e.delete_(kItems, QStringLiteral("id = ? AND encrypted_payload = ?"), {id, *sealed});
      }
      ++kept;
    }
    wipe(plain);
  }
  // One kept row is enough to keep the whole legacy table: with 5 moved and 1 kept, the next run
  // goes over all 6, skips the 5 whose payload now differs and retries the other.
  if (kept == 0) {
    e.execute(QStringLiteral("DROP TABLE IF EXISTS VaultItems_legacy"));
    logLine(QStringLiteral("DatabaseService: Migration to fully closed schema completed successfully (") +
            QString::number(moved) + QStringLiteral(" row(s))."));
  } else {
    logLine(QStringLiteral("DatabaseService: ") + QString::number(kept) +
            QStringLiteral(" legacy row(s) kept for the next open (") + QString::number(moved) +
            QStringLiteral(" moved)"));
  }
}

}  // namespace

// Does not throw for a failed migration: the error is logged and the tables go back to their state
// before the savepoint, so a later call can try again.
void DatabaseService::migrateSchemaIfNeeded(sql::Executor& e, const SecureBytes* dek,
                                            const std::function<std::optional<QString>(const QString&)>& previous) {
  try {
    _createMetaTable(e);
  } catch (...) {
    logLine(QStringLiteral("DatabaseService: could not create VaultMeta: ") + currentErrorTypeName());
  }
  // A savepoint works inside the open's own transaction and on its own, and undoes a failed move either way.
  bool inSavepoint = false;
  try {
    const sql::Rows info = e.rawQuery(QStringLiteral("PRAGMA table_info('VaultItems')"));
    if (info.empty()) return;
    QStringList columns;
    for (const sql::Row& row : info) columns << textOf(row.value(u"name"));
    const bool keptTable = !e.rawQuery(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                                      "name = 'VaultItems_legacy'"))
                                .empty();
    if (columns.contains(QStringLiteral("title"))) {
      if (keptTable) {
        logLine(QStringLiteral("DatabaseService: legacy schema and VaultItems_legacy both present, not migrated"));
        return;
      }
      logLine(QStringLiteral("DatabaseService: Migrating legacy plaintext metadata columns to fully encrypted "
                             "payload..."));
      e.execute(QStringLiteral("SAVEPOINT vault_migration"));
      inSavepoint = true;
      e.execute(QStringLiteral("ALTER TABLE VaultItems RENAME TO VaultItems_legacy"));
      createTables(e);
      migrateLegacyRows(e, dek, previous);
    } else if (keptTable) {
      // The new schema is in place, but an earlier run kept rows. They are tried again, for
      // instance because a key is given this time.
      e.execute(QStringLiteral("SAVEPOINT vault_migration"));
      inSavepoint = true;
      migrateLegacyRows(e, dek, previous);
    } else {
      return;
    }
    e.execute(QStringLiteral("RELEASE vault_migration"));
  } catch (...) {
    logLine(QStringLiteral("DatabaseService: migrateSchemaIfNeeded error: ") + currentErrorTypeName());
    if (inSavepoint) {
      try {
        // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE has to follow
        // to end it.
        e.execute(QStringLiteral("ROLLBACK TO vault_migration"));
        e.execute(QStringLiteral("RELEASE vault_migration"));
      } catch (...) {
      }
    }
  }
}

}  // namespace kv
