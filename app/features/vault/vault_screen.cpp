/*
 * Shows the vault as a narrow card list or, in a wide window, as a desktop shell in the same
 * stack, and runs searching, selecting, opening, adding and trashing from there. The loaded items
 * live in a VaultListState; its changed signal, the shared notifiers and the user's own actions
 * lead to refresh(), which redraws toolbar and body from the current state and then emits
 * stateChanged. The narrow page is built on demand, so the shared refresh steps return early while
 * narrow_ is null. Longer actions are coroutines that copy alive_ before they wait and look at it
 * before they touch the screen again.
 */
#include "app/features/vault/vault_screen.h"

#include "app/features/vault/vault_key_notice.h"

#include "app/ui/parts/bottom_inset.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>

#include <algorithm>

#include "app/state/appearance_settings.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/avatar_widgets.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/desk_center_card.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/features/auth/auth_notifier.h"
#include "app/features/settings/master_password_gate.h"
#include "app/features/home/share_copy_presenter.h"
#include "app/features/trash/trash_actions.h"
#include "app/features/trash/trash_screen.h"
#include "app/features/vault/category_picker_sheet.h"
#include "app/features/vault/vault_desktop_host.h"
#include "app/features/vault/vault_filter_sheet.h"
#include "app/features/vault/vault_health_sheet.h"
#include "app/state/vault_filter_state.h"
#include "app/features/vault/vault_first_run_offers.h"
#include "app/features/vault/vault_item_card.h"
#include "app/features/vault/vault_item_fields.h"
#include "app/l10n/app_localizations.h"
#include "app/models/catalogue_lookup.h"
#include "app/services/crypto_service.h"
#include "app/services/database_service.h"
#include "app/services/desktop/clipboard_service.h"
#include "app/services/desktop/keep_on_screen_service.h"
#include "app/state/error_type_name.h"
#include "app/services/tag_service.h"
#include "app/services/trash_service.h"
#include "platform/async/time_providers.h"
#include "platform/log/log.h"
#include "platform/ui/focus_return.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar_host.h"
#include "platform/ui/tab_order.h"

namespace kv {

namespace {

// Item rows carry another kind, and an invalid index has no data and so compares as an empty
// string: both give false.
bool isTrashRow(const QModelIndex& index) {
  return index.data(VaultListModel::KindRole).toString() == QLatin1String("trash");
}

// The list scrolls on past its last row by the add button's room, so the button never covers a row.
class VaultListView final : public QListView {
 public:
  // Pixels of empty scroll range added below the last row.
  static constexpr int kBottomRoom = 120;
  using QListView::QListView;

 protected:
  // The trash row is a button drawn in the list: Space presses it, as Enter does.
  void keyPressEvent(QKeyEvent* event) override {
    // The trash row alone takes this path, and only without modifiers; on an item row Space keeps
    // the base class's meaning. The signal emitted is the one Enter ends in, so both keys run the
    // same handler.
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Select) && event->modifiers() == Qt::NoModifier &&
        isTrashRow(currentIndex())) {
      emit activated(currentIndex());
      return;
    }
    QListView::keyPressEvent(event);
  }
  // Runs whenever the view works out its scroll ranges. The base goes first, because it sets a
  // range of its own that the last line here replaces.
  void updateGeometries() override {
    QListView::updateGeometries();
    const bool rows = model() && model()->rowCount() > 0;
    // How far the list can scroll, with the extra room counted in. Rows 1000 high in a viewport of
    // 600 give 1000 + 120 - 600 = 520. Rows 500 high fit by themselves but still give 20, and rows
    // 400 high give a negative sum that becomes 0.
    const int room = rows ? std::max(0, contentsSize().height() + kBottomRoom - viewport()->height()) : 0;
    // The bar shows by the range with the room below the rows: by the base's range, without that room, it would
    // show and hide in turn while the rows alone fit, each turn laying the view out again.
    const Qt::ScrollBarPolicy policy = !rows ? Qt::ScrollBarAsNeeded
                                       : room > 0 ? Qt::ScrollBarAlwaysOn
                                                  : Qt::ScrollBarAlwaysOff;
    // Setting a policy lays the scroll area out again, which can lead back into this method, so it
    // is set only when it differs.
    if (verticalScrollBarPolicy() != policy) setVerticalScrollBarPolicy(policy);
    // Without rows the base's own range stands.
    if (rows) verticalScrollBar()->setRange(0, room);
  }
};

}  // namespace

namespace {

// Widest the list column gets; the key banner's width is derived from it too.
constexpr int kBodyMaxWidth = 650;
// Least width and height of a tool button, in pixels.
constexpr int kToolbarButton = 44;
// Distance from the bottom edge of the narrow page to the bottom edge of the floating buttons.
constexpr int kFabLift = 90;
// Space kept below the loading, error and empty pages on top of the inset of a floating bar.
constexpr int kMessageMargin = 11;

QToolButton* toolButton(const QString& objectName, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setObjectName(objectName);
  b->setMinimumSize(kToolbarButton, kToolbarButton);
  b->setAutoRaise(true);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

// Builds a page whose layout holds, in order, a stretch, the icon, the text and a stretch. Callers
// insert their button or slot at index 3, which lies between the text and the closing stretch only
// when a glyph was given; without one the text moves up to index 1 and index 3 is the end.
QWidget* centredMessage(const QString& objectName, const QString& glyph, QLabel** textOut, QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(objectName);
  auto* column = new QVBoxLayout(page);
  column->addStretch(1);
  if (!glyph.isEmpty()) {
    auto* icon = new QLabel(page);
    icon->setObjectName(objectName + QStringLiteral("_icon"));
    icon->setAlignment(Qt::AlignCenter);
    // Records the glyph's name only. The picture is drawn by restyle(), which finds the label by
    // the page's name with "_icon" added, so the two names must stay in step.
    icon->setProperty("kvGlyph", glyph);
    column->addWidget(icon);
  }
  auto* text = new QLabel(page);
  text->setObjectName(objectName + QStringLiteral("_text"));
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  column->addWidget(text);
  column->addStretch(1);
  if (textOut) *textOut = text;
  return page;
}

// A null label is passed over. The pixmap's side is the size cut to a whole number.
void setGlyph(QLabel* label, const QString& name, double size, const QColor& color) {
  if (label) label->setPixmap(MaterialIcons::icon(name, size, color).pixmap(QSize(int(size), int(size))));
}

}  // namespace

// Binds each dependency to the application's scope. The screen itself works from the struct alone
// and checks the optional entries for null or empty before it uses them.
VaultScreenDeps VaultScreenDeps::fromScope(ProviderScope& scope) {
  VaultScreenDeps d;
  std::shared_ptr<DatabaseService> database = scope.readShared(databaseServiceProvider);
  d.sources = VaultListSources::from(*database);
  // The sources refer to the database; the scope keeps it alive for the life of the application.
  d.clock = &scope.read(clockProvider);
  d.timers = &scope.read(timerFactoryProvider);
  d.hasDataKey = [] { return CryptoService::isUnlocked(); };
  d.trash = scope.readShared(trashServiceProvider);
  d.trashCount = scope.readShared(trashCountProvider);
  d.clipboard = scope.readShared(clipboardServiceProvider);
  d.keepOnScreen = scope.readShared(keepOnScreenServiceProvider);
  // The lifecycle closure holds the notifier weakly, so the closure by itself does not keep it
  // alive; d.auth is the strong reference.
  std::weak_ptr<AuthNotifier> auth = scope.readShared(authProvider);
  d.auth = scope.readShared(authProvider);
  d.vaultKeyNotices = scope.readShared(vaultKeyNoticeProvider);
  d.holdLifecycle = [auth]() -> std::function<void()> {
    std::shared_ptr<AuthNotifier> notifier = auth.lock();
    // Once the notifier is gone the result is an empty function, which a caller must test before
    // calling.
    return notifier ? notifier->holdLifecycle() : std::function<void()>();
  };
  d.tagFilter = scope.readShared(vaultTagFilterProvider);
  d.sort = scope.readShared(vaultSortProvider);
  d.refresh = scope.readShared(vaultRefreshProvider);
  d.tagDefinitions = scope.readShared(vaultTagDefinitionsProvider);
  d.density = scope.readShared(listDensityProvider);
  d.openEditor = [](QWidget* context, AddItemScreenArgs args) { return AddItemScreen::open(context, std::move(args)); };
  // The width of the whole window decides, not that of the screen, which may share the window with
  // other parts. A null screen counts as narrow.
  d.useDesktopShell = [](const QWidget* screen) {
    const QWidget* w = screen ? screen->window() : nullptr;
    return w && kv::useDesktopShell(w->width());
  };
  d.trashActions.confirmMoveToTrash = [](QWidget* context) { return confirmMoveToTrash(context); };
  d.trashActions.confirmMoveManyToTrash = [](QWidget* context, int count) {
    return confirmMoveManyToTrash(context, count);
  };
  d.trashActions.showMovedToTrashSnackBar = &showMovedToTrashSnackBar;
  d.trashActions.showMovedManyToTrashSnackBar = &showMovedManyToTrashSnackBar;
  d.trashActions.showTrashNotice = &showTrashNotice;
  d.buildTrashEntry = [](QWidget* parent) -> QWidget* { return new TrashVaultListEntry(parent); };
  d.sharePresenter = shareCopyDialogPresenter();
  d.confirmMasterPassword = [](QWidget* context, QString title, QString message) {
    // The called function takes the message before the title, the reverse of this closure's own
    // parameters; both are strings, so the compiler would not notice a swap.
    return kv::confirmMasterPassword(ui::Navigator::of(context), &ui::SnackBarHost::of(context),
                                     catalogueOrEnglish(context), std::move(message), std::move(title));
  };
  d.pickCategory = [](QWidget* context) { return CategoryPickerSheet::show(context); };
  d.pickTemplate = [](QWidget* context) { return TemplatePickerSheet::show(context); };
  d.showFilterSheet = [](VaultScreen& screen) {
    VaultFilterSheetHost host;
    host.list = &screen.listState();
    // The sheet's callbacks can run after the screen has gone. Each goes through this guard and
    // then does nothing or answers with an empty or false value.
    QPointer<VaultScreen> guard(&screen);
    host.searchQuery = [guard] { return guard ? guard->searchQuery() : QString(); };
    host.setSearchQuery = [guard](const QString& q) {
      if (guard) guard->setSearchQuery(q);
    };
    host.selecting = [guard] { return guard && guard->selecting(); };
    host.startSelection = [guard] {
      if (guard) guard->_startSelection();
    };
    host.openHealth = [guard] {
      if (guard) showVaultHealthSheet(guard, guard->listState());
    };
    host.tagFilter = screen.deps().tagFilter;
    host.sort = screen.deps().sort;
    host.tagDefinitions = screen.deps().tagDefinitions;
    showVaultFilterSheet(&screen, std::move(host));
  };
  // Without a factory that can build, buildDesktopShell stays empty and refreshLayoutMode() keeps
  // the narrow page at every width.
  if (auto shell = scope.readShared(desktopShellFactoryProvider); shell && shell->build) {
    d.buildDesktopShell = shell->build;
    d.takeShellEdit = shell->takeEdit;
    d.resumeShellEdit = shell->resumeEdit;
  }
  return d;
}

VaultScreen::VaultScreen(QWidget* parent) : VaultScreen(VaultScreenDeps::fromScope(rootScope()), parent) {}

// The order matters: the list is made from the given sources before they are replaced, the host
// and the widgets follow, then the listeners are connected, and the first load starts after that,
// so its changed signal finds the screen ready.
VaultScreen::VaultScreen(VaultScreenDeps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
  setObjectName(QStringLiteral("vault_screen"));
  // It holds the keyboard for its chords when no control does, but Tab never stops at it: it shows no focus.
  setFocusPolicy(Qt::ClickFocus);
  list_ = std::make_unique<VaultListState>(deps_.sources, *deps_.clock);
  // Items of the list open through the list's sources, which know where each item's stored text is kept.
  deps_.sources = list_->sources();
  list_->setTagFilter(deps_.tagFilter.get());
  host_ = std::make_unique<VaultScreenDesktopHost>(*this);
  if (deps_.firstRunOffers) {
    VaultFirstRunOffers::ListState quiet;
    // An offer may come up only when nothing else has the user's attention: no load, no selection,
    // no open or non-blank search, and no visible shell that reports itself busy. A shell that
    // gave no shellQuiet callback does not hold the offers back.
    quiet.isQuiet = [this] {
      if (list_->loading() || selecting_ || searchOpen_ || !searchQuery_.trimmed().isEmpty()) return false;
      return !(shell_ && shell_->isVisible() && host_->shellQuiet && !host_->shellQuiet());
    };
    quiet.itemCount = [this] { return static_cast<int>(list_->items().size()); };
    offers_ = new VaultFirstRunOffers(this, std::move(quiet), this);
    list_->onLoaded = [this] {
      if (offers_) offers_->_scheduleIntroHelp();
    };
  }
  // Creates the empty stack and the shortcuts. Neither layout exists yet; refreshLayoutMode()
  // picks one when the screen is resized or shown.
  buildUi();
  connect(list_.get(), &VaultListState::changed, this, [this] {
    // The cached rows were built from the index just replaced, so they must go before refresh()
    // lets the view ask for rows again.
    rowCache_.clear();
    refresh();
  });
  // A change of filter or sort order keeps the row cache: what a card shows does not depend on
  // either.
  if (deps_.tagFilter) deps_.tagFilter->listen(this, [this] { refresh(); });
  if (deps_.sort) deps_.sort->listen(this, [this] { refresh(); });
  if (deps_.refresh) deps_.refresh->listen(this, [this] { reload(); });
  if (deps_.tagDefinitions) {
    connect(deps_.tagDefinitions.get(), &NotifierBase::changed, this, [this] {
      // The tag dots of the cached rows come from the catalogue, which follows these definitions.
      rowCache_.clear();
      refresh();
    });
  }
  if (deps_.density) {
    deps_.density->listen(this, [this] {
      applyMetrics();
      refresh();
    });
  }
  if (deps_.trashCount) {
    // The fallback of 0 serves until a count is known; later changes pass the count shown so far
    // instead.
    trashCount_ = trashCountShown(deps_.trashCount->state(), 0);
    deps_.trashCount->listen(this, [this] { onTrashCount(); });
  }
  applyMetrics();
  refresh();
  reload();
  if (deps_.resumeShellEdit) {
    QPointer<VaultScreen> self(this);
    // The screen keeps this shared function so that the destructor can detach the very object it
    // attached. The guarded pointer makes a call that comes after the screen has gone answer
    // false.
    handover_ = std::make_shared<std::function<bool(AddItemDraft)>>([self](AddItemDraft draft) {
      return self && self->_takeEditIntoShell(std::move(draft));
    });
    AddItemLayoutHandover::attach(handover_);
  }
}

// The flag is lowered first: a coroutine still waiting holds its own share of it and stops when it
// resumes.
VaultScreen::~VaultScreen() {
  *alive_ = false;
  if (handover_) AddItemLayoutHandover::detach(handover_);
  // A load that ends from here on installs nothing and does not call onLoaded, whose closure
  // refers to this screen.
  list_->setShown(false);
  // The model outlives this screen's members as a child of the list view: no row may be built from them then.
  if (model_) model_->setRows({}, false);
}

bool VaultScreen::alive() const { return *alive_; }

const AppLocalizations& VaultScreen::l10n() const { return catalogueOrEnglish(this); }

ui::SnackBarHost& VaultScreen::messenger() { return ui::SnackBarHost::of(this); }

// The task is started and let go without waiting. If two loads overlap, the later one wins, so
// calling this again during a load does no harm.
void VaultScreen::reload() { list_->_loadItems(); }

VaultDesktopHost& VaultScreen::_desktopHost() { return *host_; }

// Safe to call before the narrow list exists, when it changes nothing; ensureNarrow() calls it
// again once there is a delegate. Without a density notifier the delegate gets its default
// metrics.
void VaultScreen::applyMetrics() {
  VaultItemCardDelegate::Metrics m;
  if (deps_.density) {
    const KvListMetrics metrics = deps_.density->metrics();
    m.rowGap = metrics.rowGap();
    m.rowPaddingV = metrics.rowPaddingV();
    m.avatar = metrics.avatar();
  }
  if (!delegate_) return;
  delegate_->setMetrics(m);
  // Row heights follow from the metrics, so the rows must be laid out anew.
  listView_->doItemsLayout();
}

// ---- building ----

void VaultScreen::buildUi() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  modes_ = new QStackedWidget(this);
  outer->addWidget(modes_);
  buildShortcuts();
}

// Cheap to call again: a built page is left alone. The closing refresh() is the first that gets
// past the null checks on narrow_, and so the one that fills the new page.
void VaultScreen::ensureNarrow() {
  if (narrow_) return;
  buildNarrow();
  // Its place in the stack now, before the stack lays it out: the floating buttons are placed from its size.
  narrow_->setGeometry(modes_->contentsRect());
  applyMetrics();
  refresh();
}

// The narrow list is built the first time it shows (or a caller asks for its parts): a wide window never needs it.
void VaultScreen::buildNarrow() {
  narrow_ = new QWidget(modes_);
  // The page goes in front of a shell that may be there already. The stack keeps its current page
  // through the insertion, and the rest of the code compares widgets, not positions.
  modes_->insertWidget(0, narrow_);
  auto* column = new QVBoxLayout(narrow_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Toolbar: normal and selection.
  toolbar_ = new QStackedWidget(narrow_);
  toolbar_->setObjectName(QStringLiteral("vault_toolbar"));
  auto* normalBar = new QWidget(toolbar_);
  auto* normalRow = new QHBoxLayout(normalBar);
  normalRow->setContentsMargins(12, 4, 8, 4);
  logo_ = new AppLogo(28, std::nullopt, true, normalBar);
  logo_->setObjectName(QStringLiteral("vault_logo"));
  searchField_ = new QLineEdit(normalBar);
  searchField_->setObjectName(QStringLiteral("vault_search_field"));
  searchField_->setClearButtonEnabled(false);
  // textEdited reports typing only, not setText(), so the write back in setSearchQuery() does not
  // come round again.
  connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& text) { setSearchQuery(text); });
  searchClose_ = toolButton(QStringLiteral("vault_search_close"), normalBar);
  connect(searchClose_, &QToolButton::clicked, this, [this] {
    // Leaving the search by this button drops the query too. Closing the field alone would keep
    // it, and refreshBody() would show it in the chip above the list.
    setSearchOpen(false);
    setSearchQuery(QString());
  });
  filterButton_ = toolButton(QStringLiteral("vault_filter_button"), normalBar);
  connect(filterButton_, &QToolButton::clicked, this, [this] { _showFilterSheet(); });
  normalRow->addWidget(logo_);
  normalRow->addWidget(searchField_, 1);
  // Takes up the free width while the search field is hidden, which keeps the filter button at the
  // right edge. With the field shown, the field's stretch of 1 takes that width instead.
  normalRow->addStretch(0);
  normalRow->addWidget(searchClose_);
  normalRow->addWidget(filterButton_);
  // This bar is page 0 and the selection bar page 1; refreshToolbar() switches by these numbers.
  toolbar_->addWidget(normalBar);

  auto* selectionBar = new QWidget(toolbar_);
  auto* selectionRow = new QHBoxLayout(selectionBar);
  selectionRow->setContentsMargins(4, 4, 8, 4);
  selectionCancel_ = toolButton(QStringLiteral("vault_selection_cancel"), selectionBar);
  connect(selectionCancel_, &QToolButton::clicked, this, [this] { _endSelection(); });
  selectionTitle_ = new QLabel(selectionBar);
  selectionTitle_->setObjectName(QStringLiteral("vault_selection_title"));
  selectAll_ = new QPushButton(selectionBar);
  selectAll_->setObjectName(QStringLiteral("vault_select_all"));
  selectAll_->setFlat(true);
  AppTheme::setButtonKind(selectAll_, KvButtonKind::text);
  connect(selectAll_, &QPushButton::clicked, this, [this] { _toggleSelectAll(); });
  selectionRow->addWidget(selectionCancel_);
  selectionRow->addWidget(selectionTitle_, 1);
  selectionRow->addWidget(selectAll_);
  toolbar_->addWidget(selectionBar);
  column->addWidget(toolbar_);

  // Body, centred and at most 650 wide.
  auto* bodyRow = new QHBoxLayout();
  bodyRow->setContentsMargins(0, 0, 0, 0);
  auto* bodyColumn = new QVBoxLayout();
  bodyColumn->setContentsMargins(0, 0, 0, 0);
  bodyColumn->setSpacing(0);
  if (deps_.vaultKeyNotices) {
    auto* banner = new VaultKeyBanner(deps_.auth, deps_.vaultKeyNotices, VaultKeyBanner::Form::card, {}, narrow_);
    // 650 - 32 = 618: with the row's margins of 16 on each side the banner fills the body's
    // greatest width exactly.
    banner->setMaximumWidth(kBodyMaxWidth - 32);
    auto* bannerRow = new QHBoxLayout();
    bannerRow->setContentsMargins(16, 4, 16, 8);
    bannerRow->addWidget(banner);
    bodyColumn->addLayout(bannerRow);
  }
  body_ = new QStackedWidget(narrow_);
  body_->setMaximumWidth(kBodyMaxWidth);
  bodyColumn->addWidget(body_, 1);
  // The column has the stretch and takes the width up to its 650; beyond that the two spacers
  // share the rest. A page 1000 wide leaves 175 on each side.
  bodyRow->addStretch(0);
  bodyRow->addLayout(bodyColumn, 1);
  bodyRow->addStretch(0);
  column->addLayout(bodyRow, 1);

  loadingPage_ = new QWidget(body_);
  loadingPage_->setObjectName(QStringLiteral("vault_loading"));
  {
    auto* l = new QVBoxLayout(loadingPage_);
    auto* spinner = new QLabel(loadingPage_);
    spinner->setObjectName(QStringLiteral("vault_loading_indicator"));
    spinner->setAlignment(Qt::AlignCenter);
    l->addWidget(spinner);
    setGlyph(spinner, QStringLiteral("autorenew"), 32, KvThemeBuildContext::kv(this).textSecondary());
  }
  body_->addWidget(loadingPage_);

  errorPage_ = centredMessage(QStringLiteral("vault_load_error"), QStringLiteral("warning"), &errorText_, body_);
  retryButton_ = new QPushButton(errorPage_);
  retryButton_->setObjectName(QStringLiteral("vault_load_retry"));
  AppTheme::setButtonKind(retryButton_, KvButtonKind::outlined);
  connect(retryButton_, &QPushButton::clicked, this, [this] { list_->_retryLoad(); });
  // Index 3 puts the button under the text and above the closing stretch, so icon, text and button
  // are centred as one group.
  static_cast<QVBoxLayout*>(errorPage_->layout())->insertWidget(3, retryButton_, 0, Qt::AlignHCenter);
  body_->addWidget(errorPage_);

  emptyPage_ = centredMessage(QStringLiteral("vault_empty"), QStringLiteral("inbox"), &emptyText_, body_);
  // A slot of its own, filled further down when the dependencies supply a trash entry; it stays
  // empty otherwise.
  emptyTrashSlot_ = new QVBoxLayout();
  static_cast<QVBoxLayout*>(emptyPage_->layout())->insertLayout(3, emptyTrashSlot_);
  body_->addWidget(emptyPage_);

  listPage_ = new QWidget(body_);
  listPage_->setObjectName(QStringLiteral("vault_list_page"));
  auto* listColumn = new QVBoxLayout(listPage_);
  listColumn->setContentsMargins(0, 0, 0, 0);
  listColumn->setSpacing(6);
  searchChip_ = new QFrame(listPage_);
  searchChip_->setObjectName(QStringLiteral("vault_search_chip"));
  {
    auto* chipRow = new QHBoxLayout(searchChip_);
    chipRow->setContentsMargins(10, 2, 2, 2);
    chipIcon_ = new QLabel(searchChip_);
    searchChipText_ = new QLabel(searchChip_);
    searchChipText_->setObjectName(QStringLiteral("vault_search_chip_text"));
    chipClear_ = toolButton(QStringLiteral("vault_search_chip_clear"), searchChip_);
    // Clears the query and leaves the tag filter as it is.
    connect(chipClear_, &QToolButton::clicked, this, [this] { setSearchQuery(QString()); });
    chipRow->addWidget(chipIcon_);
    chipRow->addWidget(searchChipText_, 1);
    chipRow->addWidget(chipClear_);
  }
  auto* chipRow = new QHBoxLayout();
  chipRow->setContentsMargins(16, 0, 16, 0);
  chipRow->addWidget(searchChip_);
  listColumn->addLayout(chipRow);
  countLine_ = new QLabel(listPage_);
  countLine_->setObjectName(QStringLiteral("vault_item_count"));
  countLine_->setContentsMargins(20, 4, 20, 2);
  listColumn->addWidget(countLine_);
  noVisibleMessage_ = new QLabel(listPage_);
  noVisibleMessage_->setObjectName(QStringLiteral("vault_no_visible_items"));
  noVisibleMessage_->setTextFormat(Qt::PlainText);
  noVisibleMessage_->setAlignment(Qt::AlignCenter);
  noVisibleMessage_->setWordWrap(true);
  // This message and the list both stretch, but refreshBody() shows one of them at a time, so
  // whichever is visible gets the whole height.
  listColumn->addWidget(noVisibleMessage_, 1);
  listView_ = new VaultListView(listPage_);
  listView_->setObjectName(QStringLiteral("vault_list"));
  ui::keepCurrentRowWithFocus(listView_);
  model_ = new VaultListModel(listView_);
  delegate_ = new VaultItemCardDelegate(*deps_.timers, listView_);
  listView_->setModel(model_);
  configureVaultListView(listView_, delegate_);
  // The cards draw their own boxes; a frame round the list would pass behind a floating bar.
  listView_->setStyleSheet(QStringLiteral("QListView { border: none; background: transparent; }"));
  listView_->setSpacing(0);
  listColumn->addWidget(listView_, 1);
  body_->addWidget(listPage_);
  connect(delegate_, &VaultItemCardDelegate::tapped, this, &VaultScreen::onRowActivated);
  connect(delegate_, &VaultItemCardDelegate::longPressed, this, &VaultScreen::onRowLongPressed);
  connect(delegate_, &VaultItemCardDelegate::moreClicked, this,
          [this](const QModelIndex& index, const QPoint& pos) {
            const VaultListModel::Row* row = model_->rowAt(index.row());
            // The trash row has no item behind it and yields null, so it opens no menu.
            if (row) showMoreMenu(row->item, pos);
          });
  // A tap already reaches onRowActivated() through the delegate's signal. An activation that
  // arrives with a mouse button down is dropped, so that it does not act on the row a second time.
  connect(listView_, &QListView::activated, this, [this](const QModelIndex& index) {
    // Keyboard activation (Enter) of a focused card.
    if (QApplication::mouseButtons() == Qt::NoButton) onRowActivated(index);
  });

  // Floating buttons.
  addButton_ = new QPushButton(narrow_);
  addButton_->setObjectName(QStringLiteral("vault_add_button"));
  addButton_->setFixedSize(56, 56);
  addButton_->setCursor(Qt::PointingHandCursor);
  connect(addButton_, &QPushButton::clicked, this, [this] { runSafely(_showAddOptions()); });
  trashSelectedButton_ = new QPushButton(narrow_);
  trashSelectedButton_->setObjectName(QStringLiteral("vault_trash_selected"));
  trashSelectedButton_->setMinimumHeight(48);
  // The ids are gathered at the moment of the click, and only those both selected and visible: an
  // item hidden by the filter is not trashed unseen.
  connect(trashSelectedButton_, &QPushButton::clicked, this, [this] { runSafely(_trashSelected(selectedVisibleIds())); });

  if (deps_.buildTrashEntry) {
    // This entry is made once and lives on the empty page. The one in the list is made afresh by
    // refreshBody() whenever the rows are set.
    emptyTrashEntry_ = deps_.buildTrashEntry(emptyPage_);
    if (emptyTrashEntry_) emptyTrashSlot_->addWidget(emptyTrashEntry_);
  }
  // Gives the new widgets their texts and, through restyle(), their icons and colours, so building
  // needs no separate pass for either.
  retranslate();
}

void VaultScreen::buildShortcuts() {
  // Shortcuts, while the screen or a part of it has the focus.
  auto shortcut = [this](const QKeySequence& keys, std::function<void()> action) {
    auto* s = new QShortcut(keys, this);
    // Keeps the chords from firing while the focus is in another part of the window or in a
    // dialog.
    s->setContext(Qt::WidgetWithChildrenShortcut);
    connect(s, &QShortcut::activated, this, std::move(action));
    return s;
  };
  // Each chord is registered for both modifiers, since Qt maps Control to the Command key on macOS
  // and Meta to the Control key there. That makes six chords, two of them for select all.
  for (const auto modifier : {Qt::ControlModifier, Qt::MetaModifier}) {
    // The select-all chords go into both lists: refreshToolbar() switches them with selection
    // mode, refreshLayoutMode() with the layout. Both apply the same condition, so the order of
    // the two calls does not matter.
    selectAllShortcuts_.append(shortcut(QKeySequence(modifier | Qt::Key_A), [this] { _toggleSelectAll(); }));
    listChords_.append(selectAllShortcuts_.last());
    listChords_.append(shortcut(QKeySequence(modifier | Qt::Key_F), [this] { setSearchOpen(true); }));
    listChords_.append(shortcut(QKeySequence(modifier | Qt::Key_N), [this] { runSafely(_showAddOptions()); }));
  }
  // Kept out of listChords_, so it is not switched off with the others when the shell is shown.
  shortcut(QKeySequence(Qt::Key_Escape), [this] {
    // Search can be opened by its chord during a selection. The first Escape then ends the
    // selection, and a second one closes the search.
    if (selecting_) {
      _endSelection();
    } else if (searchOpen_) {
      setSearchOpen(false);
      setSearchQuery(QString());
    }
  });
}

// Called when the narrow page is built and after each change of language; before the page exists
// there is nothing to label.
void VaultScreen::retranslate() {
  if (!narrow_) return;
  const AppLocalizations& t = l10n();
  searchField_->setPlaceholderText(t.searchVault());
  searchField_->setAccessibleName(t.searchVault());
  searchClose_->setToolTip(QApplication::translate("QLineEdit", "Close"));
  filterButton_->setToolTip(t.uiFilterAndSort());
  filterButton_->setAccessibleName(t.uiFilterAndSort());
  selectionCancel_->setToolTip(t.cancel());
  selectionCancel_->setAccessibleName(t.cancel());
  errorText_->setText(t.uiVaultLoadError());
  retryButton_->setText(t.pairingRetry());
  emptyText_->setText(t.yourVaultIsEmpty());
  chipClear_->setToolTip(t.fieldUiClearValue());
  chipClear_->setAccessibleName(t.fieldUiClearValue());
  listView_->setAccessibleName(t.vault());
  addButton_->setToolTip(t.addItem());
  addButton_->setAccessibleName(t.addItem());
  trashSelectedButton_->setText(t.trashMoveSelected());
  model_->setLabels(t.passkeyBadgeLabel());
  restyle();
}

// Icons are pixmaps in fixed colours and the style sheets hold colour values, so neither follows a
// theme change by itself; this sets them again from the current theme.
void VaultScreen::restyle() {
  if (!narrow_) return;
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  searchClose_->setIcon(MaterialIcons::icon(u"close", 22, kv.textSecondary()));
  selectionCancel_->setIcon(MaterialIcons::icon(u"close", 22, kv.textPrimary()));
  chipClear_->setIcon(MaterialIcons::icon(u"close", 18, kv.textSecondary()));
  setGlyph(chipIcon_, QStringLiteral("search"), 18, kv.textSecondary());
  // The label is found by the name that centredMessage() gave it, as no member points to it.
  if (auto* icon = errorPage_->findChild<QLabel*>(QStringLiteral("vault_load_error_icon"))) {
    setGlyph(icon, QStringLiteral("warning"), 44, kv.danger());
  }
  if (auto* icon = emptyPage_->findChild<QLabel*>(QStringLiteral("vault_empty_icon"))) {
    setGlyph(icon, QStringLiteral("inbox"), 44, kv.textSecondary());
  }
  retryButton_->setIcon(MaterialIcons::icon(u"refresh", 18, kv.accentText()));
  addButton_->setIcon(MaterialIcons::icon(u"add", 28, QColor(Qt::white)));
  addButton_->setIconSize(QSize(28, 28));
  addButton_->setStyleSheet(QStringLiteral("QPushButton#vault_add_button { background: %1; border: none; "
                                           "border-radius: 28px; }")
                                .arg(kv.accent().name()));
  searchChip_->setStyleSheet(QStringLiteral("QFrame#vault_search_chip { border: 1px solid %1; border-radius: 10px; }")
                                 .arg(kv.separator().name(QColor::HexArgb)));
  styleLabel(countLine_, KvTypography::caption(std::nullopt), kv.textSecondary());
  styleLabel(noVisibleMessage_, KvTypography::body(std::nullopt), kv.textSecondary());
  styleLabel(selectionTitle_, KvTypography::headline(), kv.textPrimary());
  styleLabel(searchChipText_, KvTypography::bodySmall(), kv.textPrimary());
}

void VaultScreen::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LanguageChange || event->type() == QEvent::LocaleChange) {
    // Cached subtitles and tag names are in the old language.
    rowCache_.clear();
    retranslate();
    refresh();
  } else if (isThemeChange(event->type())) {
    // Cached rows are kept here: their subtitles and flags do not change with the theme.
    restyle();
    refresh();
  }
}

void VaultScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The layout is chosen first, as this may build the narrow page whose buttons are then placed.
  refreshLayoutMode();
  placeFloatingButtons();
}

void VaultScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refreshLayoutMode();
  placeFloatingButtons();
  // After the page that went (the unlock screen) has handed on the keyboard.
  QTimer::singleShot(0, this, [this, passed = QPointer<QWidget>(QApplication::focusWidget())] {
    // The widget that had the focus at show time was captured through a guarded pointer. If it is
    // gone or hidden by now, Qt has passed the keyboard on by itself, and claimNarrowFocus() may
    // take it back. The timer is bound to this screen and does not fire after its end.
    claimNarrowFocus(passed.isNull() || !passed->isVisible());
  });
}

// The rule of the desktop shell's own claim: a keyboard that is nowhere, hidden, or on a page around the controls
// goes to the list screen's first control, and so does one that a page which went handed down the Tab chain to
// the page around this screen (the bottom tabs); a sheet or dialog over the screen keeps its own.
void VaultScreen::claimNarrowFocus(bool handedOn) {
  if (!narrow_ || modes_->currentWidget() != narrow_ || !isVisible() || searchOpen_) return;
  const QWidget* focus = QApplication::focusWidget();
  // Another window, such as a dialog, owns the keyboard.
  if (focus && focus->window() != window()) return;
  QWidget* page = parentWidget();
  while (focus && page && !page->isAncestorOf(focus)) page = page->parentWidget();
  // The loop above climbs to the nearest ancestor of this screen that also holds the focused
  // widget. If that is the window itself, the two are too far apart to count as neighbours; a tab
  // bar in the same page as the screen does count.
  const bool aroundUs = focus && page && page != window() && !isAncestorOf(focus);
  // The keyboard is up for claiming when no widget has it, when its holder is hidden, is this
  // screen or a widget around it, or is a part of the screen that is no Tab stop. A visible
  // neighbour loses it only if it was handed the focus by a page that went.
  const bool lost = !focus || focus == this || !focus->isVisible() || focus->isAncestorOf(this) ||
                    (isAncestorOf(focus) && !ui::isTabStop(focus)) || (handedOn && aroundUs);
  if (!lost) return;
  // The focus chain is a ring, so the walk ends when it comes back to narrow_. It passes through
  // widgets outside the page as well, hence the ancestor test on each.
  for (QWidget* w = narrow_->nextInFocusChain(); w && w != narrow_; w = w->nextInFocusChain()) {
    if (narrow_->isAncestorOf(w) && ui::isTabStop(w) && w->isVisible() && w->isEnabled()) {
      w->setFocus(Qt::OtherFocusReason);
      return;
    }
  }
  // No control yet: the screen holds the keyboard for its chords.
  setFocus(Qt::OtherFocusReason);
}

void VaultScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Back) {
    // Back is swallowed only when it ended a selection; otherwise the base class lets the event go
    // on to the parent.
    if (requestBack()) return;
  }
  QWidget::keyPressEvent(event);
}

// Returns whether the request was used up, so that a caller knows if it should still leave the
// screen.
bool VaultScreen::requestBack() {
  if (!selecting_) return false;
  _endSelection();
  return true;
}

// Depends on the page's size, the inset and the length of the trash button's text, and so runs
// after each resize, show and refresh.
void VaultScreen::placeFloatingButtons() {
  if (!narrow_) return;
  // Messages and their buttons stay clear of a bar floating over the page; the list scrolls behind it.
  const int inset = bottomInset(this);
  for (QWidget* page : {loadingPage_, errorPage_, emptyPage_}) {
    QMargins margins = page->layout()->contentsMargins();
    margins.setBottom(inset + kMessageMargin);
    page->layout()->setContentsMargins(margins);
  }
  noVisibleMessage_->setContentsMargins(0, 0, 0, inset);
  // The buttons are positioned by their bottom right corner. On a page of 400 by 700 that corner
  // is (384, 610), and the add button of 56 by 56 is moved to (328, 554).
  const int right = narrow_->width() - 16;
  const int bottom = narrow_->height() - kFabLift;
  addButton_->move(right - addButton_->width(), bottom - addButton_->height());
  // Its width follows the translated text, so it must be sized before it is placed from the right.
  trashSelectedButton_->adjustSize();
  trashSelectedButton_->move(right - trashSelectedButton_->width(), bottom - trashSelectedButton_->height());
  // The buttons lie over the body in the same parent and must stay on top of it to be seen and
  // clicked.
  addButton_->raise();
  trashSelectedButton_->raise();
}

// Settles which page the stack shows. A wide window alone is not enough: without a shell factory,
// or if the factory returns null, the narrow page is used. A shell once built is kept, so going
// narrow and wide again shows the same one.
void VaultScreen::refreshLayoutMode() {
  const bool wide = deps_.useDesktopShell && deps_.useDesktopShell(this) && deps_.buildDesktopShell;
  // Read before the stack changes; the handover of an open edit below depends on what was showing
  // until now.
  const bool shellWasCurrent = shell_ && modes_->currentWidget() == shell_;
  if (wide && !shell_) {
    shell_ = deps_.buildDesktopShell(*host_, modes_);
    if (shell_) modes_->addWidget(shell_);
  }
  // Must come before the page is chosen, since narrow_ may still be null here.
  if (!(wide && shell_)) ensureNarrow();
  // A keyboard in the narrow page as the shell comes waits on the screen itself, for the shell to claim it: Qt
  // would pass it down the Tab chain to a control of the shell that nobody chose.
  QWidget* coming = wide && shell_ ? shell_.data() : narrow_;
  if (const QWidget* focus = QApplication::focusWidget();
      coming == shell_ && narrow_ && modes_->currentWidget() == narrow_ && focus && narrow_->isAncestorOf(focus)) {
    setFocus(Qt::OtherFocusReason);
  }
  modes_->setCurrentWidget(coming);
  // The shell's open edit goes on in the narrow editor: the hidden shell keeps no second editor of it.
  if (shellWasCurrent && !(wide && shell_) && deps_.takeShellEdit) {
    // Without an open edit the shell returns nothing and no editor opens.
    if (std::optional<AddItemDraft> draft = deps_.takeShellEdit(shell_)) runSafely(_continueEdit(std::move(*draft)));
  }
  // While the shell is current its own commands apply; the list's chords would open the narrow screens over it.
  const bool shellCurrent = wide && shell_;
  for (QShortcut* s : std::as_const(listChords_)) {
    const bool selectAll = selectAllShortcuts_.contains(s);
    // Select all has a second condition besides the layout: it works only in selection mode.
    s->setEnabled(!shellCurrent && (!selectAll || selecting_));
  }
}

// ---- filter state ----

void VaultScreen::setSearchQuery(const QString& query) {
  // Also ends the round trip when the new text comes from the search field itself.
  if (query == searchQuery_) return;
  searchQuery_ = query;
  // setText() moves the cursor to the end, so a field that already holds the text is left alone;
  // otherwise typing in the middle of a query would jump.
  if (searchField_ && searchField_->text() != query) searchField_->setText(query);
  refresh();
}

void VaultScreen::setSearchOpen(bool open) {
  if (open == searchOpen_) return;
  searchOpen_ = open;
  refresh();
  // Comes after refresh(), which makes the field visible. Without a narrow page just the flag is
  // kept.
  if (open && searchField_) searchField_->setFocus(Qt::ShortcutFocusReason);
}

QStringList VaultScreen::selectedTags() const { return deps_.tagFilter ? deps_.tagFilter->state() : QStringList(); }

// Without a sort notifier the list is sorted by title, ascending.
QString VaultScreen::sortKey() const { return deps_.sort ? deps_.sort->state() : VaultSortNotifier::kTitleAsc; }

// The items that pass both search and tag filter, in the chosen sort order. A refresh asks for
// them more than once, which is why the common unfiltered case avoids copying.
QList<VaultItem> VaultScreen::_visibleItems() const {
  const QStringList tags = selectedTags();
  const QList<qsizetype> rows = list_->visibleRows(searchQuery_, QSet<QString>(tags.begin(), tags.end()), sortKey());
  // The whole list in its own order, as it usually is: the list itself, shared rather than copied.
  const QList<VaultItem>& all = list_->items();
  // Equal size alone is not enough: for three items the rows 0, 1, 2 return the shared list, while
  // 0, 2, 1 are a different order and are copied below.
  if (rows.size() == all.size()) {
    qsizetype expected = 0;
    const bool inOrder = std::all_of(rows.cbegin(), rows.cend(), [&expected](qsizetype r) { return r == expected++; });
    if (inOrder) return all;
  }
  QList<VaultItem> out;
  out.reserve(rows.size());
  for (qsizetype r : rows) out.append(list_->items().at(r));
  return out;
}

// Search alone, without tag filter or chosen sort order: the items come in the list's own order.
QList<VaultItem> VaultScreen::_searchedItems() const {
  QList<VaultItem> out;
  for (qsizetype r : list_->searchedRows(searchQuery_)) out.append(list_->items().at(r));
  return out;
}

// In the order shown. Selected ids that the current filter hides are left out, though they stay
// selected.
QStringList VaultScreen::selectedVisibleIds() const {
  QStringList out;
  for (const VaultItem& item : _visibleItems()) {
    if (list_->selectedIds.contains(item.id)) out.append(item.id);
  }
  return out;
}

// Works on the search result before the tag filter is applied; the selected tags are handed over
// separately.
TagFacets VaultScreen::_tagFacets(const QStringList& selectedTags) const {
  QStringList ids;
  for (qsizetype r : list_->searchedRows(searchQuery_)) ids.append(list_->items().at(r).id);
  return TagFacets::compute(ids, list_->index().itemTagKeys, QSet<QString>(selectedTags.begin(), selectedTags.end()));
}

const VaultTagCatalog& VaultScreen::_tagCatalog() {
  // Definitions that are absent or not yet loaded count as none, so the catalogue then comes from
  // the items' tags alone. The reference returned belongs to the list and should be used before
  // its next rebuild.
  static const QList<VaultTagDefinition> none;
  if (deps_.tagDefinitions && deps_.tagDefinitions->state().hasValue()) {
    return list_->tagCatalog(deps_.tagDefinitions->state().value());
  }
  return list_->tagCatalog(none);
}

void VaultScreen::_showFilterSheet() {
  if (deps_.showFilterSheet) deps_.showFilterSheet(*this);
}

// ---- selection ----

void VaultScreen::_startSelection(std::optional<QString> id) {
  selecting_ = true;
  // The field closes but the query stays, so the selection is made among the rows found. Ids from
  // an earlier selection are dropped; with no id given it starts empty.
  searchOpen_ = false;
  list_->selectedIds.clear();
  if (id) list_->selectedIds.insert(*id);
  refresh();
}

void VaultScreen::_endSelection() {
  // Called from Escape, Back and the cancel button alike; outside selection mode it leaves state
  // and widgets untouched.
  if (!selecting_) return;
  selecting_ = false;
  list_->selectedIds.clear();
  refresh();
}

void VaultScreen::_toggleSelected(const QString& id) {
  // remove() tells whether the id was there, so one lookup decides between taking it out and
  // putting it in.
  if (!list_->selectedIds.remove(id)) list_->selectedIds.insert(id);
  refresh();
}

void VaultScreen::_toggleSelectAll() {
  if (!selecting_) return;
  const QList<VaultItem> visible = _visibleItems();
  // With three visible items of which two are selected, the first call adds the third and the next
  // call removes all three. An empty view counts as not fully selected, and hidden ids are not
  // touched either way.
  bool all = !visible.isEmpty();
  for (const VaultItem& item : visible) {
    if (!list_->selectedIds.contains(item.id)) {
      all = false;
      break;
    }
  }
  for (const VaultItem& item : visible) {
    if (all) {
      list_->selectedIds.remove(item.id);
    } else {
      list_->selectedIds.insert(item.id);
    }
  }
  refresh();
}

// Asks, moves, reports and reloads, in that order. Ids are passed by value because the coroutine
// outlasts the click, and a second call does nothing while a move is under way.
QCoro::Task<> VaultScreen::_trashSelected(QStringList ids) {
  if (ids.isEmpty() || trashing_) co_return;
  const std::shared_ptr<bool> alive = alive_;
  // The actions and the trash service are copied out of deps_: they are needed after waits during
  // which the screen, and deps_ with it, may go away.
  const VaultTrashActions actions = deps_.trashActions;
  std::shared_ptr<TrashService> trash = deps_.trash;
  bool confirmed = false;
  if (actions.confirmMoveManyToTrash) confirmed = co_await actions.confirmMoveManyToTrash(this, int(ids.size()));
  // Without a confirmation callback the answer stays false and nothing is moved.
  if (!confirmed || !*alive) co_return;
  // Set after the question, so a declined one needs no undoing. The refresh that follows disables
  // the button and changes its icon.
  trashing_ = true;
  refresh();
  QStringList moved;
  std::exception_ptr failure;
  try {
    moved = co_await trash->moveManyToTrash(ids);
  } catch (...) {
    // Kept rather than handled on the spot: whether the screen still exists has to be checked
    // before the failure can be shown on it.
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  if (failure) {
    // Logs the error's type and not its message, which might carry details of the items.
    log::print(QStringLiteral("VaultScreen: moving the selection to the trash failed (") + errorTypeName(failure) +
               u')');
    trashing_ = false;
    refresh();
    // The selection is still in place after a failure, so the user can try again without choosing
    // anew.
    if (actions.showTrashNotice) actions.showTrashNotice(&messenger(), l10n().trashActionFailed());
    co_return;
  }
  trashing_ = false;
  selecting_ = false;
  list_->selectedIds.clear();
  refresh();
  // The message's callback may be called long after the move; a weak reference lets it do nothing
  // once the notifier is gone.
  std::weak_ptr<VaultRefreshNotifier> refresh = deps_.refresh;
  if (actions.showMovedManyToTrashSnackBar) {
    actions.showMovedManyToTrashSnackBar(
        moved, l10n(), &messenger(),
        [refresh] {
          if (auto r = refresh.lock()) r->bump();
        },
        trash);
  }
  // Done once the list no longer holds the moved items: the shell drops their checks when this ends.
  auto loading = list_->_loadItems();
  // No member is read after this wait, so the alive flag need not be checked again.
  co_await loading;
}

// ---- refresh ----

void VaultScreen::refresh() {
  refreshToolbar();
  refreshBody();
  placeFloatingButtons();
  emit stateChanged();
}

void VaultScreen::refreshToolbar() {
  // Outside selection mode Ctrl+A is not the list's.
  const bool shellCurrent = shell_ && modes_->currentWidget() == shell_.data();
  // Stands before the null check because the shortcuts exist from the start, while the toolbar
  // comes with the narrow page.
  for (QShortcut* s : std::as_const(selectAllShortcuts_)) s->setEnabled(selecting_ && !shellCurrent);
  if (!narrow_) return;
  const AppLocalizations& t = l10n();
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  toolbar_->setCurrentIndex(selecting_ ? 1 : 0);
  logo_->setVisible(!searchOpen_);
  searchField_->setVisible(searchOpen_);
  searchClose_->setVisible(searchOpen_);
  // A query of blanks finds all items and so does not light up the filter button.
  const bool filtered = !selectedTags().isEmpty() || !searchQuery_.trimmed().isEmpty();
  filterButton_->setIcon(MaterialIcons::icon(u"tune", 22, filtered ? kv.accent() : kv.textSecondary()));
  filterButton_->setProperty("kvHighlighted", filtered);
  if (selecting_) {
    const QList<VaultItem> visible = _visibleItems();
    int selectedVisible = 0;
    // Counts visible items only, in line with what the trash button would move: five selected, of
    // which the filter hides two, show as three.
    for (const VaultItem& item : visible) selectedVisible += list_->selectedIds.contains(item.id) ? 1 : 0;
    selectionTitle_->setText(t.vaultSelectedCount(selectedVisible));
    selectionTitle_->setAccessibleName(selectionTitle_->text());
    selectAll_->setEnabled(!visible.isEmpty());
    const bool all = !visible.isEmpty() && selectedVisible == visible.size();
    selectAll_->setText(all ? t.vaultSelectNone() : t.vaultSelectAll());
  }
}

// Picks one of four pages: loading, error, empty or list. The first three return early, so
// everything after them can rely on at least one loaded item.
void VaultScreen::refreshBody() {
  if (!narrow_) return;
  const AppLocalizations& t = l10n();
  const bool loading = list_->loading();
  const QList<VaultItem>& all = list_->items();
  addButton_->setVisible(!selecting_);
  trashSelectedButton_->setVisible(selecting_);
  if (loading) {
    body_->setCurrentWidget(loadingPage_);
    // The model keeps its rows meanwhile; they are replaced by the refresh that follows the load.
    return;
  }
  if (all.isEmpty()) {
    // A failed load shows the error page only when there are no items; if there are some, the list
    // stays in view.
    body_->setCurrentWidget(list_->loadFailed() ? errorPage_ : emptyPage_);
    model_->setRows({}, false);
    updateTrashButton({});
    return;
  }
  body_->setCurrentWidget(listPage_);
  const QString trimmed = searchQuery_.trimmed();
  const QStringList tags = selectedTags();
  const QList<VaultItem> visible = _visibleItems();

  // Search chip.
  searchChip_->setVisible(!trimmed.isEmpty() && !searchOpen_);
  searchChipText_->setText(
      searchChipText_->fontMetrics().elidedText(trimmed, Qt::ElideRight, std::max(80, searchChip_->width() - 80)));
  searchChipText_->setToolTip(trimmed);

  // Count line.
  const qint64 total = all.size();
  if (!tags.isEmpty() || !trimmed.isEmpty()) {
    countLine_->setText(t.vaultItemCountFiltered(visible.size(), total));
    countLine_->setAccessibleName(t.vaultItemCountFilteredA11y(visible.size(), total));
  } else {
    countLine_->setText(t.vaultItemCount(total));
    countLine_->setAccessibleName(countLine_->text());
  }

  // The trash row belongs to the plain list: not while selecting, not with a search or tag filter,
  // and not for an empty trash.
  const bool trashEntry =
      !selecting_ && trimmed.isEmpty() && tags.isEmpty() && deps_.buildTrashEntry && trashCount_ > 0;
  if (visible.isEmpty()) {
    countLine_->setVisible(false);
    listView_->setVisible(false);
    noVisibleMessage_->setVisible(true);
    if (!searchQuery_.isEmpty()) {
      noVisibleMessage_->setText(t.uiNoSearchResults());
    } else if (tags.isEmpty()) {
      noVisibleMessage_->setText(t.yourVaultIsEmpty());
    } else {
      const CatalogueLookup lookup = catalogueLookupOf(t);
      QStringList names;
      const VaultTagCatalog& catalog = _tagCatalog();
      // Names appear in the catalogue's order, not the order of selection; keys it does not know
      // follow at the end.
      const QSet<QString> wanted(tags.begin(), tags.end());
      for (const VaultTagEntry& entry : catalog.entries()) {
        if (wanted.contains(entry.key)) names.append(entry.displayName(lookup));
      }
      // A selected key the catalogue lacks still names itself.
      for (const QString& key : tags) {
        if (!catalog.byKey().contains(key)) names.append(key);
      }
      noVisibleMessage_->setText(t.noItems(names.join(QStringLiteral(", "))));
    }
    model_->setRows({}, false);
    updateTrashButton({});
    return;
  }
  countLine_->setVisible(true);
  noVisibleMessage_->setVisible(false);
  listView_->setVisible(true);

  // A card's parts are built when the view first asks for its row, and kept until the next load.
  auto build = [this, lookup = catalogueLookupOf(t)](VaultListModel::Row& row) {
    auto cached = rowCache_.constFind(row.item.id);
    // Built once per id. The cache survives searching, sorting and selecting, so scrolling back or
    // changing the filter costs a lookup only.
    if (cached == rowCache_.constEnd()) {
      const VaultListIndex& ix = list_->index();
      const QString& id = row.item.id;
      VaultListModel::Row built;
      built.item = row.item;
      built.subtitle = VaultItemHelpers::_subtitleForItem(row.item, lookup);
      built.dots = _buildTagDots(ix.itemTags.value(id), _tagCatalog(), lookup);
      built.passkey = ix.passkeyIds.contains(id);
      if (const auto icon = ix.chosenIcons.constFind(id); icon != ix.chosenIcons.constEnd()) built.chosenIcon = *icon;
      cached = rowCache_.insert(id, std::move(built));
    }
    row = *cached;
  };
  // Replacing the rows can move the view, so the position is read before and set again at the end,
  // once the trash row has its widget.
  const int scroll = listView_->verticalScrollBar()->value();
  model_->setTrashName(trashEntryName(t, trashCount_));
  model_->setItems(visible, std::move(build), trashEntry);
  // Set apart from the rows, because the cached parts of a card do not hold whether it is
  // selected.
  model_->setSelection(selecting_, list_->selectedIds);
  if (trashEntry) {
    // A new widget each time, since the view owns an index widget and drops it when the rows are
    // replaced.
    QWidget* entry = deps_.buildTrashEntry(listView_->viewport());
    if (entry) {
      // The row is the Tab stop and what a reader meets: the widget drawn in it only takes the mouse.
      entry->setFocusPolicy(Qt::NoFocus);
      for (QWidget* part : entry->findChildren<QWidget*>()) part->setFocusPolicy(Qt::NoFocus);
      // The trash row is the last one in the model, after the items.
      listView_->setIndexWidget(model_->index(model_->rowCount() - 1), entry);
    }
  }
  listView_->verticalScrollBar()->setValue(scroll);
  updateTrashButton(visible);
}

// Works from the visible items passed in, so an empty list always disables the button.
void VaultScreen::updateTrashButton(const QList<VaultItem>& visible) {
  int selectedVisible = 0;
  for (const VaultItem& item : visible) selectedVisible += list_->selectedIds.contains(item.id) ? 1 : 0;
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  const bool enabled = selectedVisible > 0 && !trashing_;
  trashSelectedButton_->setEnabled(enabled);
  trashSelectedButton_->setIcon(
      MaterialIcons::icon(trashing_ ? u"autorenew" : u"delete", 20, QColor(Qt::white)));
  trashSelectedButton_->setStyleSheet(
      QStringLiteral("QPushButton#vault_trash_selected { background: %1; color: white; border: none; "
                     "border-radius: 24px; padding: 0 20px; }")
          .arg(enabled ? kv.danger().name() : QColor(0xFF8E8E93).name()));
}

// ---- rows ----

void VaultScreen::onTrashCount() {
  const int count = trashCountShown(deps_.trashCount->state(), trashCount_);
  if (count == trashCount_) return;
  // Going from 0 to 3 or from 2 to 0 adds or removes the row and needs a full refresh; from 3 to 4
  // the row stays and takes a new name.
  const bool rowComesOrGoes = (count > 0) != (trashCount_ > 0);
  trashCount_ = count;
  if (rowComesOrGoes) {
    refresh();
  } else if (model_) {
    model_->setTrashName(trashEntryName(l10n(), count));
  }
}

// Shared by taps and the keyboard. A null row means there is no item at the index, which is how
// the trash row gets here; in selection mode a tap toggles the item and does not open it.
void VaultScreen::onRowActivated(const QModelIndex& index) {
  const VaultListModel::Row* row = model_->rowAt(index.row());
  if (!row) {
    if (isTrashRow(index)) openTrashScreen(this);
    return;
  }
  if (selecting_) {
    _toggleSelected(row->item.id);
    return;
  }
  runSafely(_openItem(row->item));
}

// The first long press starts a selection with the pressed item in it; later ones toggle. The
// trash row cannot be selected.
void VaultScreen::onRowLongPressed(const QModelIndex& index) {
  const VaultListModel::Row* row = model_->rowAt(index.row());
  if (!row) return;
  if (selecting_) {
    _toggleSelected(row->item.id);
  } else {
    _startSelection(row->item.id);
  }
}

// The item is taken by value, since a reload during the wait may replace the list it came from.
QCoro::Task<> VaultScreen::_openItem(VaultItem item) {
  if (!deps_.openEditor) co_return;
  const std::shared_ptr<bool> alive = alive_;
  AddItemScreenArgs args;
  // Items in the list do not carry their stored text, so the editor is given a copy with the text
  // put back.
  args.item = list_->sealedItem(item);
  args.initialCategory = item.categoryType;
  const bool saved = co_await deps_.openEditor(this, std::move(args));
  // Reloads only after a save, and only if the screen is still there; a cancelled edit changes
  // nothing in the list.
  if (saved && *alive) reload();
}

QCoro::Task<> VaultScreen::_continueEdit(AddItemDraft draft) {
  if (!deps_.openEditor) co_return;
  const std::shared_ptr<bool> alive = alive_;
  AddItemScreenArgs args;
  // Item and template are copied out before the next lines move the whole draft away.
  args.item = draft.vaultItem;
  args.template_ = draft.template_;
  args.draft = std::move(draft);
  auto editing = deps_.openEditor(this, std::move(args));
  const bool saved = co_await std::move(editing);
  if (saved && *alive) reload();
}

// False means the shell did not take the draft: it cannot resume edits, the window is still
// narrow, or the shell itself declined.
bool VaultScreen::_takeEditIntoShell(AddItemDraft draft) {
  if (!deps_.resumeShellEdit) return false;
  // The screen lies under the narrow editor and has not seen the resize: the shell is made current now.
  refreshLayoutMode();
  if (!shell_ || modes_->currentWidget() != shell_) return false;
  return deps_.resumeShellEdit(shell_, std::move(draft));
}

// Up to three steps in a row: category, template, editor. Cancelling either picker ends the action
// without a trace, and the screen's life is checked after each one.
QCoro::Task<> VaultScreen::_showAddOptions() {
  if (!deps_.pickCategory || !deps_.openEditor) co_return;
  const std::shared_ptr<bool> alive = alive_;
  const std::optional<QString> category = co_await deps_.pickCategory(this);
  if (!category || !*alive) co_return;
  AddItemScreenArgs args;
  args.initialCategory = *category;
  // This category alone asks for a template; the others go straight to the editor with
  // args.template_ left at its default.
  if (*category == QLatin1String("credential")) {
    if (!deps_.pickTemplate) co_return;
    const std::optional<TemplatePickerResult> choice = co_await deps_.pickTemplate(this);
    if (!choice || !*alive) co_return;
    args.template_ = choice->template_;
  }
  const bool saved = co_await deps_.openEditor(this, std::move(args));
  if (saved && *alive) reload();
}

// The outermost layer of actions started from clicks and chords, whose callers do not wait for the
// result. An exception ends here as a log line naming its type.
QCoro::Task<> VaultScreen::runSafely(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    log::print(QStringLiteral("VaultScreen: an action failed (") + errorTypeName(std::current_exception()) + u')');
  }
}

// The screen's rectangle in window coordinates. With no area yet it falls back to a single pixel
// in the middle of the window: for 800 by 600 that is (400, 300).
QRect VaultScreen::shareOrigin() const {
  const QWidget* w = window();
  const QRect box(mapTo(w, QPoint(0, 0)), size());
  if (box.width() > 0 && box.height() > 0) return box;
  return {w->width() / 2, w->height() / 2, 1, 1};
}

}  // namespace kv
