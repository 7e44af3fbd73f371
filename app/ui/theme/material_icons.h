#pragma once

#include "app/models/item_glyph.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>
#include <QStringView>

#include <optional>

namespace kv {

// The glyphs of the Material icon font: the ligature name ("close", "visibility_off") to its code point, for
// the names the screens use. The font is the system's "Material Icons" (Debian's iconfont package) or the copy
// in the program's assets.
class MaterialIcons {
 public:
  static constexpr const char* kFamily = "Material Icons";

  // The code point of a name, or none for a name this table does not hold. While the application lays out right to
  // left, a glyph that points along the line (back, forward, the chevrons) is its mirror image.
  static std::optional<char32_t> codepoint(QStringView name);
  // The name drawn for `name` in a layout of `direction`: the opposite pointing glyph in right to left.
  static QStringView pointsTheOtherWay(QStringView name, Qt::LayoutDirection direction);
  // The code point of an "Icons." name ("Icons.people"); none unless it has exactly that form and a known name.
  static std::optional<char32_t> codepointOfIconsName(QStringView iconsName);
  // The glyph drawn for a picture of an item, category or template category.
  static char32_t codepoint(ItemGlyph glyph);
  static QString text(char32_t codepoint) { return QString::fromUcs4(&codepoint, 1); }
  static QString text(ItemGlyph glyph) { return text(codepoint(glyph)); }
  // The icon font at a pixel size.
  static QFont font(double pixelSize);
  // The named glyph drawn at `size` in `color`, sharp on screens of up to twice the density; blank for an unknown
  // name. "<name>_outlined" draws the outline of a glyph the font has only filled ("settings_outlined").
  static QIcon icon(QStringView name, double size, const QColor& color);
  // The glyph name "<name>_outlined" is drawn from; none for any other name.
  static std::optional<QString> outlinedBase(QStringView name);

 private:
  static QIcon _draw(QStringView name, double size, const QColor& color);
};

}  // namespace kv
