/*
 * Draws the rows of the vault list and carries out what a row's menu offers. The model keeps the
 * items plus an optional trailing trash row and builds the display part of a row when it is first
 * asked for; the delegate paints that row and turns mouse events into tapped, longPressed and
 * moreClicked signals. Painting and hit testing use the same rectangle helpers, which mirror the
 * card for right-to-left layouts. The item actions are coroutines of the screen: each copies what
 * it needs before its first suspension and checks the shared alive flag before touching the screen
 * again.
 */
#include "app/features/vault/vault_item_card.h"

#include <QApplication>
#include <QGuiApplication>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <QMenu>

#include "app/ui/theme/app_theme.h"
#include "app/ui/parts/toast.h"
#include "app/state/vault_filter_state.h"
#include "app/features/vault/vault_screen.h"
#include "app/l10n/app_localizations.h"
#include "app/models/json_values.h"
#include "app/services/desktop/clipboard_service.h"
#include "app/features/vault/keep_on_screen_context.h"
#include "app/services/desktop/keep_on_screen_service.h"
#include "app/state/error_type_name.h"
#include "app/services/trash_service.h"
#include "platform/log/log.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/avatar_widgets.h"
#include "app/features/vault/vault_item_fields.h"
#include "app/models/catalogue_lookup.h"
#include "platform/async/timer.h"
#include "platform/core/display_text.h"

namespace kv {

namespace {

// Logical pixels shared by the rectangle helpers and paint. A change here moves the drawn parts
// and the clickable area of the more button together.
constexpr int kSideMargin = 16;
constexpr int kInnerSpace = 16;
constexpr int kCheckSize = 24;
constexpr int kMoreSize = 28;
constexpr int kChevronSize = 18;
constexpr int kGap = 12;
constexpr int kDotSize = 8;
constexpr int kDotSpacing = 3;

// The model returns this key for the trash row and indexOfKey accepts it. It does not begin with
// "vault_row_", so no item id can produce the same key.
const QString kTrashKey = QStringLiteral("vault_trash_entry");

// Draws an icon as a character of the icon font, sized to the height of the box. An unknown name
// draws nothing, and the caller's font and pen are restored afterwards.
void paintMaterial(QPainter& p, const QString& name, const QRectF& box, const QColor& color) {
  const auto cp = MaterialIcons::codepoint(name);
  if (!cp) return;
  p.save();
  p.setFont(MaterialIcons::font(box.height()));
  p.setPen(color);
  p.drawText(box, Qt::AlignCenter, MaterialIcons::text(*cp));
  p.restore();
}

}  // namespace

// Keeps the order of the item's tags, leaves out the general tag and drops repeats by normalised
// key, so two spellings with one key give one dot. A tag missing from the catalog still gets a
// dot, with its cleaned name and a fallback colour. The list is not shortened here; the readers
// apply kVaultMaxTagDots.
QList<VaultTagDotEntry> _buildTagDots(const QStringList& itemTags, const VaultTagCatalog& catalog,
                                      const CatalogueLookup& catalogue) {
  QList<VaultTagDotEntry> out;
  const QString generalKey = VaultTagNames::keyOf(QStringLiteral("General"));
  QSet<QString> seen;
  for (const QString& name : itemTags) {
    const QString key = VaultTagNames::keyOf(name);
    if (key == generalKey || seen.contains(key)) continue;
    seen.insert(key);
    const auto it = catalog.byKey().constFind(key);
    if (it != catalog.byKey().constEnd()) {
      out.append({key, it->displayName(catalogue), it->color});
    } else {
      const QString cleaned = VaultTags::clean(name);
      out.append({key, VaultTagNames::displayName(cleaned, catalogue), VaultTags::fallbackColor(cleaned)});
    }
  }
  return out;
}

// ---- model ----

VaultListModel::VaultListModel(QObject* parent) : QAbstractListModel(parent) {}

// Takes rows that are already complete, so the builder is cleared and rowAt finds each one in the
// cache. The id lookup is dropped because it maps to old row numbers.
void VaultListModel::setRows(QList<Row> rows, bool trashEntry) {
  beginResetModel();
  items_.clear();
  items_.reserve(rows.size());
  rows_.clear();
  for (int i = 0; i < rows.size(); ++i) {
    // The item must be copied before the next line moves the row away, otherwise items_ would
    // receive emptied values.
    items_.append(rows.at(i).item);
    rows_.emplace(i, std::move(rows[i]));
  }
  build_ = nullptr;
  trashEntry_ = trashEntry;
  rowOfId_.reset();
  endResetModel();
}

// Stores just the items and the builder; the cache starts empty and rowAt fills it on demand. A
// long list therefore costs no subtitle or dot work for rows nobody asks about.
void VaultListModel::setItems(QList<VaultItem> items, RowBuilder build, bool trashEntry) {
  beginResetModel();
  items_ = std::move(items);
  rows_.clear();
  build_ = std::move(build);
  trashEntry_ = trashEntry;
  rowOfId_.reset();
  endResetModel();
}

// Selection lives in the model as a set of ids, not in the view, so it survives setRows and
// setItems. An unchanged call emits nothing; otherwise the item rows are announced and the trash
// row, which has no selection, is left out.
void VaultListModel::setSelection(bool selecting, const QSet<QString>& selectedIds) {
  if (selecting == selecting_ && selectedIds == selectedIds_) return;
  selecting_ = selecting;
  selectedIds_ = selectedIds;
  if (!items_.isEmpty()) emit dataChanged(index(0), index(static_cast<int>(items_.size()) - 1));
}

void VaultListModel::setLabels(QString passkeyBadge) { passkeyBadge_ = std::move(passkeyBadge); }

// The name is read solely as the accessible text of the trash row, so the change is announced for
// that one role, and not at all while the row is absent.
void VaultListModel::setTrashName(QString name) {
  if (name == trashName_) return;
  trashName_ = std::move(name);
  if (trashEntry_) {
    const QModelIndex row = index(static_cast<int>(items_.size()));
    emit dataChanged(row, row, {Qt::AccessibleTextRole});
  }
}

// The trash row, when present, takes the index just past the last item: 5 items give 6 rows, with
// the trash at row 5. A valid parent has no children, as the list is flat.
int VaultListModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return static_cast<int>(items_.size()) + (trashEntry_ ? 1 : 0);
}

// Returns null for the trash row as well as for numbers out of range, and callers use that null to
// recognise the trash. The first request for an item creates a blank row, lets the builder fill it
// and caches it. The pointer refers into rows_, which setRows and setItems clear, so it must not
// be kept across them.
const VaultListModel::Row* VaultListModel::rowAt(int row) const {
  if (row < 0 || row >= items_.size()) return nullptr;
  auto it = rows_.find(row);
  if (it == rows_.end()) {
    it = rows_.emplace(row, Row{items_.at(row), {}, {}, false, std::nullopt}).first;
    if (build_) build_(it->second);
  }
  return &it->second;
}

// Finds the row for a key given out by KeyRole; "vault_row_abc" looks up the id "abc". A check or
// tag key also starts with the prefix, but its remainder, such as "check_abc", is looked up as an
// id and normally matches nothing.
QModelIndex VaultListModel::indexOfKey(const QString& key) const {
  if (key == kTrashKey) return trashEntry_ ? index(static_cast<int>(items_.size())) : QModelIndex();
  static const QString prefix = QStringLiteral("vault_row_");
  if (!key.startsWith(prefix)) return {};
  // The id lookup is built on the first search after the items change, so lists that are never
  // searched do not pay for it.
  if (!rowOfId_) {
    rowOfId_.emplace();
    rowOfId_->reserve(items_.size());
    for (int i = 0; i < items_.size(); ++i) rowOfId_->insert(items_.at(i).id, i);
  }
  const auto it = rowOfId_->constFind(key.mid(prefix.size()));
  return it == rowOfId_->constEnd() ? QModelIndex() : index(*it);
}

// Rows are enabled but never selectable through Qt, since setSelection holds the selection. While
// selecting, item rows become checkable; the trash row does not.
Qt::ItemFlags VaultListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled;
  if (selecting_ && rowAt(index.row())) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant VaultListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const Row* row = rowAt(index.row());
  // No row data for a valid index means the trash row, which answers three roles and leaves the
  // rest empty.
  if (!row) {
    switch (role) {
      case KeyRole:
        return kTrashKey;
      case KindRole:
        return QStringLiteral("trash");
      case Qt::AccessibleTextRole:
        return trashName_;
      default:
        return {};
    }
  }
  const QString& id = row->item.id;
  // Ids may still be in the set after selecting ends, so the mode is tested too.
  const bool selected = selecting_ && selectedIds_.contains(id);
  switch (role) {
    case Qt::DisplayRole:
    case TitleRole:
      return row->item.title;
    case Qt::AccessibleTextRole: {
      // Screen readers get the title in its display form, the same one paint uses, while
      // DisplayRole and TitleRole return it unchanged.
      QStringList parts{userTextForDisplay(row->item.title), row->subtitle};
      if (row->passkey) parts.append(passkeyBadge_);
      return parts.join(QStringLiteral(", "));
    }
    case Qt::AccessibleDescriptionRole:
      return row->dots.isEmpty() ? QVariant() : data(index, TagDotsLabelRole);
    case Qt::CheckStateRole:
      if (!selecting_) return {};
      return selected ? Qt::Checked : Qt::Unchecked;
    case KeyRole:
      return QStringLiteral("vault_row_") + id;
    case ItemIdRole:
      return id;
    case KindRole:
      return QStringLiteral("card");
    case SubtitleRole:
      return row->subtitle;
    case SelectedRole:
      return selected;
    case CheckKeyRole:
      return selecting_ ? QStringLiteral("vault_row_check_") + id : QString();
    case TagDotsKeyRole:
      return row->dots.isEmpty() ? QString() : QStringLiteral("vault_row_tags_") + id;
    case TagDotsLabelRole: {
      QStringList names;
      for (const VaultTagDotEntry& e : row->dots) names.append(e.displayName);
      return names.join(QStringLiteral(", "));
    }
    // Colours stop at kVaultMaxTagDots, as the painted dots do, whereas TagDotsLabelRole names all
    // the tags.
    case TagDotColorsRole: {
      QVariantList colors;
      for (qsizetype i = 0; i < row->dots.size() && i < kVaultMaxTagDots; ++i) {
        colors.append(QVariant::fromValue<quint32>(row->dots.at(i).color));
      }
      return colors;
    }
    case HasPasskeyRole:
      return row->passkey;
    case AvatarKeyRole:
      return QStringLiteral("vault_item_icon_") + id;
    default:
      return {};
  }
}

// ---- delegate ----

VaultItemCardDelegate::VaultItemCardDelegate(TimerFactory& timers, QObject* parent)
    : QStyledItemDelegate(parent), timers_(timers) {}

VaultItemCardDelegate::~VaultItemCardDelegate() = default;

// The avatar size is part of the cache key, so after a size change the old pictures would never be
// found again and would just take up memory.
void VaultItemCardDelegate::setMetrics(const Metrics& metrics) {
  metrics_ = metrics;
  avatarCache_.clear();
}

// The text needs at least 42, so a smaller avatar does not shrink the row. With an avatar of 40,
// padding of 10 and a gap of 8 the height is 42 + 20 + 8 = 70. The gap belongs to the row and
// cardRect takes it off again.
int VaultItemCardDelegate::rowHeight() const {
  const double content = std::max(metrics_.avatar, 42.0);
  return static_cast<int>(std::ceil(content + 2 * metrics_.rowPaddingV + metrics_.rowGap));
}

// The height does not depend on the index, which the uniform item sizes set in
// configureVaultListView require.
QSize VaultItemCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  return {std::max(option.rect.width(), 200), rowHeight()};
}

// The gap is cut from the bottom alone, so it becomes the space between two cards. A row 400 wide
// leaves a card 368 wide.
QRect VaultItemCardDelegate::cardRect(const QRect& rowRect) const {
  return rowRect.adjusted(kSideMargin, 0, -kSideMargin, -static_cast<int>(metrics_.rowGap));
}

namespace {

// The card is laid out from its left edge; in right-to-left languages each part stands mirrored within it.
QRectF onCard(const QRectF& part, const QRect& card, bool rtl) {
  if (!rtl) return part;
  // Reflects the part about the middle of the card. With a card at 16, 368 wide, a part at 32 with
  // width 24 moves to 16 + 16 + 368 - 32 - 24 = 344, which is 16 from the right edge instead of
  // the left. Applying it twice gives the first position back.
  return {card.left() + card.left() + card.width() - part.x() - part.width(), part.y(), part.width(), part.height()};
}

bool rightToLeft() { return QGuiApplication::layoutDirection() == Qt::RightToLeft; }

}  // namespace

// The result is already mirrored, so paint uses it as it is and must not mirror it again.
QRect VaultItemCardDelegate::checkRect(const QRect& rowRect) const {
  const QRect card = cardRect(rowRect);
  const QRect ltr(card.left() + kInnerSpace, card.center().y() - kCheckSize / 2, kCheckSize, kCheckSize);
  return onCard(QRectF(ltr), card, rightToLeft()).toRect();
}

// Both paint and editorEvent call this, so the drawn button and the clickable area agree. On a
// card at 16, 368 wide, right() is 383, the chevron starts at 383 - 16 - 18 = 349 and the button
// at 349 - 4 - 28 = 317. The result is already mirrored.
QRect VaultItemCardDelegate::moreButtonRect(const QRect& rowRect) const {
  const QRect card = cardRect(rowRect);
  const int chevronLeft = card.right() - kInnerSpace - kChevronSize;
  const QRect ltr(chevronLeft - 4 - kMoreSize, card.center().y() - kMoreSize / 2, kMoreSize, kMoreSize);
  return onCard(QRectF(ltr), card, rightToLeft()).toRect();
}

// Renders an avatar widget off screen and caches the picture. The key must name whatever changes
// the look: title, category, colour, chosen icon, size, theme and pixel ratio. An input added
// below but not to the key would leave old pictures on show.
QPixmap VaultItemCardDelegate::avatarFor(const VaultListModel::Row& row, double size, bool dark, qreal dpr) const {
  const QString key = row.item.id + u'|' + row.item.title + u'|' + row.item.categoryType + u'|' +
                      QString::number(row.item.color) + u'|' + row.chosenIcon.value_or(QString()) + u'|' +
                      QString::number(size) + u'|' + QString::number(dark) + u'|' + QString::number(dpr);
  const auto it = avatarCache_.constFind(key);
  if (it != avatarCache_.constEnd()) return *it;
  ItemAvatarInput input;
  input.title = row.item.title;
  input.itemColor = static_cast<std::uint32_t>(row.item.color);
  input.iconRef = row.chosenIcon;
  input.logoTemplate = VaultItemHelpers::_findTemplate(row.item);
  input.fallbackGlyph = VaultItemHelpers::_iconForCategoryType(row.item.categoryType);
  input.size = size;
  ItemAvatar avatar(input);
  // The widget has no parent to take a theme from, so the theme is set on it before rendering.
  avatar.setProperty(AppTheme::kDarkProperty, dark);
  avatar.resize(static_cast<int>(size), static_cast<int>(size));
  // The pixmap is allocated in device pixels and then tagged with the ratio: size 40 at ratio 2
  // gives 80 by 80 pixels that still draw as 40 by 40.
  QPixmap pixmap(QSize(static_cast<int>(size * dpr), static_cast<int>(size * dpr)));
  pixmap.setDevicePixelRatio(dpr);
  pixmap.fill(Qt::transparent);
  // DrawChildren without the window background flag keeps the transparent fill visible around the
  // avatar.
  avatar.render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
  // A long scroll through thousands of items should not hold every picture.
  if (avatarCache_.size() > 600) avatarCache_.clear();
  avatarCache_.insert(key, pixmap);
  return pixmap;
}

// Lays the card out in left-to-right coordinates: x advances from the left past the check mark and
// avatar, right retreats from the other side, and the text gets what lies between. Parts are
// mirrored at the moment of drawing through at(), so the arithmetic must stay unmirrored.
void VaultItemCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  const auto* model = qobject_cast<const VaultListModel*>(index.model());
  // The index must come straight from a VaultListModel; one from a proxy model draws nothing.
  if (!model) return;
  const QWidget* view = option.widget;
  const bool dark = KvThemeBuildContext::isDarkMode(view);
  const KvSemanticColors kv(dark);
  QPainter& p = *painter;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QRect card = cardRect(option.rect);
  const VaultListModel::Row* row = model->rowAt(index.row());
  if (!row) {
    // The trash row: its own widget draws it, and nothing at all while the trash is empty.
    p.restore();
    return;
  }
  AppTheme::cardDecoration(dark).paint(p, QRectF(card));
  const bool rtl = rightToLeft();
  const auto at = [&](const QRectF& part) { return onCard(part, card, rtl); };
  // The side is chosen here, so AlignAbsolute stops Qt from swapping left and right a second time.
  const Qt::Alignment leading = Qt::AlignAbsolute | (rtl ? Qt::AlignRight : Qt::AlignLeft);
  const bool selecting = model->selecting();
  const bool selected = index.data(VaultListModel::SelectedRole).toBool();
  int x = card.left() + kInnerSpace;
  const int cy = card.center().y();
  if (selecting) {
    paintMaterial(p, selected ? QStringLiteral("check_circle") : QStringLiteral("radio_button_unchecked"),
                  QRectF(checkRect(option.rect)), selected ? kv.accent() : kv.textTertiary());
    x += kCheckSize + kGap;
  }
  const double avatarSize = metrics_.avatar;
  const QPixmap avatar = avatarFor(*row, avatarSize, dark, view ? view->devicePixelRatioF() : 1.0);
  p.drawPixmap(at(QRectF(x, cy - avatarSize / 2, avatarSize, avatarSize)).topLeft(), avatar);
  x += static_cast<int>(avatarSize) + kGap;

  // While selecting there is no button or chevron, so the text may run to the inner edge of the
  // card.
  int right = card.right() - kInnerSpace;
  if (!selecting) {
    const QRect more = moreButtonRect(option.rect);
    paintMaterial(p, QStringLiteral("more_horiz"), QRectF(more).adjusted(3, 3, -3, -3), kv.textSecondary());
    p.setPen(QPen(kv.textSecondary(), 1.2));
    p.drawEllipse(QRectF(more).adjusted(4, 4, -4, -4));
    paintMaterial(p, QStringLiteral("chevron_right"),
                  at(QRectF(card.right() - kInnerSpace - kChevronSize, cy - kChevronSize / 2.0, kChevronSize,
                            kChevronSize)),
                  kv.textTertiary());
    // The button rectangle is already mirrored in right-to-left layouts; mirroring it again
    // returns its left-to-right position, which is what x is measured against. With the button at
    // 317 the text ends at 309 in both directions.
    right = onCard(QRectF(more), card, rtl).toRect().left() - 8;
  }

  const QFont titleFont = KvTypography::headline().toFont();
  const QFont smallFont = KvTypography::bodySmall().toFont();
  const QFontMetrics titleMetrics(titleFont);
  const QFontMetrics smallMetrics(smallFont);
  // A very narrow card could make this negative, so it stops at zero.
  const int textWidth = std::max(0, right - x);
  // Title, a 2 pixel gap and the small line are centred as one block. Heights of 20 and 16 make
  // 38, so the title starts 19 above the centre.
  const int block = titleMetrics.height() + 2 + smallMetrics.height();
  const int top = cy - block / 2;
  p.setFont(titleFont);
  p.setPen(kv.textPrimary());
  // The user's own title shows its direction controls as marks instead of applying them.
  p.drawText(at(QRectF(x, top, textWidth, titleMetrics.height())), leading | Qt::AlignVCenter,
             titleMetrics.elidedText(userTextForDisplay(row->item.title), Qt::ElideRight, textWidth));

  int sx = x;
  const int sy = top + titleMetrics.height() + 2;
  const int sh = smallMetrics.height();
  const int dots = static_cast<int>(std::min<qsizetype>(row->dots.size(), kVaultMaxTagDots));
  for (int i = 0; i < dots; ++i) {
    const QColor color = QColor::fromRgba(row->dots.at(i).color);
    const QRectF dot(sx, sy + (sh - kDotSize) / 2.0, kDotSize, kDotSize);
    p.setPen(QPen(kv.surface(), 1));
    p.setBrush(color);
    p.drawEllipse(at(dot));
    // The spacing goes between dots and not after the last one; the 4 pixels added below separate
    // them from the subtitle. Three dots would take 3 * 8 + 2 * 3 + 4 = 34.
    sx += kDotSize + (i + 1 < dots ? kDotSpacing : 0);
  }
  if (dots > 0) sx += 4;
  p.setBrush(Qt::NoBrush);
  int badgeWidth = 0;
  const QString badge = model->passkeyBadge();
  // Room for the person glyph, the text and the padding at the ends of the pill. With a line
  // height of 16 and text 50 wide the pill is 80 wide.
  if (row->passkey) badgeWidth = smallMetrics.horizontalAdvance(badge) + sh + 14;
  // The badge and its 6 pixel gap are reserved before the subtitle is cut, so a long subtitle
  // shortens and the badge stays whole. With x 100, text width 200, sx 134 and a badge of 80, the
  // subtitle gets 300 - 134 - 86 = 80.
  const int subtitleWidth = std::max(0, x + textWidth - sx - (badgeWidth ? badgeWidth + 6 : 0));
  p.setFont(smallFont);
  p.setPen(kv.textSecondary());
  const QString subtitle = smallMetrics.elidedText(row->subtitle, Qt::ElideRight, subtitleWidth);
  p.drawText(at(QRectF(sx, sy, subtitleWidth, sh)), leading | Qt::AlignVCenter, subtitle);
  if (row->passkey) {
    // The pill follows the width of the text as drawn, not the reserved width, so it sits right
    // beside a short subtitle.
    const int bx = sx + smallMetrics.horizontalAdvance(subtitle) + 6;
    const QRectF pill(bx, sy, badgeWidth, sh);
    p.setPen(Qt::NoPen);
    p.setBrush(withOpacityPercent(kv.success(), 16));
    p.drawRoundedRect(at(pill), sh / 2.0, sh / 2.0);
    paintMaterial(p, QStringLiteral("person"), at(QRectF(bx + 5, sy + 1, sh - 2, sh - 2)), kv.successText());
    p.setPen(kv.successText());
    p.drawText(at(QRectF(bx + sh + 4, sy, badgeWidth - sh - 6, sh)), leading | Qt::AlignVCenter, badge);
  }
  if (selecting && selected) {
    p.setPen(QPen(kv.accent(), 1.5));
    p.setBrush(Qt::NoBrush);
    // The inset of 0.75 is half the pen width, which keeps the outline inside the card.
    p.drawRoundedRect(QRectF(card).adjusted(0.75, 0.75, -0.75, -0.75), 12, 12);
  }
  if (option.state & QStyle::State_HasFocus) {
    p.setPen(QPen(withOpacityPercent(kv.accent(), 60), 1));
    p.drawRoundedRect(QRectF(card).adjusted(2, 2, -2, -2), 10, 10);
  }
  p.restore();
}

// Follows one press from button down to release and emits at most one of tapped, longPressed or
// moreClicked for it. Rows of another kind, such as the trash, go to the base class.
bool VaultItemCardDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) {
  Q_UNUSED(model);
  if (!index.isValid() || index.data(VaultListModel::KindRole).toString() != QLatin1String("card")) {
    return QStyledItemDelegate::editorEvent(event, model, option, index);
  }
  const auto* list = qobject_cast<const VaultListModel*>(index.model());
  const bool selecting = list && list->selecting();
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() != Qt::LeftButton) return false;
      // A persistent index becomes invalid when its row goes away, so the timer below cannot
      // report a long press for a row that no longer exists.
      pressed_ = index;
      longPressFired_ = false;
      // No timer is started over the more button, so holding it does not count as a long press.
      if (!selecting && moreButtonRect(option.rect).contains(me->position().toPoint())) return true;
      pressTimer_ = timers_.startSingleShot(kLongPressMs, [this] {
        longPressFired_ = true;
        if (pressed_.isValid()) emit longPressed(pressed_);
      });
      return true;
    }
    case QEvent::MouseButtonRelease: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() != Qt::LeftButton) return false;
      pressTimer_.reset();
      const bool samePress = pressed_ == index;
      pressed_ = QPersistentModelIndex();
      // A release on another row, or one that ends a long press, is consumed without a tap;
      // otherwise a long press would also open the item.
      if (!samePress || longPressFired_) return true;
      // The position of the release decides between menu and tap; the press may have begun
      // elsewhere on the same card.
      if (!selecting && moreButtonRect(option.rect).contains(me->position().toPoint())) {
        const QWidget* w = option.widget;
        const QPoint corner = moreButtonRect(option.rect).bottomLeft();
        emit moreClicked(index, w ? w->mapToGlobal(corner) : corner);
        return true;
      }
      emit tapped(index);
      return true;
    }
    case QEvent::MouseMove: {
      auto* me = static_cast<QMouseEvent*>(event);
      if (pressTimer_ && !option.rect.contains(me->position().toPoint())) pressTimer_.reset();
      return false;
    }
    // Qt sends this in place of the second press. The first release has already cleared pressed_,
    // so the second release matches no row and a double click gives a single tap.
    case QEvent::MouseButtonDblClick:
      return true;
    default:
      return QStyledItemDelegate::editorEvent(event, model, option, index);
  }
}

// Selection and editing are switched off because the model and the delegate handle them. The view
// does not take ownership of the delegate, so the caller must keep it alive as long as the view.
void configureVaultListView(QListView* view, VaultItemCardDelegate* delegate) {
  view->setItemDelegate(delegate);
  view->setUniformItemSizes(true);
  view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view->setSelectionMode(QAbstractItemView::NoSelection);
  view->setFrameShape(QFrame::NoFrame);
  view->setMouseTracking(false);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->viewport()->setAutoFillBackground(false);
  view->setAttribute(Qt::WA_MacShowFocusRect, false);
}

// ---- item actions of the list state ----

namespace {

// A missing or null field gives an empty string, which _keepOnScreen treats as having no seed.
// Surrounding blanks are trimmed, so a seed of blanks counts as empty too.
QString totpSeedOf(const Json& payload) {
  const auto it = payload.find("field_totp_seed");
  if (it == payload.end() || it->is_null()) return QString();
  return json_values::textForm(*it).trimmed();
}

}  // namespace

// Decrypts the item, copies its secret and then shows a toast. If the screen goes away during
// decryption the copy still happens, because the clipboard service is held locally; just the
// toasts are skipped. An item without a secret ends quietly.
QCoro::Task<> VaultScreen::_copySecret(VaultItem item) {
  const std::shared_ptr<bool> alive = alive_;
  const auto decrypt = deps_.sources.decryptPayload;
  std::shared_ptr<ClipboardService> clipboard = deps_.clipboard;
  Json payload;
  QString failure;
  try {
    payload = co_await decrypt(item);
  } catch (...) {
    // Only the type name of the error is kept for the toast, not its message.
    failure = errorTypeName(std::current_exception());
  }
  if (!failure.isEmpty()) {
    if (*alive) TovikToast::showItemOpenFailed(this, failure);
    co_return;
  }
  QString secret = VaultItemHelpers::_extractPasswordOrSecret(payload);
  wipePayload(payload);
  if (secret.isEmpty() || !clipboard) co_return;
  co_await clipboard->copy(secret);
  if (!*alive) co_return;
  TovikToastOptions options;
  options.icon = KvGlyph::copy;
  // The countdown comes from the clipboard service's own delay, so the two stay in step when that
  // constant changes.
  options.countdownSeconds = static_cast<int>(ClipboardService::kClearAfterMs / 1000);
  TovikToast::show(this, l10n().passwordCopiedToClipboard(), options);
}

QCoro::Task<> VaultScreen::_keepOnScreen(VaultItem item) {
  const std::shared_ptr<bool> alive = alive_;
  const VaultListSources sources = deps_.sources;
  std::shared_ptr<KeepOnScreenService> keeper = deps_.keepOnScreen;
  // Let the menu close first.
  if (sources.yieldToLoop) co_await sources.yieldToLoop();
  if (!*alive) co_return;
  Json payload;
  QString failure;
  ExtractedCredentials creds;
  QString secret;
  QString seed;
  try {
    payload = co_await sources.decryptPayload(item);
    creds = VaultAutofillImport::_extractCredentials(item, payload);
    // The extracted login password wins; the general lookup steps in when there is none, so items
    // that are not logins can be shown as well.
    secret = creds.password.isEmpty() ? VaultItemHelpers::_extractPasswordOrSecret(payload) : creds.password;
    seed = totpSeedOf(payload);
  } catch (...) {
    failure = errorTypeName(std::current_exception());
  }
  // Runs after success and failure alike, since the extraction may throw once the payload is
  // already open.
  wipePayload(payload);
  if (!failure.isEmpty()) {
    if (*alive) TovikToast::showItemOpenFailed(this, failure);
    co_return;
  }
  // Either a secret or a seed is enough to go on; with neither there is nothing to show.
  if ((secret.isEmpty() && seed.isEmpty()) || !keeper || !*alive) co_return;
  KeepOnScreenRequest request;
  request.secret = std::move(secret);
  request.title = item.title;
  // A user name equal to the title is left out, as it would show the same text twice.
  request.username = creds.username == item.title ? QString() : creds.username;
  request.totpSeed = std::move(seed);
  request.codeLabel = l10n().totpVerificationCode();
  KeepOnScreenContext context = keepOnScreenContextOf(this);
  auto showing = keeper->show(std::move(context), std::move(request));
  co_await std::move(showing);
}

// Shares an item after a trial decryption and the master password. The trial payload is wiped at
// once: it serves to report an item that cannot be opened before the user is asked for the
// password. The share service receives the decrypt function, not this payload.
QCoro::Task<> VaultScreen::_shareItem(VaultItem item) {
  const std::shared_ptr<bool> alive = alive_;
  const VaultScreenDeps deps = deps_;
  QString failure;
  try {
    Json payload = co_await deps.sources.decryptPayload(item);
    wipePayload(payload);
  } catch (...) {
    failure = errorTypeName(std::current_exception());
  }
  if (!*alive) co_return;
  if (!failure.isEmpty()) {
    TovikToast::showItemOpenFailed(this, failure);
    co_return;
  }
  // Sharing writes secrets in the clear: never without the master password.
  if (!deps.confirmMasterPassword || !deps.sharePresenter) co_return;
  auto confirming = deps.confirmMasterPassword(this, l10n().passwordLabel(), l10n().masterPasswordRequired());
  const bool confirmed = co_await std::move(confirming);
  if (!confirmed || !*alive) co_return;
  const QRect origin = shareOrigin();
  ShareService service(deps.sources.decryptPayload, deps.sharePresenter);
  // One hold for this share, given back when it finishes (the service calls that on every path).
  auto release = std::make_shared<std::function<void()>>();
  const std::function<std::function<void()>()> hold = deps.holdLifecycle;
  // The stored function is moved out and cleared before it runs, so a second call finds nothing
  // and the hold is given back once. Without a hold it returns at once.
  std::function<void()> onFinished = [release] {
    if (!*release) return;
    std::function<void()> giveBack = std::move(*release);
    *release = nullptr;
    giveBack();
  };
  // Takes the hold just once, even if called again before the share finishes.
  std::function<void()> beforeShare = [release, hold] {
    if (hold && !*release) *release = hold();
  };
  // Named first: GCC 12 destroys temporaries of a co_await expression twice.
  auto sharing = service.shareVaultItem(item, l10n(), std::move(onFinished), std::move(beforeShare), origin);
  co_await std::move(sharing);
}

// Asks, moves the item to the trash and reloads the list. If the move reports false there is no
// notice, but the list is still reloaded.
QCoro::Task<> VaultScreen::_deleteItem(VaultItem item) {
  const std::shared_ptr<bool> alive = alive_;
  const VaultTrashActions actions = deps_.trashActions;
  std::shared_ptr<TrashService> trash = deps_.trash;
  if (!actions.confirmMoveToTrash || !trash) co_return;
  const bool confirmed = co_await actions.confirmMoveToTrash(this);
  if (!confirmed || !*alive) co_return;
  bool moved = false;
  std::exception_ptr failure;
  try {
    moved = co_await trash->moveToTrash(item.id);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Logged before the alive check, because a failed move is worth recording even after the
    // screen has closed, and this line does not touch the screen.
    log::print(QStringLiteral("VaultScreen: moving an item to the trash failed (") + errorTypeName(failure) + u')');
    if (*alive && actions.showTrashNotice) actions.showTrashNotice(&messenger(), l10n().trashActionFailed());
    co_return;
  }
  if (!*alive) co_return;
  if (moved && actions.showMovedToTrashSnackBar) {
    // The callback holds the notifier weakly and does not capture the screen, so it may run after
    // the screen is gone and then does nothing.
    std::weak_ptr<VaultRefreshNotifier> refresh = deps_.refresh;
    actions.showMovedToTrashSnackBar(
        item.id, l10n(), &messenger(),
        [refresh] {
          if (auto r = refresh.lock()) r->bump();
        },
        trash);
  }
  reload();
}

// Opens the row's menu without blocking. The menu deletes itself on closing, so nothing may keep a
// pointer to it.
void VaultScreen::showMoreMenu(const VaultItem& item, const QPoint& globalPos) {
  const AppLocalizations& t = l10n();
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("vault_row_menu_") + item.id);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  const QFontMetrics fm(menu->font());
  // Each label takes at most two lines, cut with an ellipsis.
  auto menuLabel = [&fm](const QString& text) {
    const int width = 240;
    QString first = fm.elidedText(text, Qt::ElideNone, width);
    if (fm.horizontalAdvance(text) <= width) return text;
    // Estimates where the first line should break by assuming evenly wide characters, then steps
    // back to a space. A text of 40 characters measuring 300 gives 40 * 240 / 300 = 32, so the
    // last space up to index 32 is used. Without such a space the text stays on one line with an
    // ellipsis.
    int cut = text.lastIndexOf(u' ', static_cast<int>(text.size() * width / std::max(1, fm.horizontalAdvance(text))));
    if (cut <= 0) return fm.elidedText(text, Qt::ElideRight, width);
    return text.left(cut) + u'\n' + fm.elidedText(text.mid(cut + 1), Qt::ElideRight, width);
  };
  struct Entry {
    const char* value;
    QString label;
    const char16_t* glyph;
    QColor color;
  };
  // The value names the action and is compared as text in the handler below, so both places must
  // change together. The style sheet picks out the last item by position, so delete has to stay
  // last.
  const QList<Entry> entries{
      {"copy", t.copy(), u"content_copy", kv.textPrimary()},
      {"keep_on_screen", t.keepOnScreenLabel(), u"push_pin", kv.textPrimary()},
      {"share", t.share(), u"share", kv.textPrimary()},
      {"delete", t.delete_(), u"delete", kv.dangerText()},
  };
  for (const Entry& e : entries) {
    QAction* action = menu->addAction(MaterialIcons::icon(e.glyph, 19, e.color), menuLabel(e.label));
    action->setObjectName(QStringLiteral("vault_menu_") + QLatin1String(e.value));
    action->setData(QString::fromLatin1(e.value));
  }
  menu->setStyleSheet(QStringLiteral("QMenu::item { min-height: 48px; padding: 0 16px 0 12px; } "
                                     "QMenu::icon { padding-left: 12px; } "
                                     "QMenu::item:last { color: %1; }")
                          .arg(kv.dangerText().name()));
  // The item is captured by value because the model may have changed by the time an action is
  // chosen, and each coroutine takes its own copy to outlive the menu.
  connect(menu, &QMenu::triggered, this, [this, item](QAction* action) {
    const QString value = action->data().toString();
    if (value == QLatin1String("copy")) {
      runSafely(_copySecret(item));
    } else if (value == QLatin1String("keep_on_screen")) {
      runSafely(_keepOnScreen(item));
    } else if (value == QLatin1String("share")) {
      runSafely(_shareItem(item));
    } else if (value == QLatin1String("delete")) {
      runSafely(_deleteItem(item));
    }
  });
  menu->popup(globalPos);
}

}  // namespace kv
