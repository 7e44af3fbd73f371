/*
 * Paints the onboarding background and five animated scenes with QPainter, each worked out afresh
 * from the time last given to setTime. The frame functions of onboarding_scenes turn that time
 * into texts, opacities and positions, and the paint methods here only lay them out and draw them.
 * paintEvent maps a 240-unit box onto the centred square of side() and picks the scene by index.
 * Scene 0 paints just its rings there: its tiles and core are child widgets that placeChildren
 * moves on a resize or a change of time, so both paths must agree on scale and origin.
 */
#include "app/features/onboarding/onboarding_painters.h"

#include <QCoreApplication>
#include <QDir>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/avatar_widgets.h"
#include "app/ui/parts/color_mix.h"
#include "app/features/onboarding/onboarding_scenes.h"
#include "app/l10n/app_localizations.h"
#include "platform/ui/text_line.h"

namespace kv::onboarding {
namespace {

const QColor kAccent = QColor::fromRgba(kOnboardingAccent);
const QColor kMuted = QColor::fromRgba(kOnboardingMutedText);
constexpr double kChipPadding = 10;
constexpr double kChipHeight = 24;
constexpr double kChipSpacing = 6;

// Replaces the colour's own alpha instead of multiplying it. The clamp keeps computed opacities
// inside the 0 to 1 range that QColor accepts.
QColor alpha(const QColor& c, double a) {
  QColor out = c;
  out.setAlphaF(static_cast<float>(std::clamp(a, 0.0, 1.0)));
  return out;
}

QFont sceneFont(double size, int weight = 400) {
  KvTextStyle style;
  style.fontFamily = QString::fromLatin1(KvTypography::kTextFamily);
  style.fontFamilyFallback = KvTypography::textFallback();
  style.fontSize = size;
  style.fontWeight = weight;
  return style.toFont();
}

QFont monoFont(double size, int weight) {
  KvTextStyle style;
  style.fontFamily = QString::fromLatin1(KvTypography::kMonoFamily);
  style.fontFamilyFallback = KvTypography::monoFallback();
  style.fontSize = size;
  style.fontWeight = weight;
  return style.toFont();
}

void drawIcon(QPainter& p, const QRectF& box, const char* name, double size, const QColor& color) {
  // An icon name without a codepoint draws nothing, so a misspelt name in the tables below shows
  // up only as an empty tile.
  const std::optional<char32_t> cp = MaterialIcons::codepoint(QString::fromLatin1(name));
  if (!cp) return;
  p.save();
  p.setFont(MaterialIcons::font(size));
  p.setPen(color);
  p.drawText(box, Qt::AlignCenter, MaterialIcons::text(*cp));
  p.restore();
}

void drawText(QPainter& p, const QRectF& box, const QString& text, const QFont& font, const QColor& color,
              Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter) {
  p.save();
  p.setFont(font);
  p.setPen(color);
  // ElideNone leaves a long text whole, and drawText then clips it at the box. Callers therefore
  // pass boxes slightly wider than the measured text, or shorten it first. AlignLeft without
  // AlignAbsolute means the leading edge, so in a right-to-left widget the same flags set the text
  // at the right.
  const QString elided = QFontMetricsF(font).elidedText(text, Qt::ElideNone, box.width());
  p.drawText(box, static_cast<int>(align) | Qt::TextSingleLine, elided);
  p.restore();
}

// One line: a text wider than its box is drawn smaller until it fits; one that is still too wide at the smallest
// size ends in an ellipsis instead of being cut at the box's edge.
void drawFittedText(QPainter& p, const QRectF& box, const QString& text, QFont font, const QColor& color) {
  const double advance = QFontMetricsF(font).horizontalAdvance(text);
  if (advance > box.width() && advance > 0) {
    const double size = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
    // Shrinks in proportion and rounds down to a tenth, with 8 as the floor. A size of 14 whose
    // text is 200 wide in a box of 150 becomes 10.5; in a box of 50 the ratio gives 3.5, so 8 is
    // used and the ellipsis below does the rest.
    const double fitted = std::max(8.0, std::floor(size * box.width() / advance * 10) / 10);
    // QFont reports a pixel size of -1 when it was set in points, so the font is resized in the
    // unit it already uses. Pixel sizes are whole numbers: 10.5 becomes 10 there, while points
    // keep the fraction.
    if (font.pixelSize() > 0) {
      font.setPixelSize(std::max(1, static_cast<int>(fitted)));
    } else {
      font.setPointSizeF(fitted);
    }
  }
  drawText(p, box, ui::elidedToFit(text, font, static_cast<int>(std::floor(box.width()))), font, color);
}

// A text box's height: the design's, or the text's line in the face that draws it where that is taller (Urdu's
// Nastaliq stands far above the text font's own line).
double lineHeight(const QString& text, const QFont& font, double designed) {
  return std::max(designed, double(ui::lineHeightOf(text, font)));
}

// The scene's 240-wide design space read from the right in right-to-left languages: parts placed from the
// start (a tile, a label's box) land at the mirrored place.
QRectF along(bool rtl, const QRectF& r) { return rtl ? QRectF(240 - r.right(), r.top(), r.width(), r.height()) : r; }

void roundRect(QPainter& p, const QRectF& r, double radius, const QBrush& fill, const QColor& border,
               double borderWidth = 1) {
  p.save();
  p.setPen(borderWidth > 0 ? QPen(border, borderWidth) : Qt::NoPen);
  p.setBrush(fill);
  // A stroke is centred on its outline, so moving the outline in by half the width keeps the whole
  // border inside the rectangle. With a width of 0 there is no pen and no inset, and the fill
  // reaches the edge.
  const double inset = borderWidth / 2;
  p.drawRoundedRect(r.adjusted(inset, inset, -inset, -inset), radius, radius);
  p.restore();
}

// A soft glow behind a rounded square, drawn as rings of falling alpha.
void glow(QPainter& p, const QRectF& r, double radius, double spread, double blur, double a) {
  p.save();
  p.setPen(Qt::NoPen);
  const int steps = 10;
  for (int i = steps; i >= 1; --i) {
    const double grow = spread + blur * i / steps;
    p.setBrush(alpha(kAccent, a * (1.0 - static_cast<double>(i) / (steps + 1)) / steps * 2.2));
    p.drawRoundedRect(r.adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
  }
  p.restore();
}

// An arc of the given radius to `to`, the short way round and against the clock on screen (a radius too small
// for the chord grows to half of it).
void smallArcAgainstClock(QPainterPath& path, const QPointF& to, double radius) {
  const QPointF from = path.currentPosition();
  const double dx = to.x() - from.x(), dy = to.y() - from.y();
  const double d = std::hypot(dx, dy);
  if (d <= 0) return;
  // A circle through both points needs a radius of at least half their distance. From (158, 76) to
  // (160, 38) the distance is about 38.05, so a radius of 19 grows to 19.03 and the arc becomes a
  // half circle.
  const double r = std::max(radius, d / 2);
  const double h = std::sqrt(std::max(0.0, r * r - d * d / 4));
  const QPointF mid = (from + to) / 2;
  const QPointF normal(-dy / d, dx / d);
  // Two circles of this radius pass through both points, one centre on each side of the chord. The
  // one whose anticlockwise sweep is at most 180 degrees gives the short arc.
  for (double sign : {1.0, -1.0}) {
    const QPointF c = mid + sign * h * normal;
    // Qt measures arc angles anticlockwise with y pointing up, while the painter's y points down,
    // hence the negated y differences.
    const double a0 = std::atan2(-(from.y() - c.y()), from.x() - c.x()) * 180 / std::numbers::pi;
    const double a1 = std::atan2(-(to.y() - c.y()), to.x() - c.x()) * 180 / std::numbers::pi;
    // Adding 720 keeps the dividend positive, so fmod yields an anticlockwise sweep from 0 up to
    // 360. The small tolerance below accepts a half circle whose sweep rounds to just over 180.
    const double sweep = std::fmod(a1 - a0 + 720.0, 360.0);
    if (sweep <= 180.0 + 1e-6) {
      path.arcTo(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), a0, sweep);
      return;
    }
  }
}

struct TileSpec {
  QRgb color;
  const char* icon;
};
// The position in the table decides the place: entries 0 to 2 go on the inner ring and 3 to 7 on
// the outer one. Entry 0 is also the tile on the cipher scene's card.
constexpr TileSpec kTiles[8] = {{0xFFE5484D, "play_arrow"},     {0xFF2F9E66, "music_note"},
                                {0xFF3E63DD, "mail"},           {0xFFF76B15, "shopping_cart"},
                                {0xFFC99A1E, "credit_card"},    {0xFFD6409F, "forum"},
                                {0xFF8E4EC6, "sports_esports"}, {0xFF12A594, "work"}};

struct BadgeSpec {
  const char* icon;
  const char* label;
};
// The count of seven is repeated in paintPlatform, in both its onRing call and its loop, so a
// change in length must be made there too. Labels are read as Latin-1.
constexpr BadgeSpec kBadges[7] = {{"smartphone", "iPhone"}, {"smartphone", "Android"}, {"laptop", "Mac"},
                                  {"laptop", "Windows"},    {"public", "Chrome"},      {"public", "Edge"},
                                  {"public", "Firefox"}};

void paintCategoryTile(QPainter& p, const QRectF& r, const QColor& color, const char* icon) {
  // Shadow in the tile's colour below it.
  p.save();
  p.setPen(Qt::NoPen);
  for (int i = 6; i >= 1; --i) {
    p.setBrush(alpha(color, 0.05));
    // Each layer is the tile shrunk by 4, grown by g and moved down 6. The largest has g = 9.6, so
    // it reaches 5.6 past the sides and 11.6 below the tile; the overlapping layers darken towards
    // the middle.
    const double g = i * 1.6;
    p.drawRoundedRect(r.adjusted(-g + 4, 6 - g + 4, g - 4, g - 4 + 6), 10 + g, 10 + g);
  }
  // The gradient axis runs through the centre, steeply from upper left to lower right. For a
  // 34-unit tile it starts 8.5 left of and about 14.8 above the centre and ends at the mirrored
  // point.
  QLinearGradient gradient(r.center() + QPointF(-0.5 * r.width() / 2, -0.87 * r.height() / 2),
                           r.center() + QPointF(0.5 * r.width() / 2, 0.87 * r.height() / 2));
  gradient.setColorAt(0, mixColors(color, Qt::white, 0.22));
  gradient.setColorAt(0.6, color);
  gradient.setColorAt(1, mixColors(color, Qt::black, 0.18));
  p.setBrush(gradient);
  p.drawRoundedRect(r, 10, 10);
  // The gloss ends after 6% of the height, about 2 units on a 34-unit tile. Below that the
  // gradient keeps its last, transparent colour, so filling the whole tile lights only its top
  // edge.
  QLinearGradient gloss(r.topLeft(), QPointF(r.left(), r.top() + r.height() * 0.06));
  gloss.setColorAt(0, alpha(Qt::white, 0.28));
  gloss.setColorAt(1, Qt::transparent);
  p.setBrush(gloss);
  p.drawRoundedRect(r, 10, 10);
  p.restore();
  drawIcon(p, r, icon, 17, Qt::white);
}

void paintVaultCore(QPainter& p, const QRectF& r, double radius, std::optional<double> time) {
  // The breath b runs from 0 to 1 and drives both halos: the even band widens from 9 to 14 units,
  // and the soft one reaches from 21.6 to 29.6 units out. Both must come before the core's body,
  // which covers their middle.
  const double b = vaultCoreBreath(time);
  glow(p, r, radius, 9 + 5 * b, 0, 0.07 + 0.03 * b);
  glow(p, r, radius, 0, (54 + 20 * b) / 2.5, (0.5 + 0.25 * b) * 0.35);
  roundRect(p, r, radius, QColor::fromRgba(0xFF0B1220), alpha(kAccent, 0.4));
  // The SVG is loaded once, at the first paint of any core, from a path beside the application
  // binary. If it can't be read, the lock icon takes its place on every paint.
  static QSvgRenderer logo(
      QDir(QCoreApplication::applicationDirPath()).filePath(AppLogo::assetPath(true, true)));
  // The logo keeps the proportion of 34 on a 64-unit core, so the orbit scene's 52-unit core gets
  // round(27.625) = 28. Its own aspect ratio is then fitted into that square.
  const double logoSide = std::round(34.0 * r.width() / 64.0);
  if (logo.isValid()) {
    QSizeF size = logo.defaultSize();
    size.scale(logoSide, logoSide, Qt::KeepAspectRatio);
    logo.render(&p, QRectF(r.center() - QPointF(size.width() / 2, size.height() / 2), size));
  } else {
    drawIcon(p, r, "lock", logoSide * 0.8, Qt::white);
  }
}

// The child widgets of the orbit scene paint themselves in the scene's scale.
class SceneChild final : public QWidget {
 public:
  SceneChild(std::function<void(QPainter&, const QRectF&)> paint, QWidget* parent)
      : QWidget(parent), _paint(std::move(paint)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  double scale = 1;
  QSizeF designSize;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Leave room for the glow and shadow drawn outside the design box.
    const double margin = (width() / scale - designSize.width()) / 2;
    p.scale(scale, scale);
    _paint(p, QRectF(QPointF(margin, margin), designSize));
  }

 private:
  std::function<void(QPainter&, const QRectF&)> _paint;
};

// Room in design units around each child's box. A child's painting is clipped to its widget, and
// the core's glow reaches 29.6 units out at its widest, so a larger glow needs a larger margin
// here.
constexpr double kChildMargin = 30;

const AppLocalizations& texts(const QWidget* w) {
  const AppLocalizations* l10n = AppLocalizations::of(w);
  return l10n ? *l10n : englishAppLocalizations();
}

}  // namespace

void paintStarfield(QPainter& p, const QSizeF& size) {
  const double w = size.width(), h = size.height();
  p.fillRect(QRectF(QPointF(0, 0), size), QColor::fromRgba(kOnboardingBackground));
  const QPointF c(0.5 * w, 0.33 * h);
  double r = 0;
  // The gradient's radius is 52% of the distance from its centre to the farthest corner. At 400 by
  // 800 the centre is (200, 264), that corner is about 572 away and the glow fades out after about
  // 297.
  for (const QPointF& corner : {QPointF(0, 0), QPointF(w, 0), QPointF(0, h), QPointF(w, h)})
    r = std::max(r, std::hypot(corner.x() - c.x(), corner.y() - c.y()));
  QRadialGradient gradient(c, 0.52 * r);
  gradient.setColorAt(0, alpha(kAccent, 0.28));
  gradient.setColorAt(1, alpha(kAccent, 0));
  p.fillRect(QRectF(QPointF(0, 0), size), gradient);
  struct Star {
    double x, y, d, opacity;
  };
  // Positions are fractions of the painted size, so the stars spread with the screen, while d is a
  // diameter that doesn't scale. A star with d = 1.0 is drawn with a radius of 0.75.
  constexpr Star stars[] = {{0.12, 0.18, 1.0, 0.7}, {0.8, 0.12, 1.0, 0.5}, {0.66, 0.46, 1.5, 0.45},
                            {0.24, 0.58, 1.0, 0.5}, {0.9, 0.64, 1.0, 0.4}, {0.08, 0.82, 1.5, 0.35},
                            {0.55, 0.9, 1.0, 0.3}};
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  for (const Star& s : stars) {
    p.setBrush(alpha(Qt::white, s.opacity));
    const double radius = s.d / 2 + 0.25;
    p.drawEllipse(QPointF(s.x * w, s.y * h), radius, radius);
  }
  p.restore();
}

OnboardingSceneWidget::OnboardingSceneWidget(int index, QWidget* parent) : QWidget(parent), _index(index) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  if (_index == 0) {
    for (int k = 0; k < 8; ++k) {
      // Passing this as the parent gives Qt the ownership, so _tiles and _core hold plain
      // pointers. For the other scenes both stay empty, and placeChildren returns before it
      // touches them.
      auto* tile = new SceneChild(
          [k](QPainter& p, const QRectF& r) {
            paintCategoryTile(p, r, QColor::fromRgba(kTiles[k].color), kTiles[k].icon);
          },
          this);
      tile->designSize = {34, 34};
      tile->setObjectName(QStringLiteral("onboarding_orbit_tile_%1").arg(k));
      _tiles.append(tile);
    }
    // Outer tiles (3 to 7) are drawn below the inner ones.
    for (int k = 0; k < 3; ++k) _tiles[k]->raise();
    auto* core =
        new SceneChild([this](QPainter& p, const QRectF& r) { paintVaultCore(p, r, 18, _time); }, this);
    core->designSize = {52, 52};
    core->setObjectName(QStringLiteral("onboarding_orbit_core"));
    core->raise();
    _core = core;
  }
  placeChildren();
}

// The cap at 300 limits the scale to 1.25, and a larger widget leaves the rest as an empty border
// around the centred square.
double OnboardingSceneWidget::side() const { return std::min({double(width()), double(height()), 300.0}); }

void OnboardingSceneWidget::setTime(std::optional<double> time) {
  // A repeated time costs nothing, which also covers the still frame, where both sides are empty.
  if (time == _time) return;
  _time = time;
  placeChildren();
  update();
}

void OnboardingSceneWidget::resizeEvent(QResizeEvent*) { placeChildren(); }

void OnboardingSceneWidget::placeChildren() {
  if (_index != 0) return;
  const double scale = side() / 240.0;
  // This must match the centring in paintEvent plus its shift by (6, 4), or the tiles leave their
  // rings. In a 480 by 300 widget the side is 300, the scale 1.25 and the origin (97.5, 5), which
  // puts the core's design centre (114, 116) at (240, 150), the widget's middle.
  const QPointF origin((width() - side()) / 2 + 6 * scale, (height() - side()) / 2 + 4 * scale);
  auto place = [&](QWidget* w, const QPointF& designCentre, const QSizeF& designSize) {
    // The cast holds because the constructor puts nothing but SceneChild objects into _tiles and
    // _core.
    auto* child = static_cast<SceneChild*>(w);
    child->scale = scale;
    const double full = (designSize.width() + 2 * kChildMargin) * scale;
    const QPointF centre = origin + designCentre * scale;
    child->setGeometry(QRectF(centre.x() - full / 2, centre.y() - full / 2, full, full).toAlignedRect());
    // setGeometry asks for no repaint when the rounded geometry stays the same. The core is such a
    // case: it keeps its place while its glow changes.
    child->update();
  };
  const std::vector<QPointF> outer = onRing(5, 102, 18, orbitOuterRotation(_time));
  const std::vector<QPointF> inner = onRing(3, 58, 90, orbitInnerRotation(_time));
  for (int k = 0; k < 3; ++k) place(_tiles[k], inner[static_cast<size_t>(k)], {34, 34});
  for (int k = 3; k < 8; ++k) place(_tiles[k], outer[static_cast<size_t>(k - 3)], {34, 34});
  place(_core, {114, 116}, {52, 52});
}

void OnboardingSceneWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const double s = side();
  p.translate((width() - s) / 2, (height() - s) / 2);
  p.scale(s / 240.0, s / 240.0);
  switch (_index) {
    case 0:
      // The rings and onRing are centred on (114, 116), so this shift brings that centre to (120,
      // 120), the middle of the box. paintPlatform makes the same shift itself.
      p.translate(6, 4);
      paintOrbitFrame(p, {102, 58});
      break;
    case 1:
      paintCipher(p);
      break;
    case 2:
      paintSync(p);
      break;
    case 3:
      paintAutofill(p);
      break;
    default:
      paintPlatform(p);
      break;
  }
}

void OnboardingSceneWidget::paintOrbitFrame(QPainter& p, const QList<double>& rings) const {
  p.save();
  p.setPen(QPen(QColor::fromRgba(0x17FFFFFF), 1));
  p.setBrush(Qt::NoBrush);
  for (double r : rings) p.drawEllipse(QPointF(114, 116), r, r);
  p.restore();
}

std::vector<QRectF> cipherChipRects(const QStringList& labels) {
  const QFont font = sceneFont(11.5);
  std::vector<double> widths;
  widths.reserve(static_cast<size_t>(labels.size()));
  double height = kChipHeight;
  for (const QString& label : labels) {
    widths.push_back(ui::lineWidthOf(label, font) + 2 * kChipPadding);
    // A designed height of 0 yields the text's natural line. The tallest label sets the height of
    // every chip: a line of 22 gives 28, while lines up to 18 stay at the standard 24. The font
    // must equal chipFont in paintCipher, which draws into these boxes.
    height = std::max(height, lineHeight(label, font, 0) + 6);
  }
  return centredWrap(widths, height, 240, kChipSpacing, kChipSpacing);
}

void OnboardingSceneWidget::paintCipher(QPainter& p) const {
  const CipherFrame f = cipherFrame(_time);
  const AppLocalizations& l10n = texts(this);
  // Three outline chips under the card; long labels wrap onto further rows.
  const QStringList labels{l10n.onboardingZeroKnowledge(), QStringLiteral("AES-256"), l10n.onboardingNoServer()};
  const std::vector<QRectF> chips = cipherChipRects(labels);
  const double chipsHeight = chips.empty() ? 0 : chips.back().bottom();
  // The tile at the start, the lock at the end: mirrored in Arabic and Urdu, as the screens around the scene are.
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QFont accountFont = sceneFont(13.5, 700);
  const double accountH = lineHeight(l10n.onboardingDemoAccount(), accountFont, 17);
  const QFont emailFont = sceneFont(11.5);
  const double emailH = lineHeight(QString::fromLatin1(kDemoEmail), emailFont, 15);
  // The head is as high as the tile or the two text lines, whichever is taller. With the designed
  // heights 1 + 17 + 15 = 33, so the tile's 34 counts and the card is 115 high; a taller script
  // pushes the field and the chips down.
  const double headH = std::max(34.0, 1 + accountH + emailH);
  const double cardH = 14 + headH + 12 + 41 + 14;
  // Card, gap and chips are centred as one block: 115 + 14 + 24 = 153 starts at 43.5. A block
  // higher than 240 starts at the top and runs over at the bottom.
  const double top = std::max(0.0, (240 - (cardH + 14 + chipsHeight)) / 2);
  const QRectF card(6, top, 228, cardH);
  roundRect(p, card, 18, alpha(Qt::white, 0.05), alpha(Qt::white, 0.13));
  const QRectF tile(card.left() + 14, card.top() + 14, 34, 34);
  paintCategoryTile(p, along(rtl, tile), QColor::fromRgba(kTiles[0].color), kTiles[0].icon);
  const double textLeft = tile.right() + 10;
  // What remains between the tile and the lock icon: 234 - 14 - 22 - 8 - 64 = 126 units. The
  // account name is translated and may be longer, so it is drawn with drawFittedText.
  const double textWidth = card.right() - 14 - 22 - 8 - textLeft;
  drawFittedText(p, along(rtl, QRectF(textLeft, tile.top() + 1, textWidth, accountH)), l10n.onboardingDemoAccount(),
                 accountFont, Qt::white);
  drawText(p, along(rtl, QRectF(textLeft, tile.top() + 1 + accountH, textWidth, emailH)),
           QString::fromLatin1(kDemoEmail), emailFont, kMuted);
  drawIcon(p, along(rtl, QRectF(card.right() - 14 - 22, tile.top() + 6, 22, 22)), f.locked ? "lock" : "lock_open",
           22, mixColors(kMuted, kAccent, f.glow));
  const QRectF field(card.left() + 14, card.top() + 14 + headH + 12, card.width() - 28, 41);
  roundRect(p, field, 11, alpha(Qt::black, 0.28), alpha(Qt::white, 0.13));
  // The clip applies to the field's text alone; without the restore the chips below, outside the
  // field, would be cut away.
  p.save();
  p.setClipRect(field.adjusted(10, 0, -10, 0));
  drawText(p, field.adjusted(12, 0, -12, 0), f.text, monoFont(14, 500), mixColors(Qt::white, kAccent, f.glow));
  p.restore();
  const QFont chipFont = sceneFont(11.5);
  const double chipsTop = card.bottom() + 14;
  for (size_t i = 0; i < chips.size(); ++i) {
    const QRectF chip = chips[i].translated(0, chipsTop);
    // The corner radius stays at 12 when a tall script makes the chip higher than 24.
    roundRect(p, chip, std::min(kChipHeight, chip.height()) / 2, Qt::NoBrush, alpha(Qt::white, 0.13));
    // centredWrap cuts a chip down to 240 units at most, so a label too long for that ends in an
    // ellipsis within the padding.
    const QString label = QFontMetricsF(chipFont).elidedText(labels[static_cast<int>(i)], Qt::ElideRight,
                                                             chip.width() - 2 * kChipPadding);
    drawText(p, chip, label, chipFont, kMuted, Qt::AlignCenter);
  }
}

void OnboardingSceneWidget::paintSync(QPainter& p) const {
  const QRectF area((240 - 206) / 2.0, 6, 206, 177);
  p.save();
  p.translate(area.topLeft());
  p.scale(area.width() / 240.0, area.height() / 206.0);
  // The wires run from the cloud to the devices and stop 2 units above each device's top edge, for
  // instance at y = 132 over the phone at 134. Moving a device means moving its wire's end too.
  static const std::array<QPainterPath, 3> wires = [] {
    QPainterPath a(QPointF(110, 78));
    a.cubicTo(QPointF(100, 104), QPointF(64, 108), QPointF(52, 132));
    QPainterPath b(QPointF(132, 78));
    b.cubicTo(QPointF(144, 104), QPointF(178, 108), QPointF(186, 134));
    QPainterPath c(QPointF(121, 80));
    c.lineTo(QPointF(121, 150));
    return std::array<QPainterPath, 3>{a, b, c};
  }();
  QPen dashed(alpha(Qt::white, 0.13), 1.5);
  // Dash lengths count in pen widths, so dividing by 1.5 gives dashes of 3 units and gaps of 4.
  dashed.setDashPattern({3 / 1.5, 4 / 1.5});
  p.setPen(dashed);
  for (const QPainterPath& w : wires) p.drawPath(w);
  if (_time) {
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 3; ++i) {
      const QPainterPath& w = wires[static_cast<size_t>(i)];
      const double accentDelay = 0.5 * i;
      // Each wire carries two dots on a 2.4 second loop, the accent one climbing to the cloud and
      // the white one leaving it half a loop later. On wire 1 at 1.7 s the accent dot is at the
      // middle, (1.7 - 0.5) / 2.4 = 0.5, as the white one starts from the cloud.
      const double whiteDelay = 0.5 * i + 1.2;
      if (*_time >= accentDelay) {
        const double u = std::fmod(*_time - accentDelay, 2.4) / 2.4;
        p.setBrush(kAccent);
        p.drawEllipse(w.pointAtPercent(std::clamp(1 - u, 0.0, 1.0)), 3.4, 3.4);
      }
      if (*_time >= whiteDelay) {
        const double u = std::fmod(*_time - whiteDelay, 2.4) / 2.4;
        p.setBrush(alpha(Qt::white, 0.7));
        p.drawEllipse(w.pointAtPercent(std::clamp(u, 0.0, 1.0)), 2.6, 2.6);
      }
    }
  }
  // The cloud: a flat base, then three small arcs against the clock, each relative to the point before.
  QPainterPath cloud(QPointF(84, 76));
  cloud.lineTo(158, 76);
  smallArcAgainstClock(cloud, QPointF(160, 38), 19);
  smallArcAgainstClock(cloud, QPointF(107, 31), 28);
  smallArcAgainstClock(cloud, QPointF(84, 76), 21);
  cloud.closeSubpath();
  QPen stroke(kAccent, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(stroke);
  p.setBrush(alpha(kAccent, 0.14));
  p.drawPath(cloud);
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(QPointF(113, 49), QPointF(129, 61)), 3, 3);
  QPainterPath shackle(QPointF(116, 49));
  shackle.lineTo(116, 45.5);
  // The arc starts at 180 degrees, the left end where the line arrived, and its negative sweep
  // goes clockwise over the top to (126, 45.5).
  shackle.arcTo(QRectF(116, 40.5, 10, 10), 180, -180);
  shackle.lineTo(126, 49);
  p.drawPath(shackle);
  QPen device(alpha(Qt::white, 0.88), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(device);
  p.drawRoundedRect(QRectF(QPointF(32, 134), QPointF(72, 200)), 9, 9);
  p.drawLine(QPointF(47, 193), QPointF(57, 193));
  p.drawRoundedRect(QRectF(QPointF(158, 136), QPointF(220, 178)), 5, 5);
  p.drawLine(QPointF(148, 186), QPointF(230, 186));
  p.drawRoundedRect(QRectF(QPointF(98, 152), QPointF(144, 188)), 5, 5);
  p.drawLine(QPointF(98, 161), QPointF(144, 161));
  p.restore();

  const SyncProviderFrame f = syncProviderFrame(_time);
  // The sentence is formatted with a control character in place of the provider's name and split
  // there. The translation thus keeps its own word order, while the name can have its own font and
  // opacity.
  const SyncLocationParts parts =
      splitSyncLocation(texts(this).onboardingSyncLocation(QString(QChar(0x0001))));
  const QFont regular = sceneFont(12.5);
  const QFont bold = sceneFont(12.5, 600);
  const double wBefore = ui::lineWidthOf(parts.before, regular);
  const double wName = ui::lineWidthOf(f.name, bold);
  const double wAfter = ui::lineWidthOf(parts.after, regular);
  // x counts from the start of the reading direction, and box mirrors it for right-to-left text. A
  // sentence wider than 240 starts at 0 instead of at a negative position.
  double x = (240 - std::min(240.0, wBefore + wName + wAfter)) / 2;
  const double y = area.bottom() + 10;
  // The sentence runs from the right in right-to-left text: the lead-in at the right, the name left of it.
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const double lineH = std::max({lineHeight(parts.before, regular, 18), lineHeight(f.name, bold, 18),
                                  lineHeight(parts.after, regular, 18)});
  const auto box = [rtl, lineH](double left, double top, double width) {
    return along(rtl, QRectF(left, top, width, lineH));
  };
  drawText(p, box(x, y, wBefore + 1), parts.before, regular, kMuted);
  x += wBefore;
  p.save();
  p.setOpacity(f.opacity);
  // The name sits up to 4 units higher while it is faint: at half opacity it is 2 units above its
  // line.
  drawText(p, box(x, y - 4 * (1 - f.opacity), wName + 1), f.name, bold, Qt::white);
  p.restore();
  x += wName;
  drawText(p, box(x, y, wAfter + 1), parts.after, regular, kMuted);
}

void OnboardingSceneWidget::paintAutofill(QPainter& p) const {
  const AutofillFrame f = autofillFrame(_time);
  const AppLocalizations& l10n = texts(this);
  // The padlock before the host and the key tile before the chip's texts, from the start of the line.
  const bool rtl = layoutDirection() == Qt::RightToLeft;
  const QFont hostFont = sceneFont(11.5);
  const double hostH = lineHeight(QString::fromLatin1(kDemoSignInHost), hostFont, 15);
  const double cardH = 14 + hostH + 10 + 32 + 8 + 32 + 10 + 36 + 14;
  // The 30 units held back leave room for the fill chip. With the designed heights the card is 171
  // high and runs from 19.5 to 190.5, and the 48-unit chip from 156.5 to 204.5, 14 units below the
  // card.
  const QRectF card(6, (240 - cardH - 30) / 2, 228, cardH);
  roundRect(p, card, 18, alpha(Qt::white, 0.05), alpha(Qt::white, 0.13));
  double y = card.top() + 14;
  const double left = card.left() + 14, width = card.width() - 28;
  drawIcon(p, along(rtl, QRectF(left, y, 13, hostH)), "lock", 11.5, kMuted);
  drawText(p, along(rtl, QRectF(left + 16, y, width - 16, hostH)), QString::fromLatin1(kDemoSignInHost), hostFont,
           kMuted);
  y += hostH + 10;
  // Draws at the current y and then moves y down by 32, so the order of the calls and the gaps
  // added between them set the layout. The label serves as a placeholder and gives way once the
  // field has focus or a value.
  auto field = [&](const QString& label, const QString& value, bool focused) {
    const QRectF r(left, y, width, 32);
    roundRect(p, r, 9, alpha(Qt::black, 0.28), focused ? kAccent : alpha(Qt::white, 0.13));
    const bool showLabel = value.isEmpty() && !focused;
    const QFont font = sceneFont(13);
    drawText(p, r.adjusted(11, 0, -11, 0), showLabel ? label : value, font, showLabel ? kMuted : Qt::white);
    if (focused && f.caretOn) {
      // After the typed text: the painter sets it at the start of the line, the right in right-to-left layouts.
      const double caretX = rtl ? r.right() - 11 + 1 : r.left() + 11 + ui::lineWidthOf(value, font) + 1;
      p.fillRect(QRectF(caretX, r.center().y() - 8, 1.5, 16), kAccent);
    }
    y += 32;
  };
  field(l10n.field_email(), f.emailText, f.emailFocused);
  y += 8;
  field(l10n.passwordLabel(), f.passwordText, f.passwordFocused);
  y += 10;
  const QRectF button(left, y, width, 36);
  roundRect(p, button, 10, mixColors(kAccent, QColor::fromRgba(0xFF2F9E66), f.signedIn), Qt::transparent, 0);
  // The caption changes as soon as signedIn leaves 0, while the button's colour is still blending.
  drawText(p, button, f.signedIn > 0 ? l10n.onboardingAutofillSignedIn() : l10n.onboardingDemoSignIn(),
           sceneFont(13.5, 600), Qt::white, Qt::AlignCenter);

  // The fill chip over the card's lower edge, as high as its two lines need.
  const QFont accountFont = sceneFont(12.5, 600);
  const QFont fillFont = sceneFont(11);
  const double accountH = lineHeight(QString::fromLatin1(kDemoEmail), accountFont, 17);
  const double fillH = lineHeight(l10n.onboardingFillWithKestravin(), fillFont, 15);
  const QRectF chip(card.left() - 6, card.bottom() - 40 + 6, card.width() + 12, std::max(48.0, 7 + accountH + 1 + fillH + 8));
  p.save();
  p.setOpacity(f.chipShow);
  // The chip rises its last 10 units as it fades in: at chipShow 0.4 it is 6 units low.
  p.translate(0, 10 * (1 - f.chipShow));
  const double scale = 1 - 0.04 * f.chipPress;
  // Moving the origin to the chip's centre, scaling and moving back shrinks the chip in place,
  // down to 96% at full press. Without this it would shift towards the box's top left corner.
  p.translate(chip.center());
  p.scale(scale, scale);
  p.translate(-chip.center());
  const QColor base = QColor::fromRgba(0xFF1B2333);
  roundRect(p, chip, 13, mixColors(base, mixColors(base, kAccent, 0.45), f.chipPress), alpha(Qt::white, 0.13));
  const QRectF key(chip.left() + 11, chip.center().y() - 13, 26, 26);
  roundRect(p, along(rtl, key), 8, kAccent, Qt::transparent, 0);
  drawIcon(p, along(rtl, key), "key", 15, Qt::white);
  // The texts start at 11 + 26 + 9 = 46 and are 180 wide on the 240-unit chip, which leaves 14 at
  // the far side.
  drawText(p, along(rtl, QRectF(key.right() + 9, chip.top() + 7, chip.width() - 60, accountH)),
           QString::fromLatin1(kDemoEmail), accountFont, Qt::white);
  drawText(p, along(rtl, QRectF(key.right() + 9, chip.top() + 7 + accountH + 1, chip.width() - 60, fillH)),
           l10n.onboardingFillWithKestravin(), fillFont, kMuted);
  p.restore();
}

void OnboardingSceneWidget::paintPlatform(QPainter& p) const {
  // Not wrapped in a save and restore, so the shift stays on the painter; paintEvent draws nothing
  // after this scene.
  p.translate(6, 4);
  paintOrbitFrame(p, {88});
  const std::vector<QPointF> centres = onRing(7, 88, -90, platformRingRotation(_time));
  const QFont labelFont = sceneFont(10.5, 600);
  for (int k = 0; k < 7; ++k) {
    const QPointF c = centres[static_cast<size_t>(k)];
    const double labelW =
        QFontMetricsF(labelFont).horizontalAdvance(QString::fromLatin1(kBadges[k].label)) + 2;
    const double totalH = 34 + 4 + 14;
    // Tile, gap and label form a stack 52 units high that is centred on the ring point, so the
    // tile's own middle lies 9 units above the ring.
    const QRectF tile(c.x() - 17, c.y() - totalH / 2, 34, 34);
    roundRect(p, tile, 11, QColor::fromRgba(0xEB101828), alpha(kAccent, 0.4));
    drawIcon(p, tile, kBadges[k].icon, 17, QColor::fromRgba(0xFF5AAEFF));
    drawText(p, QRectF(c.x() - labelW / 2, tile.bottom() + 4, labelW, 14),
             QString::fromLatin1(kBadges[k].label), labelFont, Qt::white, Qt::AlignCenter);
  }
  paintVaultCore(p, QRectF(114 - 32, 116 - 32, 64, 64), 20, _time);
}

}  // namespace kv::onboarding
