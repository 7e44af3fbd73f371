#pragma once

// What a save of the item form needs of its surroundings: the rows it reads and writes, the screen it reports
// to, and the compare-and-write with one retry.

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

#include "app/models/vault_item.h"
#include "app/services/database_service.h"

namespace kv {

class AppLocalizations;

// Why a payload is not built; the order is the stored index order.
enum class AddItemSaveBlock { titleRequired, formatBlocked, usernamePasswordRequired, creditCardRequired, identityRequired };

QString addItemSaveBlockMessage(const AppLocalizations& catalogue, AddItemSaveBlock block);

// What a save tells the user.
enum class AddItemNotice {
  titleRequired,
  formatBlocked,
  usernamePasswordRequired,
  creditCardRequired,
  identityRequired,
  saveFailed,
  // The stored row was deleted for good meanwhile; the edits were saved as a new item.
  savedAsNewItem,
};

AddItemNotice noticeOf(AddItemSaveBlock block);
// The catalogue text a screen shows for a notice.
QString addItemNoticeMessage(const AppLocalizations& catalogue, AddItemNotice notice);

// The editor screen as the save sees it.
class AddItemSaveHost {
 public:
  virtual ~AddItemSaveHost() = default;
  virtual bool isStillShown() const = 0;
  // A notice that does not persist.
  virtual void showNotice(AddItemNotice notice) = 0;
};

// The two row operations of the save.
class AddItemRowStore {
 public:
  virtual ~AddItemRowStore() = default;
  virtual QCoro::Task<VaultRow> readVaultRow(QString id) = 0;
  // Writes only over the expected stored text (none: only when no row has the id).
  virtual QCoro::Task<bool> writeVaultItemIfUnchanged(VaultItem item, std::optional<QString> expected) = 0;
};

class DatabaseRowStore : public AddItemRowStore {
 public:
  explicit DatabaseRowStore(DatabaseService& database) : _database(database) {}
  QCoro::Task<VaultRow> readVaultRow(QString id) override;
  QCoro::Task<bool> writeVaultItemIfUnchanged(VaultItem item, std::optional<QString> expected) override;

 private:
  DatabaseService& _database;
};

// One attempt: the stored text expected (none for a row that does not exist) and the sealed row.
using AddItemAttempt = std::function<QCoro::Task<std::pair<std::optional<QString>, VaultItem>>()>;

// Up to two attempts; throws VaultRowChangedException after the second refused write.
QCoro::Task<VaultItem> writeItemWithRetry(AddItemRowStore& store, AddItemAttempt attempt);

}  // namespace kv
