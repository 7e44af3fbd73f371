/*
 * Computes luminance, lightness, opacity, blending and contrast for colours packed as 0xAARRGGBB
 * integers. Small helpers unpack and pack the channels, and the public functions build on one
 * another: kvContrastRatio flattens the foreground with kvOpaqueOver, which calls kvBlendOver, and
 * then compares two results of kvRelativeLuminance. No state is shared, so the calls can come in
 * any order.
 */
#include "app/ui/parts/contrast.h"

#include <algorithm>
#include <cmath>

namespace kv {
namespace {

constexpr int alphaOf(Argb c) { return static_cast<int>((c >> 24) & 0xFF); }
constexpr int redOf(Argb c) { return static_cast<int>((c >> 16) & 0xFF); }
constexpr int greenOf(Argb c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int blueOf(Argb c) { return static_cast<int>(c & 0xFF); }
constexpr Argb argb(int a, int r, int g, int b) {
  return (static_cast<Argb>(a) << 24) | (static_cast<Argb>(r) << 16) | (static_cast<Argb>(g) << 8) |
         static_cast<Argb>(b);
}

double linearized(int component) {
  const double c = component / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

double kvRelativeLuminance(Argb color) {
  return 0.2126 * linearized(redOf(color)) + 0.7152 * linearized(greenOf(color)) +
         0.0722 * linearized(blueOf(color));
}

bool kvIsLightColor(Argb color) {
  const double l = kvRelativeLuminance(color) + 0.05;
  // Passes once the luminance exceeds about 0.337; mid grey 0x808080, at about 0.216, does not
  // count as light.
  return l * l > 0.15;
}

Argb kvWithOpacity(Argb color, double percent) {
  // 50 percent gives 127.5, rounded to 128. Without the clamp 120 percent would give 306 and wrap
  // to alpha 50.
  const int alpha = std::clamp(static_cast<int>(std::lround(percent / 100.0 * 255.0)), 0, 255);
  return (color & 0x00FFFFFFu) | (static_cast<Argb>(alpha) << 24);
}

Argb kvBlendOver(Argb foreground, Argb background) {
  const int alpha = alphaOf(foreground);
  // This return also keeps outAlpha above zero: two fully transparent colours would otherwise
  // divide by it below.
  if (alpha == 0) return background;
  const int inverse = 255 - alpha;
  const int backAlpha = alphaOf(background);
  if (backAlpha == 255) {
    return argb(255, (alpha * redOf(foreground) + inverse * redOf(background)) / 255,
                (alpha * greenOf(foreground) + inverse * greenOf(background)) / 255,
                (alpha * blueOf(foreground) + inverse * blueOf(background)) / 255);
  }
  // For alpha 128 over alpha 128 the share is 128 * 127 / 255 = 63, and the result's alpha 191.
  const int backShare = backAlpha * inverse / 255;
  const int outAlpha = alpha + backShare;
  return argb(outAlpha, (redOf(foreground) * alpha + redOf(background) * backShare) / outAlpha,
              (greenOf(foreground) * alpha + greenOf(background) * backShare) / outAlpha,
              (blueOf(foreground) * alpha + blueOf(background) * backShare) / outAlpha);
}

Argb kvOpaqueOver(Argb foreground, Argb background) {
  return kvBlendOver(foreground, background | 0xFF000000u);
}

double kvContrastRatio(Argb foreground, Argb background) {
  // Luminance ignores alpha, so both colours must be opaque before they are compared.
  const Argb back = background | 0xFF000000u;
  const double lb = kvRelativeLuminance(back);
  const double lf = kvRelativeLuminance(kvOpaqueOver(foreground, back));
  return (std::max(lf, lb) + 0.05) / (std::min(lf, lb) + 0.05);
}

}  // namespace kv
