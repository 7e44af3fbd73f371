/*
 * Merges two lists of vault rows by id and works out from the result what a two-way sync must
 * write, delete and upload. Base rows go in first; each incoming row is then added, settled as a
 * trash-expiry pair, or judged by its update time. Old deletions leave the result only at the end,
 * when both lists have been seen. The sync plan uses the local rows as base.
 */
#include "app/services/vault_merge.h"

#include <QSet>

#include "app/models/vault_tags.h"
#include "app/services/trash_rules.h"

#include <limits>

namespace kv {

namespace {

bool inTrash(const VaultItem& item) { return item.deleted && item.trashedAt.has_value(); }
bool bareTombstone(const VaultItem& item) { return item.deleted && !item.trashedAt.has_value(); }

// Whether `later` is `earlier` + 1; the times come from other copies, so the sum must not overflow.
bool isNextAfter(std::int64_t later, std::int64_t earlier) {
  return earlier != std::numeric_limits<std::int64_t>::max() && later == earlier + 1;
}

// A tombstone written by an expiry purge elsewhere carries the trashed row's "updated_at" + 1; while this clock
// says the 30 days have not ended, the trashed row wins. Gives the trashed row, or none.
const VaultItem* unprovenTrashExpiry(const VaultItem& existing, const VaultItem& incoming,
                                     std::optional<std::int64_t> at) {
  const VaultItem* trashed = nullptr;
  // Either side may hold the purge's record. A trashed row updated at 100 pairs with a record at
  // 101; a record at 102 is a deletion of its own and goes by the normal rule.
  if (inTrash(incoming) && bareTombstone(existing) && isNextAfter(existing.updatedAt, incoming.updatedAt)) {
    trashed = &incoming;
  } else if (inTrash(existing) && bareTombstone(incoming) && isNextAfter(incoming.updatedAt, existing.updatedAt)) {
    trashed = &existing;
  }
  if (trashed == nullptr) return nullptr;
  // Without a clock the expiry cannot be shown, so the trashed row wins then too.
  if (!at || !isTrashExpired(*trashed, *at)) return trashed;
  return nullptr;
}

}  // namespace

QList<VaultItem> VaultMergeResult::mergedItems() const {
  QList<VaultItem> list;
  for (const QString& id : order) list << items.value(id);
  return list;
}

QList<VaultItem> VaultMergeResult::activeItems() const {
  QList<VaultItem> list;
  for (const QString& id : order) {
    const VaultItem& item = items[id];
    if (!item.deleted) list << item;
  }
  return list;
}

// The limit itself is still kept: a row updated exactly 365 days before now stays, one a
// millisecond older has expired. Record ids never expire.
bool isExpiredTombstone(const VaultItem& item, std::int64_t now) {
  return item.deleted && !VaultTags::isRecordId(item.id) && item.updatedAt < now - kDeletionRetentionMs;
}

VaultMergeResult mergeVaultItems(const QList<VaultItem>& base, const QList<VaultItem>& incoming,
                                 bool incomingWinsTies, std::optional<std::int64_t> now,
                                 std::optional<std::int64_t> trashNow) {
  VaultMergeResult result;
  // An id keeps the place where it first appeared, while its row is replaced by each later put.
  auto put = [&result](const VaultItem& item) {
    if (!result.items.contains(item.id)) result.order << item.id;
    result.items.insert(item.id, item);
  };
  for (const VaultItem& item : base) put(item);
  // Given alone, trashNow settles trash pairs but drops no old deletions; that takes now.
  const std::optional<std::int64_t> trashClock = trashNow ? trashNow : now;
  for (const VaultItem& item : incoming) {
    const auto existing = result.items.constFind(item.id);
    if (existing == result.items.constEnd()) {
      put(item);
      result.fromIncoming << item.id;
      continue;
    }
    if (const VaultItem* trashed = unprovenTrashExpiry(*existing, item, trashClock)) {
      if (trashed == &item) put(item);
      continue;
    }
    if (item.updatedAt > existing->updatedAt || (item.updatedAt == existing->updatedAt && incomingWinsTies)) {
      put(item);
      if (!result.fromIncoming.contains(item.id)) result.fromIncoming << item.id;
    }
  }
  if (now) {
    QHash<QString, const VaultItem*> baseById;
    QHash<QString, const VaultItem*> incomingById;
    for (const VaultItem& item : base) baseById.insert(item.id, &item);
    for (const VaultItem& item : incoming) incomingById.insert(item.id, &item);
    // A deletion is dropped only when each list that has the row holds it as deleted with the same
    // time. If base has the deletion and incoming still a live row, the record stays, or a later
    // merge could bring the row back.
    auto agrees = [](const VaultItem* side, const VaultItem& merged) {
      return side == nullptr || (side->deleted && side->updatedAt == merged.updatedAt);
    };
    QStringList kept;
    for (const QString& id : result.order) {
      const VaultItem& merged = result.items[id];
      if (isExpiredTombstone(merged, *now) && agrees(baseById.value(id), merged) &&
          agrees(incomingById.value(id), merged)) {
        result.items.remove(id);
      } else {
        kept << id;
      }
    }
    result.order = kept;
    QStringList from;
    for (const QString& id : result.fromIncoming) {
      if (result.items.contains(id)) from << id;
    }
    result.fromIncoming = from;
  }
  return result;
}

TwoWaySyncPlan planTwoWaySync(const QList<VaultItem>& local, const std::optional<QList<VaultItem>>& remote,
                              std::optional<std::int64_t> now, std::optional<std::int64_t> trashNow) {
  const QList<VaultItem> remoteRows = remote.value_or(QList<VaultItem>());
  const VaultMergeResult result = mergeVaultItems(local, remoteRows, false, now, trashNow);
  TwoWaySyncPlan plan;
  QSet<QString> localIds;
  for (const VaultItem& item : local) localIds.insert(item.id);
  for (const QString& id : result.fromIncoming) {
    const VaultItem& merged = result.items[id];
    // A deletion of a row this side does not have leaves nothing to delete here; deletions of
    // record ids are written all the same.
    if (bareTombstone(merged) && !localIds.contains(id) && !VaultTags::isRecordId(id)) continue;
    plan.localWrites << merged;
  }
  QSet<QString> listed;
  for (const VaultItem& item : local) {
    if (listed.contains(item.id)) continue;
    listed.insert(item.id);
    // Only the merge's cleanup of old deletions removes ids, so this list stays empty when now is
    // not given.
    if (!result.items.contains(item.id)) plan.localDeletes << item.id;
  }
  plan.merged = result.mergedItems();
  if (!remote) {
    plan.uploadNeeded = !local.isEmpty();
  } else {
    QHash<QString, const VaultItem*> remoteById;
    for (const VaultItem& item : remoteRows) remoteById.insert(item.id, &item);
    // Walks the merged rows, so an old deletion that only the remote still lists calls for no
    // upload by itself.
    for (const VaultItem& merged : plan.merged) {
      const VaultItem* other = remoteById.value(merged.id);
      if (other == nullptr || other->updatedAt != merged.updatedAt || other->deleted != merged.deleted ||
          other->trashedAtIfTrashed() != merged.trashedAtIfTrashed()) {
        plan.uploadNeeded = true;
        break;
      }
    }
  }
  return plan;
}

}  // namespace kv
