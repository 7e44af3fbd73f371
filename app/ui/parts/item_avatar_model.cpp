/*
 * Decides which picture stands for an item and in which colours its tile is painted, without
 * painting anything itself. The choice runs through a fixed order of sources and yields parameters
 * for either a logo tile or a glyph tile. The look functions then turn a tile's colour into fill,
 * border and foreground for the dark or light theme. Both looks share one frame rule, so the two
 * kinds of tile stand out from the background alike.
 */
#include "app/ui/parts/item_avatar_model.h"

#include "app/ui/theme/semantic_colors.h"
#include "app/models/category_presets.h"
#include "app/models/item_icon.h"

namespace kv {
namespace {

constexpr Argb kNoPickedColor = 0xFF111114;
// The colour a saved item stores when none was picked (opaque black); no swatch is black.
constexpr Argb kStoredDefaultColor = 0xFF000000;
constexpr Argb kWhite = 0xFFFFFFFF;
constexpr Argb kDarkLift = 0x14FFFFFF;      // white at 8 %
constexpr Argb kDarkFrame = 0x3DFFFFFF;     // white at 24 %
constexpr Argb kLightFrame = 0x1F000000;    // black at 12 %
constexpr Argb kGlyphOnLight = 0xFF111114;
constexpr Argb kLogoOnLight = 0xFF1E1E1E;

Argb pick(const DualColor& color, bool dark) { return dark ? color.dark : color.light; }

// The frame rule shared by glyph and logo tiles.
TileLook framed(Argb color, bool dark) {
  // Measured on the colour as given, before any lift. A dark theme changes both fill and border of
  // a very dark tile, while a light theme only adds a border to a very light one. The foreground
  // stays 0 here, so each caller must set it.
  const double luminance = kvRelativeLuminance(color);
  TileLook look{color, std::nullopt, 0};
  if (dark && luminance < 0.08) {
    look.fill = kvBlendOver(kDarkLift, color);
    look.border = kDarkFrame;
  } else if (!dark && luminance > 0.85) {
    look.border = kLightFrame;
  }
  return look;
}

}  // namespace

double itemAvatarCornerRadius(double size) { return size >= 56 ? 12 : 10; }

std::optional<Argb> effectiveItemColor(std::optional<std::uint32_t> stored) {
  // Compares whole values including alpha, so a near neighbour such as 0xFF000001 still counts as
  // a picked colour.
  if (!stored || *stored == 0 || *stored == kNoPickedColor || *stored == kStoredDefaultColor) return std::nullopt;
  return *stored;
}

ItemAvatarChoice chooseItemAvatar(const ItemAvatarInput& input, bool dark,
                                  const std::optional<QList<PasswordTemplate>>& templates) {
  const double radius = itemAvatarCornerRadius(input.size);
  const std::optional<Argb> color = effectiveItemColor(input.itemColor);
  const std::optional<ItemIconRef> ref =
      input.iconRef ? ItemIconRef::parse(*input.iconRef) : std::optional<ItemIconRef>();

  // The first source that fits wins. A reference that fails to parse, or yields neither brand nor
  // symbol, falls through to the template and then to the fallback glyph. In each branch a colour
  // picked for the item overrides the brand's.
  if (ref && ref->brand()) {
    Argb tile = KvSemanticColors(dark).textSecondaryTranslucent().rgba();
    if (color) {
      tile = *color;
    } else if (const auto brand = brandColorForLogo(ref->brand()->fileName, templates)) {
      tile = pick(*brand, dark);
    }
    return LogoTileParams{ref->brand()->assetPath(), input.title, tile, input.size, radius};
  }
  // The colour may be absent here; glyphTileLook then supplies the accent tint, whereas a logo
  // tile needs a definite colour.
  if (ref && ref->symbol()) return GlyphTileParams{ref->symbol()->symbol.glyph, color, input.size, radius};

  if (input.logoTemplate) {
    const PasswordTemplate& t = *input.logoTemplate;
    Argb tile = 0;
    if (color) {
      tile = *color;
    } else if (const auto own = t.brandColor()) {
      // The template's own colour is the same in both themes; only the looked-up one below has a
      // dark and a light variant.
      tile = *own;
    } else {
      tile = pick(brandColorForTemplate(t.id, t.categoryId), dark);
    }
    return LogoTileParams{QStringLiteral("assets/logos/") + t.icon, input.title, tile, input.size, radius};
  }
  return GlyphTileParams{input.fallbackGlyph, color, input.size, radius};
}

TileLook glyphTileLook(std::optional<Argb> tileColor, bool dark) {
  const KvSemanticColors palette(dark);
  if (!tileColor) {
    return TileLook{kvWithOpacity(palette.accent().rgba(), dark ? 16 : 12), std::nullopt, palette.accent().rgba()};
  }
  TileLook look = framed(*tileColor, dark);
  // Judged on the fill after any lift, since that is the colour the glyph is drawn on.
  look.foreground = kvIsLightColor(look.fill) ? kGlyphOnLight : kWhite;
  return look;
}

TileLook templateLogoLook(Argb tileColor, bool dark) {
  TileLook look = framed(tileColor, dark);
  look.foreground = kvIsLightColor(look.fill) ? kLogoOnLight : kWhite;
  return look;
}

}  // namespace kv
