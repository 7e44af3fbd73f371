/*
 * Pins down the colour arithmetic and the choices behind an item's picture. The first tests cover
 * contrast ratio, blending and the light or dark decision on plain ARGB values. The later ones
 * cover the tile's corner radius, the choice between a logo and a glyph tile, and the fill, border
 * and glyph colours that keep a tile legible in each theme. Most are tables of cases, each run
 * under a trace that names the failing row.
 */
#include "app/ui/parts/contrast.h"
#include "app/ui/parts/item_avatar_model.h"
#include "app/models/category_presets.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(Contrast, RatiosFollowWcag) {
  struct Case {
    Argb foreground, background;
    double ratio;
  } cases[] = {
      {0xFF000000, 0xFFFFFFFF, 21.0},
      {0xFFFFFFFF, 0xFF000000, 21.0},
      {0x00000000, 0xFFFFFFFF, 1.0},   // fully transparent shows the background
      {0xFF777777, 0xFF777777, 1.0},
      {0xFF777777, 0xFFFFFFFF, 4.478},  // the classic grey just under AA
      {0xFF000000, 0x00FFFFFF, 21.0},   // the background's alpha plays no part
      {0x80000000, 0xFFFFFFFF, 4.004},  // half black over white is 0xFF7F7F7F
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.foreground << " on " << c.background);
    // The tolerance is tight enough to keep 4.478 apart from the 4.5 that AA asks for.
    EXPECT_NEAR(kvContrastRatio(c.foreground, c.background), c.ratio, 0.005);
  }
}

// The result is opaque whatever alpha either colour had. Alpha 0x80 is 128 of 255, so black over
// white leaves 255 - 128 = 127, or 0x7F, in each channel; white at alpha 0x14 over black gives
// 0x14.
TEST(Contrast, OpaqueOverBlendsOnTheOpaqueBackground) {
  EXPECT_EQ(kvOpaqueOver(0x80000000, 0xFFFFFFFF), 0xFF7F7F7Fu);
  EXPECT_EQ(kvOpaqueOver(0x00000000, 0x00FFFFFF), 0xFFFFFFFFu);
  EXPECT_EQ(kvOpaqueOver(0xFF123456, 0x00FFFFFF), 0xFF123456u);
  EXPECT_EQ(kvOpaqueOver(0x14FFFFFF, 0xFF000000), 0xFF141414u);
}

TEST(Contrast, LightnessThreshold) {
  EXPECT_TRUE(kvIsLightColor(0xFFFFFFFF));
  EXPECT_TRUE(kvIsLightColor(0xFFFFCC00));   // yellow carries dark glyphs
  EXPECT_FALSE(kvIsLightColor(0xFF000000));
  EXPECT_FALSE(kvIsLightColor(0xFF007AFF));  // the accent blue carries white
  // Middle grey counts as dark, so the switch to light comes somewhere above it.
  EXPECT_FALSE(kvIsLightColor(0xFF777777));
}

// The radius goes by steps, not in proportion: 32 and 48 share 10, while 56 and 64 share 12.
TEST(ItemAvatar, CornerRadiusBySize) {
  EXPECT_EQ(itemAvatarCornerRadius(56), 12);
  EXPECT_EQ(itemAvatarCornerRadius(64), 12);
  EXPECT_EQ(itemAvatarCornerRadius(48), 10);
  EXPECT_EQ(itemAvatarCornerRadius(32), 10);
}

// Builds a template with just the fields these tests set. The name is copied from t.id because the
// parameter id has already been moved from.
PasswordTemplate templateOf(QString id, QString category, QString icon, std::optional<QString> color) {
  PasswordTemplate t;
  t.id = std::move(id);
  t.categoryId = std::move(category);
  t.name = t.id;
  t.icon = std::move(icon);
  t.color = std::move(color);
  return t;
}

// Colour has its own order beside the icon's: the item's colour, then the template's, then its
// category's, then the neutral or accent tint. The item colours 0, 0xFF000000 and 0xFF111114 count
// as not chosen, so they fall through to the next source.
TEST(ItemAvatar, ChoosesIconThenTemplateLogoThenCategoryGlyph) {
  // The one template the lookup by logo can find: spotify.svg gets its colour from here, while
  // zoom.svg matches nothing and ends on the neutral tile.
  const QList<PasswordTemplate> templates = {templateOf("spotify", "entertainment", "spotify.svg", "#1DB954")};
  // Kept out of the list above and handed over through the input alone, so its case shows that an
  // item's own template needs no lookup.
  const PasswordTemplate uncoloured = templateOf("acme", "social", "acme.svg", std::nullopt);
  const Argb neutralLight = 0x993C3C43, neutralDark = 0x99EBEBF5;

  struct Case {
    const char* name;
    ItemAvatarInput input;
    bool dark;
    ItemAvatarChoice expected;
  } cases[] = {
      {"brand logo with its template's colour",
       {"Music", std::nullopt, "brand:spotify.svg", std::nullopt, ItemGlyph::key, 48}, false,
       LogoTileParams{"assets/logos/spotify.svg", "Music", 0xFF1DB954, 48, 10}},
      {"the item's colour wins over the brand's",
       {"Music", 0xFF336699, "brand:spotify.svg", std::nullopt, ItemGlyph::key, 56}, false,
       LogoTileParams{"assets/logos/spotify.svg", "Music", 0xFF336699, 56, 12}},
      {"a logo no template uses takes the neutral tile",
       {"Zoom", std::nullopt, "brand:zoom.svg", std::nullopt, ItemGlyph::key, 38}, false,
       LogoTileParams{"assets/logos/zoom.svg", "Zoom", neutralLight, 38, 10}},
      {"the neutral tile follows the theme",
       {"Zoom", 0xFF111114, "brand:zoom.svg", std::nullopt, ItemGlyph::key, 38}, true,
       LogoTileParams{"assets/logos/zoom.svg", "Zoom", neutralDark, 38, 10}},
      {"a symbol with the unpicked colour gets the accent tint",
       {"Bank", 0xFF111114, "sym:bank", std::nullopt, ItemGlyph::key, 48}, false,
       GlyphTileParams{ItemGlyph::bank, std::nullopt, 48, 10}},
      {"a symbol with the stored default colour (opaque black) gets the accent tint",
       {"Bank", 0xFF000000, "sym:bank", std::nullopt, ItemGlyph::key, 48}, false,
       GlyphTileParams{ItemGlyph::bank, std::nullopt, 48, 10}},
      {"a logo with the stored default colour takes its template's colour",
       {"Music", 0xFF000000, "brand:spotify.svg", std::nullopt, ItemGlyph::key, 48}, false,
       LogoTileParams{"assets/logos/spotify.svg", "Music", 0xFF1DB954, 48, 10}},
      {"a symbol keeps the item's colour",
       {"Bank", 0xFF34C759, "sym:bank", std::nullopt, ItemGlyph::key, 64}, false,
       GlyphTileParams{ItemGlyph::bank, 0xFF34C759, 64, 12}},
      {"an icon that does not parse falls back to the template's own colour",
       {"Music", std::nullopt, "sym:Bank", templates[0], ItemGlyph::key, 48}, false,
       LogoTileParams{"assets/logos/spotify.svg", "Music", 0xFF1DB954, 48, 10}},
      {"a template without colour takes its category's colour",
       {"Acme", 0, std::nullopt, uncoloured, ItemGlyph::key, 48}, true,
       LogoTileParams{"assets/logos/acme.svg", "Acme", brandColorForTemplate("acme", "social").dark, 48, 10}},
      {"nothing at all shows the category glyph",
       {"Note", std::nullopt, std::nullopt, std::nullopt, ItemGlyph::document, 32}, false,
       GlyphTileParams{ItemGlyph::document, std::nullopt, 32, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(chooseItemAvatar(c.input, c.dark, templates), c.expected);
  }
}

// An expected look lists fill, border and glyph colour, in that order. A border appears just where
// the fill would merge with the theme's background: black in dark, white in light. The lifted
// black 0xFF141414 equals white at alpha 0x14 blended over black.
TEST(ItemAvatar, TileLooksKeepTheGlyphLegible) {
  struct Case {
    const char* name;
    std::optional<Argb> tile;
    bool dark;
    TileLook expected;
  } cases[] = {
      {"no colour, light", std::nullopt, false, {0x1F007AFF, std::nullopt, 0xFF007AFF}},
      {"no colour, dark", std::nullopt, true, {0x290A84FF, std::nullopt, 0xFF0A84FF}},
      {"black in dark is lifted and framed", 0xFF000000, true, {0xFF141414, 0x3DFFFFFF, 0xFFFFFFFF}},
      {"black in light stays", 0xFF000000, false, {0xFF000000, std::nullopt, 0xFFFFFFFF}},
      {"white in light is framed", 0xFFFFFFFF, false, {0xFFFFFFFF, 0x1F000000, 0xFF111114}},
      {"white in dark stays", 0xFFFFFFFF, true, {0xFFFFFFFF, std::nullopt, 0xFF111114}},
      {"yellow carries a dark glyph", 0xFFFFCC00, false, {0xFFFFCC00, std::nullopt, 0xFF111114}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(glyphTileLook(c.tile, c.dark), c.expected);
  }
  // Logo tiles use a softer black on light tiles.
  EXPECT_EQ(templateLogoLook(0xFFFFFFFF, false), (TileLook{0xFFFFFFFF, 0x1F000000, 0xFF1E1E1E}));
  // Near-black is framed in the dark theme too, so the rule is not limited to exact black.
  EXPECT_EQ(templateLogoLook(0xFF0A0A0A, true).border, std::optional<Argb>(0x3DFFFFFF));
}

}  // namespace
}  // namespace kv
