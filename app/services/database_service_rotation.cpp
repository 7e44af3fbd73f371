// The database's side of a key renewal: the key markers, the all-or-nothing re-encryption, the resume after
// each unlock, and the passes that follow a renewal. Also the setting aside of database files no key opens.
#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>

#include <algorithm>

#include "app/services/crypto_service.h"
#include "app/services/database_service.h"
#include "app/services/database_service_archived_rows.h"
#include "app/state/error_type_name.h"
#include "platform/log/log.h"

namespace kv {

namespace {

// The two tables a key renewal changes together: VaultItems holds the sealed payloads, VaultMeta
// the markers (dek_generation, dek_id) that tell which key they are sealed with. reencryptAllOn
// writes both in one transaction, and the resume after unlock compares the markers with the stored
// keys.
const QString kMeta = QStringLiteral("VaultMeta");
const QString kItems = QStringLiteral("VaultItems");
// 30 days in milliseconds: 30 × 86,400,000 = 2,592,000,000. That is beyond a 32-bit int, so sums
// with it must stay in qint64.
constexpr qint64 kOrphanMaxAgeMs = 2'592'000'000LL;

void logLine(const QString& line) { log::print(line); }

QString textOf(const sql::Value& value) { return value.toText().value_or(QString()); }

// Reads a marker through the executor of a running transaction, so the check and the writes that
// follow it see the same state. _metaValueOn is the awaitable counterpart for use outside one.
std::optional<QString> metaOn(sql::Executor& e, const QString& key) {
  const sql::Rows rows = e.rawQuery(QStringLiteral("SELECT value FROM VaultMeta WHERE key = ?"), {key});
  if (rows.empty()) return std::nullopt;
  return rows[0].at(0).toText();
}

// A missing marker and one that is not a whole number both give nullopt: "12" gives 12, "12x"
// gives nothing. Callers therefore treat a damaged generation like an absent one.
std::optional<qint64> decimal(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  bool ok = false;
  const qint64 value = text->toLongLong(&ok);
  return ok ? std::optional<qint64>(value) : std::nullopt;
}

}  // namespace

// The database file itself comes first, as the empty suffix, then the companions SQLite may keep
// beside it. setAside and cleanUpOrphanFiles both walk this list, so a suffix added here is moved
// and removed alike.
const QStringList& DatabaseService::_fileSuffixes() {
  static const QStringList suffixes = {QString(), QStringLiteral("-journal"), QStringLiteral("-wal"),
                                       QStringLiteral("-shm")};
  return suffixes;
}

// --- Markers ---

QCoro::Task<std::optional<QString>> DatabaseService::_metaValueOn(Connection db, QString key) {
  auto query = db->rawQuery(QStringLiteral("SELECT value FROM VaultMeta WHERE key = ?"), {key});
  const sql::Rows rows = co_await query;
  if (rows.empty()) co_return std::nullopt;
  co_return rows[0].at(0).toText();
}

QCoro::Task<std::optional<QString>> DatabaseService::dekId() {
  Connection db = co_await database();
  auto reading = _metaValueOn(db, QStringLiteral("dek_id"));
  std::optional<QString> value = co_await reading;
  co_return value;
}

QCoro::Task<std::optional<qint64>> DatabaseService::dekGeneration() {
  Connection db = co_await database();
  auto reading = _metaValueOn(db, QStringLiteral("dek_generation"));
  const std::optional<QString> value = co_await reading;
  co_return decimal(value);
}

// Both markers go in one statement, so no generation is left without its key id. With no marker
// left, the next reencryptAllOn neither refuses nor skips, and rewrites every row.
QCoro::Task<> DatabaseService::clearDekMarkers() {
  Connection db = co_await database();
  const sql::Arguments args{QStringLiteral("dek_generation"), QStringLiteral("dek_id")};
  auto removing = db->delete_(kMeta, QStringLiteral("key IN (?, ?)"), args);
  co_await removing;
}

// --- Re-encryption ---

QCoro::Task<> DatabaseService::reencryptAllOn(Connection db, PayloadTransform transform, qint64 generation,
                                              QString keyId) {
  // With the marker at generation 5, a call for 4 throws, a call for 5 with the same key id
  // returns at once, and a call for 5 with another id, or for 6, rewrites the rows. Without a
  // marker the rows are rewritten too. This lets an interrupted renewal be run again without
  // sealing finished rows twice.
  auto body = [transform, generation, keyId](sql::Executor& e) {
    const std::optional<qint64> marker = decimal(metaOn(e, QStringLiteral("dek_generation")));
    if (marker && generation < *marker) {
      throw StateError(QStringLiteral("The database is already at DEK generation ") + QString::number(*marker));
    }
    if (marker == generation && metaOn(e, QStringLiteral("dek_id")) == keyId) return;
    const sql::Rows rows = e.rawQuery(QStringLiteral("SELECT id, encrypted_payload FROM VaultItems"));
    for (const sql::Row& row : rows) {
      // An exception from the transform leaves the body before the markers are written. A caller
      // that wants to get past unreadable rows has to wrap the transform, as _resumeRotation does
      // with keepUnreadableRows.
      const QString next = transform(textOf(row.at(1)));
      e.update(kItems, {{QStringLiteral("encrypted_payload"), next}}, QStringLiteral("id = ?"), {row.at(0)});
    }
    // Written after the rows but in the same transaction: markers committed on their own could
    // name a key the rows are not sealed with. Replace covers both the first renewal and later
    // ones.
    e.insert(kMeta, {{QStringLiteral("key"), QStringLiteral("dek_generation")},
                     {QStringLiteral("value"), QString::number(generation)}},
             sql::ConflictAlgorithm::replace);
    e.insert(kMeta, {{QStringLiteral("key"), QStringLiteral("dek_id")}, {QStringLiteral("value"), keyId}},
             sql::ConflictAlgorithm::replace);
  };
  auto transaction = db->transaction(body);
  co_await transaction;
}

QCoro::Task<> DatabaseService::reencryptAll(PayloadTransform transform, qint64 generation, QString keyId,
                                            std::optional<WriteMark> inside) {
  Connection db = co_await database(inside);
  auto running = reencryptAllOn(db, std::move(transform), generation, std::move(keyId));
  co_await running;
  // Reached only when the transaction did not throw. It also counts a call that found the markers
  // already in place and rewrote nothing.
  changes.add();
}

void DatabaseService::_logResealFailure() {
  logLine(QStringLiteral("DatabaseService: previous-key rows not resealed (") + currentErrorTypeName() + u')');
}

// --- Resume after unlock ---

QCoro::Task<> DatabaseService::_resumeRotation(Connection db, std::optional<WriteMark> inside) {
  try {
    std::function<QCoro::Task<DekRotationResume>(WriteMark)> body = [this, db](WriteMark) -> QCoro::Task<DekRotationResume> {
      auto genReading = _metaValueOn(db, QStringLiteral("dek_generation"));
      const std::optional<QString> genText = co_await genReading;
      auto idReading = _metaValueOn(db, QStringLiteral("dek_id"));
      const std::optional<QString> id = co_await idReading;
      CryptoService::Reencrypt reencrypt = [this, db](DekRotation rotation) -> QCoro::Task<> {
        PayloadTransform transform = keepUnreadableRows([rotation](const QString& text) {
          return rotation.reencrypt(text);
        });
        auto running = reencryptAllOn(db, transform, rotation.to.dekGeneration, rotation.to.dekId);
        co_await running;
      };
      auto resuming = CryptoService::resumeDekRotationIfNeeded(id, decimal(genText), reencrypt);
      const DekRotationResume outcome = co_await resuming;
      co_return outcome;
    };
    // Tells _switchingKeys which outcomes count: just completed does, and every other one answers
    // false.
    std::function<bool(const DekRotationResume&)> onlyCompleted = [](const DekRotationResume& outcome) {
      return outcome == DekRotationResume::completed;
    };
    auto switching = _switchingKeys<DekRotationResume>(db, body, onlyCompleted, inside);
    const DekRotationResume outcome = co_await switching;
    if (outcome != DekRotationResume::none) {
      logLine(QStringLiteral("DatabaseService: interrupted DEK rotation ") + dekRotationResumeName(outcome));
      changes.add();
    }
    // Comes after the resume on purpose: if that throws, this step is skipped and the previous
    // key, which rows may still need, is not purged here.
    auto purging = CryptoService::purgeExpiredPreviousDek();
    co_await purging;
  } catch (...) {
    logLine(QStringLiteral("DatabaseService: could not resume the DEK rotation: ") + currentErrorTypeName());
  }
  // A lock meanwhile leaves the check to the next unlock.
  _rotationChecked = CryptoService::isUnlocked();
  // Not awaited: the scan runs beside the first uses of the vault.
  [](DatabaseService* self, Connection c) -> QCoro::Task<> {
    // The service and the connection come in as parameters because a coroutine copies those into
    // its frame; captures would live in the lambda object, which is gone once this statement ends.
    // Nobody awaits the task, so its errors have to end in this catch.
    try {
      auto scanning = self->forgetUnusedAbandonedKeys(c);
      co_await scanning;
    } catch (...) {
      logLine(QStringLiteral("DatabaseService: abandoned key scan skipped (") + currentErrorTypeName() + u')');
    }
  }(this, db);
}

QCoro::Task<bool> dekRenewalPending() {
  try {
    auto reading = CryptoService::pendingDekRotation();
    const std::optional<DekRotation> rotation = co_await reading;
    co_return rotation.has_value();
  } catch (const DekRotationIntegrityException&) {
    // A renewal record that fails its integrity check counts as pending, so the callers here
    // neither reseal rows nor forget keys while the state is unclear. Other errors reach the
    // caller.
    co_return true;
  }
}

// Seals rows that open only with a previous key again under the current one. It does nothing while
// the vault is locked, while a renewal is pending, or when no previous key generation is stored.
QCoro::Task<> DatabaseService::_resealPreviousKeyRows(Connection db, WriteMark mark) {
  if (!CryptoService::isUnlocked()) co_return;
  auto checking = dekRenewalPending();
  const bool pending = co_await checking;
  if (pending) co_return;
  auto previousReading = CryptoService::previousDekGeneration();
  const std::optional<qint64> previous = co_await previousReading;
  if (!previous) co_return;
  if (!db) db = co_await database(mark);
  auto query = db->rawQuery(QStringLiteral("SELECT id, encrypted_payload FROM VaultItems"));
  const sql::Rows rows = co_await query;
  int count = 0;
  for (const sql::Row& row : rows) {
    const QString id = textOf(row.at(0));
    const QString cipher = textOf(row.at(1));
    if (cipher.isEmpty()) continue;
    auto opening = _openPayload(cipher);
    std::optional<OpenedPayload> opened = co_await opening;
    // Rows under the current key need no work, and rows that no key opens stay as they are.
    if (!opened || !opened->previous) continue;
    auto sealing = CryptoService::encrypt(opened->plain);
    const QString sealed = co_await sealing;
    wipe(opened->plain);
    // The old cipher text is part of the condition because the row may have been written during
    // the awaits above. In that case nothing matches, the newer content stays, and the count does
    // not grow.
    const sql::Arguments args{id, cipher};
    auto update = db->update(kItems, {{QStringLiteral("encrypted_payload"), sealed}},
                             QStringLiteral("id = ? AND encrypted_payload = ?"), args);
    const int changed = co_await update;
    count += changed;
  }
  if (count > 0) {
    logLine(QStringLiteral("DatabaseService: ") + QString::number(count) +
            QStringLiteral(" row(s) resealed with the current key"));
    changes.add();
  }
}

// --- Abandoned keys no row needs ---

QCoro::Task<int> DatabaseService::forgetUnusedAbandonedKeys(Connection db) {
  std::shared_ptr<QFuture<void>> previous = _abandonedKeyScan;
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  auto mine = std::make_shared<QFuture<void>>(done->future());
  _abandonedKeyScan = mine;
  struct Release {
    DatabaseService* self;
    std::shared_ptr<QPromise<void>> promise;
    std::shared_ptr<QFuture<void>> future;
    // Runs on every way out, exceptions included; otherwise a scan waiting on this one would never
    // go on. The shared field is reset only if it still holds this scan's future, since a later
    // call may have put its own there.
    ~Release() {
      promise->finish();
      if (self->_abandonedKeyScan == future) self->_abandonedKeyScan.reset();
    }
  } release{this, done, mine};
  if (previous && !previous->isFinished()) co_await *previous;
  auto scanning = _forgetUnusedAbandonedKeys(db);
  const int forgotten = co_await scanning;
  co_return forgotten;
}

// Forgets the abandoned keys that open none of the stored payloads and returns how many went. All
// keys are judged first and forgotten afterwards, so an error while judging leaves every key in
// place.
QCoro::Task<int> DatabaseService::_forgetUnusedAbandonedKeys(Connection db) {
  if (!CryptoService::isUnlocked()) co_return 0;
  auto idsReading = CryptoService::abandonedDekIds();
  const QStringList ids = co_await idsReading;
  if (ids.isEmpty()) co_return 0;
  auto checking = dekRenewalPending();
  const bool pending = co_await checking;
  // During a renewal the rows and keys are still changing, so a key that looks unused now may not
  // be.
  if (pending) co_return 0;
  auto query = db->rawQuery(QStringLiteral("SELECT encrypted_payload FROM VaultItems"));
  const sql::Rows rows = co_await query;
  QStringList payloads;
  for (const sql::Row& row : rows) {
    const QString text = textOf(row.at(0));
    if (!text.isEmpty()) payloads << text;
  }
  // Checked again because a lock may have come while the rows were read.
  if (!CryptoService::isUnlocked()) co_return 0;
  // Every abandoned key is opened once for the whole scan, not once per payload.
  auto opening = CryptoService::_openAbandonedDeks();
  CryptoService::OpenedKeys opened = co_await opening;
  struct Wipe {
    CryptoService::OpenedKeys& keys;
    // Clears the opened keys on return and on exception alike.
    ~Wipe() {
      for (auto& entry : keys) entry.second.clear();
    }
  } wipeKeys{opened};
  QStringList unused;
  for (const QString& id : ids) {
    const auto key = std::find_if(opened.begin(), opened.end(), [&](const auto& entry) { return entry.first == id; });
    // A key that cannot be opened now is kept: some row may still need it.
    if (key == opened.end()) throw StateError(QStringLiteral("The abandoned key cannot be opened now; keep it"));
    bool needed = false;
    // One payload that opens is enough to keep the key, and the search stops there. Only an unused
    // key is tried on every payload: with 1,000 payloads, two unused keys cost 2,000 attempts.
    for (const QString& payload : payloads) {
      try {
        CryptoService::openBytes(key->second, payload);
        needed = true;
        break;
      } catch (...) {
      }
    }
    if (!needed) unused << id;
  }
  int forgotten = 0;
  for (const QString& id : unused) {
    // A lock between two keys ends the work early, and the keys forgotten so far are still
    // reported.
    if (!CryptoService::isUnlocked()) co_return forgotten;
    auto forgetting = CryptoService::forgetAbandonedDek(id);
    co_await forgetting;
    ++forgotten;
  }
  co_return forgotten;
}

// --- Set-aside files ---

QCoro::Task<> DatabaseService::setAside(QString path, QString marker) {
  // One stamp serves all the files of a set: cleanUpOrphanFiles finds the companions by building
  // their names from the main file's stamp.
  const QString suffix = marker + QString::number(nowMs());
  if (marker == QLatin1String(".orphan-")) {
    logLine(QStringLiteral("DatabaseService: no stored key opens the database file (not a database); setting it aside"));
  } else {
    logLine(QStringLiteral("DatabaseService: the database key belongs to another vault key; setting the file aside"));
  }
  QList<std::pair<QString, QString>> moved;
  for (const QString& companion : _fileSuffixes()) {
    const QString from = path + companion;
    if (!QFileInfo::exists(from)) continue;
    const QString to = from + suffix;
    if (!QFile::rename(from, to)) {
      // All or nothing: the files go back under their names, so no new database starts beside them.
      for (auto it = moved.crbegin(); it != moved.crend(); ++it) QFile::rename(it->second, it->first);
      throw std::runtime_error("database file not set aside");
    }
    moved.append({from, to});
  }
  // Recorded only once every file has moved, so the trail never lists a move that was undone.
  if (_setUpTrail) _setUpTrail->moved += moved;
  // The page key kept for the file set aside opens no new one.
  co_await CryptoService::discardDbPageKey();
}

QCoro::Task<bool> DatabaseService::_trySetAside(QString path) {
  try {
    auto moving = setAside(path, QStringLiteral(".orphan-"));
    co_await moving;
  } catch (...) {
    logLine(QStringLiteral("DatabaseService: could not set the database file aside (") + currentErrorTypeName() + u')');
    co_return false;
  }
  // True only if nothing is left under the original name. A failed move gives false instead of an
  // exception.
  co_return !QFileInfo::exists(path);
}

void DatabaseService::_scheduleOrphanCleanUp(QString path) {
  _startSideWork([](DatabaseService* self, QString p) -> QCoro::Task<> {
    try {
      auto cleaning = self->cleanUpOrphanFiles(p);
      co_await cleaning;
    } catch (...) {
      logLine(QStringLiteral("DatabaseService: orphan clean-up skipped (") + currentErrorTypeName() + u')');
    }
  }(this, path));
}

// Lists main files only. For vault.db, "vault.db.orphan-1700" is taken, while
// "vault.db-wal.orphan-1700" lacks the prefix and "vault.db.orphan-old" has no number at its end.
QStringList DatabaseService::_filesWithMarker(const QString& path) {
  const QFileInfo info(path);
  const QDir folder = info.absoluteDir();
  if (!folder.exists()) return {};
  const QString prefix = info.fileName() + QStringLiteral(".orphan-");
  QStringList out;
  for (const QFileInfo& entry : folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
    const QString name = entry.fileName();
    if (!name.startsWith(prefix)) continue;
    bool ok = false;
    name.mid(prefix.size()).toLongLong(&ok);
    if (ok) out << entry.absoluteFilePath();
  }
  out.sort();
  return out;
}

// Removes sets of orphan files past the age limit, but keeps the newest set whatever its age.
// Nothing is removed while the vault is locked or has archives.
QCoro::Task<QStringList> DatabaseService::cleanUpOrphanFiles(QString path) {
  QStringList removed;
  if (!CryptoService::isUnlocked()) co_return removed;
  auto archives = CryptoService::hasVaultArchives();
  const bool hasArchives = co_await archives;
  if (hasArchives) co_return removed;
  const QString marker = QStringLiteral(".orphan-");
  QList<std::pair<qint64, QString>> files;
  for (const QString& file : _filesWithMarker(path)) {
    // The last occurrence counts, since a folder in the absolute path could contain the marker as
    // well.
    files.append({file.mid(file.lastIndexOf(marker) + marker.size()).toLongLong(), file});
  }
  if (files.size() < 2) co_return removed;
  // Ordered by number, because the list arrives sorted as text, where "1000" comes before "999".
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const qint64 cutOff = nowMs() - kOrphanMaxAgeMs;
  // The loop stops short of the last entry, the newest. With the cut-off at 500, stamps 100, 300
  // and 800 lose the first two; stamps 100 and 300 lose only 100, although 300 is also past the
  // limit.
  for (qsizetype i = 0; i + 1 < files.size(); ++i) {
    const qint64 stamp = files[i].first;
    if (stamp > cutOff) continue;
    if (!CryptoService::isUnlocked()) break;
    const QString suffix = marker + QString::number(stamp);
    for (const QString& companion : _fileSuffixes()) {
      const QString file = path + companion + suffix;
      if (QFileInfo::exists(file) && !QFile::remove(file)) {
        logLine(QStringLiteral("DatabaseService: could not remove an orphan database file (FileSystemException)"));
      }
    }
    // A set is reported once its main file is gone; a companion that could not be removed shows
    // only in the log.
    if (!QFileInfo::exists(files[i].second)) removed << files[i].second;
  }
  if (!removed.isEmpty()) {
    logLine(QStringLiteral("DatabaseService: removed ") + QString::number(removed.size()) +
            QStringLiteral(" orphan database file(s) older than 30 days"));
  }
  co_return removed;
}

// Lists files with the ".unreadable-" marker, which cleanUpOrphanFiles does not look for. Unlike
// the orphan listing, it does not require a number after the marker, and companions are left out
// by the prefix here too.
QCoro::Task<QStringList> DatabaseService::setAsideDatabaseFiles() {
  co_await database();
  QStringList out;
  if (!_dbPath) co_return out;
  const QFileInfo info(*_dbPath);
  const QString prefix = info.fileName() + QStringLiteral(".unreadable-");
  for (const QFileInfo& entry : info.absoluteDir().entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
    if (entry.fileName().startsWith(prefix)) out << entry.absoluteFilePath();
  }
  out.sort();
  co_return out;
}

QCoro::Task<QStringList> DatabaseService::orphanDatabaseFiles() {
  co_await database();
  if (!_dbPath) co_return QStringList();
  co_return _filesWithMarker(*_dbPath);
}

// Counts the rows whose payload _openPayload cannot open with the current or a previous key. Of
// ten rows with one empty, seven under the current key, one under the previous and one that
// nothing opens, the result is 1.
QCoro::Task<int> DatabaseService::countSetAsideRows() {
  Connection db = co_await database();
  auto query = db->rawQuery(QStringLiteral("SELECT encrypted_payload FROM VaultItems"));
  const sql::Rows rows = co_await query;
  int count = 0;
  for (const sql::Row& row : rows) {
    const QString cipher = textOf(row.at(0));
    if (cipher.isEmpty()) continue;
    auto opening = _openPayload(cipher);
    std::optional<OpenedPayload> opened = co_await opening;
    if (!opened) {
      ++count;
    } else {
      wipe(opened->plain);
    }
  }
  co_return count;
}

}  // namespace kv
