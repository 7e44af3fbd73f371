#pragma once

// The one copy of the unlocked vault in memory, for both layouts: one read of all rows with their payloads, a
// pass that builds a small index per item (tag names and keys, passkey flag, chosen icon, search text) and
// migrates items of two retired templates, and the installation of the result in one change.

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/features/vault/desk_item_digest.h"
#include "app/models/password_template.h"
#include "app/models/vault_item.h"
#include "app/models/vault_tags.h"
#include "app/services/database_service.h"
#include "platform/async/clock.h"
#include "platform/json/json.h"

namespace kv {

class VaultTagFilterNotifier;

// What one finished load installs. Every id of items has an entry in itemTags, itemTagKeys and rowOfId;
// passkeyIds and chosenIcons hold only the items that have one. Items with the same tags share one copy of
// their tag lists and key sets.
struct VaultListIndex {
  QList<VaultItem> items;
  QHash<QString, QStringList> itemTags;
  QHash<QString, QSet<QString>> itemTagKeys;
  QSet<QString> passkeyIds;
  QHash<QString, QString> chosenIcons;
  // Each item's row in items.
  QHash<QString, qsizetype> rowOfId;
  // While a load builds the index: the lower-cased titles, one per item in items' order. Empty once installed:
  // the search blob holds them.
  QStringList lowerTitles;
  // The rows by ascending lower-cased title, so a keystroke does not sort.
  QList<qsizetype> titleOrder;
  // Every row's texts one after another in title order, and the span each text takes: a keystroke is one scan
  // of one buffer, and a match counts only inside one span. A row's spans are next to each other, its search
  // text the last of them; it is kept nowhere else.
  struct SearchSpan {
    qsizetype begin = 0;
    qsizetype end = 0;
    qsizetype row = 0;
  };
  // The buffer is searchBytes, one byte a unit, when every text is Latin-1 alone (searchInBytes), else
  // searchBlob in UTF-16; the other is empty. Spans count units in either.
  QString searchBlob;
  QByteArray searchBytes;
  bool searchInBytes = false;
  std::vector<SearchSpan> searchSpans;
  // Each row's first span.
  std::vector<qsizetype> firstSpanOfRow;
  // The stored texts of the items that do not hold their own, by id (see sealedItem).
  SealedTexts sealedTexts;
  // While a load builds the index: the search text of each row, in items' order. Empty once installed.
  std::vector<QString> searchByRow;
  // What the wide layout's table and health counts take of every readable item, worked out beside the rest.
  DeskVaultIndex desk;
};

// Where a load reads from and writes to. from() binds the database and the key service; tests bind fakes.
struct VaultListSources {
  std::function<QList<PasswordTemplate>()> loadTemplates;
  std::function<QCoro::Task<VaultItemsWithPayloads>()> readItems;
  // The same read, keeping each item's digest instead of its payload; used instead of readItems when set.
  std::function<QCoro::Task<VaultItemsWithPayloads>(VaultRowDigest)> readDigested;
  std::function<QCoro::Task<>(VaultItem)> writeItem;
  std::function<QCoro::Task<QString>(QString)> encrypt;
  std::function<QCoro::Task<Json>(VaultItem)> decryptPayload;
  // Gives the event loop one turn.
  std::function<QCoro::Task<>()> yieldToLoop;

  static VaultListSources from(DatabaseService& database);
};

// Overwrites every text of a decoded payload, then empties it.
void wipePayload(Json& payload);

class VaultListState : public QObject {
  Q_OBJECT

 public:
  static constexpr std::int64_t kYieldSliceMs = 8;

  VaultListState(VaultListSources sources, const Clock& clock, QObject* parent = nullptr);
  ~VaultListState() override;

  // One full load; never fails. A load that a later one overtook installs nothing, so an older read that
  // finishes late never brings back an item the newer read no longer has.
  QCoro::Task<> _loadItems();
  // Sets loading and clears loadFailed in one change, then starts a load without awaiting it.
  void _retryLoad();

  bool loading() const { return loading_; }
  bool loadFailed() const { return loadFailed_; }
  const VaultListIndex& index() const { return index_; }
  const QList<VaultItem>& items() const { return index_.items; }

  // The sources as given, except that decryptPayload opens a loaded item that holds no stored text of its own
  // with the one the list keeps for it. Screens hand list items to these.
  const VaultListSources& sources() const { return sources_; }

  // The loaded items keep their stored texts compactly beside them, not in encryptedPayload. This gives the
  // item as the last load read it, with its stored text in place: what an editor or an export needs. An item
  // that holds its text, or one the last load did not see, comes back as it is.
  VaultItem sealedItem(const VaultItem& item) const;

  // The item's tag names; the list holding only "General" for an id the last load did not see.
  QStringList tagsOf(const QString& id) const;
  // The lower-cased text a search looks in besides the title; empty for an id the last load did not see.
  QString searchTextOf(const QString& id) const;

  // The screen's selection; a load drops ids that are no longer loaded.
  QSet<QString> selectedIds;

  // The list prunes the selected tags that no loaded item carries any longer; none leaves them alone.
  void setTagFilter(VaultTagFilterNotifier* filter) { tagFilter_ = filter; }

  // Whether the screen is still shown: a load that ends after it has gone installs nothing.
  void setShown(bool shown) { shown_ = shown; }
  bool shown() const { return shown_; }

  // Called after each load that installed a result while the screen is shown (the first-run offers).
  std::function<void()> onLoaded;

  // The catalogue of the stored definitions and the loaded items' tags; rebuilt only after a load or when the
  // definitions changed.
  const VaultTagCatalog& tagCatalog(const QList<VaultTagDefinition>& definitions);

  // Search and filter of the list, in list order: the items whose lower-cased title or search text holds the
  // trimmed, lower-cased query (all items for a blank query).
  QList<qsizetype> searchedRows(const QString& query) const;
  // The searched rows carrying every selected tag, sorted by lower-cased title in UTF-16 code units.
  QList<qsizetype> visibleRows(const QString& query, const QSet<QString>& selectedTags, const QString& sortKey) const;
  bool matchesSearch(const VaultItem& item, const QString& query) const;

  // Loads finished with a result installed, for the desktop host's reload.
  int installedLoads() const { return installedLoads_; }

 signals:
  void changed();

 private:
  // The rows whose texts hold the lower-cased, non-empty `q`, in ascending title order.
  QList<qsizetype> matchingRowsByTitle(QStringView q) const;
  static QCoro::Task<> indexItem(const VaultListSources& sources, VaultItem& item, qsizetype row,
                                 const Json* readPayload, const QList<PasswordTemplate>& templates,
                                 VaultListIndex& next, const DeskPrintKey& printKey, DeskItemDigest& desk);
  // The parts of the index that follow from items, itemTags and searchByRow alone (no state of the list);
  // `sortItems` puts the items themselves in title order first. `tagsPart` (filling itemTags, passkeyIds and
  // chosenIcons) runs beside `textsPart` (filling searchByRow, and lowerTitles in the items' order when it can)
  // and beside the moves of the items, so it must not read them; each part runs before the steps that read what
  // it fills.
  static void completeIndex(VaultListIndex& next, bool sortItems, const std::function<void()>& tagsPart = {},
                            const std::function<void()>& textsPart = {});
  void install(VaultListIndex next);

  VaultListSources sources_;
  const Clock& clock_;
  VaultListIndex index_;
  bool loading_ = true;
  bool loadFailed_ = false;
  bool shown_ = true;
  std::uint64_t generation_ = 0;
  int installedLoads_ = 0;
  VaultTagFilterNotifier* tagFilter_ = nullptr;
  std::optional<VaultTagCatalog> catalog_;
  QList<VaultTagDefinition> catalogDefinitions_;
  // Lets a load that outlives the state see that it has gone.
  std::shared_ptr<VaultListState*> self_;
};

}  // namespace kv
