/*
 * Paints and measures the inline editor's small controls by hand. The painted buttons size
 * themselves with the same fonts and margins that their paintEvent uses, so a change to one has to
 * be made in both. DeskAddRow depends on this most: heightForWidth and paintEvent both ask
 * onOneLine which of two layouts applies. User actions leave through clicks or through the
 * callbacks given to the constructors. The painted buttons register with
 * AppTheme::trackKeyboardFocus, and deskDrawKeyboardRing reads the property it looks after.
 */
#include "app/features/desktop_shell/desk_editor_parts.h"

#include <algorithm>
#include <cmath>

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QStyle>

#include "app/features/desktop_shell/desk_detail_parts.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/editor/add_item_formats.h"
#include "app/l10n/app_localizations.h"
#include "app/models/field_format/field_validation.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/theme/app_theme.h"
#include "platform/ui/text_line.h"

namespace kv {

// Safe to call on each keystroke: nothing happens unless the state changes. An input that was
// never marked has no valid property, so its first call goes through even when error is false.
void deskMarkInputError(QWidget* input, bool error) {
  if (!input) return;
  const QVariant now = input->property("kvError");
  if (now.isValid() && now.toBool() == error) return;
  input->setProperty("kvError", error);
  // The style sheet reads the property when the input is polished.
  input->style()->unpolish(input);
  input->style()->polish(input);
  input->update();
}

namespace {

// The arms stop 2 px short of the box: a 14 px box gives r = 14 / 2 - 2 = 5, a plus 10 px across.
// save and restore keep the pen from leaking into the caller's later drawing.
void drawPlus(QPainter& painter, const QRectF& box, const QColor& color) {
  painter.save();
  painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap));
  const QPointF c = box.center();
  const double r = box.width() / 2 - 2;
  painter.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
  painter.drawLine(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
  painter.restore();
}

}  // namespace

// A keyboard user sees where the keyboard is.
void deskDrawKeyboardRing(QPainter& painter, const QWidget* control, double radius) {
  if (!control->hasFocus() || !control->property(AppTheme::kKeyboardFocusProperty).toBool()) return;
  painter.save();
  painter.setPen(QPen(DeskPalette::of(control).accent(), 1.5));
  painter.setBrush(Qt::NoBrush);
  // The 1.5 px pen is centred on the path, so an inset of 0.75 keeps the whole stroke inside the
  // control, where it is not clipped.
  painter.drawRoundedRect(QRectF(control->rect()).adjusted(0.75, 0.75, -0.75, -0.75), radius, radius);
  painter.restore();
}

// ---- add row ----

DeskAddRow::DeskAddRow(const QString& label, const QString& hint, const QColor& color, QWidget* parent)
    : QAbstractButton(parent), hint_(hint), color_(color) {
  setText(label);
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  setMinimumHeight(38);
  AppTheme::trackKeyboardFocus(this);
  QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Without this flag in the size policy, layouts would not ask heightForWidth, and a wrapped
  // label would be cut at the height of one line.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

namespace {

constexpr int kAddRowLead = 34;
constexpr int kAddRowEnd = 12;
// A one-line row gets this height unless its font needs more. The wrapped layout also centres its
// plus in this height, which keeps the plus near the first line of text.
constexpr int kAddRowHeight = 38;
constexpr int kAddRowPadding = 8;

QFont addRowLabelFont() { return DeskText::base(12.5, 500); }
QFont addRowHintFont() { return DeskText::base(11.5); }

// Whether the label and its hint share one line of `room`. Where they do not, each wraps on lines of its own,
// so that no word ("…には使われません", "not used") is lost to an ellipsis.
bool onOneLine(const QString& label, const QString& hint, int room) {
  double need = ui::lineWidthOf(label, addRowLabelFont());
  // The 8 px gap has to match the one added to used in paintEvent, or a row measured as one line
  // could be painted too tight.
  if (!hint.isEmpty()) need += 8 + ui::lineWidthOf(hint, addRowHintFont());
  return need <= room;
}

// Measures in a box of the given width and a height (65536) that text will not fill, so only the
// width limits it. A room of zero or less, in a very narrow row, is raised to 1, and the result is
// at least one full line.
int wrappedHeight(const QString& text, const QFont& font, int room) {
  const QRect box(0, 0, std::max(1, room), 1 << 16);
  return std::max(QFontMetrics(font).boundingRect(box, Qt::TextWordWrap, text).height(), ui::lineHeightOf(text, font));
}

}  // namespace

// 200 is a nominal width; the height beside it is the one this row needs at that width.
QSize DeskAddRow::sizeHint() const { return {200, heightForWidth(200)}; }

bool DeskAddRow::hasHeightForWidth() const { return true; }

// At width 200 the room is 200 - 34 - 12 = 154. If label and hint do not fit there together, a
// label of 30 px and a hint of 14 px give 8 + 30 + 8 + 2 + 14 = 62. Results below 38 are raised to
// 38.
int DeskAddRow::heightForWidth(int width) const {
  const int room = width - kAddRowLead - kAddRowEnd;
  if (onOneLine(text(), hint_, room)) return std::max(kAddRowHeight, ui::lineHeightOf(text(), addRowLabelFont()) + 4);
  int height = kAddRowPadding + wrappedHeight(text(), addRowLabelFont(), room) + kAddRowPadding;
  if (!hint_.isEmpty()) height += 2 + wrappedHeight(hint_, addRowHintFont(), room);
  return std::max(kAddRowHeight, height);
}

void DeskAddRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (underMouse()) painter.fillRect(rect(), DeskPalette::of(this).hoverFill());
  deskDrawKeyboardRing(painter, this, 6);
  // Laid out from the leading edge, which is the right one in right-to-left languages.
  const Qt::LayoutDirection direction = layoutDirection();
  // Mirrors a box inside the row: in a row 300 px wide, a 14 px box at x = 12 moves to x = 274
  // when the language runs right to left. Boxes below are therefore written as if for left to
  // right.
  const auto visual = [&](const QRect& box) { return QStyle::visualRect(direction, rect(), box); };
  const int leading = int(QStyle::visualAlignment(direction, Qt::AlignLeft));
  const QFont font = addRowLabelFont();
  const int left = kAddRowLead, room = width() - left - kAddRowEnd;
  const QColor muted = DeskPalette::of(this).textMuted();
  if (onOneLine(text(), hint_, room)) {
    drawPlus(painter, QRectF(visual(QRect(12, height() / 2 - 7, 14, 14))), color_);
    painter.setFont(font);
    painter.setPen(color_);
    painter.drawText(visual(QRect(left, 0, room, height())), Qt::AlignVCenter | leading, text());
    if (hint_.isEmpty()) return;
    // The label's width is rounded up so that the hint starts past its last fraction of a pixel.
    const int used = int(std::ceil(ui::lineWidthOf(text(), font))) + 8;
    painter.setFont(addRowHintFont());
    painter.setPen(muted);
    painter.drawText(visual(QRect(left + used, 0, std::max(0, room - used), height())), Qt::AlignVCenter | leading,
                     hint_);
    return;
  }
  drawPlus(painter, QRectF(visual(QRect(12, kAddRowHeight / 2 - 7, 14, 14))), color_);
  const int labelHeight = wrappedHeight(text(), font, room);
  painter.setFont(font);
  painter.setPen(color_);
  painter.drawText(visual(QRect(left, kAddRowPadding, room, labelHeight)), Qt::AlignTop | Qt::TextWordWrap | leading,
                   text());
  if (hint_.isEmpty()) return;
  painter.setFont(addRowHintFont());
  painter.setPen(muted);
  // Follows the sum in heightForWidth: top padding, label, then a 2 px gap. The hint takes the
  // height that remains.
  const int top = kAddRowPadding + labelHeight + 2;
  painter.drawText(visual(QRect(left, top, room, height() - top)), Qt::AlignTop | Qt::TextWordWrap | leading, hint_);
}

// ---- add chip ----

DeskAddChip::DeskAddChip(const QString& label, QWidget* parent) : QAbstractButton(parent) {
  setText(label);
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  AppTheme::trackKeyboardFocus(this);
  setFont(DeskText::base(11.5, 500));
}

// As high as the label's line in the face that draws it: Urdu's Nastaliq stands taller than the chip.
QSize DeskAddChip::sizeHint() const {
  // Painting keeps 24 px before the label for the plus and 8 px after it, 32 in all; the hint asks
  // for 34, which leaves 2 px to spare.
  return {QFontMetrics(font()).horizontalAdvance(text()) + 34, std::max(24, ui::lineHeightOf(text(), font()) + 2)};
}

void DeskAddChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const DeskPalette palette = DeskPalette::of(this);
  QColor border = palette.accent();
  border.setAlphaF(0.6);
  painter.setPen(QPen(border, 1));
  if (underMouse()) painter.setBrush(palette.accentWash());
  // The half-pixel inset puts the 1 px border on whole pixels and keeps it inside the chip.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  deskDrawKeyboardRing(painter, this, 10);
  const Qt::LayoutDirection direction = layoutDirection();
  drawPlus(painter, QRectF(QStyle::visualRect(direction, rect(), QRect(8, height() / 2 - 6, 12, 12))),
           palette.accentText());
  painter.setFont(DeskText::base(11.5, 500));
  painter.setPen(palette.accentText());
  painter.drawText(QStyle::visualRect(direction, rect(), rect().adjusted(24, 0, -8, 0)),
                   Qt::AlignVCenter | int(QStyle::visualAlignment(direction, Qt::AlignLeft)), text());
}

// ---- removable tag chip ----

DeskTagEditChip::DeskTagEditChip(const DeskTag& tag, const QString& removeTooltip, std::function<void()> onRemove,
                                 QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 2, 2, 2);
  row->setSpacing(5);
  row->addWidget(new DeskTagDot(QColor::fromRgba(tag.color), 7, this));
  // The label is preferred; the tag's name stands in when the label is empty.
  const QString shown = tag.label.isEmpty() ? tag.name : tag.label;
  auto* name = new QLabel(this);
  name->setTextFormat(Qt::PlainText);
  name->setFont(DeskText::base(11.5));
  name->setMaximumWidth(180);
  // The text is cut here with an ellipsis, because a QLabel held to a maximum width would simply
  // clip it. The limit has to equal the maximum width set above.
  name->setText(QFontMetrics(name->font()).elidedText(shown, Qt::ElideRight, 180));
  row->addWidget(name);
  auto* remove = new DeskButton({.icon = QStringLiteral("close"), .tooltip = removeTooltip, .height = 20});
  remove->setObjectName(QStringLiteral("desk_edit_tag_remove_") + tag.key);
  remove->setAccessibleName(removeTooltip);
  // The callback is moved into the connection, which keeps it for as long as the chip and button
  // exist. An empty callback is allowed and makes the click do nothing.
  QObject::connect(remove, &QAbstractButton::clicked, this, [onRemove = std::move(onRemove)] {
    if (onRemove) onRemove();
  });
  row->addWidget(remove);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void DeskTagEditChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(DeskPalette::of(this).line(), 1));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

// ---- type menu ----

DeskTypeMenu::DeskTypeMenu(FieldFormat format, bool hidden, std::function<void(FieldFormat)> onFormat,
                           std::function<void()> onToggleHidden, QWidget* parent)
    : QAbstractButton(parent),
      format_(format),
      hidden_(hidden),
      onFormat_(std::move(onFormat)),
      onToggleHidden_(std::move(onToggleHidden)) {
  const AppLocalizations& t = catalogueOrEnglish(parent);
  const QString name = FieldFormatL10n::fieldFormatName(t, format);
  setText(name);
  setFont(DeskText::base(12, 500));
  setToolTip(t.fieldFmtFieldTypeTitle());
  // The spoken name carries the hidden state, which the painted button does not show: it reads as
  // the field-type title, a colon, the format's name and, when hidden, the word for that.
  setAccessibleName(t.fieldFmtFieldTypeTitle() + QStringLiteral(": ") + name +
                    (hidden ? QStringLiteral(", ") + t.deskHidden() : QString()));
  setCursor(Qt::PointingHandCursor);
  setMaximumWidth(130);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  AppTheme::trackKeyboardFocus(this);
  connect(this, &QAbstractButton::clicked, this, [this] { _open(); });
}

// The text box in paintEvent leaves out 4 + 18 = 22 px, so 26 gives the name 4 px to spare. At the
// 130 px limit the name has 108 px and longer ones are elided.
QSize DeskTypeMenu::sizeHint() const {
  const QFont font = DeskText::base(12, 500);
  return {std::min(130, QFontMetrics(font).horizontalAdvance(text()) + 26),
          std::max(26, ui::lineHeightOf(text(), font) + 2)};
}

void DeskTypeMenu::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const DeskPalette palette = DeskPalette::of(this);
  if (underMouse()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette.hoverFill());
    painter.drawRoundedRect(rect(), 6, 6);
  }
  deskDrawKeyboardRing(painter, this, 6);
  const QFont font = DeskText::base(12, 500);
  painter.setFont(font);
  painter.setPen(palette.accentText());
  const QRect textBox = rect().adjusted(4, 0, -18, 0);
  painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(font).elidedText(text(), Qt::ElideRight, textBox.width()));
  // The up-and-down chevron.
  painter.setPen(QPen(palette.accentText(), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // The chevron spans 3 px to each side of x, from 14 to 8 px before the right edge, and so stays
  // clear of the text, which ends 18 px before it.
  const double x = width() - 11, y = height() / 2.0;
  painter.drawPolyline(QPolygonF({QPointF(x - 3, y - 2), QPointF(x, y - 5), QPointF(x + 3, y - 2)}));
  painter.drawPolyline(QPolygonF({QPointF(x - 3, y + 2), QPointF(x, y + 5), QPointF(x + 3, y + 2)}));
}

// The menu deletes itself on closing, and its destroyed signal clears menu_. Until then a further
// click is ignored, so one button has at most one menu. A choice goes out through a callback and
// leaves format_ and hidden_ as they were.
void DeskTypeMenu::_open() {
  if (menu_) return;
  const AppLocalizations& t = catalogueOrEnglish(this);
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QPalette p = menu->palette();
  p.setColor(QPalette::Window, DeskPalette::of(this).surface());
  menu->setPalette(p);
  menu->setStyleSheet(QStringLiteral("QMenu::item{min-height:40px;padding:4px 24px 4px 28px;}"));
  QAction* hidden = menu->addAction(t.customFieldHidden());
  hidden->setObjectName(QStringLiteral("desk_edit_custom_hidden"));
  hidden->setCheckable(true);
  hidden->setChecked(hidden_);
  connect(hidden, &QAction::triggered, this, [this] {
    if (onToggleHidden_) onToggleHidden_();
  });
  menu->addSeparator();
  for (const FieldFormat format : fieldTypeMenuOrder()) {
    QAction* entry = menu->addAction(FieldFormatL10n::fieldFormatName(t, format));
    entry->setObjectName(QStringLiteral("desk_edit_custom_format_") + typeName(format));
    entry->setCheckable(true);
    entry->setChecked(format == format_);
    connect(entry, &QAction::triggered, this, [this, format] {
      // Choosing the current format again is not a change, so the callback stays silent.
      if (format != format_ && onFormat_) onFormat_(format);
    });
  }
  menu_ = menu;
  connect(menu, &QObject::destroyed, this, [this] { menu_ = nullptr; });
  // popup returns at once, with the menu still open, so menu_ has to be set and its clearing
  // connected before this call.
  menu->popup(mapToGlobal(QPoint(0, height())));
}

}  // namespace kv
