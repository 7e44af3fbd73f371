#include "app/services/trash_rules.h"

#include <limits>

namespace kv {

std::optional<std::int64_t> trashExpiresAt(const VaultItem& item) {
  if (!item.deleted || !item.trashedAt) return std::nullopt;
  constexpr std::int64_t kLast = std::numeric_limits<std::int64_t>::max();
  // Times come from other copies of the vault too: the sum must not overflow.
  if (*item.trashedAt > kLast - kTrashPeriodMs) return kLast;
  return *item.trashedAt + kTrashPeriodMs;
}

bool isTrashExpired(const VaultItem& item, std::int64_t nowMs) {
  const auto expires = trashExpiresAt(item);
  return expires && nowMs >= *expires;
}

}  // namespace kv
