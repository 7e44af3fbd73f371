/*
 * Shows vault items as a table: a header of sortable columns over rows that are widgets recycled
 * while scrolling, plus the title bar, the bulk action bar and the tag cell that go with it. Data
 * comes in through the table's setInput, which stores it, refreshes the header and has the body
 * lay out the rows in view; the body and its rows read that one stored input instead of keeping
 * their own. Clicks and keys leave through callbacks the owner sets, and a changed selection,
 * order or check mark shows once the owner passes a new input. Header and rows share one column
 * function, so their cells must come in the same order.
 */
#include "app/features/desktop_shell/desk_item_table.h"

#include <QAccessible>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/features/desktop_shell/desk_detail_parts.h"
#include "app/features/desktop_shell/desk_item_fields.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/editor/add_item_history.h"
#include "app/l10n/localization_scope.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/locale_case.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "platform/core/display_text.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/announce.h"
#include "platform/ui/text_line.h"

namespace kv {

namespace {

// An empty code in the current locale counts as English, so the row signature and the tag
// separator always get a language to work with.
QString languageCode() {
  const QString code = LocalizationScope::instance().locale().languageCode;
  return code.isEmpty() ? QStringLiteral("en") : code;
}

// HexArgb puts the alpha first and keeps it, so a translucent palette colour stays translucent:
// opaque red becomes "color: #ffff0000;".
QString colorCss(const QColor& c) { return QStringLiteral("color: %1;").arg(c.name(QColor::HexArgb)); }

// One line of text cut with an ellipsis at the end; it may shrink to nothing.
class ElidedLabel final : public QLabel {
 public:
  // Plain text keeps an item's own text from being read as markup. The Ignored width policy stops
  // a long text from widening its column.
  explicit ElidedLabel(QWidget* parent = nullptr) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  }
  // The width may go down to 0 while the height stays that of a line of text, so a narrow column
  // cuts the text and does not flatten the row.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  // The cut is made at paint time for the current width, so text() keeps the whole string and a
  // later, wider column shows more of it. Painting inside contentsRect honours the margins set on
  // the label.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRect box = contentsRect();
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(box, int(alignment()) | Qt::TextSingleLine, ui::elidedToFit(text(), font(), box.width()));
  }
};

// The 10 pixel side margins match the 10 pixel text inset of HeaderCell, so a column's label and
// its cells start at the same place.
ElidedLabel* cellText(QWidget* parent, double size = 12.5, int weight = 400) {
  auto* label = new ElidedLabel(parent);
  label->setFont(DeskText::base(size, weight));
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  label->setContentsMargins(10, 0, 10, 0);
  return label;
}

// Colours the text through the palette, which is where ElidedLabel's own painting reads its pen
// from.
void setInk(QLabel* label, const QColor& color) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
}

// A time below 1 counts as no time at all and shows a dash instead of a date at the epoch.
QString changedText(const VaultItem& item) { return item.updatedAt < 1 ? QStringLiteral("—") : deskDateText(item.updatedAt, false); }

// The order decides: an item with both a TOTP code and a passkey shows the TOTP text, the passkey
// label comes second, and the dash stands for neither. Missing facts count as no TOTP.
QString twoFaText(const AppLocalizations& t, const std::optional<DeskItemFacts>& facts, bool passkey) {
  if (facts && facts->hasTotp) return t.deskTwoFaOn();
  if (passkey) return t.passkeyBadgeLabel();
  return QStringLiteral("—");
}

// The width a one-line label of the cell's style asks for, measured as a label measures itself.
int labelWidth(const QString& text) {
  // The rectangle of 1 << 20 pixels a side is there so that the text is never limited by it. The
  // size of 11 must stay that of a dense chip's label, or the sum in fullWidth no longer matches
  // what the chips take.
  const QFontMetrics fm(DeskText::base(11));
  return fm.boundingRect(QRect(0, 0, 1 << 20, 1 << 20), Qt::AlignLeft | Qt::TextSingleLine, text).width();
}

// What a dense chip and the gap after it add around its label, read from the chip itself.
int chipExtra() {
  // Measured once, on the first call, and kept for the rest of the run. A chip 26 wide around a
  // label 10 wide gives 16, and the 4 pixel gap that _arrange adds after a chip makes it 20.
  static const int extra = [] {
    DeskTag probe;
    probe.label = QStringLiteral("M");
    DeskTagChip chip(probe, true);
    return std::max(0, chip.sizeHint().width() - labelWidth(probe.label)) + 4;
  }();
  return extra;
}

// A sortable column header: an accessible button with its label and, on the current sort column, a chevron.
class HeaderCell final : public QAbstractButton {
 public:
  HeaderCell(DeskSortKey key, QWidget* parent) : QAbstractButton(parent), key_(key) {
    setCursor(Qt::PointingHandCursor);
    // Reached by Tab; Enter or Space sorts, as a click does.
    setFocusPolicy(Qt::TabFocus);
    // The width comes from the column's weight or fixed size and not from the label, so a long
    // translation is elided and does not push the columns apart.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFont(DeskText::base(11.5, 600));
  }
  DeskSortKey key() const { return key_; }
  // An empty value means another column is the sort column and no chevron is drawn; true draws the
  // one pointing up, false the one pointing down.
  void setSort(std::optional<bool> ascending) {
    ascending_ = ascending;
    update();
  }
  QSize sizeHint() const override { return {0, 32}; }
  QSize minimumSizeHint() const override { return {0, 32}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const DeskPalette pal = DeskPalette::of(this);
    QPainter p(this);
    const QFont font = this->font();
    const QFontMetrics fm(font);
    // 20 is the 10 pixel inset on both sides, 14 the 3 pixel gap and the 11 pixel chevron. A cell
    // 100 wide leaves 80 for the label, or 66 when it is the sort column; a negative rest is
    // raised to 0 below.
    const int room = width() - 20 - (ascending_ ? 14 : 0);
    const QString shown = fm.elidedText(text(), Qt::ElideRight, std::max(0, room));
    p.setFont(font);
    p.setPen(pal.textMuted());
    // Laid out for left to right, then turned over in a right-to-left language: the label at the column's
    // start, the arrow after it.
    const QRect textBox = QStyle::visualRect(layoutDirection(), rect(), QRect(10, 0, fm.horizontalAdvance(shown), height()));
    p.drawText(textBox, Qt::AlignLeft | Qt::AlignVCenter, shown);
    if (ascending_) {
      const QIcon chevron =
          deskGlyph(*ascending_ ? QStringLiteral("expand_less") : QStringLiteral("expand_more"), 11, pal.accent());
      const QRect arrow(10 + fm.horizontalAdvance(shown) + 3, (height() - 11) / 2, 11, 11);
      chevron.paint(&p, QStyle::visualRect(layoutDirection(), rect(), arrow));
    }
    // The button paints itself completely, so the focus ring has to be drawn here too, inset to
    // stay inside the cell.
    if (hasFocus()) {
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(QPen(pal.accent(), 1.5));
      p.drawRoundedRect(QRectF(rect()).adjusted(1.75, 2.75, -1.75, -2.75), 7, 7);
    }
  }
  // QAbstractButton handles Space by itself, so Enter is the key added here. The keypad's Enter
  // arrives with KeypadModifier set, which is masked out; with Ctrl, Shift or Alt held the key
  // goes to the base class.
  void keyPressEvent(QKeyEvent* event) override {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      click();
      return;
    }
    QAbstractButton::keyPressEvent(event);
  }

 private:
  DeskSortKey key_;
  std::optional<bool> ascending_;
};

// These names become object names ("desk_th_name") and so stay the same in each language. The
// empty string after the switch is for a value outside the enum.
QString sortKeyName(DeskSortKey key) {
  switch (key) {
    case DeskSortKey::name:
      return QStringLiteral("name");
    case DeskSortKey::username:
      return QStringLiteral("username");
    case DeskSortKey::strength:
      return QStringLiteral("strength");
    case DeskSortKey::changed:
      return QStringLiteral("changed");
  }
  return {};
}

// Gives a cell without margins of its own, such as the tag cell, the same 10 pixel inset as the
// text cells. The child takes all the width in between.
QWidget* padded(QWidget* child, QWidget* parent) {
  auto* box = new QWidget(parent);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(10, 0, 10, 0);
  row->setSpacing(0);
  row->addWidget(child, 1);
  return box;
}

}  // namespace

// Used for the header and for the rows, which is what lines them up. The last three columns take
// 96 + 120 + 140 = 356 pixels and the first three share the rest by weight: a row of 716 leaves
// 360, split 30:26:16 into 150, 130 and 80. The position in the list alone picks the width, and
// cells after the sixth are not added.
void deskTableColumns(QHBoxLayout* row, const QList<QWidget*>& cells) {
  static const int kWeights[] = {30, 26, 16};
  // The last column holds a medium date whole, Portuguese's "14 de nov. de 2023" too.
  static const int kFixed[] = {96, 120, 140};
  for (int i = 0; i < cells.size() && i < 6; ++i) {
    QWidget* cell = cells.at(i);
    if (i < 3) {
      // With an ignored size hint and no minimum, the share depends on the weight alone; otherwise
      // a row with a long title would have other column edges than its neighbours.
      cell->setSizePolicy(QSizePolicy::Ignored, cell->sizePolicy().verticalPolicy());
      cell->setMinimumWidth(0);
      row->addWidget(cell, kWeights[i]);
    } else {
      // A cell that may shrink (an elided label) would be squeezed out by the flexible ones: fixed means fixed.
      cell->setSizePolicy(QSizePolicy::Fixed, cell->sizePolicy().verticalPolicy());
      cell->setFixedWidth(kFixed[i - 3]);
      row->addWidget(cell, 0);
    }
  }
}

// ---- tag cell ----

DeskTableTagCell::DeskTableTagCell(QList<DeskTag> tags, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("desk_ttags"));
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  setMinimumWidth(0);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  // The cell takes the width its column gives; the form follows it, not the other way round.
  row->setSizeConstraint(QLayout::SetNoConstraint);
  setTags(std::move(tags));
}

// Width -1 marks the present form as out of date. Without it _arrange would keep the old chips
// whenever the width, or the choice between full and compact, had stayed the same.
void DeskTableTagCell::setTags(QList<DeskTag> tags) {
  tags_ = std::move(tags);
  arrangedWidth_ = -1;
  _arrange();
}

// Adds up what the row of chips would take without building it. Labels of 30 and 50 with 20 extra
// per chip give 120; the gap after the last chip is counted too, as _arrange adds it. No tags give
// 0.
double DeskTableTagCell::fullWidth(const QList<DeskTag>& tags, const QWidget*) {
  double sum = 0;
  for (const DeskTag& tag : tags) sum += labelWidth(tag.label) + chipExtra();
  return sum;
}

QString DeskTableTagCell::separatorFor(const QString& languageCode) { return listSeparatorFor(languageCode); }

void DeskTableTagCell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _arrange();
}

// Runs on new tags and on each resize, and rebuilds the widgets only when it has to. The chips are
// used while they fit the width, the compact form of dots and first label when they do not.
void DeskTableTagCell::_arrange() {
  const int available = width();
  if (arrangedWidth_ == available && (form_ || tags_.isEmpty())) return;
  const bool compact = !tags_.isEmpty() && fullWidth(tags_, this) > available;
  // Same tags and same form at another width: the layout already fits the widgets to it, so just
  // the width is noted. This keeps a window drag from rebuilding chips at every step.
  if (form_ && arrangedWidth_ >= 0 && compact == compact_) {
    arrangedWidth_ = available;
    return;
  }
  arrangedWidth_ = available;
  compact_ = compact;
  // Deleting the form takes its chips, dots and labels along and removes it from the layout. The
  // pointer is cleared at once because the return for an empty tag list leaves no form behind.
  delete form_;
  form_ = nullptr;
  if (tags_.isEmpty()) return;
  const DeskPalette pal = DeskPalette::of(this);
  form_ = new QWidget(this);
  auto* row = new QHBoxLayout(form_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  if (!compact) {
    form_->setObjectName(QStringLiteral("desk_ttags_full"));
    for (const DeskTag& tag : tags_) {
      auto* chip = new DeskTagChip(tag, true, form_);
      chip->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
      chip->setMinimumWidth(0);
      row->addWidget(chip, 0, Qt::AlignVCenter);
      row->addSpacing(4);
    }
    row->addStretch(1);
  } else {
    form_->setObjectName(QStringLiteral("desk_ttags_compact"));
    // At most four dots are shown, while the number further down counts every tag after the first:
    // five tags give four dots, the first label and "+4".
    for (qsizetype i = 0; i < std::min<qsizetype>(4, tags_.size()); ++i) {
      auto* dot = new DeskTagDot(QColor::fromRgba(tags_.at(i).color), 7, form_);
      dot->setObjectName(QStringLiteral("desk_ttags_dot"));
      row->addWidget(dot, 0, Qt::AlignVCenter);
      row->addSpacing(3);
    }
    row->addSpacing(3);
    auto* first = new ElidedLabel(form_);
    first->setObjectName(QStringLiteral("desk_ttags_first"));
    first->setFont(DeskText::base(11));
    first->setText(tags_.first().label);
    // Overrides the Ignored policy of ElidedLabel: the label asks for its text's width, so the
    // count stands right after it, and it can still shrink and be elided.
    first->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setInk(first, pal.text());
    row->addWidget(first, 0);
    if (tags_.size() >= 2) {
      row->addSpacing(4);
      auto* more = new QLabel(QStringLiteral("+") + QString::number(tags_.size() - 1), form_);
      more->setObjectName(QStringLiteral("desk_ttags_more"));
      more->setTextFormat(Qt::PlainText);
      more->setFont(DeskText::base(11));
      setInk(more, pal.textMuted());
      row->addWidget(more, 0);
    }
    row->addStretch(1);
    // The compact form names one tag in full, so the tooltip and the accessible name carry all the
    // labels, joined with the separator of the current language.
    QStringList labels;
    for (const DeskTag& tag : tags_) labels.append(tag.label);
    const QString joined = labels.join(separatorFor(languageCode()));
    form_->setToolTip(joined);
    form_->setAccessibleName(joined);
  }
  layout()->addWidget(form_);
  // A child made while its parent is already on screen starts hidden, so a form rebuilt during a
  // resize has to be shown explicitly.
  form_->show();
}

// ---- header bar ----

DeskTableHeaderBar::DeskTableHeaderBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("desk_table_header_bar"));
  setFixedHeight(40);
  auto* row = new QHBoxLayout(this);
  // The bottom margin of 1 keeps the labels off the pixel row where paintEvent draws the dividing
  // line.
  row->setContentsMargins(12, 0, 12, 1);
  row->setSpacing(0);
  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("desk_table_title"));
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(DeskText::base(14, 700));
  title_->setMinimumWidth(20);
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("desk_table_count"));
  count_->setTextFormat(Qt::PlainText);
  count_->setFont(DeskText::base(12));
  row->addWidget(title_, 0);
  row->addSpacing(10);
  row->addWidget(count_);
  row->addStretch(1);
}

// The colours are set again with the texts, so a call after a theme change also brings the labels
// into the new palette.
void DeskTableHeaderBar::setValues(const QString& title, int count) {
  const DeskPalette pal = DeskPalette::of(this);
  title_->setText(title);
  title_->setStyleSheet(colorCss(pal.text()));
  count_->setText(catalogueOrEnglish(this).vaultItemCount(count));
  count_->setStyleSheet(colorCss(pal.textMuted()));
}

void DeskTableHeaderBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(QRect(0, height() - 1, width(), 1), DeskPalette::of(this).line());
}

// ---- bulk bar ----

DeskBulkBar::DeskBulkBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("desk_bulk_bar"));
  setFixedHeight(40);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 0, 12, 1);
  row->setSpacing(0);
  count_ = new QLabel(this);
  count_->setObjectName(QStringLiteral("desk_bulk_count"));
  count_->setTextFormat(Qt::PlainText);
  count_->setFont(DeskText::base(12.5, 700));
  // Heard when it changes: the count of a selection made by keys is nowhere else to be read.
  ui::makeAnnouncedLine(count_);
  row->addWidget(count_);
  row->addSpacing(14);
  auto* scroll = new QScrollArea(this);
  scroll->setObjectName(QStringLiteral("desk_bulk_actions"));
  // The bar's buttons are the stops, not the strip that scrolls them sideways (it shows no focus).
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Made without a parent: setWidget below hands it to the scroll area, which then owns it. By
  // then its layout and buttons are in place, as QScrollArea expects.
  auto* strip = new QWidget;
  strip->setObjectName(QStringLiteral("desk_bulk_strip"));
  auto* buttons = new QHBoxLayout(strip);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(6);
  // Takes a pointer to the callback member, not the callback's value, so the member is looked up
  // at the click. The owner can set or replace a callback after the bar is built, and an empty one
  // makes the click do nothing.
  auto make = [&](const char* key, std::function<void()> DeskBulkBar::*action) {
    auto* b = new DeskButton({}, strip);
    b->setObjectName(QString::fromLatin1(key));
    connect(b, &QAbstractButton::clicked, this, [this, action] {
      if (this->*action) (this->*action)();
    });
    buttons->addWidget(b);
    return b;
  };
  toggleAll_ = make("desk_bulk_toggle_all", &DeskBulkBar::onToggleAll);
  addTag_ = make("desk_bulk_add_tag", &DeskBulkBar::onAddTag);
  removeTag_ = make("desk_bulk_remove_tag", &DeskBulkBar::onRemoveTag);
  trash_ = make("desk_bulk_trash", &DeskBulkBar::onTrash);
  buttons->addStretch(1);
  scroll->setWidget(strip);
  row->addWidget(scroll, 1);
  row->addSpacing(6);
  // Stands outside the scrolling strip, so clearing the selection stays in reach however narrow
  // the bar gets.
  clear_ = new DeskButton({}, this);
  clear_->setObjectName(QStringLiteral("desk_bulk_clear"));
  connect(clear_, &QAbstractButton::clicked, this, [this] {
    if (onClear) onClear();
  });
  row->addWidget(clear_);
  // The buttons were made with empty specs; this first call gives them their texts, icons and
  // heights before an owner sets a count.
  setValues(0, false);
}

void DeskBulkBar::setValues(int count, bool allSelected) {
  const AppLocalizations& t = catalogueOrEnglish(this);
  const DeskPalette pal = DeskPalette::of(this);
  const QString said = t.vaultSelectedCount(count);
  // Compared before setText, or the old text would be gone. The line is then announced only when
  // it really changed and the bar is on screen, so the call from the constructor and a mere
  // refresh stay silent.
  const bool changed = count_->text() != said;
  count_->setText(said);
  count_->setStyleSheet(colorCss(pal.accentText()));
  if (changed && isVisible()) ui::sayLineShown(count_);
  auto spec = [](const QString& icon, const QString& text, bool danger) {
    DeskButton::Spec s{icon, text, text};
    s.outlined = true;
    s.height = 28;
    s.danger = danger;
    return s;
  };
  const QString toggle = allSelected ? t.vaultSelectNone() : t.vaultSelectAll();
  toggleAll_->setSpec(spec({}, toggle, false));
  addTag_->setSpec(spec(QStringLiteral("label"), t.deskBulkAddTag(), false));
  removeTag_->setSpec(spec(QStringLiteral("remove_circle_outline"), t.deskBulkRemoveTag(), false));
  trash_->setSpec(spec(QStringLiteral("delete"), t.trashMoveSelected(), true));
  DeskButton::Spec clear{{}, t.deskClearSelection(), t.deskClearSelection()};
  clear.height = 28;
  clear_->setSpec(clear);
  // The strip is as high as its buttons, so no scroll bar shows beside a fitting row.
  if (auto* scroll = findChild<QScrollArea*>(QStringLiteral("desk_bulk_actions"))) {
    // The scrolling strip paints the bar's own wash, made opaque over the surface, so nothing of an earlier
    // frame shows through it.
    const QColor wash = pal.accentWash();
    const QColor under = pal.surface();
    const double a = wash.alphaF();
    // Ordinary alpha blending, channel by channel: a wash of 0.8 at alpha 0.25 over a surface of
    // 0.4 gives 0.8 * 0.25 + 0.4 * 0.75 = 0.5. The result has no alpha left.
    const QColor fill = QColor::fromRgbF(float(wash.redF() * a + under.redF() * (1 - a)),
                                         float(wash.greenF() * a + under.greenF() * (1 - a)),
                                         float(wash.blueF() * a + under.blueF() * (1 - a)));
    // Both are painted because the viewport shows wherever the strip does not cover it; one alone
    // would leave a patch of another colour.
    for (QWidget* w : {scroll->viewport(), scroll->widget()}) {
      QPalette p = w->palette();
      p.setColor(QPalette::Window, fill);
      w->setPalette(p);
      w->setAutoFillBackground(true);
    }
    // Room for the horizontal scroll bar is added only when the strip is wider than the viewport:
    // a strip 28 high with a bar of 12 gives 40, a fitting one stays at 28.
    scroll->setFixedHeight(scroll->widget()->sizeHint().height() +
                           (scroll->widget()->sizeHint().width() > scroll->viewport()->width()
                                ? scroll->horizontalScrollBar()->sizeHint().height()
                                : 0));
  }
}

void DeskBulkBar::paintEvent(QPaintEvent*) {
  const DeskPalette pal = DeskPalette::of(this);
  QPainter p(this);
  p.fillRect(rect(), pal.accentWash());
  p.fillRect(QRect(0, height() - 1, width(), 1), pal.line());
}

// ---- row ----

DeskTableRow::DeskTableRow(DeskItemTable& table, QWidget* parent) : QWidget(parent), table_(table) {
  // A reader meets each row as an entry of the list named by its item, not as a frame of loose labels.
  ui::setAccessibleRole(this, QAccessible::ListItem);
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  // The bottom pixel belongs to the dividing line that paintEvent draws.
  row->setContentsMargins(0, 0, 0, 1);
  row->setSpacing(0);
  auto* checkColumn = new QWidget(this);
  // The same 34 pixels as the check column in the table's header; the two must change together or
  // the columns after them shift apart.
  checkColumn->setFixedWidth(34);
  auto* checkBox = new QHBoxLayout(checkColumn);
  checkBox->setContentsMargins(0, 0, 0, 0);
  check_ = new DeskCheckBox(false, QString(), checkColumn);
  // The check box's onTap passes no modifiers, so the row watches its mouse events to learn
  // whether Shift was held.
  check_->installEventFilter(this);
  checkBox->addWidget(check_, 0, Qt::AlignCenter);
  row->addWidget(checkColumn);
  cells_ = new QWidget(this);
  cells_->setObjectName(QStringLiteral("desk_trow_cells"));
  auto* cellRow = new QHBoxLayout(cells_);
  cellRow->setContentsMargins(0, 0, 0, 0);
  cellRow->setSpacing(0);

  auto* name = new QWidget(cells_);
  auto* nameRow = new QHBoxLayout(name);
  nameRow->setContentsMargins(10, 0, 10, 0);
  nameRow->setSpacing(9);
  // A holder of fixed size keeps the title in place while bind deletes the avatar and puts in a
  // new one.
  avatarBox_ = new QWidget(name);
  avatarBox_->setFixedSize(24, 24);
  new QHBoxLayout(avatarBox_);
  avatarBox_->layout()->setContentsMargins(0, 0, 0, 0);
  nameRow->addWidget(avatarBox_);
  title_ = cellText(name, 12.5, 600);
  title_->setContentsMargins(0, 0, 0, 0);
  nameRow->addWidget(title_, 1);
  username_ = cellText(cells_);
  tagCell_ = new DeskTableTagCell({}, cells_);
  strengthBox_ = new QWidget(cells_);
  auto* strengthRow = new QHBoxLayout(strengthBox_);
  strengthRow->setContentsMargins(10, 0, 10, 0);
  strengthRow->setSpacing(0);
  // This stretch stays in the layout for good. bind inserts the bar or the dash at index 0, in
  // front of it, which keeps that widget at the column's start.
  strengthRow->addStretch(1);
  twoFa_ = cellText(cells_);
  changed_ = cellText(cells_);
  // The order has to match the header's: name, user name, tags, strength, second factor, changed.
  deskTableColumns(cellRow, {name, username_, padded(tagCell_, cells_), strengthBox_, twoFa_, changed_});
  row->addWidget(cells_, 1);
  // The id is read at the tap, as a recycled row stands for different items over time. The
  // modifiers are cleared after use, so a later tap that comes without a mouse click does not
  // inherit an old Shift.
  check_->onTap = [this] {
    const bool shift = pressModifiers_ & Qt::ShiftModifier;
    pressModifiers_ = Qt::NoModifier;
    if (table_.onToggleCheck) table_.onToggleCheck(id_, shift);
  };
}

// Columns 2 (tags) and 3 (strength) are built from other widgets and have no text label, so they
// give null, as does a column out of range.
QLabel* DeskTableRow::cellLabel(int column) const {
  switch (column) {
    case 0:
      return title_;
    case 1:
      return username_;
    case 4:
      return twoFa_;
    case 5:
      return changed_;
    default:
      return nullptr;
  }
}

// The body runs before QWidget's destructor deletes the child labels, so the texts are overwritten
// while the label still shares the buffer.
DeskTableRow::~DeskTableRow() {
  wipe(signature_);
  // The label goes with the row: the user name they share is overwritten in place.
  wipeEveryCopy(shownUsername_);
}

// Makes this widget show the item at a position in the display order. It is called for recycled
// rows and for rows that stay when the input changes, and it returns early when nothing shown has
// changed.
void DeskTableRow::bind(int index) {
  const DeskItemTableInput& in = table_.input_;
  // The index counts the shown rows and is not a place in the source: with rows {4, 7}, index 1 is
  // source item 7. Both lookups must be in range, because at() does not handle a bad index.
  const VaultItem& item = in.source.at(in.rows.at(index));
  const AppLocalizations& t = catalogueOrEnglish(this);
  const DeskPalette pal = DeskPalette::of(this);
  const auto factsAt = in.facts.constFind(item.id);
  const std::optional<DeskItemFacts> facts =
      factsAt == in.facts.constEnd() ? std::nullopt : std::optional<DeskItemFacts>(*factsAt);
  const bool passkey = table_.host_.hasPasskey(item.id);
  const QList<DeskTag> tags = in.tags ? in.tags->of(item.id, true) : QList<DeskTag>();
  checked_ = in.checkedIds.contains(item.id);
  selected_ = in.openId && *in.openId == item.id;
  QStringList tagText;
  for (const DeskTag& tag : tags) tagText << tag.key << tag.label << QString::number(tag.color);
  // The signature holds the user name: the one it replaces, or the one that matched, is wiped.
  QString signature =
      QStringList{item.id, QString::number(item.updatedAt), item.title, QString::number(checked_),
                  QString::number(selected_), facts ? facts->username : QString(),
                  QString::number(facts ? facts->strength : -1), QString::number(facts && facts->hasTotp),
                  QString::number(passkey), tagText.join(QLatin1Char('\x1f')), QString::number(pal.isDark),
                  languageCode()}
          .join(QLatin1Char('\x1e'));
  if (signature == signature_) {
    wipe(signature);
    return;
  }
  wipe(signature_);
  signature_ = std::move(signature);
  id_ = item.id;
  setObjectName(QStringLiteral("desk_trow_") + item.id);
  check_->setObjectName(QStringLiteral("desk_check_") + item.id);
  check_->setValue(checked_, t.deskSelectRow(userTextForDisplay(item.title)));
  setAccessibleName(userTextForDisplay(item.title));
  ui::setAccessibleSelected(this, selected_);
  tagCell_->setObjectName(QStringLiteral("desk_ttags_") + item.id);

  // The old avatar goes first, which also takes it out of the layout; the holder would otherwise
  // collect one per item shown.
  delete avatar_;
  avatar_ = new DeskItemAvatar(table_.host_, item, 24, avatarBox_);
  avatarBox_->layout()->addWidget(avatar_);
  // A user's own texts show their direction controls as marks instead of applying them.
  title_->setText(userTextForDisplay(item.title));
  setInk(title_, pal.text());
  // The shown user name is a copy of its own (marks and an isolate around it), which the label shares with
  // `shownUsername_`: the same text keeps the label's buffer, another replaces it and the old one is wiped once
  // the label has let go of it.
  QString shownUsername = userTextForDisplay(facts ? facts->username : QString());
  if (shownUsername == shownUsername_) {
    wipe(shownUsername);
  } else {
    username_->setText(shownUsername);
    wipe(shownUsername_);
    shownUsername_ = std::move(shownUsername);
  }
  // Either the bar or the dash label from the previous bind; both are kept in the same pointer, so
  // one delete covers both.
  delete strength_;
  // Strength 0 and missing facts both show the dash; the bar starts at 1.
  if (facts && facts->strength >= 1) {
    strength_ = new DeskStrengthBar(facts->strength, 14, strengthBox_);
    strength_->setObjectName(QStringLiteral("desk_tstrength_bar"));
  } else {
    auto* none = new QLabel(QStringLiteral("—"), strengthBox_);
    none->setObjectName(QStringLiteral("desk_tstrength_none"));
    none->setFont(DeskText::base(12.5));
    setInk(none, pal.textMuted());
    strength_ = none;
  }
  static_cast<QHBoxLayout*>(strengthBox_->layout())->insertWidget(0, strength_, 0, Qt::AlignVCenter);
  twoFa_->setText(twoFaText(t, facts, passkey));
  changed_->setText(changedText(item));
  for (QLabel* muted : {username_, twoFa_, changed_}) setInk(muted, pal.textMuted());
  tagCell_->setTags(tags);
  update();
}

// Press and release both store the modifiers, so the later one counts. The event is passed on, or
// the check box would not see its own click.
bool DeskTableRow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == check_ && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)) {
    // Whether Shift was held at the click.
    pressModifiers_ = static_cast<QMouseEvent*>(event)->modifiers();
  }
  return QWidget::eventFilter(watched, event);
}

void DeskTableRow::mousePressEvent(QMouseEvent* event) {
  // The check box takes its own clicks; a press anywhere else on the row opens the item.
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  event->accept();
  // The clicked row becomes the keyboard's current row first, so arrow keys carry on from here;
  // the owner hears of the click after that.
  table_.body_->takeCurrent(id_);
  if (table_.onSelect) table_.onSelect(id_);
}

void DeskTableRow::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  hovered_ = true;
  update();
}

void DeskTableRow::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  hovered_ = false;
  update();
}

// Checked and opened rows share one fill, which wins over the hover fill. The line and the ring
// are drawn after it so that it does not cover them.
void DeskTableRow::paintEvent(QPaintEvent*) {
  const DeskPalette pal = DeskPalette::of(this);
  QPainter p(this);
  if (checked_ || selected_) {
    p.fillRect(rect(), pal.selectionFill());
  } else if (hovered_) {
    p.fillRect(rect(), pal.hoverFill());
  }
  p.fillRect(QRect(0, height() - 1, width(), 1), pal.line());
  if (table_.body_->ringsRow(id_)) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(pal.accent(), 1.5));
    p.drawRoundedRect(QRectF(rect()).adjusted(1.75, 1.75, -1.75, -2.75), 6, 6);
  }
}

// ---- body ----

DeskTableBody::DeskTableBody(DeskItemTable& table, QWidget* parent) : QAbstractScrollArea(parent), table_(table) {
  setObjectName(QStringLiteral("desk_table"));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Leaves the viewport unpainted, so the surface colour the table fills itself with shows behind
  // the rows.
  viewport()->setAutoFillBackground(false);
  ui::setAccessibleRole(viewport(), QAccessible::List);
}

// Gives nothing without focus, or when the current item is no longer among the rows. The id itself
// is kept, so an item that comes back is current again.
std::optional<QString> DeskTableBody::currentId() const {
  return hasFocus() && _indexOf(current_) >= 0 ? current_ : std::nullopt;
}

// ring_ tells keyboard use from mouse use: a row clicked with the mouse is current but has no
// ring.
bool DeskTableBody::ringsRow(const QString& id) const { return ring_ && hasFocus() && current_ == id; }

void DeskTableBody::takeCurrent(const QString& id) {
  current_ = id;
  ring_ = false;
  // The old and the new current row both change their look; repainting the few rows in view saves
  // finding out which they were.
  for (DeskTableRow* row : std::as_const(shown_)) row->update();
}

// Gives the position in display order, the number _moveTo and scrollToRow work with, or -1 for no
// id and for an item that is not shown. It walks through the rows, so its cost grows with their
// count.
int DeskTableBody::_indexOf(const std::optional<QString>& id) const {
  if (!id) return -1;
  const DeskItemTableInput& in = table_.input_;
  for (int i = 0; i < in.rows.size(); ++i) {
    if (in.source.at(in.rows.at(i)).id == *id) return i;
  }
  return -1;
}

void DeskTableBody::_moveTo(int index) {
  const DeskItemTableInput& in = table_.input_;
  if (in.rows.isEmpty()) return;
  // Callers may pass a position beyond either end: with 10 rows, 12 becomes 9 and -1 becomes 0, so
  // the arrow and page keys stop at the ends and do not wrap.
  index = std::clamp(index, 0, int(in.rows.size()) - 1);
  current_ = in.source.at(in.rows.at(index)).id;
  // Scrolling comes before the announcement: it lays the rows out again, and only a row in view
  // has a widget that _announceCurrent can find.
  table_.scrollToRow(index);
  for (DeskTableRow* row : std::as_const(shown_)) row->update();
  _announceCurrent();
}

void DeskTableBody::_announceCurrent() {
  // The row the keyboard is on is the one a screen reader hears as focused.
  DeskTableRow* row = current_ && hasFocus() ? rowOf(*current_) : nullptr;
  if (!row || !QAccessible::isActive()) return;
  QAccessibleEvent focus(row->cells(), QAccessible::Focus);
  QAccessible::updateAccessibility(&focus);
}

// Handles plain and Shift-held keys. With another modifier, or with no rows, the event goes to the
// scroll area's own handling.
void DeskTableBody::keyPressEvent(QKeyEvent* event) {
  const DeskItemTableInput& in = table_.input_;
  const int count = int(in.rows.size());
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (count == 0 || (mods != Qt::NoModifier && mods != Qt::ShiftModifier)) {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  const int at = _indexOf(current_);
  // A page is one row less than fits, so a row of the old page stays in view: 400 pixels with rows
  // of 40 give 9. A very low viewport still moves by 1.
  const int page = std::max(1, viewport()->height() / table_.rowHeight() - 1);
  ring_ = true;
  switch (event->key()) {
    case Qt::Key_Down:
      // With no current row, Down and Up both start at the first one.
      _moveTo(at < 0 ? 0 : at + 1);
      return;
    case Qt::Key_Up:
      _moveTo(at < 0 ? 0 : at - 1);
      return;
    case Qt::Key_Home:
      _moveTo(0);
      return;
    case Qt::Key_End:
      _moveTo(count - 1);
      return;
    case Qt::Key_PageDown:
      // A missing current row (-1) counts as row 0 here, so with a page of 9 the first Page Down
      // lands on row 9, or on the last row if there are fewer.
      _moveTo(std::max(at, 0) + page);
      return;
    case Qt::Key_PageUp:
      _moveTo(std::max(at, 0) - page);
      return;
    case Qt::Key_Space:
      // The current row's check box, as a click on it (Shift checks a range).
      if (at >= 0 && table_.onToggleCheck) table_.onToggleCheck(*current_, mods & Qt::ShiftModifier);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (at >= 0 && table_.onSelect) table_.onSelect(*current_);
      return;
    default:
      QAbstractScrollArea::keyPressEvent(event);
  }
}

void DeskTableBody::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  // Coming back to the window, or from a closed menu, leaves the ring as it was. Otherwise a mouse
  // click turns it off, and Tab and other ways in turn it on.
  if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) {
    ring_ = event->reason() != Qt::MouseFocusReason;
  }
  // The keyboard comes back to its row, else to the open item, else to the first.
  if (_indexOf(current_) < 0 && event->reason() != Qt::MouseFocusReason) {
    const int open = _indexOf(table_.input_.openId);
    // An open item that is not shown gives -1, which becomes the first row. _moveTo repaints and
    // announces by itself, hence the return, and does nothing when there are no rows.
    _moveTo(std::max(open, 0));
    return;
  }
  for (DeskTableRow* row : std::as_const(shown_)) row->update();
  _announceCurrent();
}

void DeskTableBody::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  // ringsRow depends on the focus, so the rows have to be repainted for the ring to go away.
  for (DeskTableRow* row : std::as_const(shown_)) row->update();
}

void DeskTableBody::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  relayout(false);
}

// The rows are widgets placed by hand, so a scroll means placing them again; the input is the
// same, so rows still in view are not bound anew.
void DeskTableBody::scrollContentsBy(int, int) { relayout(false); }

// Matches the row widgets to the part of the list in view, so their number follows the viewport's
// height and not the item count. True for inputChanged also rebinds the rows that stay, since
// their item's data may differ under the same id.
void DeskTableBody::relayout(bool inputChanged) {
  const DeskItemTableInput& in = table_.input_;
  const int h = table_.rowHeight();
  const int n = int(in.rows.size());
  const int viewHeight = viewport()->height();
  QScrollBar* bar = verticalScrollBar();
  bar->setSingleStep(h);
  bar->setPageStep(std::max(h, viewHeight));
  {
    // A shorter range can pull the value down, and that change would call scrollContentsBy and so
    // this method again, halfway through. The value is read after the range is set for the same
    // reason.
    const QSignalBlocker quiet(bar);
    bar->setRange(0, std::max(0, n * h - viewHeight));
  }
  const int top = bar->value();
  // The span runs from the row cut by the upper edge to the one at the lower edge: with rows of
  // 40, a top of 90 and 300 visible pixels it is 90 / 40 = 2 to 390 / 40 = 9. Without rows it is 0
  // to -1, so the loops below do nothing and every pooled row ends up hidden.
  const int first = n == 0 ? 0 : std::clamp(top / h, 0, n - 1);
  const int last = n == 0 ? -1 : std::min(n - 1, (top + viewHeight) / h);
  // Rows that stay in view keep their widget; the others are taken for the rows that come into view.
  QHash<QString, int> wanted;
  wanted.reserve(std::max(0, last - first + 1));
  for (int i = first; i <= last; ++i) wanted.insert(in.source.at(in.rows.at(i)).id, i);
  QHash<QString, DeskTableRow*> kept;
  QSet<DeskTableRow*> keptRows;
  for (auto it = shown_.cbegin(); it != shown_.cend(); ++it) {
    if (wanted.contains(it.key())) {
      kept.insert(it.key(), it.value());
      keptRows.insert(it.value());
    }
  }
  std::vector<DeskTableRow*> free;
  // pool_ holds each row widget made so far, in use or not; those not kept are free to take
  // another item.
  for (DeskTableRow* row : pool_) {
    if (!keptRows.contains(row)) free.push_back(row);
  }
  shown_.clear();
  const int width = viewport()->width();
  for (int i = first; i <= last; ++i) {
    const QString& id = in.source.at(in.rows.at(i)).id;
    DeskTableRow* row = kept.value(id, nullptr);
    if (!row) {
      // A new widget is made only when no free one is left, so the pool grows to the most rows
      // needed at one time.
      if (!free.empty()) {
        row = free.back();
        free.pop_back();
      } else {
        row = new DeskTableRow(table_, viewport());
        pool_.push_back(row);
      }
      row->bind(i);
    } else if (inputChanged) {
      row->bind(i);
    }
    // The position is relative to the viewport: at a top of 90, row 2 of height 40 stands at -10,
    // cut by the upper edge.
    row->setGeometry(0, i * h - top, width, h);
    row->show();
    shown_.insert(id, row);
  }
  for (DeskTableRow* row : free) row->hide();
}

// ---- table ----

DeskItemTable::DeskItemTable(const VaultDesktopHost& host, QWidget* parent) : QWidget(parent), host_(host) {
  setObjectName(QStringLiteral("desk_item_table"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  header_ = new QWidget(this);
  header_->setObjectName(QStringLiteral("desk_table_header"));
  header_->setFixedHeight(32);
  header_->setAutoFillBackground(true);
  headerRow_ = new QHBoxLayout(header_);
  headerRow_->setContentsMargins(0, 0, 0, 1);
  headerRow_->setSpacing(0);
  auto* checkColumn = new QWidget(header_);
  checkColumn->setFixedWidth(34);
  auto* checkRow = new QHBoxLayout(checkColumn);
  checkRow->setContentsMargins(0, 0, 0, 0);
  checkAll_ = new DeskCheckBox(false, QString(), checkColumn);
  checkAll_->setObjectName(QStringLiteral("desk_table_check_all"));
  checkAll_->setFocusPolicy(Qt::TabFocus);
  checkAll_->onTap = [this] {
    if (onToggleAll) onToggleAll();
  };
  checkRow->addWidget(checkAll_, 0, Qt::AlignCenter);
  headerRow_->addWidget(checkColumn);
  auto* cells = new QWidget(header_);
  auto* cellRow = new QHBoxLayout(cells);
  cellRow->setContentsMargins(0, 0, 0, 0);
  cellRow->setSpacing(0);
  // One entry per column, in the order of the rows' cells. The empty ones, tags and second factor,
  // cannot be sorted by and become plain labels.
  const std::optional<DeskSortKey> keys[] = {DeskSortKey::name, DeskSortKey::username, std::nullopt,
                                             DeskSortKey::strength, std::nullopt, DeskSortKey::changed};
  for (const std::optional<DeskSortKey>& key : keys) {
    if (key) {
      auto* cell = new HeaderCell(*key, cells);
      cell->setObjectName(QStringLiteral("desk_th_") + sortKeyName(*key));
      const DeskSortKey k = *key;
      connect(cell, &QAbstractButton::clicked, this, [this, k] {
        if (onSort) onSort(k);
      });
      headerCells_.append(cell);
    } else {
      auto* label = cellText(cells, 11.5, 600);
      label->setObjectName(QStringLiteral("desk_th_plain"));
      headerCells_.append(label);
    }
  }
  deskTableColumns(cellRow, headerCells_);
  headerRow_->addWidget(cells, 1);
  header_->installEventFilter(this);
  column->addWidget(header_);
  stack_ = new QStackedWidget(this);
  empty_ = new QLabel(stack_);
  empty_->setObjectName(QStringLiteral("desk_table_empty"));
  empty_->setTextFormat(Qt::PlainText);
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setFont(DeskText::base(13));
  body_ = new DeskTableBody(*this, stack_);
  stack_->addWidget(empty_);
  stack_->addWidget(body_);
  column->addWidget(stack_, 1);
  // Qt puts the scroll bar into a container widget of its own, and the filter on it tells when the
  // bar comes or goes. The test leaves the body itself unwatched should it be the direct parent.
  if (QWidget* barBox = body_->verticalScrollBar()->parentWidget(); barBox != body_) barBox->installEventFilter(this);
  // Gives the header its labels and colours from the still empty input, before a first setInput.
  _refreshHeader();
}

bool DeskItemTable::eventFilter(QObject* watched, QEvent* event) {
  if (watched == header_ && event->type() == QEvent::Paint) {
    QPainter p(header_);
    // The background is filled before the paint event is sent and a plain QWidget paints nothing
    // more, so the line drawn in the filter stays. The header row's bottom margin of 1 keeps the
    // cells off it.
    p.fillRect(QRect(0, header_->height() - 1, header_->width(), 1), DeskPalette::of(this).line());
  }
  // The scroll bar comes and goes with the rows' height and the table's own showing.
  if ((watched == header_ || watched == body_->verticalScrollBar()->parentWidget()) &&
      (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
    _alignHeaderWithRows();
  }
  return QWidget::eventFilter(watched, event);
}

QAbstractScrollArea* DeskItemTable::body() const { return body_; }

DeskTableRow* DeskItemTable::rowOf(const QString& id) const { return body_->rowOf(id); }

// Scrolls as little as needed and leaves a fully visible row alone. With rows of 40 and 300
// visible pixels at the top, row 9 ends at 400 and sets the bar to 100; going back to row 2 from
// there sets it to 80.
void DeskItemTable::scrollToRow(int index) {
  const int h = rowHeight();
  QScrollBar* bar = body_->verticalScrollBar();
  const int top = index * h;
  if (top < bar->value()) {
    bar->setValue(top);
  } else if (top + h > bar->value() + body_->viewport()->height()) {
    bar->setValue(top + h - body_->viewport()->height());
  }
}

void DeskItemTable::setInput(DeskItemTableInput input) {
  // Stored first, because the header, the body and the rows all read input_ and take nothing as
  // arguments. The header is aligned last, when the body has been laid out.
  input_ = std::move(input);
  _refreshHeader();
  stack_->setCurrentWidget(input_.rows.isEmpty() ? static_cast<QWidget*>(empty_) : body_);
  body_->relayout(true);
  _alignHeaderWithRows();
}

void DeskItemTable::_alignHeaderWithRows() {
  // The header's columns line up with the rows beside the scroll bar, which stands on the left in a
  // right-to-left language.
  const QScrollBar* bar = body_->verticalScrollBar();
  // isVisibleTo also answers while the window is not yet shown, where isVisible would say no. A
  // bar 14 wide gives a margin of 14 on the right, or on the left in a right-to-left language.
  const int room = bar->isVisibleTo(this) ? bar->width() : 0;
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  headerRow_->setContentsMargins(rtl ? room : 0, 0, rtl ? 0 : room, 1);
}

void DeskItemTable::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::LayoutDirectionChange) _alignHeaderWithRows();
}

void DeskItemTable::_refreshHeader() {
  const AppLocalizations& t = catalogueOrEnglish(this);
  const DeskPalette pal = DeskPalette::of(this);
  QPalette p = palette();
  p.setColor(QPalette::Window, pal.surface());
  setPalette(p);
  setAutoFillBackground(true);
  QPalette hp = header_->palette();
  hp.setColor(QPalette::Window, pal.surface());
  header_->setPalette(hp);
  bool any = false;
  // Starts as false for an empty table, which would otherwise count as fully checked.
  bool all = !input_.rows.isEmpty();
  if (!input_.checkedIds.isEmpty()) {
    // Only shown rows count, so checked ids outside them have no effect here. Of three rows, three
    // checked give true, one checked gives the empty, mixed value and none gives false.
    for (const qsizetype row : input_.rows) {
      if (input_.checkedIds.contains(input_.source.at(row).id)) {
        any = true;
      } else {
        all = false;
      }
    }
  } else {
    all = false;
  }
  const std::optional<bool> value = all ? std::optional<bool>(true) : (any ? std::nullopt : std::optional<bool>(false));
  checkAll_->setValue(value, all ? t.vaultSelectNone() : t.vaultSelectAll());
  // In the order of headerCells_, as the loop below pairs the two by index.
  const QString texts[] = {t.deskColName(),     t.deskColUsername(), t.deskColTags(),
                           t.deskColStrength(), t.deskCol2fa(),      t.deskColChanged()};
  // The header as high as its labels' lines in the faces that draw them: Urdu's Nastaliq stands far taller.
  int line = 0;
  for (const QString& text : texts) line = std::max(line, ui::lineHeightOf(text, DeskText::base(11.5, 600)));
  // 32 is the least height; a line of 40 gives 49.
  header_->setFixedHeight(std::max(32, line + 9));
  for (int i = 0; i < headerCells_.size(); ++i) {
    // HeaderCell has no Q_OBJECT macro, so qobject_cast cannot find it and dynamic_cast is used.
    // Columns that fail this test are the plain labels.
    if (auto* cell = dynamic_cast<HeaderCell*>(headerCells_.at(i))) {
      cell->setText(texts[i]);
      cell->setAccessibleName(texts[i]);
      cell->setSort(cell->key() == input_.sortKey ? std::optional<bool>(input_.ascending) : std::nullopt);
    } else if (auto* label = qobject_cast<QLabel*>(headerCells_.at(i))) {
      label->setText(texts[i]);
      setInk(label, pal.textMuted());
    }
  }
  empty_->setText(t.deskNoItemsHere());
  empty_->setStyleSheet(colorCss(pal.textMuted()));
}

}  // namespace kv
