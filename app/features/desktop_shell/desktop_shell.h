#pragma once

// The screen of the unlocked vault on wide windows: frame, toolbar, notice strips, sidebar, item list with
// the pane beside it, and the status bar, all drawn from one DeskShellState over the list screen's host.

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "app/features/desktop_shell/desk_overlays.h"
#include "app/features/desktop_shell/desk_shortcuts.h"
#include "app/features/desktop_shell/desk_types.h"
#include "app/features/desktop_shell/desktop_shell_state.h"
#include "app/models/vault_tags.h"
#include "platform/ui/frame_hold.h"

class QLabel;
class QVBoxLayout;
class QStackedWidget;
class QHBoxLayout;

namespace kv {

class ProviderScope;
class DeskDetailPane;
class DeskItemList;
class DeskItemTable;
class DeskBulkBar;
class DeskTableHeaderBar;
class DeskNoticeStrips;
class DeskShellScope;
class DeskSidebar;
class DeskStatusBar;
class DeskToolbar;
class DeskTrashView;
class DeskSecurityView;
class DeskWindowFrame;
class AutoLockNotifier;
class ClipboardService;
class ListDensityNotifier;
class SettingsScreen;
enum class SettingsSection;

// The breach scan over the landed range interface of the root scope's endpoint.
DeskBreachScanner deskBreachScanner(ProviderScope& scope);

class DesktopShell final : public QWidget {
  Q_OBJECT

 public:
  DesktopShell(VaultDesktopHost& host, ProviderScope& scope, QWidget* parent = nullptr);
  ~DesktopShell() override;

  DeskShellState& state() { return *state_; }
  DeskItemList* itemList() const { return list_; }
  // The table layout's parts, built the first time the table shows or one of them is asked for.
  DeskItemTable* itemTable() const {
    _ensureTableArea();
    return table_;
  }
  DeskBulkBar* bulkBar() const {
    _ensureTableArea();
    return bulkBar_;
  }
  QWidget* tableDrawer() const {
    _ensureTableArea();
    return drawer_;
  }
  DeskSidebar* sidebar() const { return sidebar_; }
  DeskToolbar* toolbar() const { return toolbar_; }
  DeskWindowFrame* frame() const { return frame_; }
  DeskDetailPane* detailPane() const;
  // The window narrowed: the open inline edit leaves for the narrow editor, and the pane goes back to the item's
  // view (a new item's request closes). None while no editor is open, while it is busy or loading, or while a
  // dialog over the shell belongs to it.
  std::optional<AddItemDraft> handOverEdit();
  // The window widened under a narrow editor: its edit opens in the pane, as a draft restored after an unlock.
  // False while the pane holds an edit of its own.
  bool resumeEdit(AddItemDraft draft);
  // The settings screen shown in the settings area, or null before it is built.
  SettingsScreen* settingsScreen() const;
  DeskCommandPalette* palette() const { return palette_; }
  DeskQuickAccess* quickAccess() const { return quickAccess_; }
  // The width the layout pass read: the window's.
  int windowWidth() const;
  int listColumnWidth() const;
  // From this many items a new list's first layout pass is spread over turns.
  static constexpr qsizetype kPrepareAheadFrom = 2'000;
  // A first read that takes longer shows the loading page.
  static constexpr qint64 kFirstReadHoldMs = 200;

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  // The layout pass.
  void _refresh();
  // Puts the shell's Tab stops in reading order: the toolbar, the notices, the sidebar, the body, the status bar.
  void _orderTabStops();
  // The window draws again, and the custom title bar may be switched on.
  void _endFirstFrameHold();
  // The trash and security views: made when their mode opens, dropped when it closes.
  void _refreshModeViews();
  bool _vaultUnreadable() const;
  QWidget* _loadErrorPage();
  QWidget* _emptyPage();
  void _scheduleRefresh();
  void _runScheduledRefresh();
  // Builds one of the whole-list tables of the layout pass ahead of it; true when it built one.
  bool _prepareNext();
  const DeskTags& _deskTags();
  bool _deskTagsCurrent(const QList<VaultTagDefinition>& definitions) const;
  QList<VaultTagDefinition> _tagDefinitions() const;
  QCoro::Task<> _copyUsername(VaultItem item);

  // Keyboard commands: whether one applies at this key press, and running it.
  bool _shortcutEnabled(DeskCmd cmd) const;
  void _runShortcut(DeskCmd cmd);
  // A text field holds the keyboard focus.
  bool _isTyping() const;
  // The item the pane shows: the selected one of the list, none while the trash shows.
  std::optional<VaultItem> _currentItem() const;
  void _focusSearch();
  void _claimFocus(bool arriving = false);
  // The first control of what the centre shows (the list, the table, the trash, the security view or the
  // settings), which Tab reaches first from the shell's own focus; null when it shows none.
  QWidget* _firstBodyControl() const;
  // A page over the shell went and left the keyboard with nobody a user sees: it goes on at the body's first
  // control (inside the shell, as `_claimFocus` wants it).
  void _focusBodyIfLost();
  void _focusBody();
  // The list's rows take the keyboard (at the row nearest the one it left) when they show, else the body's first
  // control.
  void _focusRowsOrBody();
  // What a reader hears of the shell's own focus: the place it stands for.
  void _nameRoot(const AppLocalizations& t, const DeskTags& tags);
  QCoro::Task<> _showShortcutList();

  // The settings area and the generator (desktop_shell_commands.cpp).
  void _buildSettingsLayer(QWidget* centre);
  void _syncSettingsArea();
  void _openSettings();
  void _onSettingsMenu();
  void _runInSettings(std::function<void(SettingsScreen&)> action);
  void _openSettingsSection(SettingsSection section);
  // The export flow of the settings, after the leave guard.
  void _exportVault();
  QCoro::Task<> _openGenerator();
  // The overlays (desktop_shell_overlays.cpp): the palette's commands, opening and closing both overlays as
  // the state says, the host's hot key, and revealing an item they chose.
  void _installOverlays(ProviderScope& scope);
  QList<DeskCommand> _commands();
  void _syncOverlays();
  void _closeOverlay();
  void _onSystemQuickAccess();
  // No dialog, sheet or page lies over the shell.
  bool _isTopmost() const;
  void _revealFromOverlay(const QString& id);
  void _placeOverlays();

  // The pane (desktop_shell_pane.cpp).
  void _refreshPane(const DeskTags& tags);
  void _stylePanePlaceholder(QLabel* placeholder) const;
  void _newItem();
  void _lock();
  QCoro::Task<> _restorePendingDraft();
  // Opens the pane's editor on a draft: a new item's or a stored item's.
  void _openDraft(AddItemDraft draft);
  QCoro::Task<bool> _onNewItemRequest(DeskNewSeed seed);

  // The table layout (desktop_shell_table.cpp).
  void _buildTableArea();
  void _ensureTableArea() const;
  void _refreshTable(const DeskTags& tags, const QList<qsizetype>& visible);
  // Moves the pane into the table's drawer or back beside the list.
  void _placePane(bool inDrawer);
  QCoro::Task<> _bulkTag(bool add);

  VaultDesktopHost& host_;
  std::unique_ptr<DeskShellState> state_;
  std::shared_ptr<AutoLockNotifier> autoLock_;
  std::shared_ptr<ClipboardService> clipboard_;
  std::shared_ptr<ListDensityNotifier> density_;
  std::function<std::optional<QList<VaultTagDefinition>>()> tagDefinitions_;
  DeskWindowFrame* frame_ = nullptr;
  DeskToolbar* toolbar_ = nullptr;
  DeskNoticeStrips* notices_ = nullptr;
  DeskShellScope* scope_ = nullptr;
  ProviderScope* syncScope_ = nullptr;
  QStackedWidget* centreStack_ = nullptr;
  QWidget* settingsArea_ = nullptr;
  DeskSidebar* sidebar_ = nullptr;
  QWidget* sidebarDivider_ = nullptr;
  QStackedWidget* body_ = nullptr;
  QWidget* loading_ = nullptr;
  QWidget* loadError_ = nullptr;
  QWidget* empty_ = nullptr;
  QWidget* listLayout_ = nullptr;
  QWidget* trashSlot_ = nullptr;
  QWidget* securitySlot_ = nullptr;
  QPointer<DeskTrashView> trashView_;
  QPointer<DeskSecurityView> securityView_;
  DeskItemList* list_ = nullptr;
  QWidget* pane_ = nullptr;
  QVBoxLayout* paneLayout_ = nullptr;
  QPointer<QWidget> paneContent_;
  // What the pane shows: its key, and the revision of the item its view shows.
  QString paneKey_;
  std::int64_t paneItemUpdatedAt_ = 0;
  bool draftRestoreStarted_ = false;
  // Shown again after a page over it went, as opposed to shown the first time.
  bool returning_ = false;
  bool shownOnce_ = false;
  // The control Qt passed the focus to when a page went, which nobody chose.
  QPointer<QWidget> passedFocus_;
  // The keyboard waits on the shell itself for the body's first control to appear.
  bool bodyFocusPending_ = false;
  // A saved new item's view takes the keyboard when it shows (the list did not hold the item yet).
  bool viewFocusPending_ = false;
  DeskNewItemRequests::Handler newItemHandler_;
  DeskStatusBar* status_ = nullptr;
  QWidget* tableArea_ = nullptr;
  DeskTableHeaderBar* tableHeader_ = nullptr;
  DeskBulkBar* bulkBar_ = nullptr;
  DeskItemTable* table_ = nullptr;
  QWidget* drawer_ = nullptr;
  QVBoxLayout* drawerLayout_ = nullptr;
  bool refreshQueued_ = false;
  QPointer<DeskCommandPalette> palette_;
  QPointer<DeskQuickAccess> quickAccess_;
  int quickAccessBuiltSerial_ = 0;
  DeskTitleOrder titleOrder_;
  // Shown while the vault's first read runs, the window keeps its last frame until the rows are in (or the
  // bound passes): a quick read never draws the loading page and the rows a frame later.
  std::unique_ptr<ui::FrameHold> firstFrameHold_;

  struct TagCache {
    std::uint64_t revision = 0;
    QList<VaultTagDefinition> definitions;
    // The default tags are named in this language.
    QString localeName;
    std::optional<DeskTags> tags;
  } tagCache_;
};

// Binds the shell to the list screen's wide layout.
void installDesktopShell(ProviderScope& scope);

}  // namespace kv
