/*
 * Lays out and paints the in-page notice and the bar that stands for a hidden secret. KvNoticeCard
 * leaves its text, actions and dismiss button to child widgets but paints the tint, border and
 * tone glyph itself, in room that the layout margins keep free. The numbers in placeForDirection
 * and glyphRect therefore have to agree. The constructor builds the children first and then runs
 * placeForDirection and restyle, which changeEvent repeats when the reading direction or the theme
 * changes.
 */
#include "app/ui/parts/notice_parts.h"
#include "app/ui/theme/app_theme.h"

#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/ui_helpers.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kv {
namespace {

// A flowing run of controls: from the start of the reading direction, wrapping, 8 between items and between runs.
class WrapRun final : public QWidget {
 public:
  explicit WrapRun(QWidget* parent) : QWidget(parent) {}
  // Items are placed in the order they were added. The run becomes their Qt parent and so deletes
  // them with itself.
  void add(QWidget* w) {
    w->setParent(this);
    _items.append(w);
  }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(width, false); }
  QSize sizeHint() const override { return {200, heightForWidth(200)}; }
  // The zero minimum width lets the card become narrower than its actions. Until the run has a
  // width of its own, the height is worked out for 200.
  QSize minimumSizeHint() const override { return {0, heightForWidth(width() > 0 ? width() : 200)}; }

 protected:
  void resizeEvent(QResizeEvent*) override { arrange(width(), true); }
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LayoutDirectionChange) arrange(width(), true);
  }

 private:
  // Measures when apply is false and also moves the items when it is true, so the reported height
  // and the real placement follow the same rules. At width 200, items 90, 80 and 60 wide and 30
  // high take two lines: the second item ends at 178, the third would end at 246 and wraps to y
  // 38, and the height is 68. An empty run is 0 high.
  int arrange(int width, bool apply) const {
    int x = 0, y = 0, line = 0;
    for (QWidget* w : _items) {
      const QSize s = w->sizeHint();
      // The x > 0 test keeps an item wider than the run on the line it starts, instead of leaving
      // an empty line above it.
      if (x > 0 && x + s.width() > width) {
        x = 0;
        y += line + 8;
        line = 0;
      }
      // A run starts at the reading direction's start: the right edge in Arabic and Urdu.
      if (apply) w->setGeometry(isRightToLeft() ? width - x - s.width() : x, y, s.width(), s.height());
      x += s.width() + 8;
      line = std::max(line, s.height());
    }
    return y + line;
  }
  QList<QWidget*> _items;
};

// A square button painting one glyph, skipped by keyboard focus only where its owner says so.
class GlyphButton final : public QToolButton {
 public:
  GlyphButton(KvGlyph glyph, double glyphSize, QWidget* parent)
      : QToolButton(parent), _glyph(glyph), _glyphSize(glyphSize) {
    setCursor(Qt::PointingHandCursor);
    setAutoRaise(true);
    setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    AppTheme::trackKeyboardFocus(this);
  }
  // Set by the owner after construction; KvNoticeCard::restyle fills it from the theme. It colours
  // both the glyph and the hover tint.
  QColor color;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || isDown()) {
      QColor hover = color;
      hover.setAlphaF(isDown() ? 0.18 : 0.10);
      p.setPen(Qt::NoPen);
      p.setBrush(hover);
      p.drawRoundedRect(rect().adjusted(6, 6, -6, -6), 8, 8);
    }
    // Focus alone draws no ring: the keyboard-focus property must be true on the button as well.
    if (hasFocus() && property(AppTheme::kKeyboardFocusProperty).toBool()) {
      // Where the keyboard is: a step that opens on this button shows it at once.
      p.setPen(QPen(KvThemeBuildContext::kv(this).accent(), 2));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(QRectF(rect()).adjusted(5, 5, -5, -5), 9, 9);
    }
    const QPointF c = QRectF(rect()).center();
    paintGlyph(p, _glyph, QRectF(c.x() - _glyphSize / 2, c.y() - _glyphSize / 2, _glyphSize, _glyphSize), color);
  }

 private:
  KvGlyph _glyph;
  double _glyphSize;
};

KvGlyph toneGlyph(KvNoticeTone tone) {
  switch (tone) {
    case KvNoticeTone::info:
      return KvGlyph::infoCircle;
    case KvNoticeTone::caution:
      return KvGlyph::warningTriangle;
    case KvNoticeTone::danger:
      return KvGlyph::errorCircle;
  }
  // Reached only by a value outside the enumerators, which is then shown as info.
  return KvGlyph::infoCircle;
}

}  // namespace

KvNoticeCard::KvNoticeCard(KvNoticeCardContent options, QWidget* parent) : QWidget(parent), _options(std::move(options)) {
  setObjectName(QStringLiteral("kvNoticeCard"));
  setAttribute(Qt::WA_StyledBackground, false);
  auto* outer = new QVBoxLayout(this);
  outer->setSpacing(0);
  _outer = outer;

  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  _row = row;
  auto* column = new QWidget(this);
  column->setObjectName(QStringLiteral("kvNoticeText"));
  auto* text = new QVBoxLayout(column);
  text->setContentsMargins(0, 0, 0, 0);
  text->setSpacing(0);
  if (_options.title) {
    _title = new QLabel(*_options.title, column);
    _title->setObjectName(QStringLiteral("kvNoticeTitle"));
    _title->setWordWrap(true);
    text->addWidget(_title);
    text->addSpacing(4);
  }
  _message = new QLabel(_options.message, column);
  _message->setObjectName(QStringLiteral("kvNoticeMessage"));
  _message->setWordWrap(true);
  _message->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text->addWidget(_message);
  // One container for assistive technology: the title and message read together.
  column->setAccessibleName(_options.title ? *_options.title + QStringLiteral(". ") + _options.message : _options.message);
  column->setProperty("kvLiveRegion", _options.liveRegion);
  row->addWidget(column, 1, Qt::AlignTop);

  if (_options.onDismiss) {
    auto* dismiss = new GlyphButton(KvGlyph::close, 16, this);
    dismiss->setObjectName(QStringLiteral("kvNoticeDismiss"));
    dismiss->setFixedSize(44, 44);
    if (_options.dismissTooltip) {
      dismiss->setToolTip(*_options.dismissTooltip);
      dismiss->setAccessibleName(*_options.dismissTooltip);
    }
    connect(dismiss, &QToolButton::clicked, this, [this] {
      if (_options.onDismiss) _options.onDismiss();
    });
    _dismiss = dismiss;
    row->addWidget(dismiss, 0, Qt::AlignTop);
  }
  outer->addLayout(row);

  if (!_options.actions.isEmpty()) {
    auto* run = new WrapRun(this);
    run->setObjectName(QStringLiteral("kvNoticeActions"));
    for (QWidget* action : _options.actions) run->add(action);
    _actions = run;
    outer->addSpacing(8);
    auto* indented = new QHBoxLayout;
    indented->addWidget(run, 1);
    _indented = indented;
    outer->addLayout(indented);
  }
  // The run is now the parent of these widgets, so pointers kept here could outlive them.
  _options.actions.clear();
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  placeForDirection();
  restyle();
}

void KvNoticeCard::placeForDirection() {
  // Layouts keep their margins where they were set whatever the direction: the start is set on the side the
  // direction reads from.
  const bool rtl = isRightToLeft();
  // With a dismiss button the end margin is 0, because its 16 glyph centred in a 44 square already
  // has 14 free on each side.
  const int end = _options.onDismiss ? 0 : 12;
  _outer->setContentsMargins(rtl ? end : 12, 12, rtl ? 12 : end, 12);
  // The glyph (20) and the gap (8) are painted in the row's start margin.
  _row->setContentsMargins(rtl ? 0 : 28, 0, rtl ? 28 : 0, 0);
  if (_indented) _indented->setContentsMargins(rtl ? 0 : 28, 0, rtl ? 28 : 0, 0);
  update();
}

// The 12 repeats the card's outer margin. Read left to right, the glyph covers 12 to 32 and the
// text starts at 40, after the gap of 8. In a card 300 wide read right to left, x is 268, which
// leaves 12 at the right edge.
QRectF KvNoticeCard::glyphRect() const {
  const double x = isRightToLeft() ? width() - 12 - 20 : 12;
  return {x, 12 + 1, 20, 20};
}

QColor KvNoticeCard::toneColor() const {
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  switch (_options.tone) {
    case KvNoticeTone::info:
      return kv.accentText();
    case KvNoticeTone::caution:
      return kv.cautionText();
    case KvNoticeTone::danger:
      return kv.dangerText();
  }
  return kv.accentText();
}

void KvNoticeCard::restyle() {
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  if (_title) styleLabel(_title, KvTypography::headline(), kv.textPrimary());
  // Without a title the message is the main text and takes the primary colour.
  styleLabel(_message, KvTypography::bodySmall(), _title ? kv.textSecondary() : kv.textPrimary());
  // The cast holds because the constructor stores nothing but a GlyphButton in _dismiss; the
  // pointer stays null on a card without a dismiss callback.
  if (auto* dismiss = static_cast<GlyphButton*>(_dismiss)) dismiss->color = kv.textSecondary();
  update();
}

void KvNoticeCard::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (isThemeChange(event->type())) restyle();
  if (event->type() == QEvent::LayoutDirectionChange) placeForDirection();
}

void KvNoticeCard::paintEvent(QPaintEvent*) {
  const bool dark = KvThemeBuildContext::isDarkMode(this);
  const QColor c = toneColor();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(withOpacityPercent(c, dark ? 45 : 35), 1));
  p.setBrush(withOpacityPercent(c, dark ? 16 : 9));
  // Half of the 1 wide pen falls outside the path, so the inset of 0.5 keeps the whole border
  // within the widget.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  paintGlyph(p, _options.icon.value_or(toneGlyph(_options.tone)), glyphRect(), c);
}

KvRedactBand::KvRedactBand(double textSize, double bandWidth, QWidget* parent)
    : QWidget(parent), _textSize(textSize), _bandWidth(bandWidth) {
  setObjectName(QStringLiteral("kvRedactBand"));
  setAccessibleName(catalogueOrEnglish(this).redactBandHiddenSemantic());
  setFocusPolicy(Qt::NoFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Text of size 16 gives 10.88. Size 12 would give 8.16 and is raised to 10, and size 30 would give
// 20.4 and is cut to 20.
double KvRedactBand::barHeight() const { return std::clamp(0.68 * _textSize, 10.0, 20.0); }

// Both sides are rounded up to whole units: at text size 16 the height is 21.6 and becomes 22.
QSize KvRedactBand::sizeHint() const {
  return {static_cast<int>(std::ceil(_bandWidth)), static_cast<int>(std::ceil(1.35 * _textSize))};
}

void KvRedactBand::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double h = barHeight();
  const QRectF bar(0, (height() - h) / 2, _bandWidth, h);
  p.setPen(Qt::NoPen);
  p.setBrush(KvThemeBuildContext::kv(this).textSecondaryTranslucent());
  // The radius stays within half the height: a bar of 10 gets 5, and one of 12 or more gets 6.
  p.drawRoundedRect(bar, std::min(6.0, h / 2), std::min(6.0, h / 2));
}

}  // namespace kv
