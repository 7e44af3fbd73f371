#pragma once

// Creating, renaming, recolouring and deleting tags, and adding or removing one tag on many items.

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

#include <memory>

#include "app/models/vault_tags.h"
#include "platform/state/async_notifier.h"
#include "platform/state/provider.h"

namespace kv {

class DatabaseService;

class TagService {
 public:
  explicit TagService(DatabaseService& database) : database_(database) {}

  QCoro::Task<VaultTagCatalog> loadCatalog();
  // The cleaned name. Throws VaultTagNameException, VaultRowChangedException.
  QCoro::Task<QString> create(QString name, std::uint32_t color);
  // The number of items whose tags were rewritten.
  QCoro::Task<int> update(VaultTagEntry entry, std::uint32_t color, QString name);
  // Throws VaultTagInUseException while any item (also in the trash) carries the tag.
  QCoro::Task<> delete_(VaultTagEntry entry);
  // Exactly one of addName and removeKey is given.
  QCoro::Task<int> retagItems(QSet<QString> ids, std::optional<QString> addName, std::optional<QString> removeKey);

 private:
  DatabaseService& database_;
};

class VaultRefreshNotifier;

// A value of the stored tags, built again after every change event of the database and every step of the
// refresh counter (both subscriptions end with the notifier).
template <typename T>
class VaultTagsNotifier : public AsyncNotifier<T> {
 public:
  using Load = std::function<QCoro::Task<T>()>;
  VaultTagsNotifier(std::shared_ptr<DatabaseService> database, std::shared_ptr<VaultRefreshNotifier> refresh,
                    Load load);
  ~VaultTagsNotifier() override;

  // The task never throws.
  QCoro::Task<> reload() { return this->run(load_); }

 private:
  std::shared_ptr<DatabaseService> database_;
  std::shared_ptr<VaultRefreshNotifier> refresh_;
  Load load_;
  int subscription_ = 0;
};

// The definitions read; a failed read is logged and gives the empty list.
using VaultTagDefinitionsNotifier = VaultTagsNotifier<QList<VaultTagDefinition>>;
// The catalogue; a failed load is the error state.
using VaultTagCatalogNotifier = VaultTagsNotifier<VaultTagCatalog>;

extern template class VaultTagsNotifier<QList<VaultTagDefinition>>;
extern template class VaultTagsNotifier<VaultTagCatalog>;

extern const Provider<TagService> tagServiceProvider;
extern const Provider<VaultTagDefinitionsNotifier> vaultTagDefinitionsProvider;
extern const Provider<VaultTagCatalogNotifier> vaultTagCatalogProvider;

}  // namespace kv
