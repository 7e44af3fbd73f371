// The merge write of sync and the import write: guarded multi-row writes by compare-and-set.
#include <QElapsedTimer>
#include <QSet>

#include <QCoroTimer>

#include <chrono>

#include "app/models/format_exception.h"
#include "app/services/crypto_service.h"
#include "app/services/database_service.h"
#include "app/services/trash_service.h"
#include "platform/crypto/crypto_error.h"
#include "platform/json/json_wipe.h"
#include "platform/log/log.h"

namespace kv {

namespace {

// Plans multi-row vault writes first, then applies each plan in one transaction. Payloads are
// opened and sealed while the plan is built inside the exclusive write; the transaction body
// receives finished ciphers along with the stored values they were based on, and compares those
// again before it replaces a row. The merge reports a changed row and goes on with the others,
// whereas the import throws and gives up as a whole. Listeners are told after the transaction has
// ended. A separate wrapper lets a re-encryption pass over rows it cannot open.
const QString kItems = QStringLiteral("VaultItems");
// How long the import write opens new items before the event loop gets its turn.
constexpr qint64 kImportSliceMs = 8;


// One row's decision, encoded in its optional fields: no stored value means insert, a stored value
// alone means compare and replace, and a stored value with a set-aside id means move the old row
// to that id and insert the new one.
struct MergePlan {
  QString id;
  QString cipher;
  std::optional<QString> stored;
  std::optional<QString> setAsideId;
};

// Tallied inside the transaction and added to the caller's result once that has completed.
struct MergeOutcome {
  int written = 0;
  QStringList changedIds;
  int setAside = 0;
};

}  // namespace

// Takes each write on its own: an id whose row is not as expected lands in changedIds while the
// rest go ahead. A lock or key switch along the way throws instead.
QCoro::Task<MergedWriteResult> DatabaseService::applyMergedItems(QList<MergedWrite> writes,
                                                                std::optional<quint64> sealedUnder) {
  if (writes.isEmpty()) co_return MergedWriteResult{};
  Connection db = co_await database();
  auto write = _exclusiveWrite<MergedWriteResult>([this, db, writes, sealedUnder]() -> QCoro::Task<MergedWriteResult> {
    const int count = _lockCountWhileUnlocked();
    MergedWriteResult result;
    std::vector<MergePlan> plans;
    QStringList ids;
    ids.reserve(writes.size());
    for (const MergedWrite& w : writes) ids << w.item.id;
    auto selecting = _selectPayloads(db, std::move(ids));
    const QHash<QString, QString> storedById = co_await selecting;
    for (const MergedWrite& w : writes) {
      const QString id = w.item.id;
      std::optional<QString> stored;
      if (const auto at = storedById.constFind(id); at != storedById.cend()) stored = *at;
      std::optional<QString> asideId;
      if (w.expected) {
        // With an expected value the stored cipher must equal it exactly; a row that has vanished
        // differs as well and is reported as changed.
        if (stored != w.expected) {
          result.changedIds << id;
          // No expected value means the caller knew of no row here. A missing or empty row can
          // simply be written, but a filled one needs a closer look.
          continue;
        }
      } else if (stored && !stored->isEmpty()) {
        // Opened only to see whether it opens.
        auto storedReadable = co_await _readablePayload(stored);
        const auto storedWiped = wipedAtScopeEnd(storedReadable);
        if (storedReadable) {
          result.changedIds << id;
          continue;
        }
        co_await _checkUnreadable(count);
        auto incomingReadable = co_await _readablePayload(w.item.encryptedPayload);
        const auto incomingWiped = wipedAtScopeEnd(incomingReadable);
        // An unreadable row gives way only to a payload that opens; otherwise one unreadable text
        // would displace another.
        if (!incomingReadable) {
          result.changedIds << id;
          continue;
        }
        asideId = _setAsideId(id);
      }
      QString cipher = w.item.encryptedPayload;
      if (!w.metadataInPayload) cipher = co_await _ensureMetadataInPayload(w.item);
      plans.push_back(MergePlan{id, cipher, stored, asideId});
    }
    // Returns without a transaction, still carrying the ids found changed so far.
    if (plans.empty()) co_return result;
    _checkNotLockedSince(count);
    // A key switch ran before this section: the payloads are under the key it replaced.
    if (sealedUnder && CryptoService::keyGeneration() != *sealedUnder) throw VaultRowChangedException();
    auto lockCount = _lockCount;
    auto body = [plans, lockCount, count](sql::Executor& e) -> MergeOutcome {
      // Checked again when the body runs, since a lock may have come after the check above.
      // Throwing here precedes the first write.
      if (lockCount->load() != count) throw VaultRowChangedException();
      MergeOutcome outcome;
      for (const MergePlan& plan : plans) {
        const sql::ColumnValues row{{QStringLiteral("id"), plan.id}, {QStringLiteral("encrypted_payload"), plan.cipher}};
        if (!plan.stored) {
          // The row may have appeared since planning, for instance when two writes name the same
          // new id: the first inserts and the second is reported as changed. Without this test the
          // insert would hit a conflict and abort the whole merge.
          if (!e.rawQuery(QStringLiteral("SELECT 1 FROM VaultItems WHERE id = ?"), {plan.id}).empty()) {
            outcome.changedIds << plan.id;
            continue;
          }
          e.insert(kItems, row, sql::ConflictAlgorithm::abort);
          ++outcome.written;
        } else if (!plan.setAsideId) {
          if (e.update(kItems, {{QStringLiteral("encrypted_payload"), plan.cipher}},
                       QStringLiteral("id = ? AND encrypted_payload = ?"), {plan.id, *plan.stored}) == 1) {
            ++outcome.written;
          } else {
            outcome.changedIds << plan.id;
          }
        } else {
          // Changing the id keeps the unreadable cipher under another name and frees the original
          // id for the insert below.
          if (e.update(kItems, {{QStringLiteral("id"), *plan.setAsideId}},
                       QStringLiteral("id = ? AND encrypted_payload = ?"), {plan.id, *plan.stored}) != 1) {
            outcome.changedIds << plan.id;
            continue;
          }
          ++outcome.setAside;
          e.insert(kItems, row, sql::ConflictAlgorithm::abort);
          ++outcome.written;
        }
      }
      return outcome;
    };
    auto transaction = db->transaction(body);
    const MergeOutcome outcome = co_await transaction;
    result.written = outcome.written;
    // Appended, because the planning loop has already put ids in this list.
    result.changedIds += outcome.changedIds;
    result.setAside = outcome.setAside;
    co_return result;
  });
  const MergedWriteResult result = co_await write;
  if (result.written > 0) {
    notifyingMerge = true;
    // Resets the flag even if a listener throws, so it is true only while this merge's change
    // notice is being sent.
    struct Clear {
      bool& flag;
      ~Clear() { flag = false; }
    } clear{notifyingMerge};
    changes.add();
  }
  if (!result.changedIds.isEmpty() || result.setAside > 0) {
    log::print(QStringLiteral("DatabaseService: merge left ") + QString::number(result.changedIds.size()) +
               QStringLiteral(" changed row(s), set aside ") + QString::number(result.setAside) +
               QStringLiteral(" unreadable row(s)"));
  }
  co_return result;
}

// All or nothing: every check made while preparing throws before the transaction starts.
QCoro::Task<> DatabaseService::writeImport(QList<VaultItem> newItems, std::int64_t now,
                                           QList<VaultReplacement> replacements) {
  if (newItems.isEmpty() && replacements.isEmpty()) co_return;
  Connection db = co_await database();
  auto write = _exclusiveWrite<void>([this, db, newItems, now, replacements]() -> QCoro::Task<> {
    if (!CryptoService::isUnlocked()) throw VaultRowChangedException();
    std::vector<std::pair<QString, QString>> inserts;
    inserts.reserve(static_cast<std::size_t>(newItems.size()));
    // Opening each new item runs on this thread: ten thousand of them in one go held the event loop for
    // about 90 ms, so the loop gets its turn between slices and a lock meanwhile ends the write.
    QElapsedTimer slice;
    slice.start();
    for (const VaultItem& item : newItems) {
      if (slice.elapsed() >= kImportSliceMs) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        // The vault may have been locked while the event loop had its turn, so this is tested
        // before the next item is opened.
        if (!CryptoService::isUnlocked()) throw VaultRowChangedException();
        slice.restart();
      }
      QString cipher = co_await _ensureMetadataInPayload(item);
      inserts.emplace_back(item.id, cipher);
    }
    struct Update {
      QString id, cipher, expected;
    };
    std::vector<Update> updates;
    std::vector<std::pair<QString, QString>> trashedCopies;
    QSet<QString> targets;
    for (const VaultReplacement& replacement : replacements) {
      // Two replacements of one item would both build on the same stored cipher, and the second
      // would fail its comparison after the first was written.
      if (targets.contains(replacement.targetId)) throw VaultRowChangedException();
      targets.insert(replacement.targetId);
      const sql::Rows rows = co_await _selectPayload(db, replacement.targetId);
      if (rows.empty()) throw VaultRowChangedException();
      const QString stored = rows[0].at(0).toText().value_or(QString());
      if (stored != replacement.expectedCipher) throw VaultRowChangedException();
      std::optional<Json> payload = co_await _readablePayload(stored);
      const auto wiped = wipedAtScopeEnd(payload);
      // An item that cannot be opened or is already deleted is no valid target, since its content
      // could not be carried over.
      if (!payload || _isDeleted(*payload)) throw VaultRowChangedException();
      Json trashedCopy = trashedCopyPayload(*payload, now);
      QString copy = CryptoService::encryptJson(trashedCopy);
      wipeJson(trashedCopy);
      trashedCopies.emplace_back(replacement.trashedCopyId, copy);
      // The change is applied to a copy, because the stored payload is still needed for the fields
      // restored below.
      Json next = replacement.apply(Json(*payload));
      const auto nextWiped = wipedAtScopeEnd(next);
      if (!next.is_object()) next = Json::object();
      // These fields always come from the stored item, whatever the replacement did to them. If it
      // sets a color and the stored item had none, the color is erased again.
      for (const char* key : {"title", "category_type", "color", "created_at"}) {
        const auto it = payload->find(key);
        if (it != payload->end()) {
          next[key] = *it;
        } else {
          next.erase(key);
        }
      }
      next["deleted"] = 0;
      next.erase("trashed_at");
      std::int64_t storedUpdated = 0;
      const auto updated = payload->find("updated_at");
      if (updated != payload->end() && updated->is_number()) storedUpdated = vault_item::readInt(*updated).value_or(0);
      // Keeps the new time above the stored one even if the clock lags: stored 500 with now 400
      // gives 501, stored 400 with now 400 gives 401, and stored 300 with now 400 gives 400.
      next["updated_at"] = storedUpdated >= now ? storedUpdated + 1 : now;
      QString cipher = CryptoService::encryptJson(next);
      updates.push_back(Update{replacement.targetId, cipher, stored});
    }
    // The trashed copies are new rows under their own ids, so they join the plain inserts.
    for (auto& copy : trashedCopies) inserts.push_back(std::move(copy));
    auto body = [inserts, updates](sql::Executor& e) {
      sql::Batch batch;
      for (const auto& [id, cipher] : inserts) {
        batch.insert(kItems, {{QStringLiteral("id"), id}, {QStringLiteral("encrypted_payload"), cipher}},
                     sql::ConflictAlgorithm::abort);
      }
      e.apply(batch);
      for (const Update& update : updates) {
        // Anything but exactly one changed row means the target moved on after planning. The throw
        // leaves the transaction that also holds the inserts, so no trashed copy is meant to
        // remain without its replacement.
        if (e.update(kItems, {{QStringLiteral("encrypted_payload"), update.cipher}},
                     QStringLiteral("id = ? AND encrypted_payload = ?"), {update.id, update.expected}) != 1) {
          throw VaultRowChangedException();
        }
      }
    };
    auto transaction = db->transaction(body);
    co_await transaction;
  });
  co_await write;
  changes.add();
}

// Wraps a transform so that a failed authentication or a malformed text hands the row back
// unchanged. Other exceptions still pass through and stop the caller.
DatabaseService::PayloadTransform DatabaseService::keepUnreadableRows(PayloadTransform reencrypt) {
  return [reencrypt = std::move(reencrypt)](const QString& text) -> QString {
    try {
      return reencrypt(text);
    } catch (const AuthenticationFailed&) {
      return text;
    } catch (const FormatException&) {
      return text;
    }
  };
}

}  // namespace kv
