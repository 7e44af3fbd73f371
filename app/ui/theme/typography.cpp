/*
 * Builds the application's text styles and turns them into what Qt can draw with. The named styles
 * go through textStyle() or monoStyle(), which add the font family and its fallbacks to the given
 * size, weight, spacing and line height. A finished style is then converted with toFont() for
 * painting or toStyleSheet() for a widget. Neither result carries the line height, so code that
 * lays out lines must take it from the style itself.
 */
#include "app/ui/theme/typography.h"

#include <QtMath>

#include <algorithm>

namespace kv {

namespace {

// The floor applied by label() and mono(); other styles keep the size they are given.
constexpr double kMinLabelSize = 11;

KvTextStyle textStyle(std::optional<QColor> color, double size, int weight, std::optional<double> spacing,
                      double height) {
  KvTextStyle s;
  s.color = color;
  s.fontSize = size;
  s.fontWeight = weight;
  s.letterSpacing = spacing;
  s.height = height;
  s.fontFamily = QString::fromLatin1(KvTypography::kTextFamily);
  s.fontFamilyFallback = KvTypography::textFallback();
  return s;
}

// Starts from the text style and replaces both the family and the fallbacks, so no text font stays
// in the list.
KvTextStyle monoStyle(std::optional<QColor> color, double size, int weight, std::optional<double> spacing,
                      double height) {
  KvTextStyle s = textStyle(color, size, weight, spacing, height);
  s.fontFamily = QString::fromLatin1(KvTypography::kMonoFamily);
  s.fontFamilyFallback = KvTypography::monoFallback();
  return s;
}

// The style of a platform-styled control, with inherit switched off and a line height of 4/3 of
// the size: 17 gives about 22.7 pixels.
KvTextStyle plainControlStyle(const QColor& color, double size, int weight, double spacing = 0) {
  KvTextStyle s = textStyle(color, size, weight, spacing, 4.0 / 3.0);
  s.inherit = false;
  return s;
}

}  // namespace

QFont KvTextStyle::toFont() const {
  QFont font;
  QStringList families{fontFamily};
  families += fontFamilyFallback;
  // The generic "monospace" is a hint, not a family: let the style hint take it.
  if (families.removeAll(QStringLiteral("monospace")) > 0) font.setStyleHint(QFont::Monospace);
  font.setFamilies(families);
  font.setPixelSize(std::max(1, qRound(fontSize)));
  // Keeps the cast within the weights 100 to 900; 950 becomes 900.
  font.setWeight(static_cast<QFont::Weight>(std::clamp(fontWeight, 100, 900)));
  if (letterSpacing) font.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
  return font;
}

// Writes family, size, weight and, when set, colour. Letter spacing is left out; toFont() is the
// conversion that carries it.
QString KvTextStyle::toStyleSheet() const {
  QStringList quoted;
  for (const QString& f : QStringList{fontFamily} + fontFamilyFallback) {
    // The generic name must stay unquoted, since quotes would make it the name of a particular
    // family.
    quoted << (f == QLatin1String("monospace") ? f : QLatin1Char('"') + f + QLatin1Char('"'));
  }
  QString css = QStringLiteral("font-family: %1; font-size: %2px; font-weight: %3;")
                    .arg(quoted.join(QStringLiteral(", ")))
                    .arg(std::max(1, qRound(fontSize)))
                    .arg(fontWeight);
  // HexArgb writes the alpha first, as in #99ebebf5, so a translucent colour stays translucent.
  if (color) css += QStringLiteral(" color: %1;").arg(color->name(QColor::HexArgb));
  return css;
}

KvTextStyle KvTextStyle::withColor(std::optional<QColor> c) const {
  KvTextStyle s = *this;
  s.color = c;
  return s;
}

KvTextStyle KvTextStyle::withSize(double size) const {
  KvTextStyle s = *this;
  s.fontSize = size;
  return s;
}

KvTextStyle KvTextStyle::withWeight(int weight) const {
  KvTextStyle s = *this;
  s.fontWeight = weight;
  return s;
}

KvTextStyle KvTextStyle::withHeight(double h) const {
  KvTextStyle s = *this;
  s.height = h;
  return s;
}

const QStringList& KvTypography::textFallback() {
  static const QStringList list{QStringLiteral("Segoe UI"), QStringLiteral("Roboto"),
                                QStringLiteral(".SF Pro Text"), QStringLiteral("Noto Sans")};
  return list;
}

const QStringList& KvTypography::monoFallback() {
  static const QStringList list{QStringLiteral("SF Mono"), QStringLiteral("Menlo"), QStringLiteral("Consolas"),
                                QStringLiteral("Roboto Mono"), QStringLiteral("monospace")};
  return list;
}

KvTextStyle KvTypography::display(std::optional<QColor> color, bool mobile) {
  const double size = mobile ? 34 : 40;
  // Spacing is -2 % of the size: -0.68 at 34 and -0.8 at 40. The ratio 41/34 gives a line of 41
  // pixels at the mobile size.
  return textStyle(color, size, 700, size * -0.02, 41.0 / 34.0);
}

KvTextStyle KvTypography::h1(std::optional<QColor> color, bool mobile) {
  const double size = mobile ? 28 : 34;
  return textStyle(color, size, 700, size * -0.015, 17.0 / 14.0);
}

KvTextStyle KvTypography::h2(std::optional<QColor> color) { return textStyle(color, 22, 700, -0.22, 14.0 / 11.0); }

KvTextStyle KvTypography::h3(std::optional<QColor> color) { return textStyle(color, 20, 600, -0.2, 5.0 / 4.0); }

KvTextStyle KvTypography::headline(std::optional<QColor> color) {
  return textStyle(color, 17, 600, 0, 22.0 / 17.0);
}

KvTextStyle KvTypography::bodyStrong(std::optional<QColor> color) { return headline(color); }

KvTextStyle KvTypography::body(std::optional<QColor> color) { return textStyle(color, 17, 400, 0, 22.0 / 17.0); }

KvTextStyle KvTypography::bodySmall(std::optional<QColor> color) {
  return textStyle(color, 15, 400, 0, 4.0 / 3.0);
}

KvTextStyle KvTypography::caption(std::optional<QColor> color) {
  return textStyle(color, 13, 400, 0, 18.0 / 13.0);
}

KvTextStyle KvTypography::label(std::optional<QColor> color, double size) {
  return textStyle(color, std::max(size, kMinLabelSize), 600, 0, 4.0 / 3.0);
}

KvTextStyle KvTypography::mono(std::optional<QColor> color, const KvMonoArgs& args) {
  // The choice comes before the floor: fontSize 10 with size 20 picks 10 and raises it to 11, not
  // to 20.
  const double size = std::max(args.fontSize.value_or(args.size.value_or(15)), kMinLabelSize);
  const int weight = args.fontWeight.value_or(args.weight.value_or(500));
  return monoStyle(color, size, weight, args.letterSpacing.value_or(0), 27.0 / 20.0);
}

KvTextStyle KvTypography::secret(std::optional<QColor> color, double size) {
  return monoStyle(color, size, 500, std::nullopt, 22.0 / 17.0);
}

KvAppleTextTheme KvTypography::appleStyle(const QColor& accent, const QColor& text, const QColor& secondary) {
  KvAppleTextTheme t;
  t.textStyle = plainControlStyle(text, 17, 400);
  t.actionTextStyle = plainControlStyle(accent, 17, 400);
  t.navActionTextStyle = plainControlStyle(accent, 17, 400);
  t.navTitleTextStyle = plainControlStyle(text, 17, 600);
  // Matches the mobile display size and its spacing, 34 × -0.02 = -0.68.
  t.navLargeTitleTextStyle = plainControlStyle(text, 34, 700, -0.68);
  // Size 10 is kept because this does not go through label(), which would raise it to 11.
  t.tabLabelTextStyle = plainControlStyle(secondary, 10, 500);
  t.pickerTextStyle = plainControlStyle(text, 21, 400);
  t.dateTimePickerTextStyle = plainControlStyle(text, 21, 400);
  return t;
}

}  // namespace kv
