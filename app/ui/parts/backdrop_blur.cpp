/*
 * Approximates a Gaussian blur by repeated box blurs. boxWidths turns the sigma into three odd
 * widths; for each of them gaussianBlurred runs boxLine along the rows into a scratch buffer, then
 * along the columns back into the image.
 */
#include "app/ui/parts/backdrop_blur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace kv {
namespace {

constexpr int kPasses = 3;

// Box widths whose three passes have the variance of a Gaussian of `sigma`.
std::array<int, kPasses> boxWidths(double sigma) {
  // For sigma 2 the ideal width is about 4.12, so lower is 3 and upper 5; m is 1.5, rounded to 2,
  // which gives 3, 3 and 5. Odd widths keep the window centred on its pixel.
  const double ideal = std::sqrt(12.0 * sigma * sigma / kPasses + 1.0);
  int lower = static_cast<int>(std::floor(ideal));
  if (lower % 2 == 0) --lower;
  const int upper = lower + 2;
  const double m = (12.0 * sigma * sigma - kPasses * lower * lower - 4.0 * kPasses * lower - 3.0 * kPasses) /
                   (-4.0 * lower - 4.0);
  const int smaller = static_cast<int>(std::lround(m));
  std::array<int, kPasses> widths{};
  for (int i = 0; i < kPasses; ++i) widths[i] = i < smaller ? lower : upper;
  return widths;
}

// One box pass along a line of `count` pixels, `stride` apart, each of four 8-bit channels.
void boxLine(const uint8_t* in, uint8_t* out, int count, int stride, int radius) {
  const int window = 2 * radius + 1;
  for (int c = 0; c < 4; ++c) {
    auto at = [&](int i) { return static_cast<int>(in[std::clamp(i, 0, count - 1) * stride + c]); };
    int sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += at(i);
    for (int i = 0; i < count; ++i) {
      out[i * stride + c] = static_cast<uint8_t>((sum + window / 2) / window);
      // Slides the window by one pixel, adding the one that enters and dropping the one that
      // leaves, so the cost does not grow with the radius.
      sum += at(i + radius + 1) - at(i - radius);
    }
  }
}

}  // namespace

QImage gaussianBlurred(const QImage& image, double sigma) {
  QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  if (result.isNull() || sigma <= 0) return result;
  const int w = result.width();
  const int h = result.height();
  const qsizetype bpl = result.bytesPerLine();
  // A separate buffer is needed because boxLine still reads input pixels behind the one it writes.
  std::vector<uint8_t> scratch(static_cast<size_t>(bpl) * h);
  uint8_t* pixels = result.bits();
  for (const int width : boxWidths(sigma)) {
    const int radius = (width - 1) / 2;
    for (int y = 0; y < h; ++y) boxLine(pixels + y * bpl, scratch.data() + y * bpl, w, 4, radius);
    for (int x = 0; x < w; ++x) {
      boxLine(scratch.data() + x * 4, pixels + x * 4, h, static_cast<int>(bpl), radius);
    }
  }
  return result;
}

}  // namespace kv
