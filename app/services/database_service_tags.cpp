// Tag records and item retagging in the vault database.
#include "app/services/crypto_service.h"
#include "app/services/database_service.h"
#include "platform/json/json_wipe.h"

namespace kv {

namespace {

const QString kItems = QStringLiteral("VaultItems");

// A value without text becomes an empty string, so code that must tell null from empty calls
// toText() itself.
QString textOf(const sql::Value& value) { return value.toText().value_or(QString()); }

// Tells an item in the trash from a bare tombstone: both are marked deleted, but only the first
// has a trash time that trashedAtFrom accepts.
bool hasTrashTime(const Json& payload) {
  const auto it = payload.find("trashed_at");
  return it != payload.end() && VaultItem::trashedAtFrom(*it).has_value();
}

// The new cipher text of one item, with the text its row held when read, which the update uses to
// detect a change in between.
struct TagWrite {
  QString id;
  QString cipher;
  QString expected;
};

}  // namespace

QCoro::Task<QList<VaultTagDefinition>> DatabaseService::getTagDefinitions() {
  Connection db = co_await database();
  // GLOB matches by case, as the prefix check below does, so the engine reads only the ids under the prefix
  // instead of every row (the prefix holds no pattern character).
  const sql::Arguments args{VaultTags::kRecordIdPrefix + u'*'};
  auto query = db->rawQuery(QStringLiteral("SELECT * FROM VaultItems WHERE id GLOB ?"), args);
  const sql::Rows rows = co_await query;
  QList<VaultTagDefinition> definitions;
  for (const sql::Row& row : rows) {
    const QString id = textOf(row.value(u"id"));
    if (!id.startsWith(VaultTags::kRecordIdPrefix)) continue;
    const std::optional<Json> payload = co_await _readablePayload(row.value(u"encrypted_payload").toText());
    // Only a payload marked deleted counts as a tag record here; live or unreadable rows under the
    // prefix are left out.
    if (!payload || !_isDeleted(*payload)) continue;
    if (auto definition = VaultTagDefinition::fromRecordPayload(id, *payload)) definitions.push_back(*definition);
  }
  co_return definitions;
}

// Encrypts everything first, then writes tag records and retagged items in one transaction. An
// empty retag skips the item scan. An onlyIds without a value covers the whole vault, while an
// empty set matches no item. Returns the number of items rewritten, without the tag records.
QCoro::Task<int> DatabaseService::writeTagChange(std::int64_t now, QList<VaultTagDefinition> records, Retag retag,
                                                 std::optional<QSet<QString>> onlyIds, std::optional<int> readSince) {
  Connection db = co_await database();
  auto write = _exclusiveWrite<std::pair<bool, int>>(
      [this, db, now, records, retag, onlyIds, readSince]() -> QCoro::Task<std::pair<bool, int>> {
        // Taken before any row is read, so a lock that falls between the reads and the write shows
        // as a different count.
        const int count = _lockCountWhileUnlocked();
        if (readSince) _checkNotLockedSince(*readSince);
        std::vector<std::pair<QString, QString>> recordRows;
        for (const VaultTagDefinition& record : records) {
          QString cipher = CryptoService::encryptJson(record.toRecordPayload());
          recordRows.emplace_back(record.id, cipher);
        }
        std::vector<TagWrite> changes;
        if (retag) {
          const sql::Rows rows =
              co_await db->rawQuery(QStringLiteral("SELECT id, encrypted_payload FROM VaultItems"));
          for (const sql::Row& row : rows) {
            const QString id = textOf(row.at(0));
            if (VaultTags::isRecordId(id)) continue;
            if (onlyIds && !onlyIds->contains(id)) continue;
            const std::optional<QString> stored = row.at(1).toText();
            std::optional<Json> payload = co_await _readablePayload(stored);
            const auto wiped = wipedAtScopeEnd(payload);
            if (!payload) {
              co_await _checkUnreadable(count);
              continue;
            }
            const bool deleted = _isDeleted(*payload);
            // With a given id set, trashed items keep their tags; without one they are retagged
            // too, and only tombstones are passed over.
            if (onlyIds && deleted) continue;
            if (deleted && !hasTrashTime(*payload)) continue;
            const std::optional<QStringList> newTags = retag(VaultTags::tagsOf(*payload));
            // No value from retag means unchanged tags: the row is not rewritten and its
            // updated_at stays.
            if (!newTags) continue;
            VaultTags::writeTags(*payload, *newTags);
            std::optional<std::int64_t> previous;
            const auto updated = payload->find("updated_at");
            if (updated != payload->end() && updated->is_number()) previous = vault_item::readInt(*updated);
            (*payload)["updated_at"] = nextUpdatedAt(previous, now);
            QString cipher = CryptoService::encryptJson(*payload);
            changes.push_back(TagWrite{id, cipher, *stored});
          }
        }
        if (recordRows.empty() && changes.empty()) co_return std::pair<bool, int>{false, 0};
        _checkNotLockedSince(count);
        auto lockCount = _lockCount;
        auto body = [recordRows, changes, lockCount, count](sql::Executor& e) {
          // Checked again here because the vault can be locked while the transaction waits to
          // start.
          if (lockCount->load() != count) throw VaultRowChangedException();
          for (const auto& [id, cipher] : recordRows) {
            e.insert(kItems, {{QStringLiteral("id"), id}, {QStringLiteral("encrypted_payload"), cipher}},
                     sql::ConflictAlgorithm::replace);
          }
          for (const TagWrite& change : changes) {
            // The old text in the condition makes this a compare-and-swap. One row changed or
            // removed since it was read stops the whole batch, where _applyPlans would skip just
            // that row.
            if (e.update(kItems, {{QStringLiteral("encrypted_payload"), change.cipher}},
                         QStringLiteral("id = ? AND encrypted_payload = ?"), {change.id, change.expected}) != 1) {
              throw VaultRowChangedException();
            }
          }
        };
        auto transaction = db->transaction(body);
        co_await transaction;
        co_return std::pair<bool, int>{true, static_cast<int>(changes.size())};
      });
  const std::pair<bool, int> outcome = co_await write;
  // Writing only tag records gives {true, 0}: the change is signalled although the returned count
  // is 0.
  if (outcome.first) this->changes.add();
  co_return outcome.second;
}

}  // namespace kv
