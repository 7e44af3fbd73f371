#pragma once

// The trash period's arithmetic: plain functions of an item's row, shared by the trash service and the merge of
// two vault copies.

#include <cstdint>
#include <optional>

#include "app/models/vault_item.h"

namespace kv {

inline constexpr std::int64_t kTrashPeriodMs = 2'592'000'000;  // 30 days as a fixed duration

// The end of the item's trash period; none unless it is deleted with a trash time. A trash time so late that the
// end cannot be counted ends at the last representable time.
std::optional<std::int64_t> trashExpiresAt(const VaultItem& item);
bool isTrashExpired(const VaultItem& item, std::int64_t nowMs);

}  // namespace kv
