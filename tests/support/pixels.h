#pragma once

// Colours as a widget draws them on screen.

#include <QColor>
#include <QHash>
#include <QImage>
#include <QWidget>

#include <cstdlib>

namespace kv::test {

inline bool nearColour(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The colour most of `image`'s pixels have: the ground its ink stands on.
inline QRgb commonestColour(const QImage& image) {
  QHash<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
  }
  QRgb most = 0;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.value() > counts.value(most)) most = it.key();
  }
  return most;
}

// How many pixels of the drawn widget are within `tolerance` of `colour` in every channel.
inline int pixelsNear(QWidget* widget, const QColor& colour, int tolerance = 24) {
  const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) count += nearColour(image.pixel(x, y), colour.rgb(), tolerance) ? 1 : 0;
  }
  return count;
}

}  // namespace kv::test
