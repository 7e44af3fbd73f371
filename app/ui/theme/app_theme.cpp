/*
 * Builds the light and the dark theme as plain data and turns that data into what Qt draws with.
 * buildTheme fills a KvThemeData from the semantic colours and the type scale; qtPalette and
 * styleSheet translate its fields into a QPalette and one long sheet, and the two install
 * functions hand both, with a font, to a widget tree or to the whole application. Single widgets
 * join in through dynamic properties: the setters write a kind, a text role or a focus mark,
 * attribute selectors in the sheet match it, and a repolish makes the change visible.
 */
#include "app/ui/theme/app_theme.h"

#include "app/ui/parts/color_mix.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleFactory>
#include <QToolButton>
#include <QWidget>

namespace kv {

namespace {

// fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb ignores; with that one
// 0x99EBEBF5 would come out opaque instead of at 153 / 255 = 60 percent.
QColor argb(QRgb v) { return QColor::fromRgba(v); }

const QColor kWhite = argb(0xFFFFFFFF);

// Colour values in style sheets: #AARRGGBB.
QString css(const QColor& c) { return c.name(QColor::HexArgb); }

// Both modes run through the same assignments, so the two themes differ in values and not in
// shape. Fields that are not assigned here, such as filledButton.radius, which styleSheet reads,
// keep the defaults of their own types.
KvThemeData buildTheme(bool dark) {
  const KvSemanticColors kv(dark);
  const QColor text = kv.textPrimary();
  const QColor secondary = kv.textSecondary();
  const QColor sep = kv.separator();
  const QColor accent = dark ? argb(0xFF0A84FF) : argb(0xFF007AFF);
  const QColor surface = dark ? argb(0xFF1C1C1E) : kWhite;
  const QColor fill = dark ? argb(0xFF2C2C2E) : argb(0xFFE5E5EA);
  const QColor red = dark ? argb(0xFFFF453A) : argb(0xFFFF3B30);

  KvThemeData t;
  t.dark = dark;
  t.fontFamily = QString::fromLatin1(KvTypography::kTextFamily);
  t.fontFamilyFallback = KvTypography::textFallback();
  t.primaryColor = accent;
  t.scaffoldBackground = dark ? argb(0xFF000000) : argb(0xFFF2F2F7);
  // This reaches further than its name: qtPalette uses it for Base and Button, and styleSheet for
  // the background of lists, trees and tables.
  t.canvasColor = surface;
  t.cardColor = surface;
  t.hintColor = dark ? argb(0x99EBEBF5) : argb(0xFF636366);
  t.shadowColor = Qt::transparent;
  // styleSheet shades hovered text and outlined buttons with highlightColor and pressed ones with
  // splashColor, so splash has to stay the stronger of the two: 0x33 against 0x26 is 20 to 15
  // percent in dark mode, 0x26 against 0x1F is 15 to 12 percent in light mode.
  t.splashColor = dark ? argb(0x33545458) : argb(0x263C3C43);
  t.highlightColor = dark ? argb(0x26545458) : argb(0x1F3C3C43);

  KvColorScheme& s = t.colorScheme;
  s.dark = dark;
  s.primary = s.primaryContainer = s.secondary = s.onSecondaryContainer = accent;
  s.onPrimary = s.onPrimaryContainer = s.onSecondary = s.onError = kWhite;
  // The accent at 0x29 = 16 percent in dark mode and 0x1F = 12 percent in light mode. It is the
  // resting fill of tonal buttons, so what lies behind such a button shows through.
  s.secondaryContainer = dark ? argb(0x290A84FF) : argb(0x1F007AFF);
  s.error = red;
  s.errorContainer = dark ? argb(0x29FF453A) : argb(0x1FFF3B30);
  s.surface = surface;
  s.onSurface = dark ? kWhite : argb(0xFF111114);
  s.surfaceContainerHighest = fill;
  s.outline = dark ? argb(0x99EBEBF5) : argb(0xFF636366);
  s.outlineVariant = dark ? argb(0x99545458) : argb(0x4A3C3C43);
  s.inverseSurface = dark ? kWhite : argb(0xFF1C1C1E);
  s.onInverseSurface = dark ? argb(0xFF111114) : kWhite;
  s.background = dark ? argb(0xFF121212) : kWhite;
  s.onBackground = dark ? kWhite : argb(0xFF000000);

  t.textTheme = AppTheme::_buildTextTheme(text, secondary);
  // Kept in the theme because styleSheet passes it to KvFilledButton::colors, which takes the
  // disabled background from it.
  t.palette = KvSemanticColors(dark);

  t.topBar.background = t.scaffoldBackground;
  t.topBar.foreground = text;
  t.topBar.iconColor = accent;
  t.topBar.titleStyle = KvTypography::headline(text);

  t.card.color = surface;

  t.listTile.iconColor = accent;
  t.listTile.textColor = text;
  t.listTile.titleStyle = KvTypography::body(text);
  t.listTile.subtitleStyle = KvTypography::bodySmall(secondary);

  t.divider.color = sep;

  t.input.fill = surface;
  t.input.enabledBorder = {sep, 0.5};
  // In the style sheet 0.5 becomes 1 px and 1.5 becomes 2 px. The focused field's padding is cut
  // by that difference of 1, so the text stays where it is when the border thickens.
  t.input.focusedBorder = {accent, 1.5};
  // The sheet takes only the colour from here. Its error rule comes after the focus rule and sets
  // no width, so a focused field with an error keeps the 2 px border and turns it red.
  t.input.errorBorder = {red, 1.0};
  t.input.focusedErrorBorder = {red, 1.5};
  t.input.labelStyle = KvTypography::bodySmall(secondary);
  t.input.hintStyle = KvTypography::body(dark ? argb(0x4DEBEBF5) : argb(0x4D3C3C43));
  t.input.iconColor = secondary;

  // The white is only a starting value: outlinedButton swaps in its own colour, and styleSheet
  // strips the colour from the label style so that the colours of each button state decide.
  const KvTextStyle buttonLabel = KvTypography::body(kWhite).withSize(15).withWeight(600).withHeight(1.2);
  t.filledButton.foreground = kWhite;
  t.filledButton.disabledForeground = dark ? argb(0x4DEBEBF5) : argb(0x4D3C3C43);
  t.filledButton.labelStyle = buttonLabel;

  // In light mode links and button labels take a darker blue than the accent, 0062CC against
  // 007AFF, which gives small text more contrast on white; in dark mode both are 0A84FF.
  const QColor linkBlue = dark ? argb(0xFF0A84FF) : argb(0xFF0062CC);
  t.outlinedButton.background = surface;
  t.outlinedButton.foreground = linkBlue;
  // Copied from filledButton, whose value therefore has to be assigned first.
  t.outlinedButton.disabledForeground = t.filledButton.disabledForeground;
  t.outlinedButton.side = {sep, 0.5};
  t.outlinedButton.labelStyle = buttonLabel.withColor(linkBlue);

  t.textButton.foreground = linkBlue;
  t.textButton.disabledForeground = withOpacityPercent(text, 38);
  // Outer height, padding included. styleSheet subtracts the padding, since min-height in a sheet
  // counts the content alone: 44 - 2 * 6 = 32.
  t.textButton.minHeight = 44;
  t.textButton.paddingH = 10;
  t.textButton.paddingV = 6;
  t.textButton.radius = 10;
  t.textButton.labelStyle = KvTypography::bodySmall(linkBlue).withWeight(600).withHeight(1.2);

  t.fab.foreground = kWhite;
  t.fab.background = argb(0xFF0062CC);

  t.bottomSheet.background = t.bottomSheet.modalBackground = dark ? argb(0xFF1C1C1E) : argb(0xFFF2F2F7);

  t.dialog.background = surface;
  t.dialog.titleStyle = KvTypography::headline(text);
  t.dialog.contentStyle = KvTypography::bodySmall(secondary);

  // Dark in both modes, and it has to stay so: tool tips use this background too, in the palette
  // and in the sheet, with white text on it.
  t.snackBar.background = dark ? argb(0xFF2C2C2E) : argb(0xFF1C1C1E);
  t.snackBar.contentStyle = KvTypography::bodySmall(kWhite);

  t.chip.background = surface;
  t.chip.disabled = fill;
  t.chip.selected = accent;
  t.chip.side = {sep, 0.5};
  t.chip.labelStyle = KvTypography::label(text, 13);
  t.chip.secondaryLabelStyle = KvTypography::label(kWhite, 13);

  t.switchTheme.thumb = kWhite;
  t.switchTheme.trackOn = dark ? argb(0xFF30D158) : argb(0xFF34C759);
  t.switchTheme.trackOff = fill;
  t.switchTheme.trackOutline = Qt::transparent;

  t.slider.activeTrack = accent;
  t.slider.inactiveTrack = fill;
  t.slider.thumb = kWhite;

  // The sheet paints the groove and the filled part of a QSlider with these two colours as well,
  // so a change here moves both controls.
  t.progress.color = accent;
  t.progress.linearTrack = fill;

  // Has to be opaque: styleSheet blends the translucent border and tint of drop-down lists into it
  // to get opaque colours.
  t.popupMenu.color = dark ? argb(0xFF2C2C2E) : kWhite;
  t.popupMenu.side = {sep, 0.5};
  t.popupMenu.textStyle = KvTypography::body(text);

  t.apple.dark = dark;
  t.apple.primary = accent;
  t.apple.barBackground = dark ? argb(0xCC1C1C1E) : argb(0xCCF9F9F9);
  t.apple.pageBackground = t.scaffoldBackground;
  t.apple.textTheme = KvTypography::appleStyle(accent, text, secondary);
  return t;
}

// Style sheets draw whole pixels: hairlines become one pixel.
int px(double v) { return std::max(1, qRound(v)); }

}  // namespace

// Draws fill and border as one closed path, clockwise from the top left, with one radius for the
// upper corners and another for the lower ones. save and restore keep the brush, pen and render
// hint from leaking to the caller's next drawing.
void KvBoxDecoration::paint(QPainter& painter, const QRectF& rect) const {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // A pen is centred on its path, so half the border would fall outside rect. Moving the path in
  // by half the width, 0.25 for a border of 0.5, puts the outer edge exactly on rect.
  const double inset = borderWidth / 2;
  const QRectF r = rect.adjusted(inset, inset, -inset, -inset);
  // A radius may not exceed half of either side, or opposite arcs would overlap: in a box 20 high
  // without a border, a radius of 12 becomes 10.
  const double t = std::min({top(), r.width() / 2, r.height() / 2});
  const double b = std::min({bottom(), r.width() / 2, r.height() / 2});
  QPainterPath path;
  path.moveTo(r.left() + t, r.top());
  path.lineTo(r.right() - t, r.top());
  // arcTo counts degrees counter-clockwise from three o'clock, so each corner sweeps -90 to go
  // clockwise; this one runs from the top, 90, to the right, 0. It takes the bounding box of the
  // whole circle, hence the sides of 2 * t.
  path.arcTo(QRectF(r.right() - 2 * t, r.top(), 2 * t, 2 * t), 90, -90);
  path.lineTo(r.right(), r.bottom() - b);
  path.arcTo(QRectF(r.right() - 2 * b, r.bottom() - 2 * b, 2 * b, 2 * b), 0, -90);
  path.lineTo(r.left() + b, r.bottom());
  path.arcTo(QRectF(r.left(), r.bottom() - 2 * b, 2 * b, 2 * b), 270, -90);
  path.lineTo(r.left(), r.top() + t);
  path.arcTo(QRectF(r.left(), r.top(), 2 * t, 2 * t), 180, -90);
  path.closeSubpath();
  painter.setBrush(color);
  // A QPen of width 0 is not invisible in Qt but draws a one-pixel cosmetic line, so a box without
  // a border needs NoPen.
  if (borderWidth > 0 && borderColor.alpha() > 0) {
    painter.setPen(QPen(borderColor, borderWidth));
  } else {
    painter.setPen(Qt::NoPen);
  }
  painter.drawPath(path);
  painter.restore();
}

// The order sets the priority when several states hold at once: a disabled button ignores the
// pointer, and a pressed one, which is usually hovered too, shows the pressed colour. No state at
// all gives the enabled colour.
QColor KvFilledButtonColors::background(const KvWidgetStates& states) const {
  if (states.disabled) return disabledBackground;
  if (states.pressed) return QColor::fromRgba(KvFilledButton::kPressed);
  if (states.hovered || states.focused) return QColor::fromRgba(KvFilledButton::kHovered);
  return QColor::fromRgba(KvFilledButton::kEnabled);
}

// Only the disabled background varies with the palette or the caller; the enabled, hovered and
// pressed colours are constants of KvFilledButton, the same in both modes.
KvFilledButtonColors KvFilledButton::colors(const KvSemanticColors& palette,
                                            std::optional<QColor> disabledBackground) {
  return KvFilledButtonColors{disabledBackground.value_or(palette.fill())};
}

// Maps the type scale onto the theme's text slots. The secondary colour goes to bodySmall and
// labelSmall alone, the other slots take the primary one.
KvTextTheme AppTheme::_buildTextTheme(const QColor& text, const QColor& secondary) {
  KvTextTheme t;
  t.displayLarge = KvTypography::display(text, false);
  t.displayMedium = KvTypography::display(text, true);
  t.displaySmall = KvTypography::h1(text, false);
  t.headlineLarge = KvTypography::h1(text, true);
  t.headlineMedium = KvTypography::h2(text);
  t.headlineSmall = KvTypography::h3(text);
  t.titleLarge = KvTypography::h3(text);
  t.titleMedium = KvTypography::headline(text);
  t.titleSmall = KvTypography::label(text, 15);
  t.bodyLarge = KvTypography::body(text);
  t.bodyMedium = KvTypography::bodySmall(text);
  // The height is a factor of about 1.385, in the same unit as the 1.2 of the button labels, not a
  // pixel count.
  t.bodySmall = KvTypography::caption(secondary).withHeight(18.0 / 13.0);
  t.labelLarge = KvTypography::headline(text);
  t.labelMedium = KvTypography::label(text, 15);
  t.labelSmall = KvTypography::label(secondary, 12).withWeight(500);
  return t;
}

// Built at the first call and then shared: the reference stays valid until the program ends, and
// C++ guards the initialisation of a local static against two threads at once.
const KvThemeData& AppTheme::lightTheme() {
  static const KvThemeData theme = buildTheme(false);
  return theme;
}

const KvThemeData& AppTheme::darkTheme() {
  static const KvThemeData theme = buildTheme(true);
  return theme;
}

// The fill repeats the surface colours of buildTheme, so the two places have to change together.
// KvBoxDecoration::paint strokes the border at its real half-pixel width, unlike the style sheet,
// where px makes it 1.
KvBoxDecoration AppTheme::cardDecoration(bool dark) {
  KvBoxDecoration box;
  box.radius = 12;
  box.color = dark ? QColor::fromRgba(0xFF1C1C1E) : QColor::fromRgba(0xFFFFFFFF);
  box.borderWidth = 0.5;
  box.borderColor = dark ? QColor::fromRgba(0x59545458) : QColor::fromRgba(0x2E3C3C43);
  return box;
}

KvBoxDecoration AppTheme::cardDecoration(const QWidget* context) {
  return cardDecoration(KvThemeBuildContext::isDarkMode(context));
}

// Serves what reads the palette instead of the sheet, such as controls the style draws by itself.
// The colours come from the theme's own fields where one exists and otherwise from the semantic
// colours of the same mode.
QPalette KvThemeData::qtPalette() const {
  const KvSemanticColors kv(dark);
  QPalette p;
  const QColor text = kv.textPrimary();
  p.setColor(QPalette::Window, scaffoldBackground);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, canvasColor);
  p.setColor(QPalette::AlternateBase, kv.fill());
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::PlaceholderText, kv.textTertiary());
  p.setColor(QPalette::Button, canvasColor);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::BrightText, QColor(Qt::white));
  p.setColor(QPalette::Highlight, primaryColor);
  p.setColor(QPalette::HighlightedText, QColor(Qt::white));
  p.setColor(QPalette::Link, kv.actionText());
  p.setColor(QPalette::LinkVisited, kv.actionText());
  p.setColor(QPalette::ToolTipBase, snackBar.background);
  p.setColor(QPalette::ToolTipText, QColor(Qt::white));
  p.setColor(QPalette::Light, kv.separatorOpaque());
  p.setColor(QPalette::Midlight, kv.separatorOpaque());
  p.setColor(QPalette::Mid, kv.separator());
  p.setColor(QPalette::Dark, kv.separatorOpaque());
  p.setColor(QPalette::Shadow, shadowColor);
  // setColor without a group writes the active, inactive and disabled groups at once. This loop
  // has to come after those calls, or they would put the normal text colour back on disabled
  // widgets.
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, kv.textTertiary());
  }
  return p;
}

// Rules build on each other: at equal weight the later one wins, so the type rules come first, the
// button kinds after them and the focus ring after the kinds. arg fills the lowest marker number
// still left, so the arguments follow the numbers and not the positions in the text; a new marker
// shifts the arguments behind it.
QString KvThemeData::styleSheet() const {
  const KvSemanticColors kv(dark);
  const KvFilledButtonColors filled = KvFilledButton::colors(palette);
  QString s;
  // No font in this rule: it would override the fonts that labels set from the type scale.
  s += QStringLiteral("QWidget { color: %1; }\n").arg(css(kv.textPrimary()));
  // Text roles: an attribute rule outweighs the type rules above and below, so neither hides the role.
  const std::pair<KvTextRole, QColor> roles[] = {
      {KvTextRole::primary, kv.textPrimary()},   {KvTextRole::secondary, kv.textSecondary()},
      {KvTextRole::tertiary, kv.textTertiary()}, {KvTextRole::accent, kv.accent()},
      {KvTextRole::action, kv.actionText()},     {KvTextRole::danger, kv.dangerText()},
      {KvTextRole::warning, kv.warningText()},   {KvTextRole::success, kv.successText()},
      {KvTextRole::caution, kv.cautionText()},   {KvTextRole::dangerGlyph, kv.danger()},
      {KvTextRole::warningGlyph, kv.warning()},  {KvTextRole::successGlyph, kv.success()},
  };
  for (const auto& [role, colour] : roles) {
    const QString name = AppTheme::textRoleName(role);
    // The bare selector weighs less than QPushButton[kvButton="text"], which would repaint a
    // button's label, so the other two add a second attribute. A kind's own :disabled rule weighs
    // as much as they do and comes later, so a disabled button of that kind still greys its label
    // despite a role.
    s += QStringLiteral(
             "*[kvText=\"%1\"], QPushButton[kvButton][kvText=\"%1\"], QPushButton[flat=\"true\"][kvText=\"%1\"]"
             " { color: %2; }\n")
             .arg(name, css(colour));
  }
  // Buttons: filled unless the kind says otherwise. Focus shows in the button's own shape, never as a
  // square outline. With an alignment of its own the sheet lays a glyph and its label out as one centred group
  // on either side; without one, a right-to-left button drew its label at the far edge, away from its glyph.
  s += QStringLiteral(
           "QPushButton { outline: none; background: %1; color: %2; border: none; border-radius: %3px;"
           " padding: %4px %5px; text-align: center;"
           " min-height: %6px; min-width: %7px; %8 }\n"
           "QPushButton:hover, QPushButton:focus { background: %9; }\n"
           "QPushButton:pressed { background: %10; }\n"
           "QPushButton:disabled { background: %11; color: %12; }\n")
           .arg(css(filled.background({})), css(filledButton.foreground))
           .arg(px(filledButton.radius))
           .arg(px(filledButton.paddingV))
           .arg(px(filledButton.paddingH))
           .arg(px(filledButton.minHeight - 2 * filledButton.paddingV))
           .arg(px(filledButton.minWidth - 2 * filledButton.paddingH))
           .arg(filledButton.labelStyle.withColor(std::nullopt).toStyleSheet(),
                css(filled.background({.hovered = true})), css(filled.background({.pressed = true})),
                css(filled.background({.disabled = true})), css(filledButton.disabledForeground));
  // The tint deepens with each state: 12 or 16 percent at rest, 22 when hovered or focused, 30
  // when pressed. The pressed rule has to stay below the hover and focus rule, because a pressed
  // button matches both at equal weight.
  const QColor tonal = colorScheme.secondaryContainer;
  s += QStringLiteral(
           "QPushButton[kvButton=\"tonal\"] { background: %1; color: %2; }\n"
           "QPushButton[kvButton=\"tonal\"]:hover, QPushButton[kvButton=\"tonal\"]:focus { background: %3; }\n"
           "QPushButton[kvButton=\"tonal\"]:pressed { background: %4; }\n"
           "QPushButton[kvButton=\"tonal\"]:disabled { background: %5; color: %6; }\n")
           .arg(css(tonal), css(colorScheme.onSecondaryContainer), css(withOpacityPercent(primaryColor, 22)),
                css(withOpacityPercent(primaryColor, 30)), css(kv.fill()), css(filledButton.disabledForeground));
  // Size, padding and label font are borrowed from textButton, so both kinds line up in a row.
  // withColor(std::nullopt) leaves the label style without a colour of its own, which would
  // otherwise compete with the colour the rule sets.
  s += QStringLiteral(
           // Destructive: a text button whose label is in the danger colour.
           "QPushButton[kvButton=\"destructive\"] { background: transparent; color: %1; border-radius: %2px;"
           " padding: %3px %4px; min-height: %5px; %6 }\n"
           "QPushButton[kvButton=\"destructive\"]:hover, QPushButton[kvButton=\"destructive\"]:focus"
           " { background: %7; }\n"
           "QPushButton[kvButton=\"destructive\"]:pressed { background: %8; }\n"
           "QPushButton[kvButton=\"destructive\"]:disabled { background: transparent; color: %9; }\n")
           .arg(css(kv.dangerText()))
           .arg(px(textButton.radius))
           .arg(px(textButton.paddingV))
           .arg(px(textButton.paddingH))
           .arg(px(textButton.minHeight - 2 * textButton.paddingV))
           .arg(textButton.labelStyle.withColor(std::nullopt).toStyleSheet(), css(colorScheme.errorContainer),
                css(withOpacityPercent(kv.danger(), 22)), css(textButton.disabledForeground));
  // Radius, padding and font are not set here and come from the plain QPushButton rule. The focus
  // rule uses %8, which stands in the text before %6 and %7, so the accent is still the last
  // argument.
  s += QStringLiteral(
           "QPushButton[kvButton=\"outlined\"] { background: %1; color: %2; border: %3px solid %4; }\n"
           "QPushButton[kvButton=\"outlined\"]:hover { background: %5; }\n"
           "QPushButton[kvButton=\"outlined\"]:focus { background: %5; border-color: %8; }\n"
           "QPushButton[kvButton=\"outlined\"]:pressed { background: %6; }\n"
           "QPushButton[kvButton=\"outlined\"]:disabled { background: %1; color: %7; }\n")
           .arg(css(outlinedButton.background), css(outlinedButton.foreground))
           .arg(px(outlinedButton.side.width))
           .arg(css(outlinedButton.side.color), css(highlightColor), css(splashColor),
                css(outlinedButton.disabledForeground), css(primaryColor));
  // The flat selectors match Qt's own flat property, so a button made flat with setFlat takes this
  // look without a call to setButtonKind.
  s += QStringLiteral(
           "QPushButton[kvButton=\"text\"] { background: transparent; color: %1; border-radius: %2px;"
           " padding: %3px %4px; min-height: %5px; %6 }\n"
           // A flat button keeps its own font and size; it only loses the filled look.
           "QPushButton[flat=\"true\"] { background: transparent; color: %1; border-radius: %2px; }\n"
           "QPushButton[kvButton=\"text\"]:hover, QPushButton[kvButton=\"text\"]:focus,"
           " QPushButton[flat=\"true\"]:hover, QPushButton[flat=\"true\"]:focus { background: %7; }\n"
           "QPushButton[kvButton=\"text\"]:pressed, QPushButton[flat=\"true\"]:pressed { background: %8; }\n"
           "QPushButton[kvButton=\"text\"]:disabled, QPushButton[flat=\"true\"]:disabled"
           " { background: transparent; color: %9; }\n")
           .arg(css(textButton.foreground))
           .arg(px(textButton.radius))
           .arg(px(textButton.paddingV))
           .arg(px(textButton.paddingH))
           .arg(px(textButton.minHeight - 2 * textButton.paddingV))
           .arg(textButton.labelStyle.withColor(std::nullopt).toStyleSheet(), css(highlightColor),
                css(splashColor), css(textButton.disabledForeground));
  // A push button that tracks how its focus came shows keyboard focus as a 2 px ring in the accent colour, in
  // room kept for it, so the ring never moves or cuts the label.
  s += QStringLiteral(
           "QPushButton[kvKeyboardFocus=\"false\"], QPushButton[kvKeyboardFocus=\"true\"]"
           " { border: 2px solid transparent; }\n"
           "QPushButton[kvKeyboardFocus=\"true\"]:focus { border-color: %1; }\n")
           .arg(css(kv.accent()));
  // Icon buttons: the glyph in the accent colour, alone or on a round fill (a menu button), shaded while
  // hovered, focused or pressed; never a box or a menu arrow.
  s += QStringLiteral(
           "QToolButton[kvButton=\"icon\"], QToolButton[kvButton=\"iconFilled\"] { outline: none; border: none;"
           " background: transparent; color: %1; border-radius: 22px; padding: 0px; min-width: 44px;"
           " min-height: 44px; max-width: 44px; max-height: 44px; }\n"
           "QToolButton[kvButton=\"iconFilled\"] { background: %2; }\n"
           "QToolButton[kvButton=\"icon\"]:hover, QToolButton[kvButton=\"icon\"]:focus { background: %3; }\n"
           "QToolButton[kvButton=\"iconFilled\"]:hover, QToolButton[kvButton=\"iconFilled\"]:focus"
           " { background: %4; }\n"
           // Focus that came by keyboard shows as a ring in the accent colour.
           "QToolButton[kvButton=\"icon\"][kvKeyboardFocus=\"true\"]:focus,"
           " QToolButton[kvButton=\"iconFilled\"][kvKeyboardFocus=\"true\"]:focus { border: 2px solid %1; }\n"
           "QToolButton[kvButton=\"icon\"]:pressed, QToolButton[kvButton=\"iconFilled\"]:pressed"
           " { background: %5; }\n"
           "QToolButton[kvButton=\"icon\"]::menu-indicator, QToolButton[kvButton=\"iconFilled\"]::menu-indicator"
           " { image: none; width: 0px; }\n")
           .arg(css(kv.accent()), css(kv.fill()), css(highlightColor), css(kv.separatorOpaque()), css(splashColor));
  // Text fields.
  s += QStringLiteral(
           "QLineEdit, QTextEdit, QPlainTextEdit, QComboBox, QSpinBox, QDateEdit { background: %1;"
           " border: %2px solid %3; border-radius: %4px; padding: %5px %6px; %7"
           " selection-background-color: %8; selection-color: #ffffffff; }\n"
           "QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus, QComboBox:focus, QSpinBox:focus,"
           " QDateEdit:focus { border: %9px solid %10; padding: %11px %12px; }\n"
           "QLineEdit[kvError=\"true\"], QTextEdit[kvError=\"true\"], QPlainTextEdit[kvError=\"true\"]"
           " { border-color: %13; }\n"
           "QLineEdit:disabled { color: %14; }\n"
           "QComboBox::drop-down { border: none; width: 24px; }\n"
           // A field drawn without its frame sits in a box of its own: one box, not two.
           "QLineEdit[frame=\"false\"], QLineEdit[frame=\"false\"]:focus, QComboBox[frame=\"false\"],"
           " QComboBox[frame=\"false\"]:focus, QTextEdit[frameShape=\"0\"], QTextEdit[frameShape=\"NoFrame\"],"
           " QPlainTextEdit[frameShape=\"0\"], QPlainTextEdit[frameShape=\"NoFrame\"]"
           " { border: none; background: transparent; padding: 0px; }\n")
           .arg(css(input.fill))
           .arg(px(input.enabledBorder.width))
           .arg(css(input.enabledBorder.color))
           .arg(px(input.radius))
           .arg(px(input.paddingV - 4))
           .arg(px(input.paddingH - 4))
           .arg(textTheme.bodyLarge.withColor(std::nullopt).toStyleSheet(), css(kv.accentTint()))
           .arg(px(input.focusedBorder.width))
           .arg(css(input.focusedBorder.color))
           .arg(px(input.paddingV - 4) - (px(input.focusedBorder.width) - px(input.enabledBorder.width)))
           .arg(px(input.paddingH - 4) - (px(input.focusedBorder.width) - px(input.enabledBorder.width)))
           .arg(css(input.errorBorder.color), css(kv.textTertiary()));
  // Menus, lists, scroll bars, tool tips, progress, sliders, check boxes.
  s += QStringLiteral(
           "QMenu { background: %1; border: 1px solid %2; border-radius: %3px; padding: 6px; }\n"
           "QMenu::item { padding: 8px 14px; border-radius: 8px; color: %4; }\n"
           "QMenu::item:selected { background: %5; }\n"
           "QMenu::separator { height: 1px; background: %2; margin: 4px 8px; }\n")
           .arg(css(popupMenu.color), css(popupMenu.side.color))
           .arg(px(popupMenu.radius))
           .arg(css(kv.textPrimary()), css(kv.accentTint()));
  // Drop-down lists: a list rather than the style's menu, whose highlighted entry took the text selection's white
  // on the pale tint. The tint and the border are translucent; the list draws them over its own surface, so they
  // are given opaque (a border drawn twice at a corner would show a dot there).
  // Square: the list is a window of its own, opaque where no compositing manager runs, and a rounded one showed
  // black where its corners left the window undrawn.
  {
    const QColor surface = popupMenu.color;
    const auto opaqueOnSurface = [&surface](QColor colour) {
      // The alpha has to be read before it is reset to 1: it becomes the share at which mixColors
      // blends the now opaque colour into the surface.
      const double a = colour.alphaF();
      colour.setAlphaF(1);
      return mixColors(surface, colour, a);
    };
    // Two type names outweigh one, so the rounded QListView rule added further down does not undo
    // the square corners set here. %2 serves both normal and selected text, which keeps the
    // highlighted entry readable on the pale tint.
    s += QStringLiteral(
             "QComboBox { combobox-popup: 0; }\n"
             "QComboBox QAbstractItemView { background: %1; color: %2; border: 1px solid %3; border-radius: 0px;"
             " selection-background-color: %4; selection-color: %2; outline: none; }\n")
             .arg(css(surface), css(kv.textPrimary()), css(opaqueOnSurface(popupMenu.side.color)),
                  css(opaqueOnSurface(kv.accentTint())));
  }
  // The slider numbers depend on each other: the handle is 20 + 2 * 1 = 22 px high with its
  // border, which equals the groove of 4 plus 9 px of overhang on each side; focused it is 18 + 2
  // * 2 = 22, so it does not jump. The scroll bar's 10 px less two margins of 2 leave a handle of
  // 6, rounded fully by a radius of 3. The progress bar hides its percentage by a transparent text
  // colour.
  s += QStringLiteral(
           "QListView, QTreeView, QTableView { background: %1; border: 1px solid %2; border-radius: 10px;"
           " outline: none; }\n"
           "QListView::item, QTreeView::item { padding: 6px 10px; border-radius: 8px; }\n"
           "QListView::item:selected, QTreeView::item:selected { background: %3; color: %4; }\n"
           "QScrollArea { background: transparent; border: none; }\n"
           "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }\n"
           "QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }\n"
           "QScrollBar::handle { background: %5; border-radius: 3px; min-height: 24px; min-width: 24px; }\n"
           "QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }\n"
           "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }\n"
           "QToolTip { background: %6; color: #ffffffff; border: none; border-radius: 8px; padding: 6px 10px; }\n"
           "QProgressBar { background: %7; border: none; border-radius: 2px; max-height: 4px; color: transparent; }\n"
           "QProgressBar::chunk { background: %8; border-radius: 2px; }\n"
           "QSlider::groove:horizontal { background: %7; height: 4px; border-radius: 2px; }\n"
           "QSlider::sub-page:horizontal { background: %8; border-radius: 2px; }\n"
           "QSlider::handle:horizontal { background: #ffffffff; border: 1px solid %2; width: 20px; height: 20px;"
           " margin: -9px 0; border-radius: 10px; }\n"
           // The handle holding the keyboard wears the accent ring, at the same outer size.
           "QSlider::handle:horizontal:focus { border: 2px solid %9; width: 18px; height: 18px; }\n"
           "QCheckBox, QRadioButton { spacing: 8px; }\n")
           .arg(css(canvasColor), css(divider.color), css(kv.accentTint()), css(kv.textPrimary()),
                css(kv.textTertiary()), css(snackBar.background), css(progress.linearTrack), css(progress.color),
                css(kv.accent()));
  return s;
}

// Themes one widget and what lies below it, leaving the application's theme as it is. Calling it
// again with the other theme switches the mode, since each call replaces property, palette, font
// and sheet. A null root is ignored.
void AppTheme::install(QWidget* root, const KvThemeData& theme) {
  if (root == nullptr) return;
  // Set before the rest, because the calls below send change events at once, and code that reads
  // the property while handling them should find the new mode.
  root->setProperty(kDarkProperty, theme.dark);
  root->setPalette(theme.qtPalette());
  root->setFont(theme.textTheme.bodyMedium.toFont());
  root->setStyleSheet(theme.styleSheet());
}

void AppTheme::installOnApplication(const KvThemeData& theme) {
  // There is nothing to theme before the application object exists, so an early call does nothing
  // and has to be repeated later.
  if (qApp == nullptr) return;
  // Fusion draws what the style sheet leaves alone the same way on every desktop.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
  // Palette and font follow the style, so that the theme's values are the last ones set and not
  // those a style change brings along.
  qApp->setProperty(kDarkProperty, theme.dark);
  QApplication::setPalette(theme.qtPalette());
  QApplication::setFont(theme.textTheme.bodyMedium.toFont());
  qApp->setStyleSheet(theme.styleSheet());
}

namespace {

// Qt matches property selectors when a widget is polished, not when a property changes, so without
// this a new kind or role would stay invisible. It covers the widget itself and not its children.
void repolish(QWidget* widget) {
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  widget->update();
}

}  // namespace

// The sheet spells these names out in its selectors, so a name changed here has to change there
// too. "filled" has no rule of its own: such a button takes the plain QPushButton rule, and the
// property lets a text role outweigh it.
QString AppTheme::buttonKindName(KvButtonKind kind) {
  switch (kind) {
    case KvButtonKind::filled: return QStringLiteral("filled");
    case KvButtonKind::tonal: return QStringLiteral("tonal");
    case KvButtonKind::outlined: return QStringLiteral("outlined");
    case KvButtonKind::text: return QStringLiteral("text");
    case KvButtonKind::destructive: return QStringLiteral("destructive");
  }
  // Reached only by a value outside the enumerators; it falls back to the default look.
  return QStringLiteral("filled");
}

// styleSheet generates its role selectors through this same function, so the names agree by
// themselves. A new role needs a case here and also a colour in the roles table of styleSheet, or
// it would have no rule.
QString AppTheme::textRoleName(KvTextRole role) {
  switch (role) {
    case KvTextRole::primary: return QStringLiteral("primary");
    case KvTextRole::secondary: return QStringLiteral("secondary");
    case KvTextRole::tertiary: return QStringLiteral("tertiary");
    case KvTextRole::accent: return QStringLiteral("accent");
    case KvTextRole::action: return QStringLiteral("action");
    case KvTextRole::danger: return QStringLiteral("danger");
    case KvTextRole::warning: return QStringLiteral("warning");
    case KvTextRole::success: return QStringLiteral("success");
    case KvTextRole::caution: return QStringLiteral("caution");
    case KvTextRole::dangerGlyph: return QStringLiteral("dangerGlyph");
    case KvTextRole::warningGlyph: return QStringLiteral("warningGlyph");
    case KvTextRole::successGlyph: return QStringLiteral("successGlyph");
  }
  return QStringLiteral("primary");
}

void AppTheme::setButtonKind(QAbstractButton* button, KvButtonKind kind) {
  if (button == nullptr) return;
  const QString name = buttonKindName(kind);
  // Repolishing is costly, so a repeated call stops here. A button never given a kind reads as an
  // empty string, which differs from "filled", so its first call goes through.
  if (button->property(kButtonKindProperty).toString() == name) return;
  button->setProperty(kButtonKindProperty, name);
  repolish(button);
}

namespace {

// Tells an icon button's style sheet whether its focus came by keyboard (or was handed over by the program) or
// by a press; a moment of focus in another window or a menu keeps what it was.
class KeyboardFocusMark final : public QObject {
 public:
  using QObject::QObject;

 protected:
  // Only watches: it returns false on each path, so the widget still handles its focus event as
  // usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::FocusIn && event->type() != QEvent::FocusOut) return false;
    // The cast holds only because other event types have already returned.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return false;
    // Anything but a mouse press counts as keyboard on the way in: Tab, a shortcut, or a plain
    // setFocus call with its OtherFocusReason. On the way out the result is false, so a lost focus
    // clears the mark.
    const bool keyboard = event->type() == QEvent::FocusIn && reason != Qt::MouseFocusReason;
    auto* widget = static_cast<QWidget*>(watched);
    // Repolishes on a real change only; a click on an unfocused button leaves the mark at false
    // and costs nothing.
    if (widget->property(AppTheme::kKeyboardFocusProperty).toBool() != keyboard) {
      widget->setProperty(AppTheme::kKeyboardFocusProperty, keyboard);
      repolish(widget);
    }
    return false;
  }
};

}  // namespace

// Gives a tool button the round icon look, alone or on a fill. It may be called again to switch
// between the two, since the kind is overwritten and the button repolished each time.
void AppTheme::setIconButton(QToolButton* button, bool filled) {
  if (button == nullptr) return;
  button->setAutoRaise(true);
  // Decided by the icon the button has at this moment, so an icon has to be set before the call. A
  // button without one shows its text, and an icon given later would stay hidden until the next
  // call.
  button->setToolButtonStyle(button->icon().isNull() ? Qt::ToolButtonTextOnly : Qt::ToolButtonIconOnly);
  button->setProperty(kButtonKindProperty, filled ? QStringLiteral("iconFilled") : QStringLiteral("icon"));
  trackKeyboardFocus(button);
  // Needed although trackKeyboardFocus may repolish too: that happens only while its property is
  // unset, so a later change of kind would not show.
  repolish(button);
}

void AppTheme::trackKeyboardFocus(QWidget* widget) {
  if (widget == nullptr || widget->findChild<KeyboardFocusMark*>(QString(), Qt::FindDirectChildrenOnly) != nullptr) {
    return;
  }
  // The filter is a child of the widget it watches and is deleted along with it.
  widget->installEventFilter(new KeyboardFocusMark(widget));
  // Set from the start, so a rule that keeps room for the ring holds before the first focus too.
  if (!widget->property(kKeyboardFocusProperty).isValid()) {
    // How the widget got a focus it already holds is not known here, so such focus is marked like
    // keyboard focus.
    widget->setProperty(kKeyboardFocusProperty, widget->hasFocus());
    repolish(widget);
  }
}

// Colours a widget by role instead of by value, so the label follows when a sheet for the other
// mode is installed.
void AppTheme::setTextRole(QWidget* widget, KvTextRole role) {
  if (widget == nullptr) return;
  const QString name = textRoleName(role);
  // Skips the repolish when the role is already set, so callers may set it on every refresh.
  if (widget->property(kTextRoleProperty).toString() == name) return;
  widget->setProperty(kTextRoleProperty, name);
  repolish(widget);
}

// Qt takes a single & in button text as the mark of a shortcut letter and does not show it, so
// "Tom & Ann" has to go in as "Tom && Ann". Apply it once only: a second pass gives four, which
// show as two.
QString AppTheme::buttonText(const QString& text) {
  QString out = text;
  out.replace(QLatin1Char('&'), QStringLiteral("&&"));
  return out;
}

}  // namespace kv
