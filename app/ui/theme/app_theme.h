#pragma once

#include "app/ui/theme/semantic_colors.h"
#include "app/ui/theme/typography.h"

#include <QColor>
#include <QPalette>
#include <QString>
#include <QStringList>

#include <optional>

class QPainter;
class QRectF;
class QWidget;
class QAbstractButton;
class QToolButton;

namespace kv {

// A rounded box: fill, border and corner radii (logical pixels).
struct KvBoxDecoration {
  QColor color;
  double radius = 0;         // all corners, unless the two below differ
  double topRadius = -1;     // -1: `radius`
  double bottomRadius = -1;  // -1: `radius`
  QColor borderColor = Qt::transparent;
  double borderWidth = 0;

  double top() const { return topRadius < 0 ? radius : topRadius; }
  double bottom() const { return bottomRadius < 0 ? radius : bottomRadius; }
  // Paints the box into `rect`; the border is drawn inside it.
  void paint(QPainter& painter, const QRectF& rect) const;

  bool operator==(const KvBoxDecoration&) const = default;
};

// The states a control can be in at once.
struct KvWidgetStates {
  bool disabled = false;
  bool pressed = false;
  bool hovered = false;
  bool focused = false;
};

// The colour rule of filled buttons: only the background changes by state; the overlay stays transparent.
struct KvFilledButtonColors {
  QColor disabledBackground;
  QColor background(const KvWidgetStates& states) const;
  QColor overlay(const KvWidgetStates&) const { return Qt::transparent; }
};

class KvFilledButton {
 public:
  static constexpr QRgb kEnabled = 0xFF0062CC;
  static constexpr QRgb kHovered = 0xFF0054AF;  // also focused
  static constexpr QRgb kPressed = 0xFF004793;
  // `disabledBackground` when given, else the palette's fill.
  static KvFilledButtonColors colors(const KvSemanticColors& palette,
                                     std::optional<QColor> disabledBackground = std::nullopt);
};

// The colour roles of the component library.
struct KvColorScheme {
  bool dark = false;
  QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
  QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  QColor error, onError, errorContainer;
  QColor surface, onSurface, surfaceContainerHighest;
  QColor outline, outlineVariant;
  QColor inverseSurface, onInverseSurface;
  QColor background, onBackground;
};

struct KvTextTheme {
  KvTextStyle displayLarge, displayMedium, displaySmall;
  KvTextStyle headlineLarge, headlineMedium, headlineSmall;
  KvTextStyle titleLarge, titleMedium, titleSmall;
  KvTextStyle bodyLarge, bodyMedium, bodySmall;
  KvTextStyle labelLarge, labelMedium, labelSmall;
};

struct KvBorderSide {
  QColor color = Qt::transparent;
  double width = 0;
  bool operator==(const KvBorderSide&) const = default;
};

struct KvButtonTheme {
  QColor background = Qt::transparent;  // filled buttons take theirs from KvFilledButtonColors
  QColor foreground;
  QColor disabledForeground;
  KvBorderSide side;
  double minWidth = 44;
  double minHeight = 48;
  double paddingH = 16;
  double paddingV = 10;
  double radius = 12;
  KvTextStyle labelStyle;
};

struct KvThemeData {
  bool dark = false;
  QString fontFamily;
  QStringList fontFamilyFallback;
  QColor primaryColor;
  QColor scaffoldBackground;  // page background
  QColor canvasColor;
  QColor cardColor;
  QColor hintColor;
  QColor shadowColor;
  QColor splashColor;
  QColor highlightColor;
  KvColorScheme colorScheme;
  KvTextTheme textTheme;
  KvSemanticColors palette{false};  // the button palette

  struct {
    QColor background, foreground, iconColor;
    double elevation = 0, scrolledUnderElevation = 0.5, iconSize = 22;
    bool centerTitle = true;
    KvTextStyle titleStyle;
  } topBar;
  struct {
    QColor color;
    double radius = 10, marginV = 4, marginH = 0;
  } card;
  struct {
    double radius = 10, paddingH = 16, paddingV = 4;
    QColor iconColor, textColor;
    KvTextStyle titleStyle, subtitleStyle;
  } listTile;
  struct {
    QColor color;
    double thickness = 0.5, space = 0.5;
  } divider;
  struct {
    QColor fill;
    double radius = 10, paddingH = 16, paddingV = 14;
    KvBorderSide enabledBorder, focusedBorder, errorBorder, focusedErrorBorder;
    KvTextStyle labelStyle, hintStyle;
    QColor iconColor;
  } input;
  KvButtonTheme filledButton, outlinedButton, textButton;
  struct {
    QColor foreground, background;
    double radius = 999;
  } fab;
  struct {
    QColor background, modalBackground;
    double topRadius = 14, bottomRadius = 0;
    bool showDragHandle = false;
  } bottomSheet;
  struct {
    QColor background;
    double radius = 14;
    KvTextStyle titleStyle, contentStyle;
  } dialog;
  struct {
    QColor background;
    double radius = 12;
    KvTextStyle contentStyle;
  } snackBar;
  struct {
    QColor background, disabled, selected;
    double paddingH = 10, paddingV = 6, radius = 999;
    KvBorderSide side;
    KvTextStyle labelStyle, secondaryLabelStyle;
  } chip;
  struct {
    QColor thumb, trackOn, trackOff, trackOutline;
  } switchTheme;
  struct {
    QColor activeTrack, inactiveTrack, thumb;
  } slider;
  struct {
    QColor color, linearTrack;
  } progress;
  struct {
    QColor color;
    double radius = 12;
    KvBorderSide side;
    KvTextStyle textStyle;
  } popupMenu;
  struct {
    bool dark = false;
    QColor primary, barBackground, pageBackground;
    KvAppleTextTheme textTheme;
  } apple;

  // The widget palette and style sheet that draw Qt's stock widgets in this theme.
  QPalette qtPalette() const;
  QString styleSheet() const;
};

// How a push button is drawn; set with AppTheme::setButtonKind (default: filled). One filled button per screen
// is its primary action; tonal and outlined ones are secondary, text buttons the quiet ones, destructive ones
// delete or discard.
enum class KvButtonKind { filled, tonal, outlined, text, destructive };

// The colour role of a text (and of a glyph drawn as text); set with AppTheme::setTextRole. The style sheet draws
// it, so it follows the theme in effect and no broader rule of the sheet hides it.
// The *Glyph roles are the icon colours of the same tones.
enum class KvTextRole {
  primary, secondary, tertiary, accent, action, danger, warning, success, caution,
  dangerGlyph, warningGlyph, successGlyph
};

// The two themes and the card box. Both themes are built once, on first read, and never change.
class AppTheme {
 public:
  static const KvThemeData& lightTheme();
  static const KvThemeData& darkTheme();

  // The card box of list cards, light or dark as the theme in effect at `context`.
  static KvBoxDecoration cardDecoration(const QWidget* context);
  static KvBoxDecoration cardDecoration(bool dark);

  // Installs a theme on a subtree: its palette, style sheet and font; KvThemeBuildContext answers by it.
  static void install(QWidget* root, const KvThemeData& theme);
  // Installs a theme for the whole application (the app root does this by the theme-mode setting).
  static void installOnApplication(const KvThemeData& theme);

  static void setButtonKind(QAbstractButton* button, KvButtonKind kind);
  static void setTextRole(QWidget* widget, KvTextRole role);
  // A glyph-only button (a moon; with `filled`, a menu button such as the globe on its round fill): the glyph
  // in the accent colour, a round shade on hover and focus, no box and no menu arrow. The glyph is the text, or
  // the icon when the button has one. Keyboard focus shows as a 2 px ring in the accent colour, a press never
  // does, also where a click gives the button the focus.
  static void setIconButton(QToolButton* button, bool filled = false);
  // Keeps `kKeyboardFocusProperty` on `widget` true while its focus came by keyboard or was handed over by the
  // program, false after a press, and draws it again at each change (the icon buttons' rule, for widgets that
  // paint their own ring).
  static void trackKeyboardFocus(QWidget* widget);
  // The name a kind or role has in the style sheet.
  static QString buttonKindName(KvButtonKind kind);
  static QString textRoleName(KvTextRole role);
  // A text for a button's label: a "&" stays a "&" instead of marking a shortcut.
  static QString buttonText(const QString& text);

  // The text roles from the primary and the secondary text colour.
  static KvTextTheme _buildTextTheme(const QColor& text, const QColor& secondary);

  // Name of the dynamic property that marks a themed subtree (true: dark).
  static constexpr const char* kDarkProperty = "kvThemeDark";
  static constexpr const char* kButtonKindProperty = "kvButton";
  // True on an icon button while its focus came by keyboard or from the program, not by a press.
  static constexpr const char* kKeyboardFocusProperty = "kvKeyboardFocus";
  static constexpr const char* kTextRoleProperty = "kvText";
};

}  // namespace kv
