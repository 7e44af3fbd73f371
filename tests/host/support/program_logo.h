#pragma once

// Whether a picture is the program's logo: the blue tile with the white shield on it.

#include <QColor>
#include <QIcon>
#include <QImage>

namespace kv::host::testing {

inline bool looksLikeLogo(const QImage& picture) {
  if (picture.isNull() || picture.width() < 16) return false;
  const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  const auto at = [&](double x, double y) {
    return QColor(image.pixel(static_cast<int>(x * image.width()), static_cast<int>(y * image.height())));
  };
  const QColor tile = at(0.2, 0.8);
  const QColor shield = at(0.5, 0.22);
  return tile.alpha() > 200 && tile.blue() > 180 && tile.red() < 80 && shield.red() > 220 && shield.green() > 220 &&
         shield.blue() > 220;
}

inline bool looksLikeLogo(const QIcon& icon) { return !icon.isNull() && looksLikeLogo(icon.pixmap(64).toImage()); }

}  // namespace kv::host::testing
