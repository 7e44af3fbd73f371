/*
 * Checks gaussianBlurred() on two synthetic images: a flat colour, which must come back unchanged,
 * and a one-row block of opaque white, whose spread is measured from the alpha of the result. The
 * first shows how edges are treated, the second that sigma means a standard deviation in pixels.
 */
#include "app/ui/parts/backdrop_blur.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <cmath>

namespace kv {
namespace {

TEST(BackdropBlurTest, UniformAreaStaysUniformUpToTheEdges) {
  QImage flat(64, 40, QImage::Format_ARGB32_Premultiplied);
  flat.fill(QColor(30, 120, 200));
  // With sigma 20 on 40 rows the blur reaches past an edge even from the middle, so counting the
  // outside as transparent would darken the samples.
  const QImage blurred = gaussianBlurred(flat, 20);
  ASSERT_EQ(blurred.size(), flat.size());
  for (const QPoint at : {QPoint(0, 0), QPoint(63, 39), QPoint(31, 20), QPoint(0, 39)}) {
    SCOPED_TRACE(at.x() * 100 + at.y());
    EXPECT_EQ(blurred.pixel(at), flat.pixel(at));
  }
}

// A bright block spreads into a bell: its total is kept, it stays symmetric, and its variance grows by sigma².
TEST(BackdropBlurTest, BlockSpreadsByTheRequestedSigma) {
  constexpr int kHalf = 20;  // the block is 41 pixels wide around the centre
  for (const double sigma : {4.0, 8.0, 20.0}) {
    SCOPED_TRACE(sigma);
    // Six sigma of empty pixels on either side keep the bell off the ends, where edge handling
    // would change the sum. Sigma 4 gives 2 * (20 + 24) + 1 = 89 pixels, centre 44.
    const int size = 2 * (kHalf + static_cast<int>(sigma * 6)) + 1;
    const int centre = size / 2;
    QImage line(size, 1, QImage::Format_ARGB32_Premultiplied);
    line.fill(Qt::transparent);
    for (int dx = -kHalf; dx <= kHalf; ++dx) line.setPixel(centre + dx, 0, qRgba(255, 255, 255, 255));
    const QImage blurred = gaussianBlurred(line, sigma);
    double sum = 0, moment = 0;
    for (int x = 0; x < size; ++x) {
      const double a = qAlpha(blurred.pixel(x, 0));
      sum += a;
      moment += a * (x - centre) * (x - centre);
      EXPECT_EQ(qAlpha(blurred.pixel(x, 0)), qAlpha(blurred.pixel(size - 1 - x, 0))) << x;
    }
    const double total = 255.0 * (2 * kHalf + 1);
    EXPECT_NEAR(sum, total, total * 0.02);
    // The variance of n adjacent pixels is (n² - 1) / 12, so 41 give 140; with sigma 4 the
    // expected deviation is sqrt(140 + 16), about 12.5.
    const double blockVariance = ((2 * kHalf + 1) * (2 * kHalf + 1) - 1) / 12.0;
    const double expected = std::sqrt(blockVariance + sigma * sigma);
    EXPECT_NEAR(std::sqrt(moment / sum), expected, expected * 0.06);
  }
}

}  // namespace
}  // namespace kv
