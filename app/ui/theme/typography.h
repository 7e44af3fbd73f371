#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <optional>

namespace kv {

// One text style: what a label, value or secret is drawn with. Sizes, spacing and line heights are logical
// pixels; `height` is a multiple of the size (the line box is fontSize × height).
struct KvTextStyle {
  std::optional<QColor> color;  // absent: the text keeps the colour it inherits
  double fontSize = 15;
  int fontWeight = 400;                 // 100 … 900
  std::optional<double> letterSpacing;  // absent: inherited
  double height = 4.0 / 3.0;
  QString fontFamily;
  QStringList fontFamilyFallback;
  bool inherit = true;  // false for the styles of the plain, platform-styled controls

  // The line box height in logical pixels.
  double lineHeightPx() const { return fontSize * height; }
  // The font: families in order (the first one the system has wins), pixel size, weight, letter spacing.
  QFont toFont() const;
  // The colour, or `fallback` when the style inherits its colour.
  QColor colorOr(const QColor& fallback) const { return color.value_or(fallback); }
  // Style-sheet declarations for a Qt widget ("font-family: …; font-size: 15px; …").
  QString toStyleSheet() const;

  KvTextStyle withColor(std::optional<QColor> c) const;
  KvTextStyle withSize(double size) const;
  KvTextStyle withWeight(int weight) const;
  KvTextStyle withHeight(double h) const;

  bool operator==(const KvTextStyle&) const = default;
};

// The text styles of the plain, platform-styled controls (search fields, wheel pickers, plain buttons,
// navigation bars).
struct KvAppleTextTheme {
  KvTextStyle textStyle;
  KvTextStyle actionTextStyle;
  KvTextStyle navActionTextStyle;
  KvTextStyle navTitleTextStyle;
  KvTextStyle navLargeTitleTextStyle;
  KvTextStyle tabLabelTextStyle;
  KvTextStyle pickerTextStyle;
  KvTextStyle dateTimePickerTextStyle;
};

// The named arguments of KvTypography::mono. Pairs are synonyms: fontSize wins over size, fontWeight over
// weight.
struct KvMonoArgs {
  std::optional<double> fontSize;
  std::optional<double> size;
  std::optional<int> fontWeight;
  std::optional<int> weight;
  std::optional<double> letterSpacing;
};

// The one source of text styles. Every function is pure and returns a new style.
class KvTypography {
 public:
  static constexpr const char* kTextFamily = "Onest";
  static constexpr const char* kMonoFamily = "JetBrains Mono";
  static const QStringList& textFallback();  // "Segoe UI", "Roboto", ".SF Pro Text", "Noto Sans"
  static const QStringList& monoFallback();  // "SF Mono", "Menlo", "Consolas", "Roboto Mono", "monospace"

  static KvTextStyle display(std::optional<QColor> color, bool mobile);
  static KvTextStyle h1(std::optional<QColor> color, bool mobile = true);
  static KvTextStyle h2(std::optional<QColor> color);
  static KvTextStyle h3(std::optional<QColor> color);
  static KvTextStyle headline(std::optional<QColor> color = std::nullopt);
  static KvTextStyle bodyStrong(std::optional<QColor> color = std::nullopt);
  static KvTextStyle body(std::optional<QColor> color);
  static KvTextStyle bodySmall(std::optional<QColor> color = std::nullopt);
  static KvTextStyle caption(std::optional<QColor> color);
  // Sizes below 11 are raised to 11.
  static KvTextStyle label(std::optional<QColor> color, double size);
  // 15 / 500 / spacing 0 unless given; sizes below 11 are raised to 11 after the choice.
  static KvTextStyle mono(std::optional<QColor> color, const KvMonoArgs& args = {});
  // The size as passed, no lower bound; letter spacing inherited.
  static KvTextStyle secret(std::optional<QColor> color, double size);
  static KvAppleTextTheme appleStyle(const QColor& accent, const QColor& text, const QColor& secondary);
};

}  // namespace kv
