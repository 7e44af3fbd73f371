/*
 * Shows the vault's items as a list under a small header and reports the user's actions through
 * callbacks. An input enters through DeskItemList::setInput, is stored by the model and read from
 * there by the delegate that paints the rows. Selection lives in that input, not in the view: a
 * click or Enter calls onSelect, and a row looks selected once an input says so. The view's
 * current index is the keyboard's place, remembered in keptId_ and keptRow_ while the focus is
 * elsewhere. An unsaved new item takes row 0 and has no VaultItem behind it.
 */
#include "app/features/desktop_shell/desk_item_list.h"

#include <algorithm>

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/ui/parts/catalogue_adapters.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/desktop_shell/desktop_shell_state.h"
#include "app/l10n/app_localizations.h"
#include "platform/async/uncaught_errors.h"
#include "platform/core/display_text.h"
#include "platform/crypto/secure_bytes.h"

namespace kv {

// ---- model ----

DeskItemListModel::DeskItemListModel(const VaultDesktopHost& host, QObject* parent)
    : QAbstractListModel(parent), host_(host) {}

// While the vault is unlocked the strings are left alone, because other holders of the same facts
// still read them.
DeskItemListModel::~DeskItemListModel() {
  // At a lock every holder of the index goes at once: the user names are wiped where they are shared.
  if (!deskVaultUnlocked || deskVaultUnlocked()) return;
  // The names are implicitly shared strings, so wiping the characters in place reaches the other
  // holders, where clearing this copy would not.
  for (DeskItemFacts& facts : input_.facts) wipeEveryCopy(facts.username);
}

void DeskItemListModel::setInput(const DeskItemListInput& input) {
  // The same rows of the same list (a new selection, facts or tags): the rows stay, and their index by id
  // with them; only what they show is drawn again.
  // A new language lays the rows out anew as well: their height follows its letters' faces.
  const QString localeName = catalogueOrEnglish(qobject_cast<const QWidget*>(QObject::parent())).localeName;
  // Comparing the buffer's address spares comparing every item. It is enough because input_ keeps
  // its own share of the old list: that buffer cannot be freed and reused, and a change made
  // elsewhere goes to a new one.
  const bool sameRows = localeName == localeName_ && input.pendingNew == input_.pendingNew && input.compact == input_.compact &&
                        input.source.size() == input_.source.size() &&
                        input.source.constData() == input_.source.constData() && input.rows == input_.rows;
  // Empty lists can have the same null address without being the same list, so they take the full
  // reset.
  if (sameRows && !input_.source.isEmpty()) {
    input_ = input;
    // dataChanged redraws the rows but leaves the current row and the scroll position, which a
    // reset would give up.
    if (const int count = rowCount(); count > 0) emit dataChanged(index(0), index(count - 1));
    return;
  }
  // Input, language and index by id change together between begin and end, so the view does not
  // see rows of one list with the count of another. A kept index would map ids to the former rows.
  beginResetModel();
  input_ = input;
  localeName_ = localeName;
  rows_.reset();
  endResetModel();
}

// The rows form a flat list, so a valid parent has no children. The unsaved new item adds one row,
// ahead of the stored ones.
int DeskItemListModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return int(input_.rows.size()) + (input_.pendingNew ? 1 : 0);
}

// Returns null for the unsaved row: with pendingNew set, row 0 gives i = -1 and row 1 the first
// stored item. The pointer leads into input_ and must not be used after the next setInput; callers
// that run callbacks copy the item first.
const VaultItem* DeskItemListModel::itemAt(int row) const {
  const int i = row - (input_.pendingNew ? 1 : 0);
  if (i < 0 || i >= input_.rows.size()) return nullptr;
  return &input_.source.at(input_.rows.at(i));
}

// The index is built at the first question after a reset and then reused, so repeated lookups do
// not walk the list. With an unsaved row, the first item is found at row 1. An id that is not
// listed gives -1.
int DeskItemListModel::rowOf(const QString& id) const {
  if (!rows_) {
    rows_.emplace();
    const int offset = input_.pendingNew ? 1 : 0;
    for (int i = 0; i < input_.rows.size(); ++i) rows_->insert(input_.source.at(input_.rows.at(i)).id, i + offset);
  }
  return rows_->value(id, -1);
}

// Facts may be missing for an item or hold no user name; both cases fall back to the name of its
// type.
QString DeskItemListModel::subtitleOf(const VaultItem& item) const {
  const auto it = input_.facts.constFind(item.id);
  if (it != input_.facts.constEnd() && !it->username.isEmpty()) return it->username;
  return host_.typeLabelOf(item);
}

QList<DeskTag> DeskItemListModel::tagsOf(const VaultItem& item) const {
  return input_.tags ? input_.tags->of(item.id, true) : QList<DeskTag>();
}

QVariant DeskItemListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const VaultItem* item = itemAt(index.row());
  // Behind a valid index, a null item means the unsaved row. It reports itself as selected
  // whatever selectedId says.
  if (!item) {
    if (role == pendingRole) return true;
    if (role == selectedRole) return true;
    if (role == Qt::AccessibleTextRole || role == Qt::DisplayRole) {
      const AppLocalizations& t = catalogueOrEnglish(qobject_cast<const QWidget*>(QObject::parent()));
      return t.deskNewItem() + QStringLiteral(", ") + t.deskNewUnsaved();
    }
    return {};
  }
  switch (role) {
    case itemIdRole:
      return item->id;
    case titleRole:
      return item->title;
    case subtitleRole:
      return subtitleOf(*item);
    case flaggedRole:
      return input_.health.weak.contains(item->id) || input_.health.breached.contains(item->id);
    case selectedRole:
      return input_.selectedId && *input_.selectedId == item->id;
    case pendingRole:
      return false;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      // A screen reader gets title and subtitle as one text, passed through the display form,
      // whereas titleRole and subtitleRole hand out the raw texts.
      return userTextForDisplay(item->title) + QStringLiteral(", ") + userTextForDisplay(subtitleOf(*item));
    default:
      return {};
  }
}

// ---- delegate ----

namespace {

// A dynamic property on the view: DeskItemList sets it by how the focus came or moved, and the
// delegate reads it through option.widget.
constexpr const char* kKeyboardRing = "kvKeyboardRing";

// The accent ring of the row the keyboard is on, shown while the list holds a focus that came by keyboard.
void paintKeyboardRing(QPainter* p, const QStyleOptionViewItem& option, const QRectF& row, const DeskPalette& pal) {
  // The view gives State_HasFocus to its current row while it holds the focus; the property then
  // separates keyboard from mouse.
  if (!(option.state & QStyle::State_HasFocus) || !option.widget || !option.widget->property(kKeyboardRing).toBool()) {
    return;
  }
  QPainterPath ring;
  // The inset is half the pen's width, so the 1.5 px stroke stays inside the row and is not cut
  // off by its neighbours.
  ring.addRoundedRect(row.adjusted(0.75, 0.75, -0.75, -0.75), 9, 9);
  p->setPen(QPen(pal.accent(), 1.5));
  p->setBrush(Qt::NoBrush);
  p->drawPath(ring);
}

}  // namespace

// Host and model are held by reference and must outlive any painting done here.
DeskItemDelegate::DeskItemDelegate(const VaultDesktopHost& host, const DeskItemListModel& model, QObject* parent)
    : QStyledItemDelegate(parent), host_(host), model_(model) {}

QSize DeskItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // Room for the two lines in the faces of the screen's language: Urdu's Nastaliq stands far taller than the font.
  const AppLocalizations& t = catalogueOrEnglish(option.widget);
  const int lines = deskLineHeight(t.deskNewItem(), DeskText::base(13, 600)) + deskLineHeight(t.deskNewUnsaved(), DeskText::base(12));
  // The view uses one size for all rows, so the height is taken from the two fixed texts and not
  // from an item. Lines of 34 px in total keep the minimum of 50, while lines of 60 px give 66.
  return {option.rect.width(), std::max(model_.input().compact ? 42 : 50, lines + 6)};
}

QPixmap DeskItemDelegate::_avatar(const VaultItem& item, int size, bool dark) const {
  // updatedAt in the key makes an edited item draw a new picture; size and theme are there because
  // both change the picture.
  const QString key = item.id + QLatin1Char('|') + QString::number(item.updatedAt) + QLatin1Char('|') +
                      QString::number(size) + (dark ? QLatin1Char('d') : QLatin1Char('l'));
  const auto it = avatars_.constFind(key);
  if (it != avatars_.constEnd()) return *it;
  // Drawn once by the shared avatar part, then kept as a picture: no widget stays per row.
  DeskItemAvatar avatar(host_, item, size);
  avatar.setAttribute(Qt::WA_DontShowOnScreen);
  // Drawn at twice the logical size, so a 32 px avatar fills a 64 px pixmap and stays sharp on
  // dense screens.
  const qreal dpr = 2.0;
  QPixmap pixmap(QSize(size, size) * dpr);
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  // The widget is not shown, so the polishing that normally comes with showing is asked for here,
  // before it is drawn.
  avatar.ensurePolished();
  // DrawChildren alone leaves out the widget's own background, so the pixmap stays transparent
  // around the avatar.
  avatar.render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
  // Outdated keys are not removed one by one; emptying the whole cache past 2000 pictures bounds
  // its size, at the cost of drawing the visible ones again.
  if (avatars_.size() > 2000) avatars_.clear();
  avatars_.insert(key, pixmap);
  return pixmap;
}

// The unsaved row is painted in a branch of its own that returns early, so both ways out need
// their own restore() to match the save() below.
void DeskItemDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const QWidget* view = option.widget;
  const DeskPalette pal = DeskPalette::of(view);
  const bool compact = model_.input().compact;
  const QRectF row = QRectF(option.rect);
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  const VaultItem* item = model_.itemAt(index.row());
  const bool rtl = option.direction == Qt::RightToLeft;
  if (!item) {
    const QRectF box = row.adjusted(0.5, 0.5, -0.5, -2.5);
    QPainterPath path;
    path.addRoundedRect(box, 9, 9);
    p->fillPath(path, pal.accentWash());
    QColor border = pal.accent();
    border.setAlphaF(0.7);
    p->setPen(QPen(border, 1));
    p->drawPath(path);
    paintKeyboardRing(p, option, box, pal);
    // The 30 px tile stands 8 px from the leading edge: 38 back from the right in a right-to-left
    // row, 8 in from the left otherwise.
    const QRectF tile(rtl ? box.right() - 38 : box.left() + 8, box.center().y() - 15, 30, 30);
    QPainterPath tilePath;
    tilePath.addRoundedRect(tile, 8, 8);
    p->fillPath(tilePath, pal.accentFill());
    deskGlyph(QStringLiteral("add"), 16, Qt::white).paint(p, tile.adjusted(7, 7, -7, -7).toRect());
    const AppLocalizations& t = catalogueOrEnglish(view);
    // Both forms leave 10 px beside the tile and 8 px at the far edge. In a box 280 wide the text
    // gets 224 either way: 280 - 56, or 280 - 38 - 18.
    const QRectF text = rtl ? QRectF(box.left() + 8, box.top(), box.width() - 56, box.height())
                            : QRectF(tile.right() + 10, box.top(), box.right() - tile.right() - 18, box.height());
    // The rectangles are placed for the row's direction already: the painter must not mirror them again.
    const Qt::Alignment align = Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft);
    // Each line as high as the faces that draw it: Urdu's Nastaliq stands far taller than the font.
    const QFont titleFont = DeskText::base(13, 600);
    const QFont subFont = DeskText::base(12);
    const int titleHeight = deskLineHeight(t.deskNewItem(), titleFont);
    const int subHeight = deskLineHeight(t.deskNewUnsaved(), subFont);
    // The two lines are centred as one block, since their heights differ with font and script.
    const double top = text.center().y() - (titleHeight + subHeight) / 2.0;
    p->setFont(titleFont);
    p->setPen(pal.text());
    deskDrawLine(p, QRectF(text.left(), top, text.width(), titleHeight), align | Qt::AlignVCenter, t.deskNewItem(), false);
    p->setFont(subFont);
    p->setPen(pal.textMuted());
    deskDrawLine(p, QRectF(text.left(), top + titleHeight, text.width(), subHeight), align | Qt::AlignVCenter,
                 t.deskNewUnsaved(), false);
    p->restore();
    return;
  }
  const bool selected = index.data(DeskItemListModel::selectedRole).toBool();
  const bool hovered = option.state & QStyle::State_MouseOver;
  QPainterPath path;
  path.addRoundedRect(row, 9, 9);
  // Selection wins over hover, so a selected row does not change its fill under the pointer.
  if (selected) {
    p->fillPath(path, pal.selectionFill());
  } else if (hovered) {
    p->fillPath(path, pal.hoverFill());
  }
  // Painted after the fill, which would otherwise cover the ring.
  paintKeyboardRing(p, option, row, pal);
  const int avatarSize = compact ? 26 : 32;
  const double inner = row.height();
  // start and end bound the room still free, always as left and right. Avatar and trailing marks
  // each take their share from the proper side, and the texts get what is left.
  double start = row.left() + 8;
  double end = row.right() - 8;
  const QRectF avatarBox(rtl ? end - avatarSize : start, row.top() + (inner - avatarSize) / 2, avatarSize,
                         avatarSize);
  p->drawPixmap(avatarBox.topLeft(), _avatar(*item, avatarSize, pal.isDark));
  if (rtl) {
    end = avatarBox.left() - 10;
  } else {
    start = avatarBox.right() + 10;
  }
  // Trailing marks: tag dots, then the warning triangle before them.
  const QList<DeskTag> tags = model_.tagsOf(*item);
  const bool flagged = index.data(DeskItemListModel::flaggedRole).toBool();
  double trail = 0;
  // Each dot takes 10 px, 3 of gap and 7 of width. Two tags with a warning need 26 + 21 = 47 px,
  // and the steps of markX below must add up to the same sum or the marks run into the text.
  if (!tags.isEmpty()) trail += 6 + tags.size() * 10.0;
  if (flagged) trail += 6 + 15;
  const double cy = row.center().y();
  // Marks are laid out from left to right in both directions; only the starting point and the side
  // of the warning's gap differ.
  double markX = rtl ? start : end - trail;
  if (flagged) {
    markX += rtl ? 0 : 6;
    const QRectF tri(rtl ? markX : markX, cy - 7.5, 15, 15);
    deskGlyph(QStringLiteral("warning"), 15, pal.warningText()).paint(p, tri.toRect());
    markX += 15 + (rtl ? 6 : 0);
  }
  if (!tags.isEmpty()) {
    markX += 6;
    p->setPen(Qt::NoPen);
    for (const DeskTag& tag : tags) {
      markX += 3;
      p->setBrush(QColor::fromRgba(tag.color));
      p->drawEllipse(QRectF(markX, cy - 3.5, 7, 7));
      markX += 7;
    }
  }
  if (rtl) {
    start += trail;
  } else {
    end -= trail;
  }
  // In a very narrow column the marks can use up all the room; the clamp keeps the width from
  // going negative.
  const double textWidth = std::max(0.0, end - start);
  const Qt::Alignment align = Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft);
  const QFont titleFont = DeskText::base(13, 600);
  const QFont subFont = DeskText::base(12);
  // The user's own texts read in the direction of their own first letters, whatever the row's direction, and
  // show their direction controls as marks instead of applying them; each line is as high as the faces that draw
  // it need.
  const QString subtitle = model_.subtitleOf(*item);
  // The heights come from this item's own texts, as a title in another script may need taller
  // faces than the subtitle.
  const int titleHeight = deskLineHeight(item->title, titleFont);
  const int subHeight = deskLineHeight(subtitle, subFont);
  const double top = cy - (titleHeight + subHeight) / 2.0;
  p->setFont(titleFont);
  p->setPen(pal.text());
  // The last argument is true for the user's own texts and false for the app's fixed ones in the
  // unsaved row.
  deskDrawLine(p, QRectF(start, top, textWidth, titleHeight), align | Qt::AlignVCenter, item->title, true);
  p->setFont(subFont);
  p->setPen(pal.textMuted());
  deskDrawLine(p, QRectF(start, top + titleHeight, textWidth, subHeight), align | Qt::AlignVCenter, subtitle, true);
  p->restore();
}

// ---- list ----

DeskItemList::DeskItemList(VaultDesktopHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("desk_item_list_column"));
  setAutoFillBackground(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QWidget(this);
  header->setObjectName(QStringLiteral("desk_list_header"));
  header->setFixedHeight(42);
  auto* row = new QHBoxLayout(header);
  // The 1 px at the bottom is left free for the dividing line that eventFilter paints.
  row->setContentsMargins(12, 0, 12, 1);
  row->setSpacing(0);
  title_ = new QLabel(header);
  title_->setObjectName(QStringLiteral("desk_list_title"));
  // Plain text keeps markup in a title from being interpreted as rich text.
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(DeskText::base(14, 700));
  title_->setMinimumWidth(20);
  title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  count_ = new QLabel(header);
  count_->setObjectName(QStringLiteral("desk_list_count"));
  count_->setTextFormat(Qt::PlainText);
  count_->setFont(DeskText::base(12));
  sort_ = new DeskButton({QStringLiteral("expand_more"), {}, {}}, header);
  sort_->setObjectName(QStringLiteral("desk_list_sort"));
  // The callback is looked up at each click, so it may be set after construction or left empty.
  connect(sort_, &QAbstractButton::clicked, this, [this] {
    if (onSortToggle) onSortToggle();
  });
  row->addWidget(title_, 0);
  row->addSpacing(8);
  row->addWidget(count_);
  row->addStretch(1);
  row->addWidget(sort_);
  column->addWidget(header);

  body_ = new QStackedWidget(this);
  empty_ = new QLabel(body_);
  empty_->setObjectName(QStringLiteral("desk_list_empty"));
  empty_->setTextFormat(Qt::PlainText);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setWordWrap(true);
  empty_->setContentsMargins(20, 20, 20, 20);
  empty_->setFont(DeskText::base(13));
  // The list's 6 px of padding on every side.
  auto* listBox = new QWidget(body_);
  auto* listPad = new QVBoxLayout(listBox);
  listPad->setContentsMargins(6, 6, 6, 6);
  view_ = new QListView(listBox);
  listPad->addWidget(view_);
  view_->setObjectName(QStringLiteral("desk_item_list"));
  view_->setFrameShape(QFrame::NoFrame);
  view_->setStyleSheet(QStringLiteral("QListView { border: none; background: transparent; }"));
  // Lets the view measure one row for all of them instead of asking for each, which matters with
  // long lists.
  view_->setUniformItemSizes(true);
  view_->setMouseTracking(true);
  view_->viewport()->setAttribute(Qt::WA_Hover);
  // The view keeps no selection of its own; the model's selectedRole is the one source, so the two
  // cannot disagree.
  view_->setSelectionMode(QAbstractItemView::NoSelection);
  view_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setSpacing(0);
  view_->viewport()->setCursor(Qt::PointingHandCursor);
  // Mouse presses arrive at the viewport, keys and focus at the view itself, so both are filtered.
  view_->viewport()->installEventFilter(this);
  view_->installEventFilter(this);
  // The model looks up the language through its parent, so that parent has to be a widget. The
  // delegate is made second because it refers to the model.
  model_ = new DeskItemListModel(host_, this);
  delegate_ = new DeskItemDelegate(host_, *model_, this);
  view_->setModel(model_);
  view_->setItemDelegate(delegate_);
  body_->addWidget(empty_);
  body_->addWidget(listBox);
  column->addWidget(body_, 1);
  header->installEventFilter(this);
}

void DeskItemList::setInput(const DeskItemListInput& input) {
  const DeskPalette pal = DeskPalette::of(this);
  const AppLocalizations& t = catalogueOrEnglish(this);
  QPalette p = palette();
  p.setColor(QPalette::Window, pal.surface());
  p.setColor(QPalette::Base, pal.surface());
  p.setColor(QPalette::WindowText, pal.text());
  // Set only when they change: a new palette or style sheet polishes the widgets again and lays out every row
  // of the list, which a new selection does not need.
  const auto restyle = [](QWidget* w, const QString& sheet) {
    if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
  };
  if (palette() != p) setPalette(p);
  if (view_->palette() != p) view_->setPalette(p);
  title_->setText(input.title);
  // The rows' one Tab stop is named by the view it shows.
  if (view_->accessibleName() != input.title) view_->setAccessibleName(input.title);
  restyle(title_, QStringLiteral("color: %1;").arg(pal.text().name(QColor::HexArgb)));
  // Counts stored items only; an unsaved new item is in the list but not in this number.
  count_->setText(QString::number(input.rows.size()));
  restyle(count_, QStringLiteral("color: %1;").arg(pal.textMuted().name(QColor::HexArgb)));
  // The current spec is read, changed and set again, so that its other parts, such as the glyph,
  // are kept.
  DeskButton::Spec spec = sort_->spec();
  spec.label = input.sortByChanged ? t.deskSortChanged() : t.deskSortName();
  spec.tooltip = t.sortBy();
  sort_->setSpec(spec);
  empty_->setText(input.searching ? t.uiNoSearchResults() : t.deskNoItemsHere());
  restyle(empty_, QStringLiteral("color: %1;").arg(pal.textMuted().name(QColor::HexArgb)));
  // Read before the model takes the input and put back afterwards, since a reset can move the
  // list. The scroll bar limits a value that lies beyond its range.
  const int scroll = view_->verticalScrollBar() ? view_->verticalScrollBar()->value() : 0;
  model_->setInput(input);
  view_->verticalScrollBar()->setValue(scroll);
  // Rows that changed under the keyboard: it stays on its item, or comes to the nearest place.
  if (view_->hasFocus() && !view_->currentIndex().isValid() && model_->rowCount() > 0) _setCurrent(_restoreRow());
  // The unsaved row counts as content: the list page shows for it even when no stored item does.
  body_->setCurrentWidget(input.rows.isEmpty() && !input.pendingNew ? static_cast<QWidget*>(empty_)
                                                                     : view_->parentWidget());
}

// The rectangle is in the viewport's coordinates, and empty when the id is not in the list.
QRect DeskItemList::rowRect(const QString& id) const {
  const int row = model_->rowOf(id);
  if (row < 0) return {};
  return view_->visualRect(model_->index(row));
}

// Gives an id only while the view has the focus; the unsaved row has none to give.
std::optional<QString> DeskItemList::currentId() const {
  const QModelIndex current = view_->currentIndex();
  const VaultItem* item = view_->hasFocus() && current.isValid() ? model_->itemAt(current.row()) : nullptr;
  return item ? std::optional<QString>(item->id) : std::nullopt;
}

// Tries the item the keyboard was last on, then the selected one, then the old row number. If both
// items are gone, a kept row 7 in a list of five becomes 4, the last row.
int DeskItemList::_restoreRow() const {
  for (const std::optional<QString>& id : {keptId_, model_->input().selectedId}) {
    if (!id) continue;
    if (const int row = model_->rowOf(*id); row >= 0) return row;
  }
  return std::clamp(keptRow_, 0, std::max(0, model_->rowCount() - 1));
}

void DeskItemList::_setCurrent(int row) {
  const QModelIndex index = model_->index(row);
  // Covers an empty list, where _restoreRow still answers 0 but no such row exists.
  if (!index.isValid()) return;
  if (const VaultItem* item = model_->itemAt(row)) keptId_ = item->id;
  keptRow_ = row;
  // NoUpdate moves the current index without touching the selection. The repaint below is needed
  // when the index stays the same and just the ring property has changed.
  view_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
  view_->scrollTo(index);
  view_->viewport()->update();
}

// Returns true when the key is used up; false leaves it to the view's own handling.
bool DeskItemList::_onKey(QKeyEvent* event) {
  const int count = model_->rowCount();
  if (count == 0) return false;
  // Arrows and Enter on the number pad carry the keypad modifier; taking it out makes them count
  // as plain keys.
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  const int at = view_->currentIndex().isValid() ? view_->currentIndex().row() : -1;
  // A page is one row less than fits, so a row of the old page stays in sight: 500 px with rows of
  // 50 gives 9. The inner max guards the division when no row height is known, the outer one keeps
  // at least a step of 1.
  const int page = std::max(1, view_->viewport()->height() / std::max(1, view_->sizeHintForRow(0)) - 1);
  std::optional<int> to;
  switch (event->key()) {
    case Qt::Key_Down:
      // With no current row, the first arrow goes back to the remembered place instead of stepping
      // from it.
      to = at < 0 ? _restoreRow() : at + 1;
      break;
    case Qt::Key_Up:
      to = at < 0 ? _restoreRow() : at - 1;
      break;
    case Qt::Key_Home:
      to = 0;
      break;
    case Qt::Key_End:
      to = count - 1;
      break;
    case Qt::Key_PageDown:
      to = std::max(at, 0) + page;
      break;
    case Qt::Key_PageUp:
      to = std::max(at, 0) - page;
      break;
    default:
      break;
  }
  // Movement stops at both ends and does not wrap. With a modifier held, these keys fall through
  // and end in a false return.
  if (to && mods == Qt::NoModifier) {
    view_->setProperty(kKeyboardRing, true);
    _setCurrent(std::clamp(*to, 0, count - 1));
    return true;
  }
  const VaultItem* item = at >= 0 ? model_->itemAt(at) : nullptr;
  const bool activate = mods == Qt::NoModifier && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                                                    event->key() == Qt::Key_Space);
  const bool menu = (event->key() == Qt::Key_Menu && mods == Qt::NoModifier) ||
                    (event->key() == Qt::Key_F10 && mods == Qt::ShiftModifier);
  if (!activate && !menu) return false;
  // On the unsaved row Enter and Space are swallowed without effect, while a menu key goes on to
  // the view.
  if (!item) return activate;
  // A copy, because onSelect may bring in a new input and leave the pointer into the model's list
  // dangling.
  const VaultItem copy = *item;
  if (onSelect) onSelect(copy.id);
  if (menu) {
    const QRect row = view_->visualRect(model_->index(at));
    _showMenu(view_->viewport()->mapToGlobal(row.center()), copy, true);
  }
  return true;
}

// Watches the view for keys and focus, its viewport for presses, and the header for painting.
// Returning true ends the event here, before the widget's own handling.
bool DeskItemList::eventFilter(QObject* watched, QEvent* event) {
  if (watched == view_) {
    switch (event->type()) {
      case QEvent::KeyPress:
        if (_onKey(static_cast<QKeyEvent*>(event))) return true;
        break;
      case QEvent::FocusIn: {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Coming back from another window or a closed menu leaves the ring as it was; otherwise it
        // shows unless the focus came by mouse.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
          view_->setProperty(kKeyboardRing, reason != Qt::MouseFocusReason);
        }
        // Tabbing in needs a current row at once, so that the ring has a place. A mouse press
        // picks its own row further down.
        if (!view_->currentIndex().isValid() && model_->rowCount() > 0 && reason != Qt::MouseFocusReason) {
          _setCurrent(_restoreRow());
        }
        break;
      }
      case QEvent::FocusOut: {
        // Another control holds the focus now: no row of the list is the focused one, until the list takes the
        // focus back (a menu of the row or another window leave it where it is).
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) {
          // keptId_ and keptRow_ are left as they are, which is how _restoreRow finds the way
          // back.
          view_->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
        }
        break;
      }
      default:
        break;
    }
  } else if (watched == view_->viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      auto* me = static_cast<QMouseEvent*>(event);
      const QModelIndex index = view_->indexAt(me->position().toPoint());
      const VaultItem* item = index.isValid() ? model_->itemAt(index.row()) : nullptr;
      // A left or right press beside the rows or on the unsaved row is used up without selecting
      // anything.
      if (!item) return me->button() == Qt::LeftButton || me->button() == Qt::RightButton;
      const VaultItem copy = *item;
      // The keyboard goes on from the row clicked, without the ring a press does not show.
      view_->setProperty(kKeyboardRing, false);
      keptId_ = copy.id;
      keptRow_ = index.row();
      // The current index is set only while the view has the focus, in keeping with FocusOut,
      // which clears it. The remembered place is updated in any case.
      if (view_->hasFocus()) view_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
      if (me->button() == Qt::LeftButton) {
        if (onSelect) onSelect(copy.id);
        return true;
      }
      if (me->button() == Qt::RightButton) {
        const QPoint global = me->globalPosition().toPoint();
        // Selecting comes before the menu, so the menu's actions concern the row shown as
        // selected.
        if (onSelect) onSelect(copy.id);
        _showMenu(global, copy);
        return true;
      }
    }
  } else if (event->type() == QEvent::Paint) {
    // View and viewport are handled above, so what gets here is the header, the third widget the
    // constructor put under this filter. The line falls in the last of its 42 px, and the event
    // still goes on to the header.
    auto* header = static_cast<QWidget*>(watched);
    QPainter p(header);
    p.fillRect(QRect(0, header->height() - 1, header->width(), 1), DeskPalette::of(this).line());
  }
  return QWidget::eventFilter(watched, event);
}

void DeskItemList::_showMenu(const QPoint& globalPos, const VaultItem& item, bool byKeyboard) {
  const AppLocalizations& t = catalogueOrEnglish(this);
  const DeskPalette pal = DeskPalette::of(this);
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("desk_row_menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  struct Entry {
    const char* value;
    const char* glyph;
    QString label;
    // A pointer to the callback member, not a copy, so the callback is looked up when an entry is
    // chosen rather than when the menu opens.
    std::function<void(const VaultItem&)>* action;
    bool danger;
  };
  const QList<Entry> entries = {
      {"copy", "content_copy", t.deskCmdCopyPassword(), &onCopyPassword, false},
      {"copyUser", "content_copy", t.deskCmdCopyUsername(), &onCopyUsername, false},
      {"kos", "push_pin", t.keepOnScreenLabel(), &onKeepOnScreen, false},
      {"share", "share", t.share(), &onShare, false},
      {"trash", "delete", t.delete_(), &onTrash, true},
  };
  QPointer<DeskItemList> self(this);
  for (const Entry& e : entries) {
    const QColor color = e.danger ? pal.dangerText() : pal.text();
    QAction* action = menu->addAction(deskGlyph(QString::fromLatin1(e.glyph), 16, color), e.label);
    action->setObjectName(QStringLiteral("desk_row_menu_") + QString::fromLatin1(e.value));
    auto* fn = e.action;
    // item is captured by value: the list may take a new input while the menu is open. An entry
    // whose callback is not set does nothing.
    connect(action, &QAction::triggered, this, [self, fn, item] {
      if (self && *fn) (*fn)(item);
    });
  }
  menu->popup(globalPos);
  // Opened by key, the menu is ready for the arrows and Enter at its first entry.
  if (byKeyboard && !menu->actions().isEmpty()) menu->setActiveAction(menu->actions().first());
}

}  // namespace kv
