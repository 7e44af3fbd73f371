#pragma once

// The screen of the unlocked vault. It holds the loaded vault for both layouts: on a narrow window it is the
// list itself (toolbar with search and filter, count line, one painted card per item, trash entry, add button,
// shortcuts, selection mode); on a wide window it hands the vault to the desktop shell through its host.

#include <QCoroTask>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "app/features/editor/add_item_screen.h"
#include "app/features/vault/tag_facets.h"
#include "app/features/vault/vault_item_card.h"
#include "app/features/vault/vault_list_state.h"
#include "app/features/templates/template_picker_sheet.h"
#include "app/models/password_template.h"
#include "app/models/vault_item.h"
#include "app/models/vault_tags.h"
#include "app/services/share_text.h"
#include "app/services/tag_service.h"
#include "platform/state/provider.h"

class QLineEdit;
class QShortcut;
class QVBoxLayout;
class QListView;
class QPushButton;
class QLabel;
class QStackedWidget;
class QToolButton;

namespace kv {

class AppLocalizations;
class AuthNotifier;
class VaultKeyNoticeNotifier;
class ClipboardService;
class Clock;
class TimerFactory;
class KeepOnScreenService;
class TrashService;
class TrashCountNotifier;
class VaultDesktopHost;
class VaultScreen;
class VaultFirstRunOffers;
class VaultRefreshNotifier;
class VaultSortNotifier;
class VaultTagFilterNotifier;
class ListDensityNotifier;

namespace ui {
class SnackBarHost;
}

// The shared trash dialogs and notices the screen calls, in the calling order every mover follows.
struct VaultTrashActions {
  std::function<QCoro::Task<bool>(QWidget* context)> confirmMoveToTrash;
  std::function<QCoro::Task<bool>(QWidget* context, int count)> confirmMoveManyToTrash;
  std::function<void(const QString& id, const AppLocalizations& l10n, ui::SnackBarHost* messenger,
                     std::function<void()> onRestored, std::shared_ptr<TrashService> trash)>
      showMovedToTrashSnackBar;
  std::function<void(const QStringList& ids, const AppLocalizations& l10n, ui::SnackBarHost* messenger,
                     std::function<void()> onRestored, std::shared_ptr<TrashService> trash)>
      showMovedManyToTrashSnackBar;
  std::function<void(ui::SnackBarHost* messenger, const QString& text)> showTrashNotice;
};

// Everything the screen reads or calls outside itself. fromScope() binds the application's services.
struct VaultScreenDeps {
  VaultListSources sources;
  const Clock* clock = nullptr;
  TimerFactory* timers = nullptr;
  // Whether the key service holds the data key (a pass over all items stops once it is gone).
  std::function<bool()> hasDataKey;
  std::shared_ptr<TrashService> trash;
  // The desktop shell's trash entry follows it; none leaves the count at 0.
  std::shared_ptr<TrashCountNotifier> trashCount;
  std::shared_ptr<ClipboardService> clipboard;
  std::shared_ptr<KeepOnScreenService> keepOnScreen;
  // Shows the share text; the platform's dialog in the application.
  ShareService::SharePresenter sharePresenter;
  // Asks for the master password again; true only when it was entered and verified.
  std::function<QCoro::Task<bool>(QWidget* context, QString title, QString message)> confirmMasterPassword;
  // The lock owner's exemption while the share view has the focus: a counted hold and the call that gives it
  // back, so overlapping flows never end each other's.
  std::function<std::function<void()>()> holdLifecycle;
  std::shared_ptr<VaultTagFilterNotifier> tagFilter;
  std::shared_ptr<VaultSortNotifier> sort;
  std::shared_ptr<VaultRefreshNotifier> refresh;
  // The stored tag definitions; may be null (then none).
  std::shared_ptr<VaultTagDefinitionsNotifier> tagDefinitions;
  std::shared_ptr<ListDensityNotifier> density;
  VaultTrashActions trashActions;
  // Pickers of a new item: a category type, or none when dismissed.
  std::function<QCoro::Task<std::optional<QString>>(QWidget* context)> pickCategory;
  std::function<QCoro::Task<std::optional<TemplatePickerResult>>(QWidget* context)> pickTemplate;
  // Pushes the item editor and gives true when it closed after a save.
  std::function<QCoro::Task<bool>(QWidget* context, AddItemScreenArgs args)> openEditor;
  // Opens the filter and sort sheet over the screen.
  std::function<void(VaultScreen& screen)> showFilterSheet;
  // Whether the window is wide enough for the desktop shell.
  std::function<bool(const QWidget* screen)> useDesktopShell;
  // The shell over the host; empty while the application has none (the wide layout then shows the list).
  std::function<QWidget*(VaultDesktopHost& host, QWidget* parent)> buildDesktopShell;
  // The open edit moving between the shell and the narrow editor when the window changes layout; may be empty.
  std::function<std::optional<AddItemDraft>(QWidget* shell)> takeShellEdit;
  std::function<bool(QWidget* shell, AddItemDraft draft)> resumeShellEdit;
  // The trash entry at the end of the list and under the empty state; may give null.
  std::function<QWidget*(QWidget* parent)> buildTrashEntry;
  // Whether the first-run offers run; tests of the list switch them off.
  bool firstRunOffers = true;
  // The vault-key notice shown as a card above the list; none shows no card.
  std::shared_ptr<AuthNotifier> auth;
  std::shared_ptr<VaultKeyNoticeNotifier> vaultKeyNotices;

  static VaultScreenDeps fromScope(ProviderScope& scope);
};

class VaultScreen final : public QWidget {
  Q_OBJECT

 public:
  explicit VaultScreen(QWidget* parent = nullptr);
  explicit VaultScreen(VaultScreenDeps deps, QWidget* parent = nullptr);
  ~VaultScreen() override;

  // The loaded vault and its index.
  VaultListState& listState() { return *list_; }
  const VaultListState& listState() const { return *list_; }
  const VaultScreenDeps& deps() const { return deps_; }

  // Filter state.
  const QString& searchQuery() const { return searchQuery_; }
  // Sets the search text; the search field and the filter sheet follow it.
  void setSearchQuery(const QString& query);
  bool searchOpen() const { return searchOpen_; }
  void setSearchOpen(bool open);
  QStringList selectedTags() const;
  QString sortKey() const;

  // Selection.
  bool selecting() const { return selecting_; }
  bool trashing() const { return trashing_; }
  const QSet<QString>& selectedIds() const { return list_->selectedIds; }
  void _startSelection(std::optional<QString> id = std::nullopt);
  void _endSelection();
  void _toggleSelected(const QString& id);
  void _toggleSelectAll();
  QCoro::Task<> _trashSelected(QStringList ids);

  // The visible items in their order, and the searched items (before the tag filter) in list order.
  QList<VaultItem> _visibleItems() const;
  QList<VaultItem> _searchedItems() const;
  QStringList selectedVisibleIds() const;
  // The facets of the searched items for the selection.
  TagFacets _tagFacets(const QStringList& selectedTags) const;
  const VaultTagCatalog& _tagCatalog();

  // Item actions shared with the desktop host.
  QCoro::Task<> _copySecret(VaultItem item);
  QCoro::Task<> _keepOnScreen(VaultItem item);
  QCoro::Task<> _shareItem(VaultItem item);
  QCoro::Task<> _deleteItem(VaultItem item);
  // Opens the item in the editor and reloads after a save.
  QCoro::Task<> _openItem(VaultItem item);
  QCoro::Task<> _showAddOptions();
  void _showFilterSheet();
  // An edit that crosses a change of layout: into the narrow editor, or into the shell's pane.
  QCoro::Task<> _continueEdit(AddItemDraft draft);
  bool _takeEditIntoShell(AddItemDraft draft);

  // A back request: ends the selection and gives true while selecting (the screen is not left then).
  bool requestBack();

  // Loads again without waiting.
  void reload();
  VaultDesktopHost& _desktopHost();

  // The screen's catalogue (English when it has none).
  const AppLocalizations& l10n() const;
  // The snack-bar host of the screen's window.
  ui::SnackBarHost& messenger();
  // The rectangle share views are anchored at, in window coordinates.
  QRect shareOrigin() const;

  // Parts, for tests and the filter sheet; asking for them builds the narrow list.
  QListView* listView() {
    ensureNarrow();
    return listView_;
  }
  VaultListModel* model() {
    ensureNarrow();
    return model_;
  }
  // Whether the narrow list is built: a window that has only been wide never builds it.
  bool narrowBuilt() const { return narrow_ != nullptr; }
  // The desktop shell when the wide layout shows one.
  QWidget* desktopShell() const { return shell_; }

 signals:
  // After every change of what the screen shows (load, search, filter, sort, selection).
  void stateChanged();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void buildUi();
  void buildShortcuts();
  void buildNarrow();
  void ensureNarrow();
  void refresh();
  void refreshToolbar();
  void refreshBody();
  void refreshLayoutMode();
  void onTrashCount();
  void claimNarrowFocus(bool handedOn);
  void onRowActivated(const QModelIndex& index);
  void onRowLongPressed(const QModelIndex& index);
  void showMoreMenu(const VaultItem& item, const QPoint& globalPos);
  QCoro::Task<> runSafely(QCoro::Task<> task);
  bool alive() const;
  void applyMetrics();
  void retranslate();
  void restyle();
  void placeFloatingButtons();
  void updateTrashButton(const QList<VaultItem>& visible);

  VaultScreenDeps deps_;
  std::unique_ptr<VaultListState> list_;
  std::unique_ptr<VaultDesktopHost> host_;
  QPointer<VaultFirstRunOffers> offers_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Attached while this screen lives: a narrow editor's edit comes into the shell when the window widens.
  AddItemLayoutHandover::Handler handover_;

  QString searchQuery_;
  bool searchOpen_ = false;
  bool selecting_ = false;
  bool trashing_ = false;

  QStackedWidget* modes_ = nullptr;  // narrow list, or the desktop shell
  QWidget* narrow_ = nullptr;
  QPointer<QWidget> shell_;
  // Toolbar.
  QStackedWidget* toolbar_ = nullptr;
  QWidget* logo_ = nullptr;
  QLineEdit* searchField_ = nullptr;
  QToolButton* searchClose_ = nullptr;
  QToolButton* filterButton_ = nullptr;
  QToolButton* selectionCancel_ = nullptr;
  QLabel* selectionTitle_ = nullptr;
  QPushButton* selectAll_ = nullptr;
  // Body.
  QStackedWidget* body_ = nullptr;
  QWidget* loadingPage_ = nullptr;
  QWidget* errorPage_ = nullptr;
  QWidget* emptyPage_ = nullptr;
  QWidget* listPage_ = nullptr;
  QWidget* searchChip_ = nullptr;
  QLabel* searchChipText_ = nullptr;
  QLabel* chipIcon_ = nullptr;
  QToolButton* chipClear_ = nullptr;
  QLabel* countLine_ = nullptr;
  QLabel* noVisibleMessage_ = nullptr;
  QLabel* errorText_ = nullptr;
  QPushButton* retryButton_ = nullptr;
  QLabel* emptyText_ = nullptr;
  QVBoxLayout* emptyTrashSlot_ = nullptr;
  QWidget* emptyTrashEntry_ = nullptr;
  // The trash count the list's trash row follows; the row is there while the trash holds an item.
  int trashCount_ = 0;
  QListView* listView_ = nullptr;
  VaultListModel* model_ = nullptr;
  VaultItemCardDelegate* delegate_ = nullptr;
  QList<QShortcut*> selectAllShortcuts_;
  // The list's Ctrl/Meta N, F and A; off while the desktop shell is current.
  QList<QShortcut*> listChords_;
  // The painted parts of each card, built once per load, language or tag change.
  QHash<QString, VaultListModel::Row> rowCache_;
  QPushButton* addButton_ = nullptr;
  QPushButton* trashSelectedButton_ = nullptr;
};

}  // namespace kv
