/*
 * Turns the stored rows into a tag catalogue and turns tag edits into database writes. The
 * catalogue has two sources, the definition records and the tags carried by item payloads, so a
 * tag may exist without a definition. Creating, updating and deleting first load a fresh
 * catalogue, check the request against it and then hand their records to one writeTagChange call.
 * Renaming and bulk tagging also pass a function that maps an item's old tag list to a new one, or
 * to none when nothing changes. The notifiers at the end load their value again on database
 * changes and refresh steps.
 */
#include "app/services/tag_service.h"

#include "app/state/vault_filter_state.h"
#include "app/services/crypto_errors.h"
#include "app/services/database_service.h"
#include "app/state/error_type_name.h"
#include "platform/crypto/uuid.h"
#include "platform/log/log.h"

namespace kv {

namespace {

// Gives a time later than the stored one even when this clock is behind it: stored 100 at now 250
// gives 250, but stored 300 at now 250 gives 301.
std::int64_t advanced(std::int64_t updatedAt, std::int64_t now) { return updatedAt < now ? now : updatedAt + 1; }

}  // namespace

QCoro::Task<VaultTagCatalog> TagService::loadCatalog() {
  const VaultItemsWithPayloads all = co_await database_.getAllVaultItemsWithPayloads(true);
  QList<VaultTagDefinition> definitions;
  QList<QStringList> itemTags;
  for (const VaultItem& item : all.items) {
    const auto payload = all.payloads.constFind(item.id);
    if (payload == all.payloads.constEnd()) continue;
    // Definition records lie among the vault rows and count only while flagged deleted, the
    // reverse of ordinary items.
    if (VaultTags::isRecordId(item.id)) {
      if (!item.deleted) continue;
      if (auto definition = VaultTagDefinition::fromRecordPayload(item.id, *payload)) definitions << *definition;
    } else if (!item.deleted || item.trashedAt) {
      // Items in the trash still count as users of their tags; items deleted without a trash time
      // do not.
      itemTags << VaultTags::tagsOf(*payload);
    }
  }
  co_return VaultTagCatalog::build(definitions, itemTags);
}

QCoro::Task<QString> TagService::create(QString name, std::uint32_t color) {
  // Taken before the catalogue is read and handed to the write, which ties the write to the state
  // the decision was based on. Keep this order.
  const int readSince = database_._lockCountWhileUnlocked();
  const VaultTagCatalog catalog = co_await loadCatalog();
  if (const auto error = catalog.validateName(name)) throw VaultTagNameException(*error);
  const std::int64_t now = database_.nowMs();
  VaultTagDefinition definition;
  definition.id = VaultTags::kRecordIdPrefix + crypto::uuidV4();
  definition.name = VaultTags::clean(name);
  definition.color = color;
  definition.createdAt = now;
  definition.updatedAt = now;
  const QList<VaultTagDefinition> records{definition};
  auto write = database_.writeTagChange(now, records, {}, std::nullopt, readSince);
  co_await write;
  QString cleaned = definition.name;
  co_return cleaned;
}

QCoro::Task<int> TagService::update(VaultTagEntry entry, std::uint32_t color, QString name) {
  if (entry.kind == VaultTagKind::builtIn) throw StateError(QStringLiteral("A default tag cannot be changed"));
  const int readSince = database_._lockCountWhileUnlocked();
  const VaultTagCatalog catalog = co_await loadCatalog();
  // The caller's entry may be out of date, so the fresh one with the same key is preferred; the
  // caller's own serves only when the key is gone.
  const VaultTagEntry current = catalog.byKey().value(entry.key, entry);
  if (const auto error = catalog.validateName(name, current.key)) throw VaultTagNameException(*error);
  const QString newName = VaultTags::clean(name);
  const std::int64_t now = database_.nowMs();
  QList<VaultTagDefinition> records;
  // The tag has no definition yet, so its name and colour need a new record.
  if (current.definitionIds.isEmpty()) {
    VaultTagDefinition definition;
    definition.id = VaultTags::kRecordIdPrefix + crypto::uuidV4();
    definition.name = newName;
    definition.color = color;
    definition.createdAt = now;
    definition.updatedAt = now;
    records << definition;
  } else {
    bool first = true;
    // Several definitions can share one tag. The first one found takes the new name and colour and
    // the rest are marked removed: with ids a, b, c and b not in the catalogue, a is changed, c is
    // removed and b is skipped.
    for (const QString& id : current.definitionIds) {
      const auto found = catalog.byId().constFind(id);
      if (found == catalog.byId().constEnd()) continue;
      VaultTagDefinition definition = *found;
      definition.updatedAt = advanced(definition.updatedAt, now);
      if (first) {
        definition.name = newName;
        definition.color = color;
        first = false;
      } else {
        definition.removed = true;
      }
      records << definition;
    }
  }
  const QString key = current.key;
  // Captures by value, because the function is handed to the database and must not depend on
  // locals here.
  DatabaseService::Retag retag = [key, newName](const QStringList& tags) -> std::optional<QStringList> {
    bool differs = false;
    for (const QString& tag : tags) {
      // A tag already spelled like the new name is no difference, so changing only the colour
      // rewrites no such item.
      if (VaultTagNames::keyOf(tag) == key && tag != newName) differs = true;
    }
    if (!differs) return std::nullopt;
    QStringList result;
    bool placed = false;
    // Puts the new name where the first match stood and drops later matches, keeping the order of
    // the others: A, B, C with A and C under the old key becomes N, B for the new name N.
    for (const QString& tag : tags) {
      if (VaultTagNames::keyOf(tag) != key) {
        result << tag;
      } else if (!placed) {
        result << newName;
        placed = true;
      }
    }
    return result;
  };
  auto write = database_.writeTagChange(now, records, retag, std::nullopt, readSince);
  const int count = co_await write;
  co_return count;
}

QCoro::Task<> TagService::delete_(VaultTagEntry entry) {
  if (entry.kind == VaultTagKind::builtIn) throw StateError(QStringLiteral("A default tag cannot be deleted"));
  const int readSince = database_._lockCountWhileUnlocked();
  const VaultTagCatalog catalog = co_await loadCatalog();
  const auto current = catalog.byKey().constFind(entry.key);
  // A tag that is already gone is no error, and nothing is written.
  if (current == catalog.byKey().constEnd()) co_return;
  // Uses the count just loaded, not the one in the caller's entry, which may be older.
  if (current->usageCount > 0) throw VaultTagInUseException(current->usageCount);
  const std::int64_t now = database_.nowMs();
  QList<VaultTagDefinition> records;
  for (const QString& id : current->definitionIds) {
    const auto found = catalog.byId().constFind(id);
    if (found == catalog.byId().constEnd()) continue;
    VaultTagDefinition definition = *found;
    // The definition is written back with a removed mark and a later time instead of its row being
    // dropped.
    definition.removed = true;
    definition.updatedAt = advanced(definition.updatedAt, now);
    records << definition;
  }
  auto write = database_.writeTagChange(now, records, {}, std::nullopt, readSince);
  co_await write;
}

// Applies one change to the given items and returns the number the database reports. If both
// options were given, addName would win; with neither, or with no ids, nothing is written.
QCoro::Task<int> TagService::retagItems(QSet<QString> ids, std::optional<QString> addName,
                                        std::optional<QString> removeKey) {
  if (ids.isEmpty()) co_return 0;
  DatabaseService::Retag retag;
  if (addName) {
    const QString key = VaultTagNames::keyOf(*addName);
    const QString cleaned = VaultTags::clean(*addName);
    retag = [key, cleaned](const QStringList& tags) -> std::optional<QStringList> {
      for (const QString& tag : tags) {
        // Compares keys, not spellings, so a tag present in another spelling is neither added
        // again nor respelled.
        if (VaultTagNames::keyOf(tag) == key) return std::nullopt;
      }
      return tags + QStringList{cleaned};
    };
  } else if (removeKey) {
    const QString key = *removeKey;
    retag = [key](const QStringList& tags) -> std::optional<QStringList> {
      QStringList rest;
      for (const QString& tag : tags) {
        if (VaultTagNames::keyOf(tag) != key) rest << tag;
      }
      if (rest.size() == tags.size()) return std::nullopt;
      // A list holding nothing but the general tag keeps it; with another tag beside it, it is
      // removed. Other tags may leave an empty list behind.
      if (rest.isEmpty() && key == u"general") return std::nullopt;
      return rest;
    };
  } else {
    co_return 0;
  }
  // No catalogue was read beforehand, so there is no earlier lock count to pass.
  auto write = database_.writeTagChange(database_.nowMs(), {}, retag, ids, std::nullopt);
  const int count = co_await write;
  co_return count;
}

template <typename T>
VaultTagsNotifier<T>::VaultTagsNotifier(std::shared_ptr<DatabaseService> database,
                                        std::shared_ptr<VaultRefreshNotifier> refresh, Load load)
    : database_(std::move(database)), refresh_(std::move(refresh)), load_(std::move(load)) {
  // Listening starts before the first load, so a change reported during that load still causes
  // another one.
  subscription_ = database_->changes.listen([this] { reload(); });
  refresh_->listen(this, [this] { reload(); });
  reload();
}

template <typename T>
VaultTagsNotifier<T>::~VaultTagsNotifier() {
  // The callback holds a plain pointer to this object and must not outlive it.
  database_->changes.cancel(subscription_);
}

// The constructor and destructor bodies are visible only here and the header declares these
// instances extern, so a further value type needs its own line in both places.
template class VaultTagsNotifier<QList<VaultTagDefinition>>;
template class VaultTagsNotifier<VaultTagCatalog>;

const Provider<TagService> tagServiceProvider("tagService", [](ProviderScope& scope) {
  return std::make_shared<TagService>(scope.read(databaseServiceProvider));
});

const Provider<VaultTagDefinitionsNotifier> vaultTagDefinitionsProvider(
    "vaultTagDefinitions", [](ProviderScope& scope) {
      std::shared_ptr<DatabaseService> database = scope.readShared(databaseServiceProvider);
      // The captured pointer lives in the lambda object, not in the coroutine's frame, so that
      // object must stay alive until the task ends.
      auto load = [database]() -> QCoro::Task<QList<VaultTagDefinition>> {
        QList<VaultTagDefinition> definitions;
        try {
          // A read that throws leaves the list unassigned and therefore empty.
          definitions = co_await database->getTagDefinitions();
        } catch (...) {
          log::print(QStringLiteral("Tags: definitions not readable (%1)").arg(currentErrorTypeName()));
        }
        co_return definitions;
      };
      return std::make_shared<VaultTagDefinitionsNotifier>(database, scope.readShared(vaultRefreshProvider),
                                                           std::move(load));
    });

const Provider<VaultTagCatalogNotifier> vaultTagCatalogProvider("vaultTagCatalog", [](ProviderScope& scope) {
  std::shared_ptr<TagService> tags = scope.readShared(tagServiceProvider);
  // Nothing is caught here, unlike in the definitions loader, so a failure leaves the task as an
  // exception.
  auto load = [tags]() -> QCoro::Task<VaultTagCatalog> {
    VaultTagCatalog catalog = co_await tags->loadCatalog();
    co_return catalog;
  };
  return std::make_shared<VaultTagCatalogNotifier>(scope.readShared(databaseServiceProvider),
                                                   scope.readShared(vaultRefreshProvider), std::move(load));
});

}  // namespace kv
