/*
 * Shows trashed items as painted rows and reports clicks and keys on them by item id. The list
 * hands each input to the model, which resets and indexes it; the delegate then paints from that
 * same input by row number instead of asking the model role by role. Checked and selected states
 * are only read here: a click or key calls a callback, and the row looks different once the owner
 * gives a new input. Painting and hit testing both take the check box's place from checkTarget, so
 * they agree as long as both keep using it.
 */
#include "app/features/desktop_shell/desk_trash_list.h"

#include <QFocusEvent>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include "app/features/desktop_shell/desk_style.h"
#include "app/features/trash/trash_screen.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/parts/avatar_widgets.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "platform/core/display_text.h"
#include "platform/ui/focus_return.h"

namespace kv {

namespace {

constexpr int kAvatar = 32;

// The trimmed title, else the type label.
QString shownTitle(const AppLocalizations& t, const VaultItem& item) {
  const QString title = item.title.trimmed();
  return title.isEmpty() ? trashItemTypeLabel(t, item) : title;
}

}  // namespace

// ---- model ----

void DeskTrashModel::setInput(DeskTrashListInput input) {
  // The id index is rebuilt inside the reset, so rowOf and the entries already agree when the view
  // asks again. If an id came twice, the later row would win.
  beginResetModel();
  input_ = std::move(input);
  rows_.clear();
  for (int i = 0; i < input_.entries.size(); ++i) rows_.insert(input_.entries.at(i).item.id, i);
  endResetModel();
}

int DeskTrashModel::rowCount(const QModelIndex& parent) const {
  // A flat list: a valid parent is a row, and rows have no children.
  return parent.isValid() ? 0 : int(input_.entries.size());
}

// An unknown id gives -1, which callers test before they build an index.
int DeskTrashModel::rowOf(const QString& id) const { return rows_.value(id, -1); }

QVariant DeskTrashModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= input_.entries.size()) return {};
  const TrashEntry& entry = input_.entries.at(index.row());
  switch (role) {
    case itemIdRole:
      return entry.item.id;
    case checkedRole:
      // Checked state is looked up by id, so it follows an item whose row number changes.
      return input_.checked.contains(entry.item.id);
    case Qt::CheckStateRole:
      // A checked row says so to a screen reader.
      return input_.checked.contains(entry.item.id) ? Qt::Checked : Qt::Unchecked;
    case selectedRole:
      // With no selected id the comparison is false for every row.
      return input_.selectedId == entry.item.id;
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
      // Title and subtitle are read as one.
      const AppLocalizations& t = englishAppLocalizations();
      return userTextForDisplay(shownTitle(t, entry.item)) + QStringLiteral(", ") + trashItemTypeLabel(t, entry.item) +
             QStringLiteral(" · ") + t.trashDaysLeft(entry.daysLeft);
    }
    default:
      return {};
  }
}

Qt::ItemFlags DeskTrashModel::flags(const QModelIndex& index) const {
  // The flag marks rows as checkable, but the model has no setData of its own, so a check state
  // changes through setInput alone.
  return QAbstractListModel::flags(index) | Qt::ItemIsUserCheckable;
}

// ---- delegate ----

QRect DeskTrashDelegate::checkTarget(const QRect& row, Qt::LayoutDirection direction) {
  // For a 332 wide, 58 high row at 0,0, y is (58 - 30) / 2 = 14 and x is 8. Right to left, right()
  // is 331, the last pixel inside, so x is 331 - 8 - 30 + 1 = 294 and the target ends 8 pixels
  // short of the edge. Without the + 1 the gap would be 9.
  const int y = row.top() + (row.height() - 30) / 2;
  return direction == Qt::RightToLeft ? QRect(row.right() - 8 - 30 + 1, y, 30, 30) : QRect(row.left() + 8, y, 30, 30);
}

QSize DeskTrashDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // Room for the two lines in the faces of the screen's language: Urdu's Nastaliq stands far taller than the font.
  const AppLocalizations& t = catalogueOrEnglish(option.widget);
  // Both lines are measured at weight 600, the heaviest that paint uses. Lines of 40 together give
  // 52, so the 58 minimum holds; lines of 50 give 62. The index is not used, which is what lets
  // the list treat all rows as equally high.
  const int lines = deskLineHeight(t.trashTitle(), DeskText::base(13, 600)) +
                    deskLineHeight(t.trashDaysLeft(30), DeskText::base(12, 600));
  return {option.rect.width(), std::max(kRowHeight, lines + 12)};
}

QPixmap DeskTrashDelegate::_avatar(const TrashEntry& entry, const std::optional<QString>& icon, bool dark) const {
  const VaultItem& item = entry.item;
  // Whatever can change the picture is in the key, so an edit, a newly read icon or a theme switch
  // leads to a new drawing instead of a stale one.
  const QString key = item.id + QLatin1Char('|') + QString::number(item.updatedAt) + QLatin1Char('|') +
                      icon.value_or(QString()) + (dark ? QLatin1Char('d') : QLatin1Char('l'));
  if (const auto it = avatars_.constFind(key); it != avatars_.constEnd()) return *it;
  ItemAvatarInput in;
  in.title = item.title;
  in.itemColor = static_cast<std::uint32_t>(item.color);
  in.iconRef = icon;
  in.logoTemplate = trashItemTemplate(item);
  in.fallbackGlyph = trashItemIcon(item);
  in.size = kAvatar;
  // Drawn once by the shared avatar, then kept as a picture: no widget stays per row.
  ItemAvatar avatar(in);
  avatar.setAttribute(Qt::WA_DontShowOnScreen);
  avatar.setFixedSize(kAvatar, kAvatar);
  // The picture has 64 x 64 pixels but counts as 32 x 32 when drawn, which keeps it sharp on dense
  // screens.
  const qreal dpr = 2.0;
  QPixmap pixmap(QSize(kAvatar, kAvatar) * dpr);
  pixmap.setDevicePixelRatio(dpr);
  // A new pixmap's contents are undefined, so it is cleared before the avatar is drawn on it.
  pixmap.fill(Qt::transparent);
  avatar.ensurePolished();
  // DrawChildren without the window background flag leaves the corners transparent, so the row's
  // band shows through.
  avatar.render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
  // The cache is dropped whole instead of entry by entry; this also clears pictures whose old keys
  // are no longer asked for. Visible rows are simply drawn again at their next paint.
  if (avatars_.size() > 3000) avatars_.clear();
  avatars_.insert(key, pixmap);
  return pixmap;
}

void DeskTrashDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const DeskTrashListInput& in = model_.input();
  if (index.row() >= in.entries.size()) return;
  const TrashEntry& entry = in.entries.at(index.row());
  const QWidget* view = option.widget;
  const DeskPalette pal = DeskPalette::of(view);
  const AppLocalizations& t = catalogueOrEnglish(view);
  const bool rtl = option.direction == Qt::RightToLeft;
  const bool checked = in.checked.contains(entry.item.id);
  const bool selected = in.selectedId == entry.item.id;
  const QRect row = option.rect;
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  if (selected || checked) {
    QPainterPath band;
    band.addRoundedRect(QRectF(row).adjusted(6, 2, -6, -2), 8, 8);
    // Selection wins over the check when a row has both; the tick still shows that it is checked.
    p->fillPath(band, selected ? pal.selectionFill() : pal.accentWash());
  }
  // The view gives the focus state to its current row, and ring_ adds the condition that the
  // keyboard is in use.
  if (const auto* list = qobject_cast<const DeskTrashList*>(view);
      list && list->ring_ && (option.state & QStyle::State_HasFocus)) {
    QPainterPath ring;
    // The inset is the band's 6 and 2 plus half of the 1.5 pen, so the stroke's outer edge meets
    // the band's edge.
    ring.addRoundedRect(QRectF(row).adjusted(6.75, 2.75, -6.75, -2.75), 8, 8);
    p->setPen(QPen(pal.accent(), 1.5));
    p->setBrush(Qt::NoBrush);
    p->drawPath(ring);
  }

  // The check box: 15 x 15 in its 30 x 30 target.
  const QRect target = checkTarget(row, option.direction);
  // QRect::center rounds down: a target from x 8 to 37 has its centre at 22, so the box runs from
  // 15 to 30.
  const QRectF box(target.center().x() - 7.0, target.center().y() - 7.0, 15, 15);
  QPainterPath boxPath;
  boxPath.addRoundedRect(box, 4, 4);
  if (checked) {
    p->fillPath(boxPath, pal.accentFill());
    QPen mark(pal.onAccent(), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p->setPen(mark);
    const QPointF c = box.center();
    p->drawPolyline(QList<QPointF>{c + QPointF(-3.8, 0.2), c + QPointF(-1.0, 3.0), c + QPointF(4.0, -2.8)});
  } else {
    p->setPen(QPen(pal.textMuted(), 1.5));
    p->drawPath(boxPath);
  }

  // Avatar, then the two lines of text.
  const int avatarX = rtl ? target.left() - 8 - kAvatar : target.right() + 1 + 8;
  const QRect avatarBox(avatarX, row.top() + (row.height() - kAvatar) / 2, kAvatar, kAvatar);
  p->drawPixmap(avatarBox.topLeft(), _avatar(entry, in.icons.value(entry.item.id), pal.isDark));
  const int textStart = rtl ? row.left() + 14 : avatarBox.right() + 1 + 12;
  const int textEnd = rtl ? avatarBox.left() - 12 : row.right() - 14;
  // A row too narrow for any text gets an empty box, not one of negative width.
  const QRectF textBox(textStart, row.top(), std::max(0, textEnd - textStart), row.height());
  // The boxes are placed for the row's direction already: the painter must not mirror them again.
  const Qt::Alignment align = Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;

  // Each line as high as the faces that draw it need: Urdu's Nastaliq stands far taller than the font.
  const QFont titleFont = DeskText::base(13, 600);
  const bool urgent = entry.daysLeft <= kTrashWarningDays;
  const QFont subFont = DeskText::base(12, urgent ? 600 : 400);
  const QString title = shownTitle(t, entry.item);
  const QString subtitle = trashItemTypeLabel(t, entry.item) + QStringLiteral(" · ") + t.trashDaysLeft(entry.daysLeft);
  const int titleHeight = deskLineHeight(title, titleFont);
  const int subHeight = deskLineHeight(subtitle, subFont);
  // The two lines are centred as one block: heights of 18 and 16 in a 58 high row start at 29 - 17
  // = 12.
  const double top = textBox.center().y() - (titleHeight + subHeight) / 2.0;
  p->setFont(titleFont);
  p->setPen(pal.text());
  deskDrawLine(p, QRectF(textBox.left(), top, textBox.width(), titleHeight), align, title, true);
  p->setFont(subFont);
  p->setPen(urgent ? pal.warningText() : pal.textMuted());
  deskDrawLine(p, QRectF(textBox.left(), top + titleHeight, textBox.width(), subHeight), align, subtitle, false);
  p->restore();
}

// ---- list ----

DeskTrashList::DeskTrashList(QWidget* parent) : QListView(parent) {
  setObjectName(QStringLiteral("desk_trash_list"));
  model_ = new DeskTrashModel(this);
  setModel(model_);
  // The delegate keeps a reference to the model, so the model is made first. The view does not own
  // its delegate, hence the parent argument.
  setItemDelegate(new DeskTrashDelegate(*model_, this));
  // One size hint then serves all rows, which keeps layout quick in a long trash.
  setUniformItemSizes(true);
  setFrameShape(QFrame::NoFrame);
  // Qt's own selection is off: the selected row comes from the input, and the current index serves
  // the keyboard.
  setSelectionMode(QAbstractItemView::NoSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  // Move events must arrive with no button held, or the cursor could not change over a check box.
  setMouseTracking(true);
  viewport()->setAutoFillBackground(false);
  setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; }"));
  ui::keepCurrentRowWithFocus(this);
}

void DeskTrashList::setInput(DeskTrashListInput input) {
  const int scroll = verticalScrollBar() ? verticalScrollBar()->value() : 0;
  // The keyboard stays on its row when the rows are given again (a check, a restore of another row).
  const QString current = currentIndex().data(DeskTrashModel::itemIdRole).toString();
  // The reset drops the current index, so the id and the scroll offset have to be taken before
  // this call.
  model_->setInput(std::move(input));
  if (verticalScrollBar()) verticalScrollBar()->setValue(scroll);
  if (const int row = current.isEmpty() ? -1 : model_->rowOf(current); row >= 0) {
    // NoUpdate moves the current row without touching the selection. If the item has gone, no row
    // is made current here.
    selectionModel()->setCurrentIndex(model_->index(row), QItemSelectionModel::NoUpdate);
  }
}

QRect DeskTrashList::rowRect(const QString& id) const {
  const int row = model_->rowOf(id);
  return row < 0 ? QRect() : visualRect(model_->index(row));
}

QRect DeskTrashList::checkRect(const QString& id) const {
  const QRect row = rowRect(id);
  return row.isEmpty() ? QRect() : DeskTrashDelegate::checkTarget(row, layoutDirection());
}

void DeskTrashList::mousePressEvent(QMouseEvent* event) {
  // A press of another button also forgets a left press still waiting for its release. The base
  // class is not called, so a click does not move the keyboard's current row.
  pressedId_.reset();
  if (event->button() == Qt::LeftButton) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) pressedId_ = index.data(DeskTrashModel::itemIdRole).toString();
  }
  event->accept();
}

void DeskTrashList::mouseReleaseEvent(QMouseEvent* event) {
  // Cleared before a callback runs, because the callback may replace the rows.
  const std::optional<QString> pressed = std::exchange(pressedId_, std::nullopt);
  event->accept();
  if (!pressed || event->button() != Qt::LeftButton) return;
  const QPoint at = event->position().toPoint();
  const QModelIndex index = indexAt(at);
  // Compared by id, not by row: the rows may have changed while the button was down.
  if (!index.isValid() || index.data(DeskTrashModel::itemIdRole).toString() != *pressed) return;
  // The place of the release decides between check and selection. A release on the box does not
  // select, even when no check callback is set.
  if (checkRect(*pressed).contains(at)) {
    if (onToggleCheck) onToggleCheck(*pressed);
  } else if (onSelect) {
    onSelect(*pressed);
  }
}

void DeskTrashList::mouseMoveEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  const bool overCheck =
      index.isValid() &&
      checkRect(index.data(DeskTrashModel::itemIdRole).toString()).contains(event->position().toPoint());
  viewport()->setCursor(overCheck ? Qt::PointingHandCursor : Qt::ArrowCursor);
  event->accept();
}

void DeskTrashList::focusInEvent(QFocusEvent* event) {
  // Coming back from another window or a popup keeps the ring as it was; a mouse click hides it,
  // and other reasons such as Tab show it.
  if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) {
    ring_ = event->reason() != Qt::MouseFocusReason;
  }
  QListView::focusInEvent(event);
}

void DeskTrashList::keyPressEvent(QKeyEvent* event) {
  // Any key shows the ring, even after a click. The repaint is asked for here because the key
  // itself may change nothing in the list.
  if (!ring_) {
    ring_ = true;
    viewport()->update();
  }
  const QModelIndex current = currentIndex();
  if (current.isValid() && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return)) {
    const QString id = current.data(DeskTrashModel::itemIdRole).toString();
    if (event->key() == Qt::Key_Space) {
      if (onToggleCheck) onToggleCheck(id);
    } else if (onSelect) {
      onSelect(id);
    }
    event->accept();
    return;
  }
  // Other keys, such as the arrows, move the current row in the base class.
  QListView::keyPressEvent(event);
}

}  // namespace kv
