#pragma once

// Trash rules shared by every subsystem, and the trash interface of the screens.

#include <QCoroTask>
#include <QList>
#include <QStringList>

#include <cstdint>
#include <optional>

#include <memory>

#include "app/models/vault_item.h"
#include "app/services/trash_rules.h"
#include "platform/json/json.h"
#include "platform/state/async_notifier.h"
#include "platform/state/provider.h"

namespace kv {

class DatabaseService;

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
  // Empties the trash of the given ids only (those the user confirmed): an item trashed since, or restored
  // meanwhile, stays. The number deleted.
  QCoro::Task<int> emptyTrash(QStringList ids);

 private:
  static bool restorable(const VaultItem& item, std::int64_t now);
  DatabaseService& database_;
};

// The trash list: empty while the vault is locked, else TrashService::list, loaded again after every change
// event of the database (the subscription ends with the notifier).
class TrashEntriesNotifier : public AsyncNotifier<QList<TrashEntry>> {
 public:
  TrashEntriesNotifier(std::shared_ptr<DatabaseService> database, std::shared_ptr<TrashService> trash);
  ~TrashEntriesNotifier() override;

  // Builds the list again (also what a change event does). The task never throws.
  QCoro::Task<> reload();

 private:
  std::shared_ptr<DatabaseService> database_;
  std::shared_ptr<TrashService> trash_;
  int subscription_ = 0;
};

// The number of entries the trash list has, from the trash times of the latest read of every row (the vault
// list's read, or the trash list's own when it is shown): no scan of its own at an unlock. After a change event
// that no read follows at once it reads the rows itself; trash past its period is cleaned up as the list does.
class TrashCountNotifier : public StateNotifier<AsyncValue<int>> {
 public:
  explicit TrashCountNotifier(std::shared_ptr<DatabaseService> database);
  ~TrashCountNotifier() override;

  // The count's own read. The task never throws.
  QCoro::Task<> reload();

 private:
  void take(const QList<std::int64_t>& trashedAt, int changesBefore);
  void awaitRead();
  void readUnlessStarted();
  QCoro::Task<> cleanUp();
  std::shared_ptr<DatabaseService> database_;
  int timesSubscription_ = 0;
  int changeSubscription_ = 0;
  // The change events a value must have seen, the reads begun before the last of them, and whether one has.
  int wantedChanges_ = 0;
  int readsBefore_ = 0;
  bool current_ = false;
  bool cleaning_ = false;
};

extern const Provider<TrashService> trashServiceProvider;
extern const Provider<TrashEntriesNotifier> trashEntriesProvider;
extern const Provider<TrashCountNotifier> trashCountProvider;

}  // namespace kv
