// Trash writes of the vault database: into the trash, back, and down to bare tombstones.
#include <QSet>

#include <algorithm>

#include "app/services/crypto_service.h"
#include "app/services/database_service.h"
#include "app/services/vault_payload_reader.h"
#include "app/state/error_type_name.h"
#include "app/services/trash_service.h"
#include "platform/json/json_wipe.h"
#include "platform/log/log.h"

namespace kv {

namespace {

const QString kItems = QStringLiteral("VaultItems");

QString textOf(const sql::Value& value) { return value.toText().value_or(QString()); }

// A missing key and a value that is not a number look the same to the caller, which picks its own
// default.
std::optional<std::int64_t> numberAt(const Json& payload, const char* key) {
  const auto it = payload.find(key);
  if (it == payload.end() || !it->is_number()) return std::nullopt;
  return vault_item::readInt(*it);
}

// The trash time is what separates a trashed item, which can be restored, from a bare tombstone;
// the deleted mark alone does not.
bool hasTrashTime(const Json& payload) {
  const auto it = payload.find("trashed_at");
  return it != payload.end() && VaultItem::trashedAtFrom(*it).has_value();
}

// Keeps the first of each id in the given order, so a, b, a becomes a, b. A repeated id would
// otherwise get two plans, the second looking for row text that the first had already replaced.
QStringList withoutRepeats(const QStringList& ids) {
  QStringList unique;
  QSet<QString> seen;
  for (const QString& id : ids) {
    if (seen.contains(id)) continue;
    seen.insert(id);
    unique << id;
  }
  return unique;
}

}  // namespace

// Builds a new object instead of clearing fields in the old one, so whatever is not copied here is
// dropped, trashed_at included. Without a trash time the result no longer counts as trashed.
Json DatabaseService::_makePermanent(const Json& payload, std::int64_t updatedAt) {
  Json tomb = Json::object();
  tomb["title"] = "";
  const auto category = jsonString(payload, "category_type");
  tomb["category_type"] = toJson(category && !category->isEmpty() ? *category : QStringLiteral("credential"));
  tomb["color"] = 0;
  tomb["created_at"] = numberAt(payload, "created_at").value_or(0);
  tomb["updated_at"] = updatedAt;
  tomb["deleted"] = 1;
  const auto passkey = payload.find("passkey");
  // Of a passkey only a non-empty credentialId survives, so the tombstone still says which
  // credential it stood for.
  if (passkey != payload.end() && passkey->is_object()) {
    const auto credentialId = jsonString(*passkey, "credentialId");
    if (credentialId && !credentialId->isEmpty()) tomb["passkey"] = Json{{"credentialId", toJson(*credentialId)}};
  }
  return tomb;
}

// The payload changes work in place and return false when the row should stay as it is. An item
// already deleted is refused here, so a second move does not restart its trash time or revive a
// tombstone as trash.
bool DatabaseService::_trashPayload(Json& payload, std::int64_t now) {
  if (_isDeleted(payload)) return false;
  payload["deleted"] = 1;
  payload["trashed_at"] = now;
  payload["updated_at"] = nextUpdatedAt(numberAt(payload, "updated_at"), now);
  return true;
}

// A bare tombstone is refused, since its contents are gone and clearing the mark would bring back
// an empty item.
bool DatabaseService::_restorePayload(Json& payload, std::int64_t now) {
  if (!_isDeleted(payload) || !hasTrashTime(payload)) return false;
  payload["deleted"] = 0;
  payload.erase("trashed_at");
  payload["updated_at"] = trashRestoreUpdatedAt(numberAt(payload, "updated_at").value_or(0), now);
  return true;
}

// Accepts live and trashed items alike; only a bare tombstone is refused, so repeating the call
// does not raise updated_at again. Callers that must not touch live items test for the trash
// first.
bool DatabaseService::_deleteForeverPayload(Json& payload, std::int64_t now) {
  if (_isDeleted(payload) && !hasTrashTime(payload)) return false;
  payload = _makePermanent(payload, nextUpdatedAt(numberAt(payload, "updated_at"), now));
  return true;
}

// Seals a deleted record for a row that _readablePayload could not read. If the text opens here
// after all, its JSON object is the base and keeps its fields; on a failure the base stays the
// empty object.
QCoro::Task<QString> DatabaseService::_tombstoneCipher(QString stored) {
  Json payload = Json::object();
  const auto wiped = wipedAtScopeEnd(payload);
  try {
    std::optional<OpenedPayload> opened = co_await _openPayload(stored);
    if (!opened) throw FormatException(QStringLiteral("The payload opens with no known key"));
    Json decoded = readOpenedPayload(opened->plain);
    wipe(opened->plain);
    // Anything but an object is ignored, as the keyed writes below need one.
    if (decoded.is_object()) payload = std::move(decoded);
    wipeJson(decoded);
  } catch (...) {
    log::print(QStringLiteral("DatabaseService: deleteVaultItem: unreadable item, writing a bare tombstone: ") +
               currentErrorTypeName());
  }
  payload["deleted"] = 1;
  // The time comes from nowMs(), because the caller's now is not passed down to this point.
  payload["updated_at"] = nextUpdatedAt(numberAt(payload, "updated_at"), nowMs());
  if (!payload.contains("title")) payload["title"] = "";
  if (!payload.contains("category_type")) payload["category_type"] = "credential";
  QString sealed = CryptoService::encryptJson(payload);
  co_return sealed;
}

// Decides what one row should become without writing it. An empty result means the row is left
// alone; otherwise the plan carries the text that was read, for _applyPlans to compare.
QCoro::Task<std::optional<DatabaseService::ChangePlan>> DatabaseService::_planChange(
    const QString& id, const std::optional<QString>& stored, const PayloadChange& change, UnreadableRow unreadable,
    int count) {
  std::optional<ChangePlan> plan;
  std::optional<Json> payload = co_await _readablePayload(stored);
  const auto wiped = wipedAtScopeEnd(payload);
  if (!payload) {
    co_await _checkUnreadable(count);
    if (unreadable == UnreadableRow::keep) co_return plan;
    // The unreadable text is kept under a set-aside id: a key archived elsewhere may open it later.
    QString cipher = co_await _tombstoneCipher(stored.value_or(QString()));
    std::optional<QString> asideId;
    // With null or empty text there is nothing to set aside, so the tombstone simply replaces it
    // in place.
    if (stored && !stored->isEmpty()) asideId = _setAsideId(id);
    plan = ChangePlan{id, cipher, stored, asideId};
    co_return plan;
  }
  if (!change(*payload)) co_return plan;
  QString cipher = CryptoService::encryptJson(*payload);
  plan = ChangePlan{id, cipher, stored, std::nullopt};
  co_return plan;
}

// Writes the plans in one transaction and returns the ids that were really changed. A row that no
// longer holds its expected text is skipped and the others still go through.
QCoro::Task<QStringList> DatabaseService::_applyPlans(Connection db, int count, std::vector<ChangePlan> plans) {
  _checkNotLockedSince(count);
  auto lockCount = _lockCount;
  auto body = [plans, lockCount, count](sql::Executor& e) -> QStringList {
    // The check before the transaction does not cover a lock that comes while it waits, so the
    // count is compared again inside.
    if (lockCount->load() != count) throw VaultRowChangedException();
    QStringList changed;
    for (const ChangePlan& plan : plans) {
      // A row read as null is compared with SQL null, which is why the conditions use IS: in SQL,
      // NULL = NULL is not true.
      const sql::Value expected = plan.expected ? sql::Value(*plan.expected) : sql::Value();
      if (plan.setAsideId) {
        // Renaming the old row both saves its text and frees the id. It has to come before the
        // insert, which aborts if the id is still taken.
        if (e.update(kItems, {{QStringLiteral("id"), *plan.setAsideId}},
                     QStringLiteral("id = ? AND encrypted_payload IS ?"), {plan.id, expected}) != 1) {
          continue;
        }
        e.insert(kItems, {{QStringLiteral("id"), plan.id}, {QStringLiteral("encrypted_payload"), plan.cipher}},
                 sql::ConflictAlgorithm::abort);
        changed << plan.id;
        continue;
      }
      if (e.update(kItems, {{QStringLiteral("encrypted_payload"), plan.cipher}},
                   QStringLiteral("id = ? AND encrypted_payload IS ?"), {plan.id, expected}) == 1) {
        changed << plan.id;
      }
    }
    return changed;
  };
  auto transaction = db->transaction(body);
  QStringList changed = co_await transaction;
  co_return changed;
}

// The common path of the trash writes by id: read and plan each row, then apply all plans
// together. Reading happens inside the exclusive write, so other writes of the chain cannot slip
// in between a row's read and its update.
QCoro::Task<QStringList> DatabaseService::_changeRows(QStringList ids, PayloadChange change,
                                                      UnreadableRow unreadable) {
  const QStringList unique = withoutRepeats(ids);
  if (unique.isEmpty()) co_return QStringList();
  Connection db = co_await database();
  auto write = _exclusiveWrite<QStringList>([this, db, unique, change, unreadable]() -> QCoro::Task<QStringList> {
    const int count = _lockCountWhileUnlocked();
    std::vector<ChangePlan> plans;
    for (const QString& id : unique) {
      const sql::Rows rows =
          co_await _selectPayload(db, id);
      // An id without a row is passed over and so is missing from the returned list.
      if (rows.empty()) continue;
      std::optional<QString> stored = rows[0].at(0).toText();
      std::optional<ChangePlan> plan = co_await _planChange(id, stored, change, unreadable, count);
      if (plan) plans.push_back(std::move(*plan));
    }
    if (plans.empty()) co_return QStringList();
    QStringList changed = co_await _applyPlans(db, count, std::move(plans));
    co_return changed;
  });
  QStringList changed = co_await write;
  // Signalled once for the whole batch, and not at all when no row changed.
  if (!changed.isEmpty()) changes.add();
  co_return changed;
}

QCoro::Task<bool> DatabaseService::_changeRow(QString id, PayloadChange change, UnreadableRow unreadable) {
  const QStringList ids{id};
  const QStringList changed = co_await _changeRows(ids, std::move(change), unreadable);
  co_return !changed.isEmpty();
}

// An unreadable item cannot be marked as trashed, so it becomes a tombstone and its old text moves
// to a set-aside id. It still counts as changed.
QCoro::Task<bool> DatabaseService::moveToTrash(QString id, std::int64_t now) {
  const PayloadChange change = [now](Json& p) { return _trashPayload(p, now); };
  const bool changed = co_await _changeRow(id, change, UnreadableRow::tombstone);
  co_return changed;
}

QCoro::Task<QStringList> DatabaseService::moveManyToTrash(QStringList ids, std::int64_t now) {
  const PayloadChange change = [now](Json& p) { return _trashPayload(p, now); };
  QStringList changed = co_await _changeRows(ids, change, UnreadableRow::tombstone);
  co_return changed;
}

// Unreadable rows are kept, since replacing one with a tombstone would be the opposite of a
// restore.
QCoro::Task<bool> DatabaseService::restoreFromTrash(QString id, std::int64_t now) {
  const PayloadChange change = [now](Json& p) { return _restorePayload(p, now); };
  const bool changed = co_await _changeRow(id, change, UnreadableRow::keep);
  co_return changed;
}

QCoro::Task<QStringList> DatabaseService::restoreManyFromTrash(QStringList ids, std::int64_t now) {
  const PayloadChange change = [now](Json& p) { return _restorePayload(p, now); };
  QStringList changed = co_await _changeRows(ids, change, UnreadableRow::keep);
  co_return changed;
}

// Also works on an item that was never in the trash; deleteForeverFromTrash is the variant limited
// to trashed ones.
QCoro::Task<bool> DatabaseService::deleteForever(QString id, std::int64_t now) {
  const PayloadChange change = [now](Json& p) { return _deleteForeverPayload(p, now); };
  const bool changed = co_await _changeRow(id, change, UnreadableRow::tombstone);
  co_return changed;
}

// The trash test runs on the payload read inside the exclusive write, so an item restored since
// the caller listed the trash is kept.
QCoro::Task<bool> DatabaseService::deleteForeverFromTrash(QString id, std::int64_t now) {
  const PayloadChange change = [now](Json& p) {
    return _isDeleted(p) && hasTrashTime(p) && _deleteForeverPayload(p, now);
  };
  const bool changed = co_await _changeRow(id, change, UnreadableRow::keep);
  co_return changed;
}

QCoro::Task<QStringList> DatabaseService::deleteManyForeverFromTrash(QStringList ids, std::int64_t now) {
  const PayloadChange change = [now](Json& p) {
    return _isDeleted(p) && hasTrashTime(p) && _deleteForeverPayload(p, now);
  };
  QStringList changed = co_await _changeRows(ids, change, UnreadableRow::keep);
  co_return changed;
}

// Turns trashed rows into tombstones, with updatedAtOf giving each one's new updated_at or no
// value to leave it. Rows are updated one by one rather than in a single transaction, so those
// already done stay done if the loop stops early.
QCoro::Task<int> DatabaseService::_changeTrashedRows(
    std::function<std::optional<std::int64_t>(const Json&)> updatedAtOf) {
  Connection db = co_await database();
  auto write = _exclusiveWrite<int>([this, db, updatedAtOf]() -> QCoro::Task<int> {
    const sql::Rows rows = co_await db->rawQuery(QStringLiteral("SELECT id, encrypted_payload FROM VaultItems"));
    int count = 0;
    for (const sql::Row& row : rows) {
      // Once the vault is locked the remaining rows cannot be read or sealed; the count so far is
      // still returned.
      if (!CryptoService::isUnlocked()) break;
      const QString id = textOf(row.at(0));
      const std::optional<QString> stored = row.at(1).toText();
      std::optional<Json> payload = co_await _readablePayload(stored);
      const auto wiped = wipedAtScopeEnd(payload);
      if (!payload || !_isDeleted(*payload) || !hasTrashTime(*payload)) continue;
      const std::optional<std::int64_t> updatedAt = updatedAtOf(*payload);
      if (!updatedAt) continue;
      const QString cipher = CryptoService::encryptJson(_makePermanent(*payload, *updatedAt));
      // Counted only when the row still held the text read: a row changed meanwhile stays as it is.
      const sql::ColumnValues values{{QStringLiteral("encrypted_payload"), cipher}};
      const sql::Arguments args{id, *stored};
      auto update = db->update(kItems, values, QStringLiteral("id = ? AND encrypted_payload = ?"), args);
      count += co_await update;
    }
    co_return count;
  });
  const int count = co_await write;
  if (count > 0) changes.add();
  co_return count;
}

// Gives a time for each trashed row, so no readable one is left out by age.
QCoro::Task<int> DatabaseService::emptyTrash(std::int64_t now) {
  std::function<std::optional<std::int64_t>(const Json&)> updatedAtOf = [now](const Json& payload) -> std::optional<std::int64_t> {
    return nextUpdatedAt(numberAt(payload, "updated_at"), now);
  };
  const int count = co_await _changeTrashedRows(updatedAtOf);
  co_return count;
}

QCoro::Task<int> DatabaseService::purgeExpiredTrash(std::int64_t now) {
  std::function<std::optional<std::int64_t>(const Json&)> updatedAtOf = [now](const Json& payload) -> std::optional<std::int64_t> {
    const VaultItem item = _itemFrom(QString(), QString(), payload);
    if (!isTrashExpired(item, now)) return std::nullopt;
    // One step above the stored value, not the current time: 500 becomes 501 and a missing value
    // becomes 1. The result depends only on the item, not on when the purge runs.
    return numberAt(payload, "updated_at").value_or(0) + 1;
  };
  const int count = co_await _changeTrashedRows(updatedAtOf);
  co_return count;
}

// Scans the whole table, because the trash marks sit inside the encrypted payloads. The cache
// spares opening rows already known not to be trashed.
QCoro::Task<QList<VaultItem>> DatabaseService::getTrashedItems() {
  // Read before the first co_await, so publishTrashTimes receives the count from before the scan
  // and not one that includes changes made during it.
  const int changesBefore = _changeCount;
  ++_fullReadsStarted;
  Connection db = co_await database();
  const sql::Rows rows = co_await db->rawQuery(QStringLiteral("SELECT id, encrypted_payload FROM VaultItems"));
  QList<VaultItem> result;
  QSet<QString> seen;
  for (const sql::Row& row : rows) {
    const QString id = textOf(row.at(0));
    const QString text = textOf(row.at(1));
    seen.insert(id);
    const StoredPrint stored = printOfStored(text.toUtf8());
    // Only an unchanged notTrashed row is skipped. A trashed row must be opened again to build its
    // item, and an unreadable one may open this time.
    const auto cached = _trashScanCache.constFind(id);
    if (cached != _trashScanCache.constEnd() && cached->first == stored &&
        cached->second == TrashScanState::notTrashed) {
      continue;
    }
    // Stays unreadable for empty text and for a payload that is not an object.
    TrashScanState state = TrashScanState::unreadable;
    if (!text.isEmpty()) {
      ++_trashScanOpenings;
      try {
        // Opened only for its trash facts: its text and its values are wiped once read.
        Json payload = co_await CryptoService::decryptPayload(text);
        const auto wiped = wipedAtScopeEnd(payload);
        if (payload.is_object()) {
          VaultItem item = _itemFrom(id, text, payload);
          state = item.deleted && item.trashedAt ? TrashScanState::trashed : TrashScanState::notTrashed;
          if (state == TrashScanState::trashed) result.push_back(std::move(item));
        }
      } catch (...) {
        state = TrashScanState::unreadable;
      }
    }
    // A lock during the scan makes decryption results meaningless, so nothing partial is cached,
    // returned or published.
    if (!CryptoService::isUnlocked()) {
      _trashScanCache.clear();
      co_return QList<VaultItem>();
    }
    _trashScanCache.insert(id, {stored, state});
  }
  // Drops entries of rows that are gone, so the cache does not outgrow the table.
  for (auto it = _trashScanCache.begin(); it != _trashScanCache.end();) {
    it = seen.contains(it.key()) ? std::next(it) : _trashScanCache.erase(it);
  }
  // Newest first; items with equal times keep the order they were read in. Only items with a trash
  // time were added, so both values exist.
  std::stable_sort(result.begin(), result.end(),
                   [](const VaultItem& a, const VaultItem& b) { return *a.trashedAt > *b.trashedAt; });
  QList<std::int64_t> trashTimes;
  trashTimes.reserve(result.size());
  for (const VaultItem& item : result) trashTimes.push_back(*item.trashedAt);
  publishTrashTimes(trashTimes, changesBefore);
  co_return result;
}

}  // namespace kv
