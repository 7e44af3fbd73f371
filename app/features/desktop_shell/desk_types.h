#pragma once

// The values the wide layout chooses and shows by: mode, view, sort, the health index, and the tags as the
// shell draws them.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>

#include "app/models/item_glyph.h"
#include "app/models/vault_item.h"
#include "app/models/vault_tags.h"

namespace kv {

class AppLocalizations;
class VaultDesktopHost;

enum class DeskMode { vault, security };
enum class DeskHealthFilter { weak, reused, breached, old };
enum class DeskSortKey { name, username, strength, changed };

QString deskHealthFilterName(DeskHealthFilter filter);

// Neither field set: all items. The shell never sets both.
struct DeskView {
  std::optional<QString> typeKey;
  std::optional<DeskHealthFilter> healthFilter;
  bool isAll() const { return !typeKey && !healthFilter; }
  bool operator==(const DeskView&) const = default;
};

// Template items count as logins.
QString deskTypeKeyOf(const VaultItem& item);
QString deskTypeLabel(const QString& typeKey, const AppLocalizations& t);
ItemGlyph deskTypeIcon(const QString& typeKey);

struct DeskBreachRecord {
  // The item's updated_at when it was scanned: an edit since then drops the record.
  std::int64_t updatedAt = 0;
  int count = 0;
  bool operator==(const DeskBreachRecord&) const = default;
};

// Replaced as a whole, never edited in place.
struct DeskHealth {
  bool ready = false;
  int total = 0;
  QSet<QString> weak;
  QSet<QString> reused;
  QSet<QString> old;
  QHash<QString, DeskBreachRecord> breached;
  bool scanned = false;

  QSet<QString> idsFor(DeskHealthFilter filter) const;
  DeskHealth copyWith(QHash<QString, DeskBreachRecord> nextBreached, std::optional<bool> nextScanned = {}) const;
  int score() const;
  bool operator==(const DeskHealth&) const = default;
};

struct DeskTag {
  QString key;
  QString name;
  QString label;
  std::uint32_t color = 0;
  bool operator==(const DeskTag&) const = default;
};

// The tag catalogue as the shell shows it; the catalogue is copied in, the host must outlive the value.
class DeskTags {
 public:
  DeskTags(VaultTagCatalog catalog, const VaultDesktopHost* host, CatalogueLookup lookup);

  // Catalogue order, without item-only tags that nothing uses.
  QList<DeskTag> all() const;
  // The item's tags as the host lists them; hideGeneral skips the general tag.
  QList<DeskTag> of(const QString& itemId, bool hideGeneral = false) const;
  // The label of a key, the key itself when the catalogue lacks it.
  QString labelOf(const QString& key) const;
  const VaultTagCatalog& catalog() const { return catalog_; }

 private:
  DeskTag _of(const VaultTagEntry& entry) const;
  VaultTagCatalog catalog_;
  const VaultDesktopHost* host_;
  CatalogueLookup lookup_;
  QString generalKey_;
};

}  // namespace kv
