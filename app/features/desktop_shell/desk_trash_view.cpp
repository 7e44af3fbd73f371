/*
 * Shows the trash as a list beside a pane for one chosen item, and runs restore, permanent delete
 * and emptying from its buttons. Entries arrive from a notifier: _onEntries copies them, drops
 * checks and a selection whose items have gone, and _rebuild redraws the current page from the
 * members. Clicks change those members and rebuild, while the actions are coroutines that hold
 * working_ as they run and can ask for a reload, which comes back through the same listener. Icons
 * are read on the side, a limited number at once, and painted by a later rebuild. Coroutines and
 * timers keep a QPointer, since the view may be destroyed while they wait.
 */
#include "app/features/desktop_shell/desk_trash_view.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app/features/desktop_shell/desk_detail_parts.h"
#include "app/features/desktop_shell/desk_item_fields.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/desktop_shell/desk_trash_list.h"
#include "app/features/desktop_shell/desk_vault_states.h"
#include "app/features/trash/trash_actions.h"
#include "app/features/trash/trash_screen.h"
#include "app/l10n/app_localizations.h"
#include "app/models/item_icon.h"
#include "app/services/crypto_service.h"
#include "platform/json/json_wipe.h"
#include "app/state/error_type_name.h"
#include "app/state/vault_filter_state.h"
#include "app/ui/parts/avatar_widgets.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "platform/async/uncaught_errors.h"
#include "platform/core/display_text.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/snack_bar_host.h"

namespace kv {

namespace {

QLabel* label(const QString& key, const QFont& font, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setObjectName(key);
  l->setFont(font);
  // QLabel otherwise guesses the format, and text that looks like markup would be rendered as
  // such.
  l->setTextFormat(Qt::PlainText);
  return l;
}

void setColor(QLabel* l, const QColor& color) {
  QPalette p = l->palette();
  // Only this one role is replaced; the rest of the label's palette stays.
  p.setColor(QPalette::WindowText, color);
  l->setPalette(p);
}

void setGlyph(QLabel* l, const QString& name, int size, const QColor& color) {
  l->setPixmap(deskGlyph(name, size, color).pixmap(size, size));
  l->setFixedSize(size, size);
}

void fill(QWidget* w, const QColor& color) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, color);
  w->setPalette(p);
  // Without this flag a child widget does not paint its Window colour at all.
  w->setAutoFillBackground(true);
}

QString shownTitle(const AppLocalizations& t, const VaultItem& item) {
  const QString title = item.title.trimmed();
  return title.isEmpty() ? trashItemTypeLabel(t, item) : title;
}

// Two lines at most, the second ending in an ellipsis: a title of any length leaves the buttons below in place.
QLabel* paneTitleLabel(const QString& title, QWidget* parent) {
  QLabel* l = deskBoundedLabel(userTextForOwnParagraph(title), DeskText::base(19, 700), 2, parent);
  l->setObjectName(QStringLiteral("desk_trash_pane_title"));
  ui::markHeading(l);
  return l;
}

}  // namespace

DeskTrashSources deskTrashSourcesOf(ProviderScope& scope) {
  DeskTrashSources s;
  std::shared_ptr<TrashEntriesNotifier> entries = scope.readShared(trashEntriesProvider);
  s.entries = entries;
  // A weak pointer, so that a copy of this callback does not keep the notifier alive; once it has
  // gone, a reload does nothing.
  s.reload = [weak = std::weak_ptr<TrashEntriesNotifier>(entries)] {
    if (std::shared_ptr<TrashEntriesNotifier> e = weak.lock()) startDetached(e->reload());
  };
  s.trash = scope.readShared(trashServiceProvider);
  std::shared_ptr<VaultRefreshNotifier> refresh = scope.readShared(vaultRefreshProvider);
  // Held strongly: a restore may finish after the view has closed, and the rest of the app must
  // still hear of it.
  s.onRestored = [refresh] { refresh->bump(); };
  return s;
}

DeskTrashView::DeskTrashView(QWidget* parent) : DeskTrashView(deskTrashSourcesOf(rootScope()), parent) {}

DeskTrashView::DeskTrashView(DeskTrashSources sources, QWidget* parent)
    : QWidget(parent), sources_(std::move(sources)) {
  setObjectName(QStringLiteral("desk_trash_view"));
  // The widgets must exist before the first _onEntries, which fills them. The direct call below
  // shows the state that is there already; the listener brings later changes.
  _build();
  if (sources_.entries) sources_.entries->listen(this, [this] { _onEntries(); });
  _onEntries();
}

// Builds every page once and keeps it. Texts that stay the same are set here, while colours,
// counts and item data are left to _rebuild, so a palette change needs no new widgets.
void DeskTrashView::_build() {
  const AppLocalizations& t = catalogueOrEnglish(this);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  stack_ = new QStackedWidget(this);
  outer->addWidget(stack_);
  loading_ = deskSpinnerPage(QStringLiteral("desk_trash_loading"), stack_);

  error_ = new QWidget(stack_);
  error_->setObjectName(QStringLiteral("desk_trash_error"));
  {
    auto* column = new QVBoxLayout(error_);
    column->addStretch(1);
    QLabel* text = label(QStringLiteral("desk_trash_error_text"), DeskText::base(13), error_);
    text->setText(t.trashLoadError());
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    DeskButton::Spec retry{{}, t.pairingRetry(), {}};
    retry.outlined = true;
    auto* again = new DeskButton(retry, error_);
    again->setObjectName(QStringLiteral("desk_trash_retry"));
    connect(again, &QAbstractButton::clicked, this, [this] {
      if (sources_.reload) sources_.reload();
    });
    column->addWidget(again, 0, Qt::AlignCenter);
    column->addStretch(1);
  }

  empty_ = new QWidget(stack_);
  empty_->setObjectName(QStringLiteral("desk_trash_empty"));
  {
    auto* column = new QVBoxLayout(empty_);
    column->setSpacing(10);
    column->addStretch(1);
    auto* icon = new QLabel(empty_);
    icon->setObjectName(QStringLiteral("desk_trash_empty_icon"));
    icon->setAccessibleName(QString());
    column->addWidget(icon, 0, Qt::AlignCenter);
    QLabel* heading = label(QStringLiteral("desk_trash_empty_title"), DeskText::base(17, 700), empty_);
    heading->setText(t.trashEmpty());
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    QLabel* hint = label(QStringLiteral("desk_trash_empty_hint"), DeskText::base(13), empty_);
    hint->setText(t.trashEmptyHint());
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    // A wrapped label takes the width it is given: a fixed one keeps its lines whole.
    hint->setFixedWidth(420);
    // Measured after the font, text and wrapping are set, as the height depends on all three.
    hint->setFixedHeight(hint->heightForWidth(420));
    column->addWidget(hint, 0, Qt::AlignHCenter);
    column->addStretch(1);
  }

  body_ = new QWidget(stack_);
  auto* column = new QVBoxLayout(body_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  bar_ = new QStackedWidget(body_);
  // Header and bulk bar share one fixed height, so the list does not jump when the first row is
  // checked.
  bar_->setFixedHeight(42);
  header_ = new QWidget(bar_);
  {
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(16, 0, 12, 0);
    row->setSpacing(8);
    QLabel* title = label(QStringLiteral("desk_trash_title"), DeskText::base(15, 700), header_);
    title->setText(t.trashTitle());
    row->addWidget(title);
    count_ = label(QStringLiteral("desk_trash_count"), DeskText::base(13), header_);
    row->addWidget(count_);
    row->addStretch(1);
    DeskButton::Spec spec{QStringLiteral("delete"), t.trashEmptyAction(), {}};
    spec.outlined = true;
    spec.danger = true;
    spec.height = 28;
    emptyButton_ = new DeskButton(spec, header_);
    emptyButton_->setObjectName(QStringLiteral("desk_trash_empty_button"));
    connect(emptyButton_, &QAbstractButton::clicked, this, [this] {
      // The ids are taken at the click, so the confirmation counts what was listed at that moment.
      QStringList ids;
      for (const TrashEntry& e : entries_.value_or(QList<TrashEntry>())) ids.append(e.item.id);
      startDetached(_emptyTrash(ids));
    });
    row->addWidget(emptyButton_);
  }
  bulkBar_ = new QWidget(bar_);
  bulkBar_->setObjectName(QStringLiteral("desk_trash_bulk_bar"));
  {
    auto* row = new QHBoxLayout(bulkBar_);
    row->setContentsMargins(16, 0, 12, 0);
    row->setSpacing(8);
    bulkCount_ = label(QStringLiteral("desk_trash_bulk_count"), DeskText::base(13, 600), bulkBar_);
    row->addWidget(bulkCount_);
    // The spec comes by value: the bar's common height is set on the copy, and the caller's spec
    // stays as it was.
    auto make = [this](const QString& key, DeskButton::Spec spec) {
      spec.height = 28;
      auto* b = new DeskButton(spec, bulkBar_);
      b->setObjectName(key);
      return b;
    };
    DeskButton::Spec all{{}, t.vaultSelectAll(), {}};
    all.outlined = true;
    selectAll_ = make(QStringLiteral("desk_trash_select_all"), all);
    connect(selectAll_, &QAbstractButton::clicked, this, [this] { _toggleAll(); });
    DeskButton::Spec restore{QStringLiteral("undo"), t.trashRestore(), {}};
    restore.outlined = true;
    bulkRestore_ = make(QStringLiteral("desk_trash_bulk_restore"), restore);
    // The checked ids are read at the click, not when the button is connected.
    connect(bulkRestore_, &QAbstractButton::clicked, this, [this] { startDetached(_restore(_checkedInOrder())); });
    DeskButton::Spec remove{QStringLiteral("delete"), t.trashDeleteForever(), {}};
    remove.outlined = true;
    remove.danger = true;
    bulkDelete_ = make(QStringLiteral("desk_trash_bulk_delete"), remove);
    connect(bulkDelete_, &QAbstractButton::clicked, this,
            [this] { startDetached(_deleteForever(_checkedInOrder())); });
    bulkClear_ = make(QStringLiteral("desk_trash_bulk_clear"), {QStringLiteral("close"), {}, t.deskClearSelection()});
    bulkClear_->setAccessibleName(t.deskClearSelection());
    connect(bulkClear_, &QAbstractButton::clicked, this, [this] {
      // Only the checks are cleared; the item open in the pane stays selected.
      checkedIds_.clear();
      _rebuild();
    });
    row->addWidget(selectAll_);
    row->addWidget(bulkRestore_);
    row->addWidget(bulkDelete_);
    row->addStretch(1);
    row->addWidget(bulkClear_);
  }
  bar_->addWidget(header_);
  bar_->addWidget(bulkBar_);
  column->addWidget(bar_);
  hint_ = label(QStringLiteral("desk_trash_hint"), DeskText::base(12), body_);
  hint_->setText(t.trashEmptyHint());
  hint_->setWordWrap(true);
  hint_->setContentsMargins(16, 0, 16, 8);
  column->addWidget(hint_);

  auto* split = new QHBoxLayout;
  split->setContentsMargins(0, 0, 0, 0);
  split->setSpacing(0);
  list_ = new DeskTrashList(body_);
  list_->setAccessibleName(t.trashTitle());
  list_->onSelect = [this](const QString& id) { _select(id); };
  list_->onToggleCheck = [this](const QString& id) { _toggleCheck(id); };
  split->addWidget(list_);
  auto* divider = new QWidget(body_);
  divider->setObjectName(QStringLiteral("desk_trash_divider"));
  divider->setFixedWidth(1);
  split->addWidget(divider);

  paneArea_ = new QStackedWidget(body_);
  paneEmpty_ = label(QStringLiteral("desk_trash_select_item"), DeskText::base(13), paneArea_);
  paneEmpty_->setText(t.deskSelectItem());
  paneEmpty_->setAlignment(Qt::AlignCenter);
  auto* scroll = new QScrollArea(paneArea_);
  // The scroll area is no stop of its own for the keyboard; focus goes to the buttons inside it.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // Made without a parent because setWidget below takes ownership.
  pane_ = new QWidget;
  auto* pc = new QVBoxLayout(pane_);
  pc->setContentsMargins(24, 20, 24, 20);
  pc->setSpacing(14);
  auto* head = new QHBoxLayout;
  head->setSpacing(14);
  paneAvatar_ = new QLabel(pane_);
  paneAvatar_->setFixedSize(48, 48);
  head->addWidget(paneAvatar_, 0, Qt::AlignTop);
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  // A placeholder with an empty title; _refreshPane puts another label in its place for an item.
  paneTitle_ = paneTitleLabel(QString(), pane_);
  names->addWidget(paneTitle_);
  paneType_ = label(QStringLiteral("desk_trash_pane_type"), DeskText::base(13), pane_);
  names->addWidget(paneType_);
  head->addLayout(names, 1);
  pc->addLayout(head);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  // The undo arrow points the other way in right-to-left layouts.
  DeskButton::Spec restore{layoutDirection() == Qt::RightToLeft ? QStringLiteral("redo") : QStringLiteral("undo"),
                           t.trashRestore(), {}};
  restore.primary = true;
  paneRestore_ = new DeskButton(restore, pane_);
  paneRestore_->setObjectName(QStringLiteral("desk_trash_restore"));
  connect(paneRestore_, &QAbstractButton::clicked, this, [this] {
    // The button is connected once while the selection keeps changing, so the id is read at the
    // click.
    if (selectedId_) startDetached(_restore({*selectedId_}));
  });
  DeskButton::Spec remove{QStringLiteral("delete"), t.trashDeleteForever(), {}};
  remove.outlined = true;
  remove.danger = true;
  paneDelete_ = new DeskButton(remove, pane_);
  paneDelete_->setObjectName(QStringLiteral("desk_trash_delete"));
  connect(paneDelete_, &QAbstractButton::clicked, this, [this] {
    if (selectedId_) startDetached(_deleteForever({*selectedId_}));
  });
  buttons->addWidget(paneRestore_);
  buttons->addWidget(paneDelete_);
  buttons->addStretch(1);
  pc->addLayout(buttons);
  auto* info = new QWidget(pane_);
  info->setObjectName(QStringLiteral("desk_trash_info"));
  auto* ic = new QVBoxLayout(info);
  ic->setContentsMargins(12, 10, 12, 10);
  ic->setSpacing(6);
  auto* daysRow = new QHBoxLayout;
  paneDaysIcon_ = new QLabel(info);
  daysRow->addWidget(paneDaysIcon_);
  paneDays_ = label(QStringLiteral("desk_trash_pane_days"), DeskText::base(13), info);
  daysRow->addWidget(paneDays_, 1);
  ic->addLayout(daysRow);
  auto* dateRow = new QHBoxLayout;
  auto* calendar = new QLabel(info);
  calendar->setObjectName(QStringLiteral("desk_trash_calendar"));
  dateRow->addWidget(calendar);
  paneExpires_ = label(QStringLiteral("desk_trash_pane_expires"), DeskText::base(13), info);
  dateRow->addWidget(paneExpires_, 1);
  ic->addLayout(dateRow);
  pc->addWidget(info);
  auto* noteRow = new QHBoxLayout;
  auto* eye = new QLabel(pane_);
  eye->setObjectName(QStringLiteral("desk_trash_eye"));
  noteRow->addWidget(eye, 0, Qt::AlignTop);
  paneNote_ = label(QStringLiteral("desk_trash_content_hidden"), DeskText::base(12), pane_);
  paneNote_->setText(t.trashContentHidden());
  paneNote_->setWordWrap(true);
  noteRow->addWidget(paneNote_, 1);
  pc->addLayout(noteRow);
  pc->addStretch(1);
  scroll->setWidget(pane_);
  // The order matters: _refreshPane shows the scroll area by its index, 1.
  paneArea_->addWidget(paneEmpty_);
  paneArea_->addWidget(scroll);
  split->addWidget(paneArea_, 1);
  column->addLayout(split, 1);

  stack_->addWidget(loading_);
  stack_->addWidget(error_);
  stack_->addWidget(empty_);
  stack_->addWidget(body_);
}

// The pointer leads into entries_ and is good only until entries_ is assigned again, so it must
// not be kept across a co_await.
const TrashEntry* DeskTrashView::_entryOf(const QString& id) const {
  if (!entries_) return nullptr;
  for (const TrashEntry& e : *entries_) {
    if (e.item.id == id) return &e;
  }
  return nullptr;
}

QList<TrashEntry> DeskTrashView::_checkedEntries() const {
  QList<TrashEntry> out;
  if (!entries_ || checkedIds_.isEmpty()) return out;
  // A set makes each lookup cheap when many rows are checked. Walking the entries gives list
  // order, not the order of the clicks.
  const QSet<QString> checked(checkedIds_.cbegin(), checkedIds_.cend());
  for (const TrashEntry& e : *entries_) {
    if (checked.contains(e.item.id)) out.append(e);
  }
  return out;
}

QStringList DeskTrashView::_checkedInOrder() const {
  QStringList ids;
  for (const TrashEntry& e : _checkedEntries()) ids.append(e.item.id);
  return ids;
}

void DeskTrashView::_onEntries() {
  const AsyncValue<QList<TrashEntry>>& state = sources_.entries->state();
  // A failed load drops the entries. A state with neither error nor value changes nothing here, so
  // rows from an earlier load stay on screen during a reload.
  if (state.hasError()) {
    entries_.reset();
  } else if (const QList<TrashEntry>* value = state.valueOrNull()) {
    entries_ = *value;
    // This only queues the reads; they start in a later turn of the event loop, after the rebuild
    // below.
    _loadIcons(*entries_);
    QSet<QString> present;
    for (const TrashEntry& e : *entries_) present.insert(e.item.id);
    // With a, b and c checked and b gone from the new entries, a and c stay checked. Without this,
    // an item trashed again later would come back already checked.
    checkedIds_.removeIf([&](const QString& id) { return !present.contains(id); });
    if (selectedId_ && !present.contains(*selectedId_)) selectedId_.reset();
  }
  // The list needs its new rows before the focus can be put on one of them, so the rebuild comes
  // first.
  _rebuild();
  _refocusAfterRemoval();
}

bool DeskTrashView::_holdsFocus() const {
  const QWidget* focus = QApplication::focusWidget();
  // True when the focus is on a widget inside the view; isAncestorOf does not count the view
  // itself.
  return focus && isAncestorOf(focus);
}

int DeskTrashView::_firstRowOf(const QStringList& ids) const {
  if (!entries_) return 0;
  // For rows a, b, c, d and the ids c and b this gives 1: the topmost row counts, whatever the
  // order of the ids.
  for (qsizetype row = 0; row < entries_->size(); ++row) {
    if (ids.contains(entries_->at(row).item.id)) return int(row);
  }
  return 0;
}

void DeskTrashView::_refocusAfterRemoval() {
  // The request is kept while the entries are missing or failed, and is tried again at the next
  // change.
  if (!refocus_ || !entries_ || sources_.entries->state().hasError()) return;
  for (const QString& id : refocus_->gone) {
    // One of the deleted items is still listed, so these are not yet the entries to move within.
    if (_entryOf(id)) return;
  }
  const int row = refocus_->row;
  // Cleared before the focus moves or the owner is called, so one removal moves the focus once.
  refocus_.reset();
  if (entries_->isEmpty()) {
    if (onEmptiedWithFocus) onEmptiedWithFocus();
    return;
  }
  // The list takes this reason as not coming from the mouse, so it shows its focus ring when the
  // focus arrives.
  list_->setFocus(Qt::OtherFocusReason);
  // The item after the removed one has moved up into its row. After the last of five rows is
  // deleted, row 4 is clamped to 3.
  const QModelIndex next = list_->model()->index(std::clamp(row, 0, int(entries_->size()) - 1), 0);
  list_->selectionModel()->setCurrentIndex(next, QItemSelectionModel::NoUpdate);
  list_->scrollTo(next);
}

void DeskTrashView::_rebuild() {
  const DeskPalette pal = DeskPalette::of(this);
  fill(this, pal.surface());
  const AsyncValue<QList<TrashEntry>>& state = sources_.entries->state();
  // The error is tested before the entries, so an error state shows the error page whatever
  // entries_ holds.
  if (state.hasError()) {
    stack_->setCurrentWidget(error_);
    return;
  }
  // No entries means nothing has loaded yet, which differs from an empty trash just below.
  if (!entries_) {
    stack_->setCurrentWidget(loading_);
    return;
  }
  if (entries_->isEmpty()) {
    if (auto* icon = empty_->findChild<QLabel*>(QStringLiteral("desk_trash_empty_icon"))) {
      setGlyph(icon, QStringLiteral("delete"), 48, pal.textMuted());
    }
    for (QLabel* l : empty_->findChildren<QLabel*>()) {
      if (l->objectName() != QStringLiteral("desk_trash_empty_icon")) setColor(l, pal.textMuted());
    }
    // The loop above has muted the title too, so its stronger colour has to be set after it.
    setColor(empty_->findChild<QLabel*>(QStringLiteral("desk_trash_empty_title")), pal.text());
    stack_->setCurrentWidget(empty_);
    return;
  }
  stack_->setCurrentWidget(body_);
  const QWidget* w = window();
  // The width of the whole window decides, not that of this view: from 1100 up the list gets 372,
  // below that 332. resizeEvent uses the same rule, and the two must stay equal.
  list_->setFixedWidth((w ? w->width() : width()) >= 1100 ? 372 : 332);
  if (auto* divider = body_->findChild<QWidget*>(QStringLiteral("desk_trash_divider"))) fill(divider, pal.line());
  setColor(hint_, pal.textMuted());
  const QList<TrashEntry> checked = _checkedEntries();
  _refreshHeader(checked);
  // The list gets its whole state each time rather than changes to it. Qt's containers share their
  // data when copied, so this stays cheap.
  DeskTrashListInput in;
  in.entries = *entries_;
  in.checked = QSet<QString>(checkedIds_.cbegin(), checkedIds_.cend());
  in.selectedId = selectedId_;
  in.icons = icons_;
  list_->setInput(std::move(in));
  _refreshPane();
}

void DeskTrashView::_refreshHeader(const QList<TrashEntry>& checked) {
  const AppLocalizations& t = catalogueOrEnglish(this);
  const DeskPalette pal = DeskPalette::of(this);
  // Callers must have loaded entries: this reads entries_ without a test, and _rebuild calls it
  // after its own checks.
  const int n = int(entries_->size());
  count_->setText(QString::number(n));
  count_->setAccessibleName(t.trashItemCount(n));
  setColor(count_, pal.textMuted());
  if (auto* title = header_->findChild<QLabel*>(QStringLiteral("desk_trash_title"))) setColor(title, pal.text());
  // The button's present spec is taken and one field changed, so its label, icon and style are
  // kept.
  DeskButton::Spec empty = emptyButton_->spec();
  // While an action runs the button is off; _setWorking rebuilds, which brings it back.
  empty.enabled = !working_;
  emptyButton_->setSpec(empty);
  if (checked.isEmpty()) {
    fill(bar_, pal.surface());
    bar_->setCurrentWidget(header_);
    return;
  }
  fill(bar_, pal.accentWash());
  bar_->setCurrentWidget(bulkBar_);
  bulkCount_->setText(t.vaultSelectedCount(int(checked.size())));
  bulkCount_->setAccessibleName(bulkCount_->text());
  setColor(bulkCount_, pal.text());
  // Both sides count listed entries. With 3 of 3 checked the button offers to select none, with 2
  // of 3 to select all, matching what _toggleAll does.
  const bool all = checked.size() == entries_->size();
  DeskButton::Spec select = selectAll_->spec();
  select.label = all ? t.vaultSelectNone() : t.vaultSelectAll();
  selectAll_->setSpec(select);
  for (DeskButton* b : {bulkRestore_, bulkDelete_}) {
    DeskButton::Spec s = b->spec();
    s.enabled = !working_;
    b->setSpec(s);
  }
}

void DeskTrashView::_refreshPane() {
  // An id with no entry is treated like no selection, so the pane falls back to its prompt.
  const TrashEntry* entry = selectedId_ ? _entryOf(*selectedId_) : nullptr;
  const DeskPalette pal = DeskPalette::of(this);
  if (!entry) {
    setColor(paneEmpty_, pal.textMuted());
    paneArea_->setCurrentWidget(paneEmpty_);
    return;
  }
  const AppLocalizations& t = catalogueOrEnglish(this);
  const VaultItem& item = entry->item;
  pane_->setProperty("itemId", item.id);
  paneArea_->setCurrentIndex(1);
  ItemAvatarInput in;
  in.title = item.title;
  in.itemColor = static_cast<std::uint32_t>(item.color);
  // An item whose icon has not been read yet gives an empty optional here, and a later rebuild
  // brings the icon.
  in.iconRef = icons_.value(item.id);
  in.logoTemplate = trashItemTemplate(item);
  in.fallbackGlyph = trashItemIcon(item);
  in.size = 48;
  ItemAvatar avatar(in);
  avatar.setAttribute(Qt::WA_DontShowOnScreen);
  avatar.setFixedSize(48, 48);
  // 96 x 96 pixels shown as 48 x 48, drawn the same way as the avatars in the rows.
  QPixmap picture(QSize(48, 48) * 2);
  picture.setDevicePixelRatio(2);
  picture.fill(Qt::transparent);
  avatar.ensurePolished();
  avatar.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
  paneAvatar_->setPixmap(picture);
  paneAvatar_->setAccessibleName(QString());
  const QString title = shownTitle(t, item);
  // The accessible name serves as the record of the title shown. While it matches, the label is
  // kept; otherwise a new one is made, because the two-line limit is applied where the label is
  // created.
  if (paneTitle_->accessibleName() != userTextForOwnParagraph(title)) {
    QLabel* next = paneTitleLabel(title, pane_);
    // replaceWidget also searches nested layouts, which is needed as the title sits two levels
    // down. It hands back the old layout item but does not delete the old widget, so both are
    // deleted here.
    delete pane_->layout()->replaceWidget(paneTitle_, next);
    delete paneTitle_;
    paneTitle_ = next;
  }
  // Done after the swap, so that a new label gets its direction too.
  showInOwnDirection(paneTitle_, layoutDirection());
  setColor(paneTitle_, pal.text());
  paneType_->setText(trashItemTypeLabel(t, item));
  setColor(paneType_, pal.textMuted());
  for (DeskButton* b : {paneRestore_, paneDelete_}) {
    DeskButton::Spec s = b->spec();
    // The pane's buttons follow the same flag as the bars, so no second action can be clicked
    // while one runs.
    s.enabled = !working_;
    b->setSpec(s);
  }
  // The same limit as in the list, so a row and its pane turn to the warning colour together.
  const bool urgent = entry->daysLeft <= kTrashWarningDays;
  const QColor daysColor = urgent ? pal.warningText() : pal.text();
  setGlyph(paneDaysIcon_, QStringLiteral("schedule"), 15, daysColor);
  paneDays_->setText(t.trashDaysLeft(entry->daysLeft));
  paneDays_->setFont(DeskText::base(13, urgent ? 600 : 400));
  setColor(paneDays_, daysColor);
  if (auto* calendar = pane_->findChild<QLabel*>(QStringLiteral("desk_trash_calendar"))) {
    setGlyph(calendar, QStringLiteral("calendar_today"), 15, pal.textMuted());
  }
  paneExpires_->setText(t.trashExpiresOn(deskDateText(entry->expiresAt, false)));
  setColor(paneExpires_, pal.text());
  if (auto* eye = pane_->findChild<QLabel*>(QStringLiteral("desk_trash_eye"))) {
    setGlyph(eye, QStringLiteral("visibility_off"), 15, pal.textMuted());
  }
  setColor(paneNote_, pal.textMuted());
  if (auto* info = pane_->findChild<QWidget*>(QStringLiteral("desk_trash_info"))) fill(info, pal.hoverFill());
  fill(pane_, pal.surface());
}

void DeskTrashView::_select(const QString& id) {
  selectedId_ = id;
  _rebuild();
}

void DeskTrashView::_toggleCheck(const QString& id) {
  // The list holds an id at most once; _toggleAll tests for it before adding too.
  if (checkedIds_.contains(id)) {
    checkedIds_.removeAll(id);
  } else {
    checkedIds_.append(id);
  }
  _rebuild();
}

void DeskTrashView::_toggleAll() {
  if (!entries_) return;
  // With 2 of 5 checked the other 3 are added; with 5 of 5 all checks are cleared.
  if (_checkedEntries().size() == entries_->size()) {
    checkedIds_.clear();
  } else {
    for (const TrashEntry& e : *entries_) {
      if (!checkedIds_.contains(e.item.id)) checkedIds_.append(e.item.id);
    }
  }
  _rebuild();
}

void DeskTrashView::_setWorking(bool working) {
  working_ = working;
  // The buttons read working_ when they are refreshed, so setting the flag alone would not show.
  _rebuild();
}

QCoro::Task<> DeskTrashView::_restore(QStringList ids) {
  // A QCoro task runs at once up to its first wait, so working_ is set before the caller goes on,
  // and a second click ends here.
  if (working_ || ids.isEmpty()) co_return;
  QPointer<DeskTrashView> self(this);
  // The service, the callback and the texts are copied into the coroutine, which may go on after
  // the view has gone.
  std::shared_ptr<TrashService> trash = sources_.trash;
  std::function<void()> onRestored = sources_.onRestored;
  const AppLocalizations t = catalogueOrEnglish(this);
  ui::SnackBarHost* messenger = &ui::SnackBarHost::of(this);
  _setWorking(true);
  if (ids.size() == 1) {
    // In this branch the helper ends the working state through this callback; the code after the
    // wait does not do so itself.
    std::function<void()> onServiceDone = [self] {
      if (self) self->_setWorking(false);
    };
    QCoro::Task<std::optional<TrashRestoreStatus>> restoring =
        restoreFromTrashWithFeedback(ids.first(), t, messenger, onRestored, trash, std::move(onServiceDone));
    const std::optional<TrashRestoreStatus> status = co_await std::move(restoring);
    // The item was no longer in the trash, so the rows are out of date and are asked for again.
    if (self && status == TrashRestoreStatus::notInTrash && self->sources_.reload) self->sources_.reload();
  } else {
    QCoro::Task<std::optional<TrashRestoreManyResult>> restoring =
        restoreManyFromTrashWithFeedback(ids, t, messenger, onRestored, trash);
    co_await std::move(restoring);
    if (!self) co_return;
    self->_setWorking(false);
    // Asked for whatever the result, since some of the items may have been restored and others
    // not.
    if (self->sources_.reload) self->sources_.reload();
  }
  if (!self) co_return;
  // The acted-on ids are unchecked by name, so checks made on other rows while this ran are kept.
  for (const QString& id : ids) self->checkedIds_.removeAll(id);
  self->_rebuild();
}

QCoro::Task<> DeskTrashView::_deleteForever(QStringList ids) {
  if (working_ || ids.isEmpty()) co_return;
  const AppLocalizations t = catalogueOrEnglish(this);
  QPointer<DeskTrashView> self(this);
  // Asked before the dialog takes the keyboard.
  const bool held = _holdsFocus();
  // Taken now as well, because once the items are deleted their old row can no longer be found.
  const int row = _firstRowOf(ids);
  // One item gets the plain question; several get the text that states their number.
  const QString message = ids.size() == 1 ? t.trashDeleteForeverConfirm() : t.trashEmptyConfirm(int(ids.size()));
  QCoro::Task<bool> asking = confirmTrashDestructive(this, t.trashDeleteForever(), message, t.trashDeleteForever(),
                                                     QStringLiteral("trash_delete_forever_confirm"));
  const bool confirmed = co_await std::move(asking);
  // working_ is not set while the question is open, so another action may have begun meanwhile. It
  // is tested again, along with whether the view still exists.
  if (!confirmed || !self || self->working_) co_return;
  self->_setWorking(true);
  // A QPointer, because the snack bar host may go away before the deletion ends.
  const QPointer<ui::SnackBarHost> messenger(&ui::SnackBarHost::of(self));
  QCoro::Task<> deleting = deleteForeverWithFeedback(ids, t, messenger, self->sources_.trash);
  co_await std::move(deleting);
  if (!self) co_return;
  // Stored before the reload below, whose entries lead to _refocusAfterRemoval. It is set only if
  // the focus was in this view, so a deletion does not pull the keyboard from elsewhere.
  if (held) self->refocus_ = Refocus{ids, row};
  for (const QString& id : ids) self->checkedIds_.removeAll(id);
  if (self->selectedId_ && ids.contains(*self->selectedId_)) self->selectedId_.reset();
  // This also rebuilds, so it comes after the checks and the selection have been cleared.
  self->_setWorking(false);
  if (self->sources_.reload) self->sources_.reload();
}

QCoro::Task<> DeskTrashView::_emptyTrash(QStringList ids) {
  if (working_) co_return;
  const AppLocalizations t = catalogueOrEnglish(this);
  QPointer<DeskTrashView> self(this);
  const bool held = _holdsFocus();
  QCoro::Task<bool> asking = confirmTrashDestructive(this, t.trashEmptyAction(), t.trashEmptyConfirm(int(ids.size())),
                                                     t.trashEmptyAction(), QStringLiteral("trash_empty_confirm"));
  const bool confirmed = co_await std::move(asking);
  if (!confirmed || !self || self->working_) co_return;
  self->_setWorking(true);
  // Only the items the confirmation counted: one trashed while it was open stays.
  const QPointer<ui::SnackBarHost> messenger(&ui::SnackBarHost::of(self));
  QCoro::Task<> emptying = emptyTrashWithFeedback(ids, t, messenger, self->sources_.trash);
  co_await std::move(emptying);
  if (!self) co_return;
  // Row 0, because the counted items were the whole list. If one was trashed meanwhile, the focus
  // goes to the first row; if nothing is left, the owner is called.
  if (held) self->refocus_ = Refocus{ids, 0};
  // Everything is cleared here, not just the given ids, unlike in _deleteForever.
  self->checkedIds_.clear();
  self->selectedId_.reset();
  self->_setWorking(false);
  if (self->sources_.reload) self->sources_.reload();
}

void DeskTrashView::_loadIcons(const QList<TrashEntry>& entries) {
  for (const TrashEntry& e : entries) {
    const QString& id = e.item.id;
    const QString& payload = e.item.encryptedPayload;
    // The stamp is the payload last queued for this id. An equal one needs no second read, even if
    // the first failed; a changed one is queued again.
    if (const auto seen = payloadStamps_.constFind(id); seen != payloadStamps_.cend() && *seen == payload) continue;
    // Stored when queued, not when read, so a reload during the wait does not queue the same
    // payload twice.
    payloadStamps_.insert(id, payload);
    iconQueue_.append({id, payload});
  }
  // After the entries are painted: a read that ends at once must not hold up the first frame.
  QTimer::singleShot(0, this, [self = QPointer<DeskTrashView>(this)] {
    if (self) self->_startIconReads();
  });
}

void DeskTrashView::_startIconReads() {
  // At most the free places, also when reads end before this returns: the rest wait for a later turn.
  int places = kIconReadsAtOnce - iconReadsRunning_;
  // If the limit were 4 with 1 read running, up to 3 would start here. An outdated entry is
  // dropped without using up a place.
  while (places > 0 && !iconQueue_.isEmpty()) {
    auto [id, payload] = iconQueue_.takeFirst();
    // A later payload took this one's place: its own read is queued.
    if (payloadStamps_.value(id) != payload) continue;
    --places;
    // Counted before the start, because a read may end before startDetached returns and gives its
    // place back itself.
    ++iconReadsRunning_;
    iconReadsPeak_ = std::max(iconReadsPeak_, iconReadsRunning_);
    startDetached(_readIcon(std::move(id), std::move(payload)));
  }
}

// Both arguments come by value: the coroutine outlives the queue entry they came from.
QCoro::Task<> DeskTrashView::_readIcon(QString itemId, QString payload) {
  QPointer<DeskTrashView> self(this);
  std::optional<QString> icon;
  try {
    QCoro::Task<Json> opening = CryptoService::decryptPayload(payload);
    Json opened = co_await std::move(opening);
    icon = readItemIcon(opened);
    // Only the icon text is needed, so the opened content is wiped as soon as it has been read
    // out.
    wipeJson(opened);
  } catch (...) {
    icon.reset();  // a locked vault or a damaged payload leaves the category glyph
  }
  if (!self) co_return;
  // Reached after a success and after a failure alike, since the catch swallows the error. A place
  // not given back would in time stop all icon reads.
  --self->iconReadsRunning_;
  // The next reads start from the event loop, never inside this one's frame.
  QTimer::singleShot(0, self, [self] {
    if (self) self->_startIconReads();
  });
  // A result for an outdated payload is dropped. A missing entry reads as no icon, so a failed
  // first read also equals what is shown and causes no repaint.
  if (self->payloadStamps_.value(itemId) != payload || self->icons_.value(itemId) == icon) co_return;
  self->icons_.insert(itemId, icon);
  // Reads that end together repaint once.
  if (self->rebuildQueued_) co_return;
  self->rebuildQueued_ = true;
  QTimer::singleShot(0, self, [self] {
    if (!self) return;
    // Cleared before the rebuild, so a read that ends later can queue another one.
    self->rebuildQueued_ = false;
    self->_rebuild();
  });
}

void DeskTrashView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Only the list's width depends on the window here, so a resize does without a full rebuild.
  // With no rows the body page is not shown, and _rebuild sets the width when it is.
  if (entries_ && !entries_->isEmpty()) {
    const QWidget* w = window();
    list_->setFixedWidth((w ? w->width() : width()) >= 1100 ? 372 : 332);
  }
}

void DeskTrashView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
    // _rebuild sets this widget's own palette, which can raise another palette change. Running it
    // from the event loop keeps it from nesting inside this handler.
    QTimer::singleShot(0, this, [self = QPointer<DeskTrashView>(this)] {
      if (self) self->_rebuild();
    });
  }
}

}  // namespace kv
