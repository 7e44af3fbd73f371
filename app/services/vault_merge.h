#pragma once

// The merge of two copies of the vault's rows (last writer wins by "updated_at", with trash-expiry pairs and old
// deletion records handled), and the plan of a two-way sync derived from it.

#include <QHash>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "app/models/vault_item.h"

namespace kv {

inline constexpr std::int64_t kDeletionRetentionMs = 31'536'000'000;  // 365 days

struct VaultMergeResult {
  // Base rows first in their order, then rows new from the incoming list in its order.
  QStringList order;
  QHash<QString, VaultItem> items;
  // Ids whose merged row was taken from the incoming list by the normal rule, in the order taken.
  QStringList fromIncoming;

  QList<VaultItem> mergedItems() const;
  QList<VaultItem> activeItems() const;
};

struct TwoWaySyncPlan {
  QList<VaultItem> localWrites;
  QList<VaultItem> merged;
  bool uploadNeeded = false;
  QStringList localDeletes;
};

VaultMergeResult mergeVaultItems(const QList<VaultItem>& base, const QList<VaultItem>& incoming,
                                 bool incomingWinsTies, std::optional<std::int64_t> now = std::nullopt,
                                 std::optional<std::int64_t> trashNow = std::nullopt);

bool isExpiredTombstone(const VaultItem& item, std::int64_t now);

TwoWaySyncPlan planTwoWaySync(const QList<VaultItem>& local, const std::optional<QList<VaultItem>>& remote,
                              std::optional<std::int64_t> now = std::nullopt,
                              std::optional<std::int64_t> trashNow = std::nullopt);

}  // namespace kv
