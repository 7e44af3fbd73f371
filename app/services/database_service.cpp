// Opening, schema, row reads and writes, and the write guards of the vault database.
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

std::optional<std::int64_t> intOf(const Json& payload, const char* key) {
  if (!payload.is_object()) return std::nullopt;
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_number()) return std::nullopt;
  return vault_item::readInt(*it);
}

}  // namespace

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
  for (const auto& [id, listener] : listeners) {
    try {
      listener();
    } catch (...) {
      logLine(QStringLiteral("DatabaseService: change listener failed (") + currentErrorTypeName() + u')');
    }
  }
}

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
  if (!_database) {
    std::shared_ptr<OpenState> state = _opening;
    if (!state) {
      state = std::make_shared<OpenState>();
      state->promise.start();
      state->future = state->promise.future();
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
  Connection connection = _database;
  if (!_rotationChecked && CryptoService::isUnlocked()) {
    auto checking = _checkRotation(connection, inside);
    co_await checking;
  }
  co_return connection;
}

QCoro::Task<> DatabaseService::_checkRotation(Connection db, std::optional<WriteMark> inside) {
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
    try {
      auto resuming = self->_resumeRotation(c, m);
      co_await resuming;
    } catch (...) {
    }
    if (self->_rotationResume == f) self->_rotationResume.reset();
    p->finish();
  }(this, db, mark, done, future);
  if (!future->isFinished()) co_await *future;
}

QCoro::Task<> DatabaseService::warmUp() {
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
  e.key(passphrase.span());
  // A small cache: the read of all rows passes every page once, and a cache that held them all would keep a
  // second copy of the vault in memory for the whole session. A page read again is only decrypted again, off
  // the UI thread.
  e.execute(QStringLiteral("PRAGMA cache_size = -2048"));
}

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

QCoro::Task<DatabaseService::Connection> DatabaseService::openWithVaultKey(QString path, Opener opener) {
  _dbPath = path;
  const bool wasUnlocked = CryptoService::isUnlocked();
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
    candidates = co_await CryptoService::getDbPasswordCandidates();
    bound = false;
  }
  bool allNotADatabase = !candidates.isEmpty();
  std::exception_ptr lastError;
  for (const QString& candidate : candidates) {
    try {
      Connection connection = co_await _openAndBind(opener, candidate);
      if (wasUnlocked) _scheduleOrphanCleanUp(path);
      co_return connection;
    } catch (...) {
      lastError = std::current_exception();
    }
    if (!isNotADatabaseError(lastError)) allNotADatabase = false;
    logLine(QStringLiteral("DatabaseService: could not open database with a stored key (") +
            _errorSummary(lastError) + u')');
  }
  if (allNotADatabase && wasUnlocked && CryptoService::isUnlocked() && QFileInfo::exists(path)) {
    if (bound) {
      logLine(QStringLiteral("DatabaseService: database key bound for this vault, file kept"));
    } else {
      auto moving = _trySetAside(path);
      const bool moved = co_await moving;
      if (moved) {
        Connection connection = co_await _openAndBind(opener, candidates.first());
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
    co_await connection->rawQuery(QStringLiteral("SELECT count(*) FROM sqlite_master"));
  } catch (...) {
    failure = std::current_exception();
  }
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
  try {
    co_await CryptoService::dbOpened(candidate);
  } catch (...) {
    logLine(QStringLiteral("DatabaseService: could not bind the database key (") + currentErrorTypeName() + u')');
  }
  co_return connection;
}

void DatabaseService::_closeAfterLock() {
  _closeTimer.reset();
  std::weak_ptr<DatabaseService*> weak = _self;
  _closeTimer = rootScope().read(timerFactoryProvider).startSingleShot(2000, [weak] {
    auto self = weak.lock();
    if (!self || CryptoService::isUnlocked() || !(*self)->_database) return;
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
  Connection connection = std::move(_database);
  _database.reset();
  CryptoService::clearOpenDbPassphrase();
  if (connection) co_await connection->close();
}

QCoro::Task<> DatabaseService::closeForReset() {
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
        e.execute(QStringLiteral("ROLLBACK TO vault_migration"));
        e.execute(QStringLiteral("RELEASE vault_migration"));
      } catch (...) {
      }
    }
  }
}

// --- Payloads ---

bool DatabaseService::_isDeleted(const Json& payload) {
  if (!payload.is_object()) return false;
  const auto it = payload.find("deleted");
  if (it == payload.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() == 1.0;
  return false;
}

VaultItem DatabaseService::_itemFrom(const QString& id, const QString& cipher, const Json& payload) {
  // Wrongly typed values fall back to their defaults, so one odd field never hides the item.
  VaultItem item;
  item.id = id;
  item.encryptedPayload = cipher;
  item.title = jsonString(payload, "title").value_or(QString());
  item.categoryType = jsonString(payload, "category_type").value_or(QStringLiteral("credential"));
  item.color = intOf(payload, "color").value_or(0);
  item.createdAt = intOf(payload, "created_at").value_or(0);
  item.updatedAt = intOf(payload, "updated_at").value_or(0);
  item.deleted = _isDeleted(payload);
  if (item.deleted) {
    const auto it = payload.find("trashed_at");
    if (it != payload.end()) item.trashedAt = VaultItem::trashedAtFrom(*it);
  }
  return item;
}

QCoro::Task<std::optional<OpenedPayload>> DatabaseService::_openPayload(QString cipher) {
  std::optional<OpenedPayload> result;
  try {
    QString plain = co_await CryptoService::decrypt(cipher);
    result = OpenedPayload{plain, false};
  } catch (...) {
  }
  if (!result) {
    try {
      auto reading = CryptoService::previousDekGeneration();
      const std::optional<qint64> generation = co_await reading;
      if (generation) {
        auto opening = CryptoService::decryptWithPreviousDek(cipher, *generation);
        QString plain = co_await opening;
        result = OpenedPayload{plain, true};
      }
    } catch (...) {
    }
  }
  if (!result && previousDekOpener) {
    try {
      if (auto plain = previousDekOpener(cipher)) result = OpenedPayload{*plain, true};
    } catch (...) {
    }
  }
  co_return result;
}

QCoro::Task<QString> DatabaseService::_ensureMetadataInPayload(VaultItem item) {
  if (!CryptoService::isUnlocked() || item.encryptedPayload.isEmpty()) co_return item.encryptedPayload;
  try {
    std::optional<OpenedPayload> opened = co_await _openPayload(item.encryptedPayload);
    if (!opened) throw FormatException(QStringLiteral("The payload opens with no known key"));
    Json payload = decodeVaultPayload(opened->plain);
    wipe(opened->plain);
    bool changed = opened->previous;
    auto put = [&](const char* key, const Json& value) {
      const auto it = payload.find(key);
      if (it == payload.end() || *it != value) {
        payload[key] = value;
        changed = true;
      }
    };
    put("title", toJson(item.title));
    put("category_type", toJson(item.categoryType));
    put("color", item.color);
    put("created_at", item.createdAt);
    put("updated_at", item.updatedAt);
    const auto deleted = payload.find("deleted");
    const Json flagInt = item.deleted ? 1 : 0;
    const Json flagBool = item.deleted;
    if (deleted == payload.end() || (*deleted != flagInt && *deleted != flagBool)) {
      payload["deleted"] = flagInt;
      changed = true;
    }
    if (!item.deleted) {
      if (payload.erase("trashed_at") > 0) changed = true;
    } else if (item.trashedAt) {
      put("trashed_at", *item.trashedAt);
    }
    if (!changed) co_return item.encryptedPayload;
    QString plain = QString::fromUtf8(dumpJson(payload));
    QString sealed = co_await CryptoService::encrypt(plain);
    wipe(plain);
    co_return sealed;
  } catch (...) {
    logLine(QStringLiteral("DatabaseService: _ensureMetadataInPayload fallback: ") + currentErrorTypeName());
  }
  co_return item.encryptedPayload;
}

// --- Reads ---

namespace {

struct DecodedRow {
  QString id;
  // The stored payload text as UTF-8; `cipher` is made from it only for a read that keeps it in its items.
  QByteArray stored;
  QString cipher;
  std::optional<VaultItem> item;
  Json payload;
  std::any digest;
  QString errorType;
  // Set for a readable row in the trash.
  std::optional<std::int64_t> trashedAt;
};

// Whether the vault stayed open since a read began: a lock moves the count on.
struct OpenSinceRead {
  std::shared_ptr<const std::atomic<int>> locks;
  int atStart = 0;
  bool holds() const { return locks->load() == atStart; }
};

// Opens and decodes rows in order; the key is a copy owned by the caller. A lock stops it at the next row.
void decodeRows(std::vector<DecodedRow>& rows, const SecureBytes* key, bool includeDeleted, bool keepPayloads,
                const VaultRowDigest& digest, const OpenSinceRead& open) {
  // One key schedule and one parser for the whole group.
  std::optional<VaultPayloadOpener> opener;
  for (DecodedRow& row : rows) {
    if (!open.holds()) {
      rows.clear();
      return;
    }
    try {
      if (key == nullptr) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
      if (!opener) opener.emplace(key->span());
      row.payload = opener->open(QByteArrayView(row.stored));
      const bool deleted = DatabaseService::_isDeleted(row.payload);
      if (deleted) {
        const auto trashedAt = row.payload.find("trashed_at");
        if (trashedAt != row.payload.end()) row.trashedAt = VaultItem::trashedAtFrom(*trashedAt);
      }
      if (!keepPayloads || (deleted && !includeDeleted)) {
        row.payload = Json();
        continue;
      }
      // A digested read keeps the text as the bytes alone.
      if (!digest) row.cipher = QString::fromUtf8(row.stored);
      row.item = DatabaseService::_itemFrom(row.id, row.cipher, row.payload);
      if (digest) {
        row.digest = digest(*row.item, row.payload);
        row.payload = Json();
      }
    } catch (...) {
      row.errorType = currentErrorTypeName();
      row.payload = Json();
    }
  }
}

// Rows are decoded on the thread pool in groups of this many while the engine still reads the next ones; the
// last group is decoded after the engine is done, so a small group keeps that wait short.
constexpr std::size_t kRowsPerDecodeGroup = 100;
// The longest stretch the UI thread merges decoded groups without a turn of the event loop.
constexpr qint64 kMergeSliceMs = 8;
constexpr qsizetype kSortOnWorker = 2000;

// By lower-cased title, stably; each title lowered once, not twice per comparison.
QList<VaultItem> sortedByTitle(QList<VaultItem> items) {
  std::vector<std::pair<QString, qsizetype>> order;
  order.reserve(static_cast<size_t>(items.size()));
  for (qsizetype i = 0; i < items.size(); ++i) order.emplace_back(items[i].title.toLower(), i);
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QList<VaultItem> sorted;
  sorted.reserve(items.size());
  for (const auto& entry : order) sorted.push_back(std::move(items[entry.second]));
  return sorted;
}

using DecodedGroup = std::shared_ptr<std::vector<DecodedRow>>;

// The decoding groups of one read, handed over by the engine's worker in read order and taken on the UI thread.
class DecodingQueue {
 public:
  // The next group, or else what to wait on for one; neither once the read is over and every group taken.
  struct Next {
    std::optional<QFuture<DecodedGroup>> group;
    QFuture<void> wake;
  };

  void push(QFuture<DecodedGroup> group) {
    std::shared_ptr<QPromise<void>> waiting;
    {
      std::lock_guard lock(mutex_);
      groups_.push_back(std::move(group));
      waiting = std::move(waiting_);
    }
    if (waiting) waiting->finish();
  }

  void finish() {
    std::shared_ptr<QPromise<void>> waiting;
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
      waiting = std::move(waiting_);
    }
    if (waiting) waiting->finish();
  }

  Next next() {
    std::lock_guard lock(mutex_);
    Next out;
    if (!groups_.empty()) {
      out.group = std::move(groups_.front());
      groups_.pop_front();
    } else if (!finished_) {
      waiting_ = std::make_shared<QPromise<void>>();
      waiting_->start();
      out.wake = waiting_->future();
    }
    return out;
  }

 private:
  std::mutex mutex_;
  std::deque<QFuture<DecodedGroup>> groups_;
  std::shared_ptr<QPromise<void>> waiting_;
  bool finished_ = false;
};

// Takes one group of stored rows (id, payload) and starts decoding it on the thread pool at once; the group goes
// back to the read as soon as its rows are taken out.
QFuture<DecodedGroup> startDecoding(std::shared_ptr<const sql::PackedRows> stored,
                                    std::shared_ptr<const SecureBytes> key, bool includeDeleted, bool keepPayloads,
                                    VaultRowDigest digest, OpenSinceRead open) {
  return QtConcurrent::run([stored = std::move(stored), key = std::move(key), includeDeleted, keepPayloads,
                            digest = std::move(digest), open]() mutable {
    auto rows = std::make_shared<std::vector<DecodedRow>>();
    rows->reserve(stored->size());
    for (std::size_t r = 0; r < stored->size(); ++r) {
      // Anything but text is no payload, and is skipped.
      if (stored->type(r, 1) != sql::Value::Type::text) continue;
      const QByteArrayView bytes = stored->bytes(r, 1);
      if (bytes.isEmpty()) continue;
      DecodedRow decoded;
      decoded.id = stored->text(r, 0);
      decoded.stored = bytes.toByteArray();
      rows->push_back(std::move(decoded));
    }
    stored.reset();
    decodeRows(*rows, key.get(), includeDeleted, keepPayloads, digest, open);
    // The key copy goes with the last group that holds it, not with the caller's wait.
    key.reset();
    return rows;
  });
}

}  // namespace

int DatabaseService::listenTrashTimes(TrashTimesListener listener) {
  const int id = _nextTrashTimesListener++;
  _trashTimesListeners.emplace(id, std::move(listener));
  return id;
}

void DatabaseService::cancelTrashTimes(int subscription) { _trashTimesListeners.erase(subscription); }

void DatabaseService::publishTrashTimes(const QList<std::int64_t>& trashedAt, int changesBefore) {
  const auto listeners = _trashTimesListeners;
  for (const auto& [id, listener] : listeners) {
    try {
      listener(trashedAt, changesBefore);
    } catch (...) {
      logLine(QStringLiteral("DatabaseService: trash times listener failed (") + currentErrorTypeName() + u')');
    }
  }
}

QCoro::Task<VaultItemsWithPayloads> DatabaseService::getAllVaultItemsWithPayloads(bool includeDeleted) {
  VaultItemsWithPayloads all = co_await _readAll(includeDeleted, true);
  co_return all;
}

QCoro::Task<VaultItemsWithPayloads> DatabaseService::getAllVaultItemsDigested(VaultRowDigest digest) {
  VaultItemsWithPayloads all = co_await _readAll(false, true, std::move(digest));
  co_return all;
}

QCoro::Task<> DatabaseService::readTrashTimes() { co_await _readAll(false, false); }

QCoro::Task<VaultItemsWithPayloads> DatabaseService::_readAll(bool includeDeleted, bool keepPayloads,
                                                              VaultRowDigest digest) {
  const int changesBefore = _changeCount;
  ++_fullReadsStarted;
  Connection db = co_await database();
  // The payload texts come as UTF-8 whatever the file's encoding: the engine's one thread then only reads, and
  // the decoding threads build the texts in parallel.
  const QString select = QStringLiteral("SELECT id, encrypted_payload FROM VaultItems");
  std::shared_ptr<const SecureBytes> key;
  if (CryptoService::isUnlocked()) key = std::make_shared<const SecureBytes>(CryptoService::_requireDek().span());
  // A lock while this reads stops the decoding and drops what was opened: nothing reaches the caller after it.
  const OpenSinceRead open{_lockCount, _lockCount->load()};
  // The groups come from the engine's worker as it reads and are taken here in order as soon as each is
  // decoded, so little of the merge is left once the last row is read.
  auto queue = std::make_shared<DecodingQueue>();
  auto reading = db->rawQueryGroups(select, {}, kRowsPerDecodeGroup,
                                    [queue, key, includeDeleted, keepPayloads, digest,
                                     open](std::shared_ptr<const sql::PackedRows> rows) {
                                      if (open.holds()) {
                                        queue->push(startDecoding(std::move(rows), key, includeDeleted,
                                                                  keepPayloads, digest, open));
                                      }
                                    });
  key.reset();
  auto readError = std::make_shared<std::exception_ptr>();
  [](QCoro::Task<> task, std::shared_ptr<DecodingQueue> q, std::shared_ptr<std::exception_ptr> error)
      -> QCoro::Task<> {
    try {
      co_await std::move(task);
    } catch (...) {
      *error = std::current_exception();
    }
    q->finish();
  }(std::move(reading), queue, readError);
  const auto refuseIfLocked = [&open] {
    if (!open.holds()) throw KeyServiceException(QString::fromLatin1(key_errors::kVaultLocked));
  };
  VaultItemsWithPayloads result;
  QList<std::int64_t> trashTimes;
  // What the trash scan would find for each readable row outside the trash, so it opens only the rows that
  // changed since; the bytes are shared with the ones the caller keeps.
  QHash<QString, std::pair<QByteArray, TrashScanState>> outsideTrash;
  // Groups decoded meanwhile are merged one after another: the event loop gets its turn between slices.
  QElapsedTimer slice;
  slice.start();
  for (;;) {
    DecodingQueue::Next next = queue->next();
    if (!next.group && !next.wake.isValid()) break;
    if (!next.group) {
      co_await next.wake;
      slice.restart();
      continue;
    }
    if (slice.elapsed() >= kMergeSliceMs) {
      co_await QCoro::sleepFor(std::chrono::milliseconds(0));
      slice.restart();
    }
    const DecodedGroup group = co_await *next.group;
    refuseIfLocked();
    for (DecodedRow& row : *group) {
      if (!row.errorType.isEmpty()) {
        logLine(QStringLiteral("DatabaseService: Failed to decrypt item ") + row.id +
                QStringLiteral(" in getAllVaultItems: ") + row.errorType);
        continue;
      }
      if (row.trashedAt) {
        trashTimes.push_back(*row.trashedAt);
      } else {
        outsideTrash.insert(row.id, {row.stored, TrashScanState::notTrashed});
      }
      if (!row.item) continue;
      // emplace moves the value in; insert would copy the whole tree.
      if (digest) {
        result.digests.emplace(row.id, std::move(row.digest));
        result.sealedTexts.emplace(row.id, std::move(row.stored));
      } else {
        result.payloads.emplace(row.id, std::move(row.payload));
      }
      result.items.push_back(std::move(*row.item));
    }
  }
  if (*readError) std::rethrow_exception(*readError);
  refuseIfLocked();
  // A digested read leaves the order to its caller; a large vault is sorted off the UI thread.
  if (!digest && result.items.size() >= kSortOnWorker) {
    auto sorting = QtConcurrent::run(
        [items = std::move(result.items)]() mutable { return sortedByTitle(std::move(items)); });
    result.items = co_await sorting;
    refuseIfLocked();
  } else if (!digest) {
    result.items = sortedByTitle(std::move(result.items));
  }
  if (_trashScanCache.isEmpty()) {
    _trashScanCache = std::move(outsideTrash);
  } else {
    for (auto it = outsideTrash.begin(); it != outsideTrash.end(); ++it) _trashScanCache.insert(it.key(), it.value());
  }
  publishTrashTimes(trashTimes, changesBefore);
  co_return result;
}

QCoro::Task<QList<VaultItem>> DatabaseService::getAllVaultItems(bool includeDeleted) {
  VaultItemsWithPayloads all = co_await getAllVaultItemsWithPayloads(includeDeleted);
  QList<VaultItem> items = all.items;
  co_return items;
}

QCoro::Task<sql::Rows> DatabaseService::_selectPayload(Connection db, QString id) {
  const sql::Arguments args{id};
  auto query = db->rawQuery(QStringLiteral("SELECT encrypted_payload FROM VaultItems WHERE id = ?"), args);
  sql::Rows rows = co_await query;
  co_return rows;
}

QCoro::Task<std::optional<VaultItem>> DatabaseService::getVaultItem(QString id) {
  Connection db = co_await database();
  const sql::Rows rows =
      co_await _selectPayload(db, id);
  if (rows.empty()) co_return std::nullopt;
  const QString cipher = textOf(rows[0].at(0));
  if (cipher.isEmpty()) co_return std::nullopt;
  std::optional<VaultItem> item;
  try {
    QString plain = co_await CryptoService::decrypt(cipher);
    const Json payload = decodeVaultPayload(plain);
    wipe(plain);
    if (!_isDeleted(payload)) item = _itemFrom(id, cipher, payload);
  } catch (...) {
    logLine(QStringLiteral("DatabaseService: Failed to decrypt item ") + id + QStringLiteral(" in getVaultItem: ") +
            currentErrorTypeName());
  }
  co_return item;
}

QCoro::Task<VaultRow> DatabaseService::readVaultRow(QString id) {
  Connection db = co_await database();
  const sql::Rows rows =
      co_await _selectPayload(db, id);
  VaultRow result;
  if (rows.empty()) co_return result;
  result.exists = true;
  const QString cipher = textOf(rows[0].at(0));
  if (cipher.isEmpty()) co_return result;
  try {
    QString plain = co_await CryptoService::decrypt(cipher);
    Json payload = decodeVaultPayload(plain);
    wipe(plain);
    result.item = _itemFrom(id, cipher, payload);
    result.payload = std::move(payload);
  } catch (...) {
    logLine(QStringLiteral("DatabaseService: row ") + id + QStringLiteral(" not readable in readVaultRow: ") +
            currentErrorTypeName());
    result.item.reset();
    result.payload.reset();
  }
  co_return result;
}

QCoro::Task<int> DatabaseService::countVaultRows() {
  Connection db = co_await database();
  const sql::Rows rows = co_await db->rawQuery(
      QStringLiteral("SELECT count(*) FROM VaultItems WHERE encrypted_payload IS NOT NULL AND encrypted_payload != ''"));
  co_return rows.empty() ? 0 : static_cast<int>(rows[0].at(0).toInteger().value_or(0));
}

// --- Writes ---

QCoro::Task<> DatabaseService::insertVaultItem(VaultItem item) {
  Connection db = co_await database();
  auto write = _exclusiveWrite<void>([this, db, item]() -> QCoro::Task<> {
    const QString cipher = co_await _ensureMetadataInPayload(item);
    const sql::ColumnValues row{{QStringLiteral("id"), item.id}, {QStringLiteral("encrypted_payload"), cipher}};
    auto insert = db->insert(kItems, row, sql::ConflictAlgorithm::replace);
    co_await insert;
  });
  co_await write;
  changes.add();
}

QCoro::Task<bool> DatabaseService::writeVaultItemIfUnchanged(VaultItem item, std::optional<QString> expected) {
  Connection db = co_await database();
  auto write = _exclusiveWrite<bool>([this, db, item, expected]() -> QCoro::Task<bool> {
    const QString cipher = co_await _ensureMetadataInPayload(item);
    const QString id = item.id;
    auto body = [id, cipher, expected](sql::Executor& e) -> bool {
      const sql::Rows rows =
          e.rawQuery(QStringLiteral("SELECT encrypted_payload FROM VaultItems WHERE id = ?"), {id});
      std::optional<QString> stored;
      if (!rows.empty()) stored = textOf(rows[0].at(0));
      if (stored != expected) return false;
      if (!stored) {
        e.insert(kItems, {{QStringLiteral("id"), id}, {QStringLiteral("encrypted_payload"), cipher}},
                 sql::ConflictAlgorithm::abort);
        return true;
      }
      return e.update(kItems, {{QStringLiteral("encrypted_payload"), cipher}},
                      QStringLiteral("id = ? AND encrypted_payload IS ?"),
                      {id, rows[0].at(0).isNull() ? sql::Value() : sql::Value(*stored)}) == 1;
    };
    auto transaction = db->transaction(body);
    const bool written = co_await transaction;
    co_return written;
  });
  const bool written = co_await write;
  if (written) changes.add();
  co_return written;
}

QCoro::Task<bool> DatabaseService::permanentlyDeleteVaultItem(QString id, QString expectedCipher) {
  Connection db = co_await database();
  auto write = _exclusiveWrite<bool>([db, id, expectedCipher]() -> QCoro::Task<bool> {
    const sql::Arguments args{id, expectedCipher};
    auto remove = db->delete_(kItems, QStringLiteral("id = ? AND encrypted_payload = ?"), args);
    const int deleted = co_await remove;
    co_return deleted == 1;
  });
  const bool deleted = co_await write;
  if (deleted) changes.add();
  co_return deleted;
}

// --- Write guards ---

int DatabaseService::_lockCountWhileUnlocked() const {
  if (!CryptoService::isUnlocked()) throw VaultRowChangedException();
  return _lockCount->load();
}

void DatabaseService::_checkNotLockedSince(int count) const {
  if (!CryptoService::isUnlocked() || _lockCount->load() != count) throw VaultRowChangedException();
}

QCoro::Task<> DatabaseService::_checkUnreadable(int count) {
  _checkNotLockedSince(count);
  co_return;
}

QCoro::Task<std::optional<Json>> DatabaseService::_readablePayload(std::optional<QString> cipher) {
  std::optional<Json> result;
  if (!cipher || cipher->isEmpty()) co_return result;
  try {
    std::optional<OpenedPayload> opened = co_await _openPayload(*cipher);
    if (opened) {
      Json payload = parseJson(opened->plain);
      wipe(opened->plain);
      if (payload.is_object()) result = std::move(payload);
    }
  } catch (...) {
    result.reset();
  }
  co_return result;
}

QString DatabaseService::_setAsideId(const QString& id) const {
  const qint64 micros = nowMs() * 1000 + static_cast<qint64>(crypto::randomBelow(1000));
  const quint64 random = crypto::randomBelow(quint64(1) << 32);
  return id + QStringLiteral(".set-aside-") + QString::number(micros, 36) + u'-' + QString::number(random, 36);
}

}  // namespace kv
