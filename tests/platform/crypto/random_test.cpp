#include "platform/crypto/random.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QSet>
#include <limits>
#include <vector>

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/uuid.h"

namespace kv::crypto {
namespace {

TEST(RandomTest, BytesHaveTheAskedSizeAndDiffer) {
  EXPECT_TRUE(randomBytes(0).empty());
  const SecureBytes a = randomBytes(32);
  const SecureBytes b = randomBytes(32);
  ASSERT_EQ(a.size(), 32u);
  EXPECT_NE(a.toByteArray(), b.toByteArray());
  EXPECT_NE(a.toByteArray(), QByteArray(32, '\0'));
}

TEST(RandomTest, BelowStaysInRangeAndHitsEveryValue) {
  EXPECT_THROW(randomBelow(0), CryptoError);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(randomBelow(1), 0u);
  for (const uint64_t bound : {2u, 3u, 7u, 10u, 62u, 95u}) {
    SCOPED_TRACE(bound);
    std::vector<int> hits(bound, 0);
    for (uint64_t i = 0; i < bound * 100; ++i) {
      const uint64_t v = randomBelow(bound);
      ASSERT_LT(v, bound);
      ++hits[v];
    }
    for (uint64_t v = 0; v < bound; ++v) EXPECT_GT(hits[v], 0) << "value " << v << " never drawn";
  }
}

TEST(RandomTest, BelowIsUniformForSmallBounds) {
  // 30000 draws over 3 values: each count is within ~7 standard deviations (±600) of 10000.
  int hits[3] = {};
  for (int i = 0; i < 30000; ++i) ++hits[randomBelow(3)];
  for (const int h : hits) EXPECT_NEAR(h, 10000, 600);
}

TEST(RandomTest, BelowHasNoModuloBiasForLargeBounds) {
  // With a bound of about two thirds of 2^64, plain `draw % bound` would put two thirds of all draws in the
  // lower half of the range; rejection sampling puts half there. 20000 draws: 10000 ± 700 (~10 deviations).
  const uint64_t bound = std::numeric_limits<uint64_t>::max() / 3 * 2;
  int lowerHalf = 0;
  for (int i = 0; i < 20000; ++i) {
    const uint64_t v = randomBelow(bound);
    ASSERT_LT(v, bound);
    if (v < bound / 2) ++lowerHalf;
  }
  EXPECT_NEAR(lowerHalf, 10000, 700);
  EXPECT_LT(randomBelow(std::numeric_limits<uint64_t>::max()), std::numeric_limits<uint64_t>::max());
}

TEST(UuidTest, IsAVersion4UuidInLowerCase) {
  static const QRegularExpression shape(
      QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
  QSet<QString> seen;
  QSet<QChar> variants;
  for (int i = 0; i < 200; ++i) {
    const QString id = uuidV4();
    ASSERT_EQ(id.size(), 36);
    ASSERT_TRUE(shape.match(id).hasMatch()) << id.toStdString();
    seen.insert(id);
    variants.insert(id.at(19));
  }
  EXPECT_EQ(seen.size(), 200);
  // The two random bits beside the variant bits are kept: all of 8, 9, a and b occur.
  EXPECT_EQ(variants.size(), 4);
}

}  // namespace
}  // namespace kv::crypto
