// The shell's table layout: the header or bulk bar over the item table, the drawer that holds the pane over
// the table's end, and the bulk tag change.

#include <QGraphicsDropShadowEffect>
#include <QDialogButtonBox>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/features/desktop_shell/desk_item_table.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/desktop_shell/desk_tag_chooser.h"
#include "app/features/desktop_shell/desktop_shell.h"
#include "app/features/templates/picker_sheet_parts.h"
#include "app/l10n/app_localizations.h"
#include "app/services/tag_service.h"
#include "app/state/appearance_settings.h"
#include "app/state/error_type_name.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/toast.h"
#include "platform/async/uncaught_errors.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/snack_bar_host.h"

namespace kv {

namespace {

// The table area: it keeps the drawer at its end edge, full height.
class DeskTableArea final : public QWidget {
 public:
  // The base constructor only names the widget; drawer stays null until _buildTableArea() has
  // finished the drawer and assigns it.
  explicit DeskTableArea(QWidget* parent) : QWidget(parent) { setObjectName(QStringLiteral("desk_table_area")); }
  QWidget* drawer = nullptr;
  int drawerWidth = 470;
  // The drawer sits in no layout, so its geometry is set here by hand. With drawerWidth 470, an
  // area 1200 wide puts it at x = 730, while an area 400 wide caps it to 400 at x = 0, covering
  // the whole table. raise() keeps it above the table.
  void placeDrawer() {
    if (!drawer) return;
    const int w = std::min(drawerWidth, width());
    drawer->setGeometry(width() - w, 0, w, height());
    drawer->raise();
  }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    placeDrawer();
  }
};

// The drawer's frame: a border line on its start side.
class DeskDrawer final : public QWidget {
 public:
  explicit DeskDrawer(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("desk_drawer"));
    setAutoFillBackground(true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // The line takes the one pixel column at x = 0; the drawer's layout has a left margin of 1 so
    // that no child covers it.
    p.fillRect(QRect(0, 0, 1, height()), DeskPalette::of(this).line());
  }
};

}  // namespace

// A wide window opens on the list: the table's parts wait until the table layout first shows.
void DesktopShell::_ensureTableArea() const {
  // tableArea_ doubles as the "already built" mark, so repeated calls cost nothing. Until the
  // first call the header, bulk bar, table and drawer pointers must not be used.
  if (!tableArea_) const_cast<DesktopShell*>(this)->_buildTableArea();
}

void DesktopShell::_buildTableArea() {
  auto* area = new DeskTableArea(body_);
  tableArea_ = area;
  auto* column = new QVBoxLayout(area);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  tableHeader_ = new DeskTableHeaderBar(area);
  column->addWidget(tableHeader_);
  bulkBar_ = new DeskBulkBar(area);
  // The header and the bulk bar share one place in the column; _refreshTable() shows exactly one
  // of them at a time.
  bulkBar_->hide();
  column->addWidget(bulkBar_);
  table_ = new DeskItemTable(host_, area);
  column->addWidget(table_, 1);

  // The callbacks below keep a reference to this state object, so it has to stay in place for as
  // long as the table can call them.
  DeskShellState& s = *state_;
  bulkBar_->onToggleAll = [this] { state_->_toggleBulkAll(state_->_visibleItems()); };
  bulkBar_->onAddTag = [this] { startDetached(_bulkTag(true)); };
  bulkBar_->onRemoveTag = [this] { startDetached(_bulkTag(false)); };
  bulkBar_->onTrash = [this] { startDetached(state_->_bulkTrash()); };
  bulkBar_->onClear = [&s] {
    // This drops every check, also those of items a filter hides, whereas the check-all toggle
    // touches only visible items. The range anchor is left as it was.
    s.bulkIds.clear();
    emit s.changed();
  };
  table_->onSort = [&s](DeskSortKey key) { s._setSort(key); };
  table_->onSelect = [&s](const QString& id) { s._select(id); };
  // The visible items are read at the moment of the click, so a shift range follows the sort order
  // and filter in force then.
  table_->onToggleCheck = [&s](const QString& id, bool shift) { s._toggleBulk(id, shift, s._visibleItems()); };
  table_->onToggleAll = [&s] { s._toggleBulkAll(s._visibleItems()); };

  // The drawer is a child of the area but is never added to its column, which lets it float over
  // the table without narrowing it.
  auto* drawer = new DeskDrawer(area);
  auto* shadow = new QGraphicsDropShadowEffect(drawer);
  shadow->setBlurRadius(24);
  shadow->setOffset(-4, 0);
  shadow->setColor(QColor(0, 0, 0, 60));
  drawer->setGraphicsEffect(shadow);
  auto* drawerColumn = new QVBoxLayout(drawer);
  drawerColumn->setContentsMargins(1, 6, 0, 0);
  drawerColumn->setSpacing(0);
  auto* close = new DeskButton({QStringLiteral("close"), {}, standardButtonLabel(QDialogButtonBox::Close)}, drawer);
  close->setObjectName(QStringLiteral("desk_drawer_close"));
  // _closeDrawer() can be refused by _canLeavePane(), and drawerOpen then stays true. Focus moves
  // to the shell only after a real close, so a refused one leaves it where it was.
  connect(close, &QAbstractButton::clicked, this, [this] {
    state_->_closeDrawer();
    if (!state_->drawerOpen) setFocus(Qt::OtherFocusReason);
  });
  drawerColumn->addWidget(close, 0, Qt::AlignRight);
  drawerLayout_ = drawerColumn;
  drawer->hide();
  // From here on a resize of the area moves the drawer too; before this, placeDrawer() returns at
  // once.
  area->drawer = drawer;
  drawer_ = drawer;
  body_->addWidget(area);
}

// There is a single pane_, and it moves between the drawer and the list layout; addWidget() takes
// it over to the new parent. With inDrawer true, the table area must have been built, since
// drawer_ and drawerLayout_ come from there.
void DesktopShell::_placePane(bool inDrawer) {
  QWidget* owner = inDrawer ? drawer_ : listLayout_;
  if (pane_->parentWidget() == owner) return;
  if (inDrawer) {
    drawerLayout_->addWidget(pane_, 1);
  } else {
    static_cast<QBoxLayout*>(listLayout_->layout())->addWidget(pane_, 1);
  }
  // Qt hides a widget when its parent changes, so the pane must be shown again after the move.
  pane_->show();
}

// The numbers in visible are positions in host_.items(), so they must come from that same list,
// unchanged since.
void DesktopShell::_refreshTable(const DeskTags& tags, const QList<qsizetype>& visible) {
  const AppLocalizations& t = catalogueOrEnglish(this);
  const DeskPalette pal = DeskPalette::of(this);
  DeskShellState& s = *state_;
  const QList<VaultItem>& items = host_.items();
  _ensureTableArea();
  body_->setCurrentWidget(tableArea_);
  int checkedVisible = 0;
  // Only checks on visible rows count. With five ids checked and two of them visible the bar shows
  // 2; with none visible the plain header returns, though bulkIds still holds all five.
  if (!s.bulkIds.isEmpty()) {
    for (const qsizetype row : visible) {
      if (s.bulkIds.contains(items.at(row).id)) ++checkedVisible;
    }
  }
  const bool anyChecked = checkedVisible > 0;
  tableHeader_->setVisible(!anyChecked);
  bulkBar_->setVisible(anyChecked);
  const QString title = s._viewTitle(t, tags);
  if (anyChecked) {
    bulkBar_->setValues(checkedVisible, checkedVisible == visible.size());
  } else {
    tableHeader_->setValues(title, int(visible.size()));
  }
  // The rows' one Tab stop is named by the view it shows.
  if (table_->body()->accessibleName() != title) table_->body()->setAccessibleName(title);

  // The search covers all items, not just the visible rows: a filter that hides the selected item
  // leaves the drawer open, but an item gone from the list no longer holds it open.
  bool selectedListed = false;
  if (s.selectedId) {
    for (const VaultItem& item : items) {
      if (item.id == *s.selectedId) {
        selectedListed = true;
        break;
      }
    }
  }
  const bool drawerShown = s.drawerOpen && (s.createRequest || selectedListed || s.editDraft);
  DeskItemTableInput in;
  in.source = items;
  in.rows = visible;
  in.facts = s.facts();
  in.tags = tags;
  in.checkedIds = s.bulkIds;
  // While a new item is being created no row is marked as open, even if selectedId is still set.
  in.openId = s.drawerOpen && !s.createRequest ? s.selectedId : std::nullopt;
  in.sortKey = s.sortKey;
  in.ascending = s.sortAscending;
  in.compact = density_ && density_->state() == ListDensity::compact;
  table_->setInput(std::move(in));

  auto* area = static_cast<DeskTableArea*>(tableArea_);
  // The width is set before placeDrawer() reads it below: a window 1000 wide gets 470, one 999
  // wide gets 420.
  area->drawerWidth = windowWidth() >= 1000 ? 470 : 420;
  QPalette dp = drawer_->palette();
  dp.setColor(QPalette::Window, pal.surface());
  drawer_->setPalette(dp);
  if (drawerShown) {
    _placePane(true);
    drawer_->show();
    area->placeDrawer();
  } else {
    drawer_->hide();
  }
  _refreshPane(tags);
}

QCoro::Task<> DesktopShell::_bulkTag(bool add) {
  QPointer<DesktopShell> self(this);
  DeskShellState& s = *state_;
  // The ids are fixed before the chooser opens, so checks changed while it is up do not alter
  // which items get the tag.
  const QStringList ids = DeskShellState::_checkedVisibleIds(s.bulkIds, s._visibleItems());
  if (ids.isEmpty()) co_return;
  const DeskTags tags = _deskTags();
  QList<DeskTag> candidates;
  if (add) {
    candidates = tags.all();
  } else {
    // For removal, a tag is offered when at least one checked item carries it. If one item has x
    // and another has x and y, both x and y are offered.
    QSet<QString> carried;
    const QHash<QString, QSet<QString>>& keys = host_.tagKeys();
    for (const QString& id : ids) carried.unite(keys.value(id));
    for (const DeskTag& tag : tags.all()) {
      if (carried.contains(tag.key)) candidates.append(tag);
    }
  }
  const AppLocalizations& t = catalogueOrEnglish(this);
  const QString title = add ? t.deskBulkTagChooseAdd() : t.deskBulkTagChooseRemove();
  auto choosing = showDeskTagChooser(this, candidates, title);
  const std::optional<DeskTag> chosen = co_await choosing;
  // The shell may be destroyed while the chooser is open, so self is tested before any member is
  // used again.
  if (!chosen || !self) co_return;
  // The shared pointer keeps the service alive through the write, even if the shell goes away
  // meanwhile.
  std::shared_ptr<TagService> service = rootScope().readShared(tagServiceProvider);
  int changed = 0;
  QString failure;
  try {
    auto writing = service->retagItems(QSet<QString>(ids.begin(), ids.end()),
                                       add ? std::optional<QString>(chosen->name) : std::nullopt,
                                       add ? std::nullopt : std::optional<QString>(chosen->key));
    changed = co_await writing;
  } catch (...) {
    failure = currentErrorTypeName();
  }
  if (!failure.isEmpty()) {
    // The failure is logged even when the shell is gone; only the snack bar needs it. Nothing is
    // reloaded on this path.
    log::print(QStringLiteral("DesktopShell: bulk tag change failed (%1)").arg(failure));
    if (self) {
      ui::SnackBarHost::of(this).show(kvStatusSnackBar(catalogueOrEnglish(this).tagSaveFailed(), KvStatus::danger));
    }
    co_return;
  }
  if (!self) co_return;
  // The reload runs on its own, so the notice below does not wait for it. Its count is what
  // retagItems() returned, not the number of checked items.
  startDetached(host_.reload());
  ui::SnackBarRequest done;
  done.key = QStringLiteral("desk_bulk_tag_done");
  done.objectName = QStringLiteral("desk_bulk_tag_done");
  done.message = catalogueOrEnglish(this).deskBulkTagDone(changed);
  ui::SnackBarHost::of(this).show(std::move(done));
}

}  // namespace kv
