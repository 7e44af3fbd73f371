#pragma once

// Every choice of the wide layout and the operations that change them, apart from any widget: mode, view,
// search, sort, selection, the tag filter, and the health index kept current by re-indexing and the breach scan.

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

#include "app/features/desktop_shell/desk_pane_controller.h"
#include "app/features/desktop_shell/desk_types.h"
#include "app/features/vault/tag_facets.h"
#include "app/features/vault/vault_desktop_host.h"
#include "app/features/vault/vault_health_report.h"

namespace kv {

class AppLocalizations;
class VaultTagFilterNotifier;

// Replaceable test: by default true exactly when the key service holds a data key.
extern std::function<bool()> deskVaultUnlocked;

using DeskBreachScanner = std::function<QCoro::Task<VaultBreachScanResult>(
    QList<VaultHealthEntry> entries, std::function<bool()> isCancelled,
    std::function<void(const QString& id, int count)> onBreached)>;

// What the state reaches outside the host; tests bind fakes.
struct DeskShellEnv {
  std::function<std::int64_t()> nowMs;
  // The shared tag filter of both layouts; none keeps a filter of the state's own.
  VaultTagFilterNotifier* tagFilter = nullptr;
  // Runs work right after the current work.
  std::function<void(std::function<void()>)> post;
  DeskBreachScanner breachScan;
  // Every attempted breach check failed.
  std::function<void()> onBreachScanFailedWhole;
};

class DeskShellState : public QObject {
  Q_OBJECT

 public:
  DeskShellState(VaultDesktopHost& host, DeskShellEnv env, QObject* parent = nullptr);
  ~DeskShellState() override;

  VaultDesktopHost& host() const { return host_; }

  DeskMode mode = DeskMode::vault;
  bool tableLayout = false;
  std::optional<bool> sidebarOverride;
  DeskView view;
  QString query;
  DeskSortKey sortKey = DeskSortKey::name;
  bool sortAscending = true;
  std::optional<QString> selectedId;
  bool drawerOpen = false;
  QSet<QString> bulkIds;
  std::optional<QString> bulkAnchorId;
  bool settingsOpen = false;
  // The settings area exists and is kept alive while hidden.
  bool settingsBuilt = false;
  // settingsOpen as the last layout pass saw it.
  bool settingsWereOpen = false;
  bool trashOpen = false;
  bool paletteOpen = false;
  bool quickAccessOpen = false;
  // Raised by every opening of quick access by the global hot key: each starts a fresh overlay.
  int quickAccessSerial = 0;
  bool editing = false;
  // A new item being made in the pane: the picker or its editor.
  std::optional<DeskCreateRequest> createRequest;
  int createSerial = 0;
  // A draft of a stored item, restored after an unlock, until its editor ends.
  std::optional<AddItemDraft> editDraft;
  // A saved new item stays selected until the host's list holds it.
  std::optional<QString> pendingSelectionId;
  // The shell's keyboard commands and its decision to drop an edit reach the pane through it.
  DeskPaneController paneController;
  // Asks "Discard changes?"; true to discard. Unset: an open edit is never left.
  std::function<QCoro::Task<bool>()> confirmDiscard;
  // Empties the search field when an operation drops the query.
  std::function<void()> clearSearchField;

  const QHash<QString, DeskItemFacts>& facts() const { return facts_; }
  const DeskHealth& health() const { return health_; }
  bool breachScanRunning() const { return breachScanRunning_; }
  // A breach scanner is bound: the scan can be started.
  bool breachScanAvailable() const { return bool(env_.breachScan); }
  int indexRevision() const { return indexRevision_; }
  // Index runs that started and scans that ran, for the checks that nothing ran twice.
  int indexRunsStarted() const { return indexRunsStarted_; }

  QStringList selectedTags() const;

  // The leave guard: true when nothing would be lost (an open picker is dropped). With an edit open it answers
  // false and asks; on Discard it drops the edit and runs `retry`, the operation that asked.
  // `refused` runs when the user keeps the edit (or the edit cannot be left).
  bool _canLeavePane(std::function<void()> retry = {}, std::function<void()> refused = {});
  // The leave guard awaited: true once the pane may be left, false when the user keeps the edit.
  QCoro::Task<bool> _leavePane();
  // Runs `step` again once the pane's running save ended.
  void _afterSave(std::function<void()> step);
  // Opens a create request (after the guard) with an optional seed.
  void _openCreate(std::optional<DeskNewSeed> seed = std::nullopt);
  // The pane ended create request `serial`, with the saved item or none.
  void _onCreateClosed(int serial, std::optional<VaultItem> saved);
  void _setMode(DeskMode next);
  void _setTableLayout(bool on);
  void _toggleSidebar(bool visibleNow);
  void _openTrash();
  void _closeSettings();
  // Hides the settings area when it is shown (no guard), else shows it after the guard.
  void _openSettings();
  // Shows the settings area after the guard, closing the palette, then runs `then`; a refused guard runs nothing.
  void _showSettings(std::function<void()> then = {});
  bool sidebarVisible(int windowWidth) const;

  QList<VaultItem> _baseItems() const;
  // The rows of the host's items behind _baseItems, in list order.
  QList<qsizetype> _baseRows() const;
  TagFacets _facets(const QList<VaultItem>& items) const;
  TagFacets _facetsOfRows(const QList<qsizetype>& rows) const;
  QList<VaultItem> _visibleItems() const;
  // The rows of the host's items behind _visibleItems, in display order; baseRows saves computing them again.
  QList<qsizetype> _visibleRows(const QList<qsizetype>* baseRows = nullptr) const;
  QString _viewTitle(const AppLocalizations& t, const DeskTags& tags) const;

  void _setView(DeskView next);
  void _showHealth(DeskHealthFilter filter);
  void _toggleTag(const QString& key);
  void _setQuery(const QString& text);
  void _setSort(DeskSortKey key);
  // The list header's toggle: from last changed to name ascending, from anything else to last changed.
  void _toggleListSort();
  void _select(const QString& id);
  // Shows an item wherever it is: back to the vault, and to all items with no search or tags when the current
  // view hides it.
  void _reveal(const QString& id);
  // Keeps the selection on a visible item (list layout).
  void _keepSelectionCurrent(const QList<qsizetype>& visibleRows);

  // The table's check boxes over the visible items, in display order. With `range` and an anchor among them,
  // checks everything from the anchor to the id; otherwise toggles the id and makes it the anchor.
  void _toggleBulk(const QString& id, bool range, const QList<VaultItem>& visible);
  // Unchecks the visible items when all of them are checked, else checks them all; other checks stay.
  void _toggleBulkAll(const QList<VaultItem>& visible);
  // The checked items among the visible ones, in their order.
  static QStringList _checkedVisibleIds(const QSet<QString>& checked, const QList<VaultItem>& visible);
  // Hands the checked visible items to the host's move to the trash (it asks first), then drops the checks of
  // items the host no longer lists.
  QCoro::Task<> _bulkTrash();
  // The table's drawer closes after the leave guard.
  void _closeDrawer();

  // Builds one of the whole-list tables the layout pass reads (each row's tag numbers, the rows in sort order)
  // when it is not of the current list and sort; true when it built one, false when all were current.
  bool _prepareNext() const;

  // Schedules an index run when the host holds a list that was not indexed yet.
  void _maybeReindex();
  QCoro::Task<> _runBreachScan();

 signals:
  void changed();

 private:
  QCoro::Task<> _runIndex(QList<VaultItem> items, int run);
  // Keeps the records whose item the host still lists with the same updated_at.
  QHash<QString, DeskBreachRecord> _unchangedOnly(const QHash<QString, DeskBreachRecord>& records,
                                                  const QList<VaultItem>& items) const;
  void _setTags(QStringList keys);
  // Rows of the host's items in display order for the current sort, cached per list and sort.
  const std::vector<qsizetype>& _sortedRows() const;
  bool _sortCurrent() const;
  bool _tagRowsCurrent() const;
  bool _stillWanted() const;
  // Each row's tag keys as small numbers, built once per list, so a keystroke counts without hashing ids.
  struct TagRows {
    std::uint64_t revision = 0;
    bool valid = false;
    QStringList keys;
    QHash<QString, int> keyIndex;
    std::vector<int> offsets;  // row r's tags are tags[offsets[r] .. offsets[r + 1])
    std::vector<int> tags;
  };
  const TagRows& _tagRows() const;
  // The selected tags as numbers; empty optional when one of them is on no item, so nothing matches.
  std::optional<std::vector<int>> _selectedTagNumbers(const TagRows& index) const;
  static bool _rowCarries(const TagRows& index, qsizetype row, const std::vector<int>& wanted);

  VaultDesktopHost& host_;
  DeskShellEnv env_;
  QStringList ownTags_;
  QHash<QString, DeskItemFacts> facts_;
  DeskHealth health_;
  bool breachScanRunning_ = false;
  std::optional<std::uint64_t> indexedRevision_;
  int indexRevision_ = 0;
  int indexRunsStarted_ = 0;
  int factsGeneration_ = 0;

  struct SortCache {
    std::uint64_t revision = 0;
    DeskSortKey key = DeskSortKey::name;
    bool ascending = true;
    int factsGeneration = -1;
    std::vector<qsizetype> rows;
    bool valid = false;
  };
  mutable SortCache sort_;
  mutable TagRows tagRows_;
  // Lets a run that outlives the state see that it has gone.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kv
