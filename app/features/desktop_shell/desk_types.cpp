/*
 * Turns vault items, the health index and the tag catalogue into the keys, labels, icons and id
 * sets the shell filters and draws by. Title and icon of a type both come from
 * CategoryPresets::byId, so they belong to the same preset. DeskHealth answers from the sets it
 * already holds and scans nothing itself. DeskTags matches tags by the key from
 * VaultTagNames::keyOf and turns catalogue entries into DeskTag values through _of alone.
 */
#include "app/features/desktop_shell/desk_types.h"

#include "app/features/vault/vault_desktop_host.h"
#include "app/features/vault/vault_health_report.h"
#include "app/l10n/app_localizations.h"
#include "app/models/category_presets.h"

namespace kv {

QString deskHealthFilterName(DeskHealthFilter filter) {
  switch (filter) {
    case DeskHealthFilter::weak:
      return QStringLiteral("weak");
    case DeskHealthFilter::reused:
      return QStringLiteral("reused");
    case DeskHealthFilter::breached:
      return QStringLiteral("breached");
    case DeskHealthFilter::old:
      return QStringLiteral("old");
  }
  return {};
}

QString deskTypeKeyOf(const VaultItem& item) {
  if (item.categoryType.startsWith(QStringLiteral("template_"))) return QStringLiteral("credential");
  return item.categoryType;
}

QString deskTypeLabel(const QString& typeKey, const AppLocalizations& t) {
  return lookupCategoryPresetTitle(catalogueLookupOf(t), CategoryPresets::byId(typeKey).titleKey);
}

ItemGlyph deskTypeIcon(const QString& typeKey) { return CategoryPresets::byId(typeKey).icon; }

QSet<QString> DeskHealth::idsFor(DeskHealthFilter filter) const {
  switch (filter) {
    case DeskHealthFilter::weak:
      return weak;
    case DeskHealthFilter::reused:
      return reused;
    case DeskHealthFilter::old:
      return old;
    case DeskHealthFilter::breached: {
      // breached maps an item id to its scan record, so the keys form the set and the counts stay
      // behind.
      QSet<QString> ids;
      for (auto it = breached.cbegin(); it != breached.cend(); ++it) ids.insert(it.key());
      return ids;
    }
  }
  return {};
}

// Starts from a full copy, so total and the other sets carry over. An empty nextScanned keeps the
// current flag, while false clears it.
DeskHealth DeskHealth::copyWith(QHash<QString, DeskBreachRecord> nextBreached, std::optional<bool> nextScanned) const {
  DeskHealth next = *this;
  next.breached = std::move(nextBreached);
  if (nextScanned) next.scanned = *nextScanned;
  return next;
}

int DeskHealth::score() const {
  // The five counts are matched by position and all int, so a swapped pair would still compile. An
  // id in both weak and reused counts in each.
  return VaultHealthReport::scoreFor(int(breached.size()), int(old.size()), int(reused.size()), total,
                                     int(weak.size()));
}

DeskTags::DeskTags(VaultTagCatalog catalog, const VaultDesktopHost* host, CatalogueLookup lookup)
    : catalog_(std::move(catalog)),
      host_(host),
      lookup_(std::move(lookup)),
      generalKey_(VaultTagNames::keyOf(QStringLiteral("General"))) {}

DeskTag DeskTags::_of(const VaultTagEntry& entry) const {
  return {entry.key, entry.name, lookup_ ? entry.displayName(lookup_) : entry.name, entry.color};
}

QList<DeskTag> DeskTags::all() const {
  QList<DeskTag> out;
  for (const VaultTagEntry& entry : catalog_.entries()) {
    // Only implicit tags drop out at zero uses; an entry of another kind stays listed.
    if (entry.kind == VaultTagKind::implicit && entry.usageCount <= 0) continue;
    out.append(_of(entry));
  }
  return out;
}

QList<DeskTag> DeskTags::of(const QString& itemId, bool hideGeneral) const {
  QList<DeskTag> out;
  // Without a host an item counts as tagged General alone, so hideGeneral then yields an empty
  // list.
  const QStringList names = host_ ? host_->tagsOf(itemId) : QStringList{QStringLiteral("General")};
  for (const QString& name : names) {
    const QString key = VaultTagNames::keyOf(name);
    if (hideGeneral && key == generalKey_) continue;
    const auto it = catalog_.byKey().constFind(key);
    if (it != catalog_.byKey().constEnd()) {
      out.append(_of(*it));
    } else {
      // A name the catalogue lacks is still listed, coloured from the name as the host gave it.
      const QString clean = VaultTags::clean(name);
      out.append({key, clean, clean, VaultTags::fallbackColor(name)});
    }
  }
  return out;
}

QString DeskTags::labelOf(const QString& key) const {
  const auto it = catalog_.byKey().constFind(key);
  return it != catalog_.byKey().constEnd() ? _of(*it).label : key;
}

}  // namespace kv
