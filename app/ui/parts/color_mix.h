#pragma once

#include <QColor>

#include <algorithm>

namespace kv {

// The colour t (clamped to 0..1) of the way from `from` to `to`, alpha included.
inline QColor mixColors(const QColor& from, const QColor& to, double t) {
  t = std::clamp(t, 0.0, 1.0);
  const QColor a = from.toRgb();
  const QColor b = to.toRgb();
  auto lerp = [t](float x, float y) { return static_cast<float>(x + (y - x) * t); };
  return QColor::fromRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                          lerp(a.alphaF(), b.alphaF()));
}

}  // namespace kv
