// Row writes of the vault database and the guards every write passes.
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

QString textOf(const sql::Value& value) { return value.toText().value_or(QString()); }

}  // namespace

// --- Writes ---

QCoro::Task<> DatabaseService::insertVaultItem(VaultItem item) {
  // The connection is awaited before the guarded write starts, so a database that fails to open
  // throws here with nothing written.
  Connection db = co_await database();
  auto write = _exclusiveWrite<void>([this, db, item]() -> QCoro::Task<> {
    const QString cipher = co_await _ensureMetadataInPayload(item);
    const sql::ColumnValues row{{QStringLiteral("id"), item.id}, {QStringLiteral("encrypted_payload"), cipher}};
    // Replace overwrites a row with the same id without looking at its current payload. A caller
    // that must not lose a newer version uses writeVaultItemIfUnchanged instead.
    auto insert = db->insert(kItems, row, sql::ConflictAlgorithm::replace);
    co_await insert;
  });
  co_await write;
  // Reached only when the write did not throw, so listeners are not told of a row that was not
  // stored.
  changes.add();
}

// Compares and swaps on the stored ciphertext. An expected value of none means the row must not
// exist yet. If the row holds "A" and the caller expects "B", or expects none, the result is false
// and nothing changes.
QCoro::Task<bool> DatabaseService::writeVaultItemIfUnchanged(VaultItem item, std::optional<QString> expected) {
  Connection db = co_await database();
  auto write = _exclusiveWrite<bool>([this, db, item, expected]() -> QCoro::Task<bool> {
    const QString cipher = co_await _ensureMetadataInPayload(item);
    const QString id = item.id;
    // The comparison and the write share one transaction, and the lambda holds its own copies of
    // the values it needs.
    auto body = [id, cipher, expected](sql::Executor& e) -> bool {
      const sql::Rows rows =
          e.rawQuery(QStringLiteral("SELECT encrypted_payload FROM VaultItems WHERE id = ?"), {id});
      std::optional<QString> stored;
      // A NULL payload becomes an empty string here, so it stays distinct from a missing row,
      // which leaves the optional empty.
      if (!rows.empty()) stored = textOf(rows[0].at(0));
      if (stored != expected) return false;
      if (!stored) {
        e.insert(kItems, {{QStringLiteral("id"), id}, {QStringLiteral("encrypted_payload"), cipher}},
                 sql::ConflictAlgorithm::abort);
        return true;
      }
      // IS also matches NULL, which = would not, so a NULL payload is bound as NULL again rather
      // than as the empty string read above. Success means exactly one row changed.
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

// The payload is part of the condition, so a row rewritten since the caller read it survives and
// the result is false.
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

// Comparing the count catches what isUnlocked() alone would miss: if it was 4 at the start and is
// 5 now, this throws even though the vault is open again.
void DatabaseService::_checkNotLockedSince(int count) const {
  if (!CryptoService::isUnlocked() || _lockCount->load() != count) throw VaultRowChangedException();
}

// Being a coroutine, it reports a failed check through the task, when the caller awaits it.
QCoro::Task<> DatabaseService::_checkUnreadable(int count) {
  _checkNotLockedSince(count);
  co_return;
}

// Gives none for a missing, empty, unopenable or malformed payload alike; the caller cannot tell
// these apart, and no exception gets out.
QCoro::Task<std::optional<Json>> DatabaseService::_readablePayload(std::optional<QString> cipher) {
  std::optional<Json> result;
  if (!cipher || cipher->isEmpty()) co_return result;
  try {
    std::optional<OpenedPayload> opened = co_await _openPayload(*cipher);
    if (opened) {
      Json payload = readOpenedPayload(opened->plain);
      wipe(opened->plain);
      if (payload.is_object()) result = std::move(payload);
    }
  } catch (...) {
    result.reset();
  }
  co_return result;
}

// The clock gives milliseconds, so a random number below 1000 fills the microsecond digits. With
// id "a", a time of 1000 ms and random values 5 and 35, the result is "a.set-aside-lflx-z".
QString DatabaseService::_setAsideId(const QString& id) const {
  const qint64 micros = nowMs() * 1000 + static_cast<qint64>(crypto::randomBelow(1000));
  const quint64 random = crypto::randomBelow(quint64(1) << 32);
  return id + QStringLiteral(".set-aside-") + QString::number(micros, 36) + u'-' + QString::number(random, 36);
}

}  // namespace kv
