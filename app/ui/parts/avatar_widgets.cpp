/*
 * Paints the small pictures of the interface: glyph and logo tiles, the item avatar that chooses
 * between them, the application logo and the card-brand badge. ItemAvatar passes its input to
 * chooseItemAvatar and builds the matching child tile, which it replaces when the theme turns dark
 * or light. The tiles and the badge work out their colours while painting. SVG files are found
 * through assetFilePath, and a template logo that does not load gives way to the initial of the
 * name.
 */
#include "app/ui/parts/avatar_widgets.h"

#include "app/ui/theme/app_fonts.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "app/ui/parts/catalogue_adapters.h"
#include "app/ui/parts/glyphs.h"
#include "app/ui/parts/ui_helpers.h"
#include "app/models/item_icon.h"

#include <QEvent>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <cmath>

namespace kv {
namespace {

QColor qc(Argb c) { return QColor::fromRgba(c); }

void paintTile(QPainter& p, const QRectF& box, double radius, const TileLook& look) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(look.border ? QPen(qc(*look.border), 1) : Qt::NoPen);
  p.setBrush(qc(look.fill));
  // The 1-wide pen is centred on the path, so the path moves in by half on each side to keep the
  // outline inside the tile: a box of 40 is drawn from 0.5 to 39.5.
  const QRectF r = look.border ? box.adjusted(0.5, 0.5, -0.5, -0.5) : box;
  p.drawRoundedRect(r, radius, radius);
}

// A monochrome picture of the SVG in `color`.
QImage tintedSvg(QSvgRenderer& svg, const QSizeF& size, const QColor& color, qreal dpr) {
  // Allocated in device pixels and marked with the ratio, so the painting below works in logical
  // units: a size of 20 at ratio 2 gives 40 pixels.
  QImage image((size * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // An SVG with an empty default size is taken to fill the target, which also keeps the scale from
  // dividing by zero.
  const QSizeF def = svg.defaultSize().isEmpty() ? size : QSizeF(svg.defaultSize());
  // The smaller ratio keeps the whole picture inside: 100 by 50 in a 20 by 20 box scales by 0.2 to
  // 20 by 10, with 5 left above and below.
  const double scale = std::min(size.width() / def.width(), size.height() / def.height());
  const QSizeF drawn = def * scale;
  svg.render(&p, QRectF(QPointF((size.width() - drawn.width()) / 2, (size.height() - drawn.height()) / 2), drawn));
  // SourceIn keeps the alpha painted so far and replaces the colour, so the fill tints the shape
  // and leaves its surroundings transparent.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(QRectF(QPointF(0, 0), size), color);
  return image;
}

}  // namespace

QString assetFilePath(const QString& assetPath) {
  QString relative = assetPath;
  // Seven is the length of "assets/"; a path without that prefix is joined to the folder as it is.
  if (relative.startsWith(QStringLiteral("assets/"))) relative = relative.mid(7);
  return appAssetsFolder() + u'/' + relative;
}

ItemGlyphTile::ItemGlyphTile(ItemGlyph glyph, std::optional<Argb> tileColor, double size, double cornerRadius,
                             QWidget* parent)
    : QWidget(parent), _glyph(glyph), _tileColor(tileColor), _size(size), _radius(cornerRadius) {
  setObjectName(QStringLiteral("itemGlyphTile"));
  // The widget rounds up to whole pixels while painting uses the exact size, so a fractional tile
  // is not cut off: 35.2 gets a widget of 36.
  const int side = static_cast<int>(std::ceil(size));
  setFixedSize(side, side);
}

TileLook ItemGlyphTile::look() const { return glyphTileLook(_tileColor, KvThemeBuildContext::isDarkMode(this)); }

void ItemGlyphTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const TileLook l = look();
  paintTile(p, QRectF(0, 0, _size, _size), _radius, l);
  p.setFont(MaterialIcons::font(0.5 * _size));
  p.setPen(qc(l.foreground));
  p.drawText(QRectF(0, 0, _size, _size), Qt::AlignCenter, MaterialIcons::text(_glyph));
}

TemplateLogo::TemplateLogo(QString assetPath, QString name, Argb tileColor, double size, double cornerRadius,
                           QWidget* parent)
    : QWidget(parent), _assetPath(std::move(assetPath)), _name(std::move(name)), _tileColor(tileColor),
      _size(size), _radius(cornerRadius) {
  setObjectName(QStringLiteral("templateLogo"));
  const int side = static_cast<int>(std::ceil(size));
  setFixedSize(side, side);
  const QString fileName = QFileInfo(_assetPath).fileName();
  if (isBrandLogoFile(fileName)) {
    auto svg = std::make_unique<QSvgRenderer>(assetFilePath(_assetPath));
    // The renderer is kept only when the file parsed; a null _svg is what makes paintEvent draw
    // the initial.
    if (svg->isValid()) _svg = std::move(svg);
  }
}

// Defined here because destroying the unique_ptr needs the complete QSvgRenderer, which the header
// only forward-declares.
TemplateLogo::~TemplateLogo() = default;

bool TemplateLogo::showsLogo() const { return _svg != nullptr; }

QString TemplateLogo::initialOf(const QString& name) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("?");
  // One user-perceived letter may be two UTF-16 units.
  const int length = trimmed.at(0).isHighSurrogate() && trimmed.size() > 1 ? 2 : 1;
  return trimmed.left(length).toUpper();
}

TileLook TemplateLogo::look() const { return templateLogoLook(_tileColor, KvThemeBuildContext::isDarkMode(this)); }

void TemplateLogo::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const TileLook l = look();
  paintTile(p, QRectF(0, 0, _size, _size), _radius, l);
  if (_svg) {
    // Logo and margins add up to the tile, 0.22 + 0.56 + 0.22 = 1: a tile of 50 shows a logo of 28
    // at offset 11.
    const double inset = 0.22 * _size;
    const double side = 0.56 * _size;
    // Tinted anew on each paint, so a change of theme colour or screen scale leaves no stale
    // picture behind.
    p.drawImage(QPointF(inset, inset), tintedSvg(*_svg, QSizeF(side, side), qc(l.foreground), devicePixelRatioF()));
    return;
  }
  KvTextStyle style = KvTypography::label(std::nullopt, 11);
  // The letter grows with the tile: 16.8 on a tile of 40.
  style.fontSize = 0.42 * _size;
  style.fontWeight = 700;
  p.setFont(style.toFont());
  p.setPen(qc(l.foreground));
  p.drawText(QRectF(0, 0, _size, _size), Qt::AlignCenter, initialOf(_name));
}

ItemAvatar::ItemAvatar(ItemAvatarInput input, QWidget* parent) : QWidget(parent), _input(std::move(input)) {
  setObjectName(QStringLiteral("itemAvatar"));
  setAccessibleName(QString());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  const int side = static_cast<int>(std::ceil(_input.size));
  setFixedSize(side, side);
  rebuild();
}

void ItemAvatar::rebuild() {
  const bool dark = KvThemeBuildContext::isDarkMode(this);
  // Nothing is rebuilt while the brightness stays the same. The first call gets past this check
  // because _builtDark is still empty.
  if (_builtDark == dark && _tile) return;
  _builtDark = dark;
  _choice = chooseItemAvatar(_input, dark);
  // The old tile is destroyed at once and leaves the layout with that, so a pointer taken from
  // tile() is not valid after a rebuild.
  delete _tile;
  if (const auto* logo = std::get_if<LogoTileParams>(&_choice)) {
    _tile = new TemplateLogo(logo->assetPath, logo->title, logo->tileColor, logo->size, logo->cornerRadius, this);
  } else {
    // std::get throws when the variant holds another type, so a further alternative in
    // ItemAvatarChoice needs its own branch here.
    const auto& glyph = std::get<GlyphTileParams>(_choice);
    _tile = new ItemGlyphTile(glyph.glyph, glyph.tileColor, glyph.size, glyph.cornerRadius, this);
  }
  layout()->addWidget(_tile);
}

void ItemAvatar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (isThemeChange(event->type())) _themeRebuild.request(this, [this] { rebuild(); });
}

AppLogo::AppLogo(double logoHeight, std::optional<double> logoWidth, bool iconOnly, QWidget* parent)
    : QWidget(parent), _height(logoHeight), _width(logoWidth), _iconOnly(iconOnly) {
  setObjectName(QStringLiteral("appLogo"));
  setLayoutDirection(Qt::LeftToRight);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

AppLogo::~AppLogo() = default;

QString AppLogo::assetPath(bool iconOnly, bool dark) {
  return QStringLiteral("assets/images/logo-%1-%2.svg")
      .arg(iconOnly ? QStringLiteral("icon") : QStringLiteral("full"), dark ? QStringLiteral("dark") : QStringLiteral("light"));
}

QString AppLogo::currentAssetPath() const { return assetPath(_iconOnly, KvThemeBuildContext::isDarkMode(this)); }

QSize AppLogo::sizeHint() const {
  if (_width) return {static_cast<int>(std::ceil(*_width)), static_cast<int>(std::ceil(_height))};
  const QString path = currentAssetPath();
  QSvgRenderer svg(assetFilePath(path));
  // Without a fixed width the hint follows the proportions of the file: 120 by 30 at height 24
  // gives a width of 96. An unreadable file counts as square for the icon and as four to one for
  // the full logo.
  const QSizeF def = svg.isValid() ? QSizeF(svg.defaultSize()) : QSizeF(_iconOnly ? 1 : 4, 1);
  return {static_cast<int>(std::ceil(_height * def.width() / def.height())), static_cast<int>(std::ceil(_height))};
}

void AppLogo::paintEvent(QPaintEvent*) {
  const QString path = currentAssetPath();
  // The file is parsed again only when the path changes with the theme. _loaded starts empty and a
  // path never is, so the first paint creates the renderer that the next lines dereference. A file
  // that failed is remembered too and not retried on each paint.
  if (path != _loaded) {
    _svg = std::make_unique<QSvgRenderer>(assetFilePath(path));
    _loaded = path;
  }
  if (!_svg->isValid()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QSizeF box(_width.value_or(width()), _height);
  const QSizeF def = _svg->defaultSize();
  const double scale = std::min(box.width() / def.width(), box.height() / def.height());
  // Drawn from the left edge and centred in height only, so spare width stays on the right.
  _svg->render(&p, QRectF(QPointF(0, (height() - def.height() * scale) / 2), def * scale));
}

CardBrandBadge::CardBrandBadge(CardBrand brand, QWidget* parent) : QWidget(parent), _brand(brand) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  if (const auto label = labelOf(brand)) {
    setObjectName(QStringLiteral("card-brand-") + valueName(brand));
    setAccessibleName(catalogueOrEnglish(this).fieldUiCardBrand(*label));
  } else {
    setObjectName(QStringLiteral("card-brand-unknown"));
    setAccessibleName(QString());  // the bare card glyph is skipped
  }
}

std::optional<QString> CardBrandBadge::labelOf(CardBrand brand) {
  // Without a default label, compilers can warn when a new brand has no case here; the return
  // after the switch covers values outside the list.
  switch (brand) {
    case CardBrand::visa: return QStringLiteral("Visa");
    case CardBrand::mastercard: return QStringLiteral("Mastercard");
    case CardBrand::amex: return QStringLiteral("Amex");
    case CardBrand::discover: return QStringLiteral("Discover");
    case CardBrand::dinersClub: return QStringLiteral("Diners");
    case CardBrand::jcb: return QStringLiteral("JCB");
    case CardBrand::unionPay: return QStringLiteral("UnionPay");
    case CardBrand::maestro: return QStringLiteral("Maestro");
    case CardBrand::mir: return QStringLiteral("Mir");
    case CardBrand::troy: return QStringLiteral("Troy");
    case CardBrand::unknown: return std::nullopt;
  }
  return std::nullopt;
}

QString CardBrandBadge::valueName(CardBrand brand) {
  // Indexed by the enum's value, so the names must stay in the order of CardBrand, and a new brand
  // needs its name at the same position.
  static const char* const kNames[] = {"visa", "mastercard", "amex", "discover", "dinersClub", "jcb",
                                       "unionPay", "maestro", "mir", "troy", "unknown"};
  return QString::fromLatin1(kNames[static_cast<int>(brand)]);
}

namespace {
// Shared by sizeHint and paintEvent, so the text is measured in the font it is painted with.
KvTextStyle badgeStyle() {
  KvTextStyle s = KvTypography::label(std::nullopt, 11);
  s.letterSpacing = 0.4;
  s.height = 1.1;
  return s;
}
}  // namespace

QSize CardBrandBadge::sizeHint() const {
  const auto label = labelOf(_brand);
  if (!label) return {18, 18};
  const QFontMetricsF m(badgeStyle().toFont());
  // Measures the capitals, since those are painted. The 12 here and the 6 below are the margins
  // paintEvent takes off, 6 at each side and 3 at top and bottom: a text 30 wide gives a badge of
  // 42.
  const double w = m.horizontalAdvance(label->toUpper()) + 12;
  const double h = badgeStyle().lineHeightPx() + 6;
  return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
}

void CardBrandBadge::paintEvent(QPaintEvent*) {
  const KvSemanticColors kv = KvThemeBuildContext::kv(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto label = labelOf(_brand);
  if (!label) {
    paintGlyph(p, KvGlyph::creditCard, QRectF(0, 0, 18, 18), kv.textSecondary());
    return;
  }
  p.setPen(QPen(kv.separatorOpaque(), 0.5));
  p.setBrush(kv.fill());
  // Half of the 0.5 pen falls outside the path, so an inset of 0.25 keeps the outline within the
  // widget.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 6, 6);
  p.setFont(badgeStyle().toFont());
  p.setPen(kv.textPrimary());
  p.drawText(QRectF(rect()).adjusted(6, 3, -6, -3), Qt::AlignCenter, label->toUpper());
}

}  // namespace kv
