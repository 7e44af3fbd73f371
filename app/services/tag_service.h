#pragma once

// Creating, renaming, recolouring and deleting tags, and adding or removing one tag on many items.

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

#include "app/models/vault_tags.h"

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

}  // namespace kv
