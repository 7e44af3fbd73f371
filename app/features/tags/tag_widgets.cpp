/*
 * Draws a tag's colour as a plain dot or inside a selectable chip, and keeps that colour
 * distinguishable from whatever lies behind it. Both widgets share the contrast rule in the static
 * ringFor: the dot turns its result into a ring, the selected chip into the colour of its check
 * mark. Theme colours are looked up while painting, so a repaint is enough to follow a theme
 * change. The chip measures and paints its label with the same font and the same shortened text,
 * which keeps its size hint and its drawing in step.
 */
#include "app/features/tags/tag_widgets.h"

#include <QAccessible>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/glyphs.h"
#include "app/ui/parts/ui_helpers.h"
#include "platform/ui/accessibility.h"
#include "platform/ui/text_line.h"

namespace kv {
namespace {

constexpr double kMinContrast = 3.0;
constexpr Argb kLightPrimaryText = 0xFF111114;
constexpr Argb kWhite = 0xFFFFFFFF;

// Blends the four 8-bit channels, alpha included; t = 0 gives a and t = 1 gives b. Halfway from
// 0x00 to 0xFF is 127.5, which rounds to 128. Keep t within 0 to 1: beyond that a channel can
// leave its 8 bits and spill into its neighbours.
Argb lerp(Argb a, Argb b, double t) {
  auto channel = [&](int shift) {
    const double from = (a >> shift) & 0xFF;
    const double to = (b >> shift) & 0xFF;
    return static_cast<Argb>(std::lround(from + (to - from) * t)) << shift;
  };
  return channel(24) | channel(16) | channel(8) | channel(0);
}

QColor qcolor(Argb argb) { return QColor::fromRgba(argb); }

// Paints a dot (and its ring) centred at `centre`.
void paintDot(QPainter& painter, QPointF centre, double diameter, Argb color, std::optional<Argb> ring) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(qcolor(color));
  painter.drawEllipse(centre, diameter / 2, diameter / 2);
  if (ring) {
    const double w = TagDot::kRingWidth;
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(qcolor(*ring), w));
    // A pen straddles its path, so the radius shrinks by half the ring's width to keep the outer
    // edge on the disc's edge. With a diameter of 9 and a ring of 1.5 the radius is 3.75, and the
    // stroke covers 3 to 4.5.
    painter.drawEllipse(centre, (diameter - w) / 2, (diameter - w) / 2);
  }
}

}  // namespace

TagDot::TagDot(Argb color, double diameter, std::optional<Argb> surface, QWidget* parent)
    : QWidget(parent), _color(color), _diameter(diameter), _surface(surface) {
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(sizeHint());
}

std::optional<Argb> TagDot::ringFor(const QWidget* context, Argb dot, Argb surface) {
  return ringFor(KvThemeBuildContext::isDarkMode(context), dot, surface);
}

std::optional<Argb> TagDot::ringFor(bool dark, Argb dot, Argb surface) {
  if (kvContrastRatio(dot, surface) >= kMinContrast) return std::nullopt;
  // Halfway towards white in the dark theme or near-black in the light one, so the ring still
  // carries some of the tag's colour. If even this mix stays below the threshold, the theme's
  // secondary text colour is used instead.
  const Argb mix = lerp(dot, dark ? kWhite : kLightPrimaryText, 0.5);
  if (kvContrastRatio(mix, surface) >= kMinContrast) return mix;
  return KvSemanticColors(dark).textSecondary().rgba();
}

std::optional<Argb> TagDot::ring() const {
  if (!_surface) return std::nullopt;
  return ringFor(this, _color, *_surface);
}

QSize TagDot::sizeHint() const {
  // Rounded up so that a fractional diameter is not clipped: 9.5 gives a side of 10, and
  // paintEvent centres the dot in it.
  const int side = static_cast<int>(std::ceil(_diameter));
  return {side, side};
}

void TagDot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintDot(painter, QRectF(rect()).center(), _diameter, _color, ring());
}

namespace {
constexpr double kPadH = 12;
constexpr double kPadV = 7;
constexpr double kGap = 6;
constexpr double kCheckSize = 14;
constexpr double kDotSize = 9;
}  // namespace

TagChip::TagChip(QString label, Argb color, bool selected, std::function<void()> onTap, QWidget* parent)
    : QAbstractButton(parent), _label(std::move(label)), _color(color), _selected(selected) {
  // A button that says whether it is selected, not a check box.
  ui::setAccessibleRole(this, QAccessible::Button);
  setCheckable(true);
  setChecked(selected);
  ui::setAccessibleSelected(this, selected);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(_label);
  setText(_label);
  // The face it paints in, so what measures the chip's line measures that face.
  setFont(labelFont());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // The owner decides what a tap changes; the chip keeps the state it was built with.
  connect(this, &QAbstractButton::clicked, this, [this, onTap = std::move(onTap)] {
    // A checkable button has already toggled itself when clicked is emitted, so this puts the
    // built state back. It comes before the callback, in which the owner may replace this chip.
    setChecked(_selected);
    if (onTap) onTap();
  });
}

Argb TagChip::fill() const {
  const bool dark = KvThemeBuildContext::isDarkMode(this);
  if (_selected) {
    // The translucent tint is flattened onto an opaque base, because ringFor needs the definite
    // colour behind the mark to measure contrast.
    return kvOpaqueOver(kvWithOpacity(_color, dark ? 28 : 16), dark ? 0xFF1C1C1E : 0xFFFFFFFF);
  }
  return dark ? 0xFF2C2C2E : KvSemanticColors(false).background().rgba();
}

Argb TagChip::checkColor() const { return TagDot::ringFor(this, _color, fill()).value_or(_color); }

QFont TagChip::labelFont() const {
  return KvTypography::bodySmall().withWeight(_selected ? 600 : 400).toFont();
}

QString TagChip::elidedLabel() const {
  return QFontMetricsF(labelFont()).elidedText(_label, Qt::ElideRight, kMaxLabelWidth);
}

QSize TagChip::sizeHint() const {
  const double mark = _selected ? kCheckSize : kDotSize;
  // The label's line as drawn: Urdu's Nastaliq stands far taller than the font's own metrics.
  const QSizeF line = ui::lineSizeOf(elidedLabel(), labelFont());
  // A label 50 wide gives 12 + 14 + 6 + 50 + 12 = 94 when selected and 89 with the smaller dot.
  // The height below reserves the check's size in both states, so swapping the mark does not
  // change it.
  const double width = kPadH + mark + kGap + line.width() + kPadH;
  const double height = kPadV + std::max(line.height(), kCheckSize) + kPadV;
  return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void TagChip::changeEvent(QEvent* event) {
  QAbstractButton::changeEvent(event);
  if (isThemeChange(event->type())) {
    updateGeometry();
    update();
  }
}

void TagChip::paintEvent(QPaintEvent*) {
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const double outline = _selected ? 1.4 : 1.0;
  // Inset by half the pen's width, so that the outline falls inside the widget: 0.7 on each side
  // when selected.
  const QRectF box = QRectF(rect()).adjusted(outline / 2, outline / 2, -outline / 2, -outline / 2);
  QPainterPath stadium;
  stadium.addRoundedRect(box, box.height() / 2, box.height() / 2);
  const Argb fillColor = fill();
  painter.fillPath(stadium, qcolor(fillColor));
  painter.setPen(QPen(_selected ? qcolor(_color) : kv.separator(), outline));
  painter.drawPath(stadium);
  if (hasFocus()) {
    painter.setPen(QPen(kv.accent(), 2));
    painter.drawPath(stadium);
  }
  // Mark first, then the label, from the side the language reads from.
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  // Turns a distance from the leading edge into a left coordinate. In a chip 94 wide, the check at
  // 12 with width 14 lands at 12, or at 94 - 12 - 14 = 68 in right to left.
  const auto at = [&](double from, double w) { return rtl ? width() - from - w : from; };
  double x = kPadH;
  const double mid = height() / 2.0;
  if (_selected) {
    paintGlyph(painter, KvGlyph::check, QRectF(at(x, kCheckSize), mid - kCheckSize / 2, kCheckSize, kCheckSize),
               qcolor(checkColor()));
    x += kCheckSize;
  } else {
    paintDot(painter, QPointF(at(x, kDotSize) + kDotSize / 2, mid), kDotSize, _color,
             TagDot::ringFor(this, _color, fillColor));
    x += kDotSize;
  }
  x += kGap;
  painter.setFont(labelFont());
  painter.setPen(kv.textPrimary());
  // One pixel more than the space before the end padding, as slack for the text. In the selected
  // chip 94 wide, x is 32 here and the label gets 51 for its 50.
  const double labelWidth = width() - x - kPadH + 1;
  painter.drawText(QRectF(at(x, labelWidth), 0, labelWidth, height()),
                   Qt::AlignVCenter | Qt::AlignLeft, elidedLabel());  // leading: the right in a right-to-left painter
}

}  // namespace kv
