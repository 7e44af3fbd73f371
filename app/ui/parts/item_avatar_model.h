#pragma once

#include "app/ui/parts/contrast.h"
#include "app/models/item_glyph.h"
#include "app/models/password_template.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

namespace kv {

// What a logo tile draws: the brand logo of the asset path, or the initial of the title.
struct LogoTileParams {
  QString assetPath;
  QString title;
  Argb tileColor = 0;
  double size = 0;
  double cornerRadius = 0;
  bool operator==(const LogoTileParams&) const = default;
};

// One glyph on a rounded tile; without a tile colour the tile takes the accent tint.
struct GlyphTileParams {
  ItemGlyph glyph = ItemGlyph::key;
  std::optional<Argb> tileColor;
  double size = 0;
  double cornerRadius = 0;
  bool operator==(const GlyphTileParams&) const = default;
};

using ItemAvatarChoice = std::variant<LogoTileParams, GlyphTileParams>;

struct ItemAvatarInput {
  QString title;
  std::optional<std::uint32_t> itemColor;
  std::optional<QString> iconRef;
  std::optional<PasswordTemplate> logoTemplate;
  ItemGlyph fallbackGlyph = ItemGlyph::key;
  double size = 38;
};

// 12 from a side of 56 on, else 10.
double itemAvatarCornerRadius(double size);

// None for an absent colour, 0, 0xFF111114 (the colour an item gets when none was picked) and 0xFF000000 (the
// one a saved item stores then).
std::optional<Argb> effectiveItemColor(std::optional<std::uint32_t> stored);

// The picture an item shows: its own icon, else its template's logo, else its category's glyph. The template
// list (for a logo's brand colour) defaults to the loaded templates.
ItemAvatarChoice chooseItemAvatar(const ItemAvatarInput& input, bool dark,
                                  const std::optional<QList<PasswordTemplate>>& templates = std::nullopt);

// How a tile is painted so that its content stays legible on any tile colour.
struct TileLook {
  Argb fill = 0;
  std::optional<Argb> border;  // width 1 when present
  Argb foreground = 0;
  bool operator==(const TileLook&) const = default;
};

// A glyph tile: the accent tint without colour; near-black tiles lightened in dark, near-white framed in light.
TileLook glyphTileLook(std::optional<Argb> tileColor, bool dark);
// A logo tile: the same frame rule, its foreground 0xFF1E1E1E on a light tile and white otherwise.
TileLook templateLogoLook(Argb tileColor, bool dark);

}  // namespace kv
