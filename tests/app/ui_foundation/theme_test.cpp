/*
 * Pins the colours, type scale and icon glyphs of the theme to exact values, so that a changed
 * shade or size fails under its own name. Most tests walk a table of expected values and trace the
 * row's name. Table colours are written as 0xAARRGGBB and compared with their alpha. The
 * application's theme and layout direction are shared by the whole process, so the tests that
 * change them set the light theme and left-to-right again at their end.
 */
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWidget>

namespace kv {
namespace {

TEST(SemanticColorsTest, EveryRoleInBothModes) {
  using Getter = QColor (KvSemanticColors::*)() const;
  const struct {
    const char* role;
    // A pointer to the getter lets one row be asked of both the dark and the light object.
    Getter get;
    // Dark stands before light here; the theme table further down has them the other way round.
    QRgb dark;
    QRgb light;
  } roles[] = {
      {"textPrimary", &KvSemanticColors::textPrimary, 0xFFFFFFFF, 0xFF111114},
      {"textSecondary", &KvSemanticColors::textSecondary, 0x99EBEBF5, 0xFF636366},
      {"textTertiary", &KvSemanticColors::textTertiary, 0x4DEBEBF5, 0x4D3C3C43},
      {"textSecondaryTranslucent", &KvSemanticColors::textSecondaryTranslucent, 0x99EBEBF5, 0x993C3C43},
      {"separator", &KvSemanticColors::separator, 0x99545458, 0x4A3C3C43},
      {"separatorOpaque", &KvSemanticColors::separatorOpaque, 0xFF38383A, 0xFFC6C6C8},
      {"accent", &KvSemanticColors::accent, 0xFF0A84FF, 0xFF007AFF},
      {"accentText", &KvSemanticColors::accentText, 0xFF409CFF, 0xFF0062CC},
      {"actionText", &KvSemanticColors::actionText, 0xFF0A84FF, 0xFF0062CC},
      {"accentTint", &KvSemanticColors::accentTint, 0x240A84FF, 0x1C007AFF},
      {"surface", &KvSemanticColors::surface, 0xFF1C1C1E, 0xFFFFFFFF},
      {"background", &KvSemanticColors::background, 0xFF000000, 0xFFF2F2F7},
      {"fill", &KvSemanticColors::fill, 0xFF2C2C2E, 0xFFE5E5EA},
      {"danger", &KvSemanticColors::danger, 0xFFFF453A, 0xFFFF3B30},
      {"dangerText", &KvSemanticColors::dangerText, 0xFFFF6961, 0xFFD70015},
      {"warning", &KvSemanticColors::warning, 0xFFFF9F0A, 0xFFFF9500},
      {"warningText", &KvSemanticColors::warningText, 0xFFFF9F0A, 0xFFC93400},
      {"success", &KvSemanticColors::success, 0xFF30D158, 0xFF34C759},
      {"successText", &KvSemanticColors::successText, 0xFF30D158, 0xFF1A7431},
      {"cautionText", &KvSemanticColors::cautionText, 0xFFFFC233, 0xFF8A5A00},
      {"barBackground", &KvSemanticColors::barBackground, 0xCC1C1C1E, 0xCCF9F9F9},
  };
  const KvSemanticColors dark(true);
  const KvSemanticColors light(false);
  for (const auto& r : roles) {
    SCOPED_TRACE(r.role);
    // Compared with rgba(), because rgb() reports every colour as opaque and would miss a wrong
    // alpha in roles such as separator.
    EXPECT_EQ((dark.*r.get)().rgba(), r.dark);
    EXPECT_EQ((light.*r.get)().rgba(), r.light);
  }
}

// The new alpha is the percentage of 255, rounded: 18 gives 45.9, so 46 or 0x2E; 35 gives 89 or
// 0x59; 38 gives 97 or 0x61. The second colour starts out translucent at 0x99, and scaling that by
// 35 percent would give 0x36, so 0x59 shows that the old alpha is replaced and not multiplied.
TEST(SemanticColorsTest, PercentReplacesAlpha) {
  EXPECT_EQ(withOpacityPercent(QColor::fromRgba(0xFF3C3C43), 18).rgba(), 0x2E3C3C43u);
  EXPECT_EQ(withOpacityPercent(QColor::fromRgba(0x99545458), 35).rgba(), 0x59545458u);
  EXPECT_EQ(withOpacityPercent(QColor::fromRgba(0xFF111114), 38).rgba(), 0x61111114u);
}

TEST(ThemeTest, BaseSettingsAndComponentColoursOfBothThemes) {
  const KvThemeData& l = AppTheme::lightTheme();
  const KvThemeData& d = AppTheme::darkTheme();
  const struct {
    const char* what;
    // Light stands before dark in both pairs. The colours are copied out of the finished themes,
    // so a row checks what a component really receives, after any mixing: secondaryContainer, for
    // one, is the accent with an alpha of 31 in light and 41 in dark.
    QColor light, dark;
    QRgb wantLight, wantDark;
  } cases[] = {
      {"primary", l.primaryColor, d.primaryColor, 0xFF007AFF, 0xFF0A84FF},
      {"page", l.scaffoldBackground, d.scaffoldBackground, 0xFFF2F2F7, 0xFF000000},
      {"card", l.cardColor, d.cardColor, 0xFFFFFFFF, 0xFF1C1C1E},
      {"hint", l.hintColor, d.hintColor, 0xFF636366, 0x99EBEBF5},
      {"splash", l.splashColor, d.splashColor, 0x263C3C43, 0x33545458},
      {"highlight", l.highlightColor, d.highlightColor, 0x1F3C3C43, 0x26545458},
      {"secondaryContainer", l.colorScheme.secondaryContainer, d.colorScheme.secondaryContainer, 0x1F007AFF,
       0x290A84FF},
      {"errorContainer", l.colorScheme.errorContainer, d.colorScheme.errorContainer, 0x1FFF3B30, 0x29FF453A},
      {"onSurface", l.colorScheme.onSurface, d.colorScheme.onSurface, 0xFF111114, 0xFFFFFFFF},
      {"inverseSurface", l.colorScheme.inverseSurface, d.colorScheme.inverseSurface, 0xFF1C1C1E, 0xFFFFFFFF},
      {"schemeBackground", l.colorScheme.background, d.colorScheme.background, 0xFFFFFFFF, 0xFF121212},
      {"fab", l.fab.background, d.fab.background, 0xFF0062CC, 0xFF0062CC},
      {"bottomSheet", l.bottomSheet.background, d.bottomSheet.background, 0xFFF2F2F7, 0xFF1C1C1E},
      {"snackBar", l.snackBar.background, d.snackBar.background, 0xFF1C1C1E, 0xFF2C2C2E},
      {"popupMenu", l.popupMenu.color, d.popupMenu.color, 0xFFFFFFFF, 0xFF2C2C2E},
      {"outlinedForeground", l.outlinedButton.foreground, d.outlinedButton.foreground, 0xFF0062CC, 0xFF0A84FF},
      {"textButtonDisabled", l.textButton.disabledForeground, d.textButton.disabledForeground, 0x61111114,
       0x61FFFFFF},
      {"filledDisabledForeground", l.filledButton.disabledForeground, d.filledButton.disabledForeground,
       0x4D3C3C43, 0x4DEBEBF5},
      {"switchOn", l.switchTheme.trackOn, d.switchTheme.trackOn, 0xFF34C759, 0xFF30D158},
      {"switchOff", l.switchTheme.trackOff, d.switchTheme.trackOff, 0xFFE5E5EA, 0xFF2C2C2E},
      {"inputHint", *l.input.hintStyle.color, *d.input.hintStyle.color, 0x4D3C3C43, 0x4DEBEBF5},
      {"inputFocused", l.input.focusedBorder.color, d.input.focusedBorder.color, 0xFF007AFF, 0xFF0A84FF},
      {"inputError", l.input.errorBorder.color, d.input.errorBorder.color, 0xFFFF3B30, 0xFFFF453A},
      {"appleBar", l.apple.barBackground, d.apple.barBackground, 0xCCF9F9F9, 0xCC1C1C1E},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.light.rgba(), c.wantLight);
    EXPECT_EQ(c.dark.rgba(), c.wantDark);
  }
  // Comparing addresses shows that a second call hands out the same object, so references to a
  // theme can be kept.
  EXPECT_EQ(&AppTheme::lightTheme(), &l);  // built once
  EXPECT_FALSE(l.dark);
  EXPECT_TRUE(d.dark);
}

TEST(ThemeTest, TextRolesFollowTheTypeScale) {
  const KvTextTheme& t = AppTheme::lightTheme().textTheme;
  EXPECT_EQ(t.displayLarge.fontSize, 40);
  EXPECT_EQ(t.displayMedium.fontSize, 34);
  EXPECT_EQ(t.displaySmall.fontSize, 34);
  // Spacing is an optional number of pixels, not a ratio: -0.51 is 1.5 percent of the size 34.
  EXPECT_DOUBLE_EQ(*t.displaySmall.letterSpacing, -0.51);
  EXPECT_EQ(t.headlineLarge.fontSize, 28);
  // Compares the whole style, so family, weight, height and colour have to agree as well as the
  // size.
  EXPECT_EQ(t.titleSmall, KvTypography::label(QColor::fromRgba(0xFF111114), 15));
  EXPECT_EQ(t.bodySmall.fontSize, 13);
  // The height is a multiple of the font size: 13 px text stands on an 18 px line.
  EXPECT_DOUBLE_EQ(t.bodySmall.height, 18.0 / 13.0);
  // The small roles take the secondary text colour, while bodyLarge below takes the primary one.
  EXPECT_EQ(t.bodySmall.color->rgba(), 0xFF636366u);
  EXPECT_EQ(t.labelSmall.fontSize, 12);
  EXPECT_EQ(t.labelSmall.fontWeight, 500);
  EXPECT_EQ(t.labelSmall.color->rgba(), 0xFF636366u);
  EXPECT_EQ(t.bodyLarge.color->rgba(), 0xFF111114u);
}

// The rows with two states fix the order of precedence: disabled wins over hovered and pressed,
// and pressed wins over hovered. Focus looks the same as hover. The darker fills match the resting
// 0xFF0062CC scaled to 86 and 72 percent: its blue 204 becomes 175 (0xAF) and then 147 (0x93).
TEST(ThemeTest, FilledButtonBackgroundByState) {
  const struct {
    const char* what;
    // States that a row does not name stay false.
    KvWidgetStates states;
    QRgb light;
    QRgb dark;
  } cases[] = {
      {"enabled", {}, 0xFF0062CC, 0xFF0062CC},
      {"hovered", {.hovered = true}, 0xFF0054AF, 0xFF0054AF},
      {"focused", {.focused = true}, 0xFF0054AF, 0xFF0054AF},
      {"pressed and hovered", {.pressed = true, .hovered = true}, 0xFF004793, 0xFF004793},
      {"disabled and hovered", {.disabled = true, .hovered = true}, 0xFFE5E5EA, 0xFF2C2C2E},
      {"disabled and pressed", {.disabled = true, .pressed = true}, 0xFFE5E5EA, 0xFF2C2C2E},
  };
  const KvFilledButtonColors light = KvFilledButton::colors(KvSemanticColors(false));
  const KvFilledButtonColors dark = KvFilledButton::colors(KvSemanticColors(true));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(light.background(c.states).rgba(), c.light);
    EXPECT_EQ(dark.background(c.states).rgba(), c.dark);
    // The state is already shown by the fill, so the overlay has to stay clear; a tint on top
    // would shift the colour a second time.
    EXPECT_EQ(light.overlay(c.states).alpha(), 0);
  }
  // The colour passed as second argument takes the place of the usual disabled fill.
  const KvFilledButtonColors own = KvFilledButton::colors(KvSemanticColors(false), QColor::fromRgba(0xFF123456));
  EXPECT_EQ(own.background({.disabled = true}).rgba(), 0xFF123456u);
}

// A widget takes the theme of the nearest ancestor that has one installed, and otherwise the
// application's. Here inner sits under the dark panel, while lightSibling has only the plain
// window above it.
TEST(ThemeTest, DarkSubtreeInsideLightAppAnswersDark) {
  AppTheme::installOnApplication(AppTheme::lightTheme());
  QWidget window;
  auto* darkPanel = new QWidget(&window);
  auto* inner = new QWidget(darkPanel);
  auto* lightSibling = new QWidget(&window);
  AppTheme::install(darkPanel, AppTheme::darkTheme());
  EXPECT_TRUE(KvThemeBuildContext::isDarkMode(inner));
  EXPECT_TRUE(KvThemeBuildContext::kv(inner).dark());
  EXPECT_EQ(KvThemeBuildContext::kv(inner).surface().rgba(), 0xFF1C1C1Eu);
  EXPECT_FALSE(KvThemeBuildContext::isDarkMode(lightSibling));
  // The borders are the separator colours with a replaced alpha: 35 percent in dark gives 0x59, 18
  // percent in light gives 0x2E.
  EXPECT_EQ(AppTheme::cardDecoration(inner).borderColor.rgba(), 0x59545458u);
  EXPECT_EQ(AppTheme::cardDecoration(lightSibling).borderColor.rgba(), 0x2E3C3C43u);
  EXPECT_EQ(AppTheme::cardDecoration(lightSibling).radius, 12);

  // The application's theme is looked up at each question, so a widget made earlier answers dark
  // as soon as it changes.
  AppTheme::installOnApplication(AppTheme::darkTheme());
  EXPECT_TRUE(KvThemeBuildContext::isDarkMode(lightSibling));
  AppTheme::installOnApplication(AppTheme::lightTheme());
}

TEST(TypographyTest, ScaleAndBounds) {
  const QColor c = Qt::black;
  // A label is never smaller than 11, so 10 is raised; a secret has no such floor at 10 and keeps
  // its size.
  EXPECT_EQ(KvTypography::label(c, 10).fontSize, 11);
  EXPECT_EQ(KvTypography::secret(c, 10).fontSize, 10);
  EXPECT_FALSE(KvTypography::secret(c, 10).letterSpacing.has_value());

  // Without a colour the style leaves it unset, as checked below, and does not fall back to black.
  const KvTextStyle mono = KvTypography::mono(std::nullopt);
  EXPECT_EQ(mono.fontSize, 15);
  EXPECT_EQ(mono.fontWeight, 500);
  // A spacing of zero is set here, which differs from the secret style above, where the spacing
  // has no value at all.
  EXPECT_EQ(mono.letterSpacing, 0.0);
  EXPECT_DOUBLE_EQ(mono.height, 27.0 / 20.0);
  EXPECT_EQ(mono.fontFamily, QStringLiteral("JetBrains Mono"));
  EXPECT_EQ(mono.fontFamilyFallback,
            (QStringList{"SF Mono", "Menlo", "Consolas", "Roboto Mono", "monospace"}));
  EXPECT_FALSE(mono.color.has_value());

  // The mono style has the same floor of 11.
  EXPECT_EQ(KvTypography::mono(c, {.size = 9}).fontSize, 11);
  // When both are given, fontSize wins over size and fontWeight over weight; the shorter names
  // count only when they stand alone.
  EXPECT_EQ(KvTypography::mono(c, {.fontSize = 22, .size = 13, .fontWeight = 700, .weight = 600}).fontSize, 22);
  EXPECT_EQ(KvTypography::mono(c, {.fontSize = 22, .size = 13, .fontWeight = 700, .weight = 600}).fontWeight, 700);
  EXPECT_EQ(KvTypography::mono(c, {.weight = 600}).fontWeight, 600);

  EXPECT_EQ(KvTypography::h1(c).fontSize, 28);
  // Passing false picks the larger variant: 34 in place of 28, with its own tighter spacing.
  EXPECT_EQ(KvTypography::h1(c, false).fontSize, 34);
  EXPECT_DOUBLE_EQ(*KvTypography::h1(c, false).letterSpacing, -0.51);
  EXPECT_DOUBLE_EQ(*KvTypography::display(c, false).letterSpacing, -0.8);
  EXPECT_DOUBLE_EQ(KvTypography::display(c, false).height, 41.0 / 34.0);
  // Two names for one style: changing either of them alone breaks this.
  EXPECT_EQ(KvTypography::bodyStrong(c), KvTypography::headline(c));
  EXPECT_EQ(KvTypography::body(c).fontFamilyFallback,
            (QStringList{"Segoe UI", "Roboto", ".SF Pro Text", "Noto Sans"}));

  const KvAppleTextTheme apple = KvTypography::appleStyle(Qt::blue, Qt::black, Qt::gray);
  EXPECT_FALSE(apple.textStyle.inherit);
  EXPECT_EQ(apple.navLargeTitleTextStyle.fontSize, 34);
  // The large title is set tighter than h1 at the same size of 34: -0.68 against -0.51.
  EXPECT_DOUBLE_EQ(*apple.navLargeTitleTextStyle.letterSpacing, -0.68);
  EXPECT_EQ(*apple.actionTextStyle.color, QColor(Qt::blue));
  EXPECT_EQ(apple.tabLabelTextStyle.fontSize, 10);
  EXPECT_EQ(apple.pickerTextStyle.fontSize, 21);
}

TEST(TypographyTest, FontCarriesFamiliesWeightAndSpacing) {
  const QFont font = KvTypography::h2(std::nullopt).toFont();
  // Qt tries the families in order, so the shipped face has to come first for the others to be
  // mere fallbacks.
  EXPECT_EQ(font.families().value(0), QStringLiteral("Onest"));
  // The size is set in pixels; a font sized in points would answer -1 here.
  EXPECT_EQ(font.pixelSize(), 22);
  EXPECT_EQ(font.weight(), QFont::Bold);
  // -0.22 px is 14.08 steps of 1/64; keeping 14 gives -0.21875, which the tolerance allows.
  EXPECT_NEAR(font.letterSpacing(), -0.22, 0.01);  // Qt keeps spacing in 1/64 px
  // The generic name is in the style's fallback list, as checked above, but must not reach the
  // QFont as a family.
  EXPECT_FALSE(KvTypography::mono(std::nullopt).toFont().families().contains(QStringLiteral("monospace")));
}

TEST(MaterialIconsTest, NamesAndGlyphsResolve) {
  EXPECT_EQ(MaterialIcons::codepoint(u"close"), char32_t{0xe5cd});
  EXPECT_EQ(MaterialIcons::codepoint(u"no_such_icon"), std::nullopt);
  // The name has to be the prefix "Icons." and one icon name; another prefix or a further dotted
  // part gives no glyph, as the next two checks show.
  EXPECT_EQ(MaterialIcons::codepointOfIconsName(u"Icons.people"), MaterialIcons::codepoint(u"people"));
  EXPECT_EQ(MaterialIcons::codepointOfIconsName(u"Material.people"), std::nullopt);
  EXPECT_EQ(MaterialIcons::codepointOfIconsName(u"Icons.people.x"), std::nullopt);
  EXPECT_EQ(MaterialIcons::codepoint(ItemGlyph::lock), *MaterialIcons::codepoint(u"lock"));
  // The two padlocks must stay apart, since falling back to one shared glyph would hide the
  // difference between them.
  EXPECT_NE(MaterialIcons::codepoint(ItemGlyph::padlockOutline), MaterialIcons::codepoint(ItemGlyph::padlockFilled));
}

TEST(MaterialIconsTest, PointingGlyphsMirrorInRightToLeftLayouts) {
  struct Case {
    const char16_t* name;
    char32_t leftToRight;
    char32_t rightToLeft;
  };
  // The pointing icons come in pairs that trade code points: arrow_back is 0xe5c4 from left to
  // right and 0xe5c8 from right to left, and arrow_forward the reverse. The last two do not point
  // sideways and keep theirs.
  const Case cases[] = {{u"arrow_back", 0xe5c4, 0xe5c8}, {u"arrow_forward", 0xe5c8, 0xe5c4},
                        {u"chevron_left", 0xe5cb, 0xe5cc}, {u"chevron_right", 0xe5cc, 0xe5cb},
                        {u"close", 0xe5cd, 0xe5cd},        {u"expand_more", 0xe5cf, 0xe5cf}};
  for (const Case& c : cases) {
    // Set anew for each case, because the case before ends in right-to-left.
    QApplication::setLayoutDirection(Qt::LeftToRight);
    EXPECT_EQ(MaterialIcons::codepoint(c.name), c.leftToRight) << QString::fromUtf16(c.name).toStdString();
    // The icon is made and drawn while the direction holds, so the picture belongs to that
    // direction whether the glyph is chosen at making or at painting.
    const QImage ltr = MaterialIcons::icon(c.name, 20, Qt::black).pixmap(QSize(20, 20), 2.0).toImage();
    QApplication::setLayoutDirection(Qt::RightToLeft);
    EXPECT_EQ(MaterialIcons::codepoint(c.name), c.rightToLeft) << QString::fromUtf16(c.name).toStdString();
    const QImage rtl = MaterialIcons::icon(c.name, 20, Qt::black).pixmap(QSize(20, 20), 2.0).toImage();
    // What a user sees: the drawn picture turns round exactly when the glyph points.
    EXPECT_EQ(ltr == rtl, c.leftToRight == c.rightToLeft) << QString::fromUtf16(c.name).toStdString();
  }
  // The direction belongs to the whole application, so it is put back for later tests.
  QApplication::setLayoutDirection(Qt::LeftToRight);
}

TEST(MaterialIconsTest, EveryCategoryIconOfTheTemplateDataResolves) {
  QFile file(kv::test::sourcePath(QStringLiteral("assets/data/default_templates.json")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
  const QJsonArray categories = root.value(QStringLiteral("categories")).toArray();
  // Guards the loop: with no categories it would check nothing and still pass.
  ASSERT_FALSE(categories.isEmpty());
  for (const QJsonValue& c : categories) {
    const QString icon = c.toObject().value(QStringLiteral("icon")).toString();
    SCOPED_TRACE(icon.toStdString());
    // The data holds names in the "Icons." form, and one that does not resolve would leave its
    // category without a glyph.
    EXPECT_TRUE(MaterialIcons::codepointOfIconsName(icon).has_value());
  }
}

}  // namespace
}  // namespace kv
