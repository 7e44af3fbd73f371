#pragma once

// Trash rules shared by every subsystem, and the trash interface of the screens.

#include <QCoroTask>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <optional>

#include "app/models/vault_item.h"
#include "platform/json/json.h"

namespace kv {

class DatabaseService;

inline constexpr std::int64_t kTrashPeriodMs = 2'592'000'000;  // 30 days as a fixed duration

// The end of the item's trash period; none unless it is deleted with a trash time.
std::optional<std::int64_t> trashExpiresAt(const VaultItem& item);
bool isTrashExpired(const VaultItem& item, std::int64_t nowMs);
// A deep copy without "passkey", "deleted" 1, "trashed_at" now and "updated_at" advanced.
Json trashedCopyPayload(const Json& payload, std::int64_t nowMs);
// Now, or the old value + 2 when the old value + 1 is not before now.
std::int64_t trashRestoreUpdatedAt(std::int64_t updatedAt, std::int64_t nowMs);

struct TrashEntry {
  VaultItem item;
  int daysLeft = 0;
  std::int64_t expiresAt = 0;
};

enum class TrashRestoreStatus { restored, notInTrash };

struct TrashRestoreResult {
  TrashRestoreStatus status = TrashRestoreStatus::notInTrash;
};

struct TrashRestoreManyResult {
  int restoredCount = 0;
};

class TrashService {
 public:
  explicit TrashService(DatabaseService& database) : database_(database) {}

  QCoro::Task<QList<TrashEntry>> list();
  QCoro::Task<TrashRestoreResult> restore(QString id);
  QCoro::Task<TrashRestoreManyResult> restoreManyFromTrash(QStringList ids);
  QCoro::Task<bool> moveToTrash(QString id);
  QCoro::Task<QStringList> moveManyToTrash(QStringList ids);
  QCoro::Task<bool> deleteForever(QString id);
  QCoro::Task<int> emptyTrash();

 private:
  static bool restorable(const VaultItem& item, std::int64_t now);
  DatabaseService& database_;
};

}  // namespace kv
