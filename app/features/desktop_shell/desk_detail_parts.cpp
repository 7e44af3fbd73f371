#include "app/features/desktop_shell/desk_detail_parts.h"

#include <QBoxLayout>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QEvent>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "app/features/desktop_shell/desk_style.h"
#include "app/ui/parts/drawn_text_wipe.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/text_line.h"

namespace kv {

namespace {

constexpr int kColumnsMinWidth = 640;

void setTextColor(QLabel* label, const QColor& color) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
}

// A pill's text asks for the width of its one line: a layout that sets a pill to one side gives it that width or
// the row's, and measures its height at the row's width, so a text wrapped narrower than that would be cut.
class PillText final : public QLabel {
 public:
  PillText(const QString& text, QWidget* parent) : QLabel(text, parent) {}
  QSize sizeHint() const override {
    // Measured as the label lays its text out: Nastaliq's joined letters advance otherwise than one by one.
    QTextLayout layout(text(), font());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1 << 20);
    layout.endLayout();
    const QMargins m = contentsMargins();
    const int w = int(std::ceil(line.naturalTextWidth())) + 1 + m.left() + m.right();
    return {w, std::min(maximumHeight(), heightForWidth(w))};
  }
};

}  // namespace

DeskSection* deskCardSection(const QString& title, const QList<QWidget*>& rows, const QString& key) {
  auto* card = new DeskCard;
  for (QWidget* row : rows) card->add(row);
  auto* section = new DeskSection(title, card);
  section->setObjectName(key);
  return section;
}

namespace {

// A label that remembers its height for the widths the layouts ask about. A wrapping label is asked many times
// per layout pass, and a selectable one lays its whole text out again for every question.
class DeskTextLabel final : public QLabel {
 public:
  DeskTextLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

  int heightForWidth(int width) const override {
    if (text() != cachedText_ || wordWrap() != cachedWrap_) {
      cachedText_ = text();
      cachedWrap_ = wordWrap();
      heights_.clear();
    }
    if (const auto it = heights_.constFind(width); it != heights_.constEnd()) return *it;
    if (heights_.size() > 16) heights_.clear();
    const int height = std::max(QLabel::heightForWidth(width), _drawnHeightForWidth(width));
    heights_.insert(width, height);
    return height;
  }

 protected:
  void changeEvent(QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type == QEvent::FontChange || type == QEvent::StyleChange || type == QEvent::ContentsRectChange ||
        type == QEvent::LayoutDirectionChange) {
      heights_.clear();
    }
    QLabel::changeEvent(event);
  }

 private:
  // The wrapped text's height as the label paints it, in its own direction: QLabel measures its lines left to
  // right, and in a right-to-left paragraph a Latin line ("(Private Key)") takes the Nastaliq face's height from
  // the blank and bracket it starts with, so the measure fell a whole Latin line short and cut the last one.
  int _drawnHeightForWidth(int width) const {
    if (!wordWrap() || textFormat() != Qt::PlainText || text().isEmpty()) return 0;
    const QMargins m = contentsMargins();
    const int room = std::max(1, width - m.left() - m.right() - 2 * margin());
    const int direction = layoutDirection() == Qt::RightToLeft ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
    const QRect drawn = fontMetrics().boundingRect(QRect(0, 0, room, 1 << 16), int(Qt::TextWordWrap) | direction, text());
    return drawn.height() + m.top() + m.bottom() + 2 * margin();
  }

  mutable QString cachedText_;
  mutable bool cachedWrap_ = false;
  mutable QHash<int, int> heights_;
};

}  // namespace

namespace {

// A selectable value that wraps inside a word where it must: a run of thousands of letters without a space takes
// lines of the row's width rather than widen the row past the pane. The label sets its document's wrap mode to
// word wrap whenever it lays the text out again; the mode is set back before each use.
class DeskValueLabel final : public QLabel {
 public:
  DeskValueLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  int heightForWidth(int width) const override {
    _wrapAnywhere();
    return QLabel::heightForWidth(width);
  }
  QSize sizeHint() const override {
    _wrapAnywhere();
    const QSize hint = QLabel::sizeHint();
    return {std::min(hint.width(), 480), hint.height()};
  }
  QSize minimumSizeHint() const override { return {fontMetrics().averageCharWidth() * 4, fontMetrics().lineSpacing()}; }

 protected:
  void paintEvent(QPaintEvent* event) override {
    _wrapAnywhere();
    QLabel::paintEvent(event);
  }

 private:
  void _wrapAnywhere() const {
    // Lays the text out first, which puts the label's own mode in place.
    (void)QLabel::minimumSizeHint();
    for (QTextDocument* doc : findChildren<QTextDocument*>()) {
      QTextOption option = doc->defaultTextOption();
      if (option.wrapMode() != QTextOption::WordWrap) continue;
      option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
      doc->setDefaultTextOption(option);
    }
  }
};

}  // namespace

QLabel* deskWrappedValueLabel(const QString& text, const QFont& font, QWidget* parent) {
  auto* label = new DeskValueLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(font);
  return label;
}

QLabel* deskPlainLabel(const QString& text, const QFont& font, QWidget* parent) {
  auto* label = new DeskTextLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  return label;
}

DeskSelectableLine::DeskSelectableLine(const QString& text, const QFont& font, QWidget* parent) : QLineEdit(parent) {
  setReadOnly(true);
  setFrame(false);
  setFont(font);
  setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0px; }"));
  // A line edit insets its text by two pixels on each side; the labels beside it do not.
  setTextMargins(-2, 0, -2, 0);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  // A buffer of its own, so that wiping it touches no one else's text.
  setText(QString(text.constData(), text.size()));
  setCursorPosition(0);
  wipeReplacedDrawnText(this);
}

void deskWipeLine(QLineEdit* line, bool everyCopy) {
  if (!line) return;
  // The drawn text is a copy the line made for its layout, shared with no one else.
  QString drawn = line->displayText();
  wipeEveryCopy(drawn);
  QString held = line->text();
  everyCopy ? wipeEveryCopy(held) : wipe(held);
}

DeskSelectableLine::~DeskSelectableLine() { deskWipeLine(this, true); }

namespace {

// One line that gives way to its neighbours: what does not fit ends in an ellipsis.
class DeskElidedLabel final : public QLabel {
 public:
  DeskElidedLabel(QString text, QWidget* parent) : QLabel(parent), full_(std::move(text)) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setAccessibleName(full_);
    setText(full_);
  }
  // As high as the line in the faces that draw it: Urdu's Nastaliq stands far taller than the font.
  QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(full_), _lineHeight(QLabel::sizeHint())}; }
  QSize minimumSizeHint() const override { return {0, _lineHeight(QLabel::minimumSizeHint())}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    _fit();
  }
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) _fit();
  }

 private:
  int _lineHeight(const QSize& hint) const {
    const QMargins m = contentsMargins();
    return std::max(hint.height(), ui::lineHeightOf(full_, font()) + m.top() + m.bottom());
  }
  void _fit() {
    const QString shown = ui::elidedToFit(full_, font(), contentsRect().width());
    if (shown != text()) setText(shown);
  }
  QString full_;
};

}  // namespace

QLabel* deskMutedLabel(const QString& text, QWidget* parent, double size) {
  auto* label = new DeskTextLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(DeskText::base(size));
  setTextColor(label, DeskPalette::of(parent).textMuted());
  return label;
}

QLabel* deskElidedLabel(const QString& text, QWidget* parent) { return new DeskElidedLabel(text, parent); }

namespace {

// A few lines at most, so a title of any length leaves room for what stands beside and below it.
class DeskBoundedLabel final : public QLabel {
 public:
  DeskBoundedLabel(QString text, int maxLines, QWidget* parent)
      : QLabel(parent), full_(std::move(text)), maxLines_(std::max(1, maxLines)) {
    // Line breaks inside the text would add lines of their own.
    flat_ = full_;
    for (QChar& c : flat_) {
      if (c == u'\n' || c == u'\r' || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) c = u' ';
    }
    setTextFormat(Qt::PlainText);
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(full_);
    setText(flat_);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override {
    const QMargins m = contentsMargins();
    // The lines as the label draws them, each as high as its layout makes it: the font's line spacing alone
    // leaves the last line's descenders out.
    const QString shown = _lines(width - m.left() - m.right()).join(u'\n');
    const int lines = fontMetrics().boundingRect(QRect(0, 0, 1 << 20, 1 << 20), Qt::AlignLeft, shown).height();
    return std::max(lines, fontMetrics().lineSpacing()) + m.top() + m.bottom();
  }
  QSize sizeHint() const override {
    const int width = std::min(fontMetrics().horizontalAdvance(flat_.left(512)), 480);
    return {width, heightForWidth(width)};
  }
  QSize minimumSizeHint() const override { return {0, fontMetrics().lineSpacing()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    _fit();
  }
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::FontChange) lines_.clear();
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) _fit();
  }

 private:
  const QStringList& _lines(int width) const {
    if (const auto it = lines_.constFind(width); it != lines_.constEnd()) return *it;
    if (lines_.size() > 16) lines_.clear();
    QStringList out;
    const QFontMetrics fm = fontMetrics();
    if (width > 0 && flat_.size() <= 512 && fm.horizontalAdvance(flat_) <= width) {
      out << flat_;
    } else if (width > 0) {
      QTextLayout layout(flat_, font());
      QTextOption option;
      option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
      layout.setTextOption(option);
      layout.beginLayout();
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (out.size() == maxLines_ - 1) {
          const QString rest = flat_.mid(line.textStart()).simplified();
          out << fm.elidedText(rest.left(4096), Qt::ElideRight, width);
          break;
        }
        QString part = flat_.mid(line.textStart(), line.textLength());
        while (!part.isEmpty() && part.back().isSpace()) part.chop(1);
        out << part;
      }
      layout.endLayout();
    }
    if (out.isEmpty()) out << QString();
    return *lines_.insert(width, out);
  }
  void _fit() {
    const QMargins m = contentsMargins();
    const QString shown = _lines(width() - m.left() - m.right()).join(u'\n');
    if (shown != text()) setText(shown);
  }

  QString full_;
  QString flat_;
  int maxLines_;
  mutable QHash<int, QStringList> lines_;
};

}  // namespace

QLabel* deskBoundedLabel(const QString& text, const QFont& font, int maxLines, QWidget* parent) {
  auto* label = new DeskBoundedLabel(text, maxLines, parent);
  label->setFont(font);
  return label;
}

QLabel* deskElidedMutedLabel(const QString& text, QWidget* parent, double size) {
  auto* label = deskElidedLabel(text, parent);
  label->setFont(DeskText::base(size));
  setTextColor(label, DeskPalette::of(parent).textMuted());
  return label;
}

// ---- card ----

DeskCard::DeskCard(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("desk_card"));
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(1, 1, 1, 1);
  column_->setSpacing(0);
}

void DeskCard::add(QWidget* child) {
  if (count_ > 0) {
    auto* line = new QWidget(this);
    line->setObjectName(QStringLiteral("desk_card_divider"));
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette p = line->palette();
    p.setColor(QPalette::Window, DeskPalette::of(this).line());
    line->setPalette(p);
    column_->addWidget(line);
  }
  column_->addWidget(child);
  ++count_;
}

void DeskCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(DeskPalette::of(this).line(), 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

// ---- section ----

DeskSection::DeskSection(const QString& title, QWidget* child, DeskButton* trailing, const QString& icon,
                         QWidget* parent)
    : QWidget(parent) {
  const DeskPalette pal = DeskPalette::of(parent);
  const QColor grey = pal.textDisabled();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 14, 0, 0);
  column->setSpacing(6);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(4, 0, 0, 0);
  header->setSpacing(6);
  if (!icon.isEmpty()) {
    auto* glyph = new QLabel(this);
    glyph->setPixmap(deskGlyph(icon, 13, grey).pixmap(13, 13));
    header->addWidget(glyph);
  }
  title_ = new QLabel(title.toUpper(), this);
  title_->setObjectName(QStringLiteral("desk_section_title"));
  title_->setTextFormat(Qt::PlainText);
  title_->setFont(DeskText::section(title_->text()));
  ui::markHeading(title_);
  title_->setWordWrap(true);
  setTextColor(title_, grey);
  header->addWidget(title_, 1);
  if (trailing) header->addWidget(trailing);
  column->addLayout(header);
  column->addWidget(child);
}

// ---- row ----

DeskRow::DeskRow(QWidget* label, QWidget* value, QList<QWidget*> actions, QWidget* dragHandle, QWidget* parent)
    : QWidget(parent) {
  setAttribute(Qt::WA_Hover);
  setMinimumHeight(50);
  auto* line = new QHBoxLayout(this);
  line->setContentsMargins(12, 6, 8, 6);
  line->setSpacing(8);
  if (dragHandle) line->addWidget(dragHandle);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  if (auto* l = qobject_cast<QLabel*>(label)) {
    l->setFont(DeskText::base(11.5));
    setTextColor(l, DeskPalette::of(parent).textMuted());
  }
  texts->addWidget(label);
  texts->addWidget(value);
  line->addLayout(texts, 1);
  if (!actions.isEmpty()) {
    actionArea_ = new QWidget(this);
    actionArea_->setObjectName(QStringLiteral("desk_row_actions"));
    auto* row = new QHBoxLayout(actionArea_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    for (QWidget* action : actions) row->addWidget(action);
    opacity_ = new QGraphicsOpacityEffect(actionArea_);
    opacity_->setOpacity(0.7);
    actionArea_->setGraphicsEffect(opacity_);
    line->addWidget(actionArea_);
  }
}

double DeskRow::actionOpacity() const { return opacity_ ? opacity_->opacity() : 1.0; }

void DeskRow::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  _setHovered(true);
}

void DeskRow::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  _setHovered(false);
}

void DeskRow::_setHovered(bool on) {
  if (hovered_ == on) return;
  hovered_ = on;
  if (opacity_) {
    const double target = on ? 1.0 : 0.7;
    const int ms = deskMotion();
    // One fade per row, turned around from where it stands: a pointer sweeping over many rows leaves no
    // fades running against each other.
    if (fade_) fade_->stop();
    if (ms == 0) {
      opacity_->setOpacity(target);
    } else {
      if (!fade_) fade_ = new QPropertyAnimation(opacity_, "opacity", this);
      fade_->setDuration(ms);
      fade_->setStartValue(opacity_->opacity());
      fade_->setEndValue(target);
      fade_->start();
    }
  }
  update();
}

void DeskRow::paintEvent(QPaintEvent*) {
  if (!hovered_) return;
  QPainter painter(this);
  painter.fillRect(rect(), DeskPalette::of(this).hoverFill());
}

// ---- pill ----

QColor DeskPill::textColor(DeskPillKind kind, bool dark) {
  switch (kind) {
    case DeskPillKind::ok:
      return QColor::fromRgb(dark ? 0x30D158 : 0x1A7431);
    case DeskPillKind::warn:
      return QColor::fromRgb(dark ? 0xFF9F0A : 0xC93400);
    case DeskPillKind::danger:
      return QColor::fromRgb(dark ? 0xFF6961 : 0xD70015);
    case DeskPillKind::info:
      return QColor::fromRgb(dark ? 0x409CFF : 0x0062CC);
    case DeskPillKind::muted:
      return QColor::fromRgb(dark ? 0x959BA6 : 0x5E6672);
  }
  return {};
}

QColor DeskPill::fillColor(DeskPillKind kind, bool dark) {
  QColor c;
  switch (kind) {
    case DeskPillKind::ok:
      c = QColor::fromRgb(dark ? 0x30D158 : 0x34C759);
      c.setAlphaF(0.14);
      return c;
    case DeskPillKind::warn:
      c = QColor::fromRgb(dark ? 0xFF9F0A : 0xFF9500);
      c.setAlphaF(0.15);
      return c;
    case DeskPillKind::danger:
      c = QColor::fromRgb(dark ? 0xFF453A : 0xFF3B30);
      c.setAlphaF(0.14);
      return c;
    case DeskPillKind::info:
      return QColor::fromRgba(dark ? 0x290A84FF : 0x1A007AFF);
    case DeskPillKind::muted:
      return QColor::fromRgb(dark ? 0x27282D : 0xF6F7F9);
  }
  return c;
}

DeskPill::DeskPill(const QString& label, DeskPillKind kind, const QString& icon, QWidget* parent)
    : QWidget(parent), kind_(kind) {
  const bool dark = DeskPalette::of(parent).isDark;
  const QColor color = textColor(kind, dark);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 3, 8, 3);
  row->setSpacing(4);
  if (!icon.isEmpty()) {
    auto* glyph = new QLabel(this);
    glyph->setPixmap(deskGlyph(icon, 12, color).pixmap(12, 12));
    glyph->setFixedSize(12, 12);
    row->addWidget(glyph);
  }
  auto* text = new PillText(label, this);
  text->setObjectName(QStringLiteral("desk_pill_label"));
  text->setTextFormat(Qt::PlainText);
  text->setFont(DeskText::base(11, 600));
  text->setWordWrap(true);
  // Two lines at most, each as high as the faces that draw this text: a line of Urdu's Nastaliq stands far taller
  // than one of the text font.
  QTextLayout probe(label, text->font());
  probe.beginLayout();
  const QTextLine line = probe.createLine();
  probe.endLayout();
  text->setMaximumHeight(std::max(text->fontMetrics().lineSpacing(), int(std::ceil(line.height()))) * 2);
  setTextColor(text, color);
  // A pill stretched to a band keeps its text next to its icon.
  row->addWidget(text, 1);
  // As high as its text at the width it gets, which may be less than its one line.
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
}

void DeskPill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fillColor(kind_, DeskPalette::of(this).isDark));
  painter.drawRoundedRect(rect(), 9, 9);
}

// ---- tags ----

DeskTagDot::DeskTagDot(const QColor& color, int size, QWidget* parent) : QWidget(parent), color_(color) {
  setFixedSize(size, size);
}

void DeskTagDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color_);
  painter.drawEllipse(rect());
}

DeskTagChip::DeskTagChip(const DeskTag& tag, bool compact, QWidget* parent) : QWidget(parent), compact_(compact) {
  setObjectName(QStringLiteral("desk_tag_chip_") + tag.key);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, compact ? 0 : 3, 8, compact ? 0 : 3);
  row->setSpacing(5);
  row->addWidget(new DeskTagDot(QColor::fromRgba(tag.color), compact ? 6 : 7, this));
  auto* name = new QLabel(tag.label.isEmpty() ? tag.name : tag.label, this);
  name->setTextFormat(Qt::PlainText);
  name->setFont(DeskText::base(compact ? 11 : 11.5));
  setTextColor(name, DeskPalette::of(parent).text());
  row->addWidget(name);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

void DeskTagChip::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(DeskPalette::of(this).line(), 1));
  painter.setBrush(Qt::NoBrush);
  const double radius = compact_ ? 8 : 10;
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}

// ---- columns ----

DeskColumns::DeskColumns(QList<QWidget*> left, QList<QWidget*> right, QWidget* parent)
    : QWidget(parent), left_(std::move(left)), right_(std::move(right)) {
  layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(12);
  leftColumn_ = new QWidget(this);
  rightColumn_ = new QWidget(this);
  for (QWidget* column : {leftColumn_, rightColumn_}) {
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
  }
  layout_->addWidget(leftColumn_, 1, Qt::AlignTop);
  layout_->addWidget(rightColumn_, 1, Qt::AlignTop);
  _arrange(true);
}

void DeskColumns::_arrange(bool two) {
  twoColumns_ = two;
  auto* leftLayout = static_cast<QVBoxLayout*>(leftColumn_->layout());
  auto* rightLayout = static_cast<QVBoxLayout*>(rightColumn_->layout());
  for (QWidget* w : left_) leftLayout->addWidget(w);
  for (QWidget* w : right_) (two ? rightLayout : leftLayout)->addWidget(w);
  rightColumn_->setVisible(two);
}

void DeskColumns::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const bool two = width() >= kColumnsMinWidth;
  if (two != twoColumns_) _arrange(two);
}

}  // namespace kv
