/*
 * Checks the warning picture of the recovery key screen by its pixels, progress and playing state,
 * both held still and in motion. The fixture puts one animation at a time in a bare host widget
 * and moves the test clock in small steps. One test samples a point of each layer in both themes
 * while motion is reduced; the other follows a run, the pause after it and the replay.
 */
#include "tests/app/auth_screens/screen_fixture.h"

#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/features/auth/recovery_key_display_screen.h"
#include "platform/ui/reduce_motion.h"

#include <cstdlib>

namespace kv::test {
namespace {

// The asset paints every shape in neutral grey; only the overrides by layer path give the colours checked.
class WarningAnimationTest : public ScreenTest {
 protected:
  RecoveryKeyWarningAnimation* make(bool dark) {
    // The new host replaces the old one, which takes its child animation with it: a pointer from
    // an earlier call is dead after this.
    host = std::make_unique<QWidget>();
    host->setProperty(AppTheme::kDarkProperty, dark);
    auto* animation = new RecoveryKeyWarningAnimation(host.get());
    host->show();
    settle();
    return animation;
  }
  void advance(qint64 ms) {
    // Goes in whole steps of 16 ms, rounded up: 1000 becomes 63 steps, or 1008 ms, and 2900
    // becomes 182 steps, or 2912 ms.
    for (qint64 t = 0; t < ms; t += 16) {
      clock->advance(16);
      settle();
    }
  }
  static void expectColor(const QColor& actual, QRgb expected, int tolerance = 3) {
    EXPECT_LE(std::abs(actual.red() - qRed(expected)), tolerance) << actual.name().toStdString();
    EXPECT_LE(std::abs(actual.green() - qGreen(expected)), tolerance) << actual.name().toStdString();
    EXPECT_LE(std::abs(actual.blue() - qBlue(expected)), tolerance) << actual.name().toStdString();
  }
  std::unique_ptr<QWidget> host;
};

TEST_F(WarningAnimationTest, LayerPathsTakeTheThemeColoursOnTheStillLastFrame) {
  ui::ScopedReduceMotion still(true);
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    RecoveryKeyWarningAnimation* animation = make(dark);
    ASSERT_TRUE(animation->loaded());
    EXPECT_EQ(animation->size(), QSize(128, 128));
    EXPECT_EQ(animation->progress(), 1.0);
    EXPECT_FALSE(animation->playing());
    const QRgb accent = KvSemanticColors(dark).accent().rgba();
    const struct {
      const char* layer;
      QPoint at;
      QRgb color;
      int alpha;
    } points[] = {
        {"key stroke (bow)", {60, 52}, accent, 255},
        {"key fill (shaft)", {75, 64}, accent, 255},
        {"badge disc fill", {104, 94}, 0xFFD70015, 255},
        {"badge cut stroke", {113, 94}, dark ? 0xFF000000 : 0xFFF2F2F7, 255},
        {"badge mark fill", {94, 88}, 0xFFFFFFFF, 255},
        {"disc fill at 16 %", {64, 30}, accent, 41},
    };
    for (const auto& point : points) {
      SCOPED_TRACE(point.layer);
      const QColor pixel = animation->pixel(point.at);
      EXPECT_LE(std::abs(pixel.alpha() - point.alpha), 3) << pixel.alpha();
      // The disc's alpha of 41 is 16 % of 255. Rounding shifts a colour more at so low an alpha,
      // hence the wider tolerance of 8.
      expectColor(pixel, point.color, point.alpha == 255 ? 3 : 8);
    }
    advance(5000);
    EXPECT_FALSE(animation->playing());  // no replay either
  }
}

TEST_F(WarningAnimationTest, PlaysOnceAndReplaysThreeSecondsAfterEachRun) {
  RecoveryKeyWarningAnimation* animation = make(false);
  ASSERT_TRUE(animation->loaded());
  ASSERT_EQ(animation->durationMs(), 2000);  // 60 frames at 30 per second
  EXPECT_TRUE(animation->playing());
  EXPECT_EQ(animation->progress(), 0.0);
  // The pulse ring opens the run, stroked in the accent over the faint disc.
  const QColor ring = animation->pixel({64, 24});
  EXPECT_GT(ring.alpha(), 200);
  expectColor(ring, KvSemanticColors(false).accent().rgba(), 8);

  advance(1008);
  EXPECT_NEAR(animation->progress(), 0.5, 0.01);
  advance(1000);
  EXPECT_EQ(animation->progress(), 1.0);
  EXPECT_FALSE(animation->playing());
  // The clock stands at 2016 ms here and the run is over; 2912 ms more make 4928, short of the
  // replay at about 5000. The 160 ms after that reach 5088, at most 88 ms into the new run, a
  // progress of 0.044.
  advance(2900);
  EXPECT_FALSE(animation->playing());
  advance(150);
  EXPECT_TRUE(animation->playing());
  EXPECT_LT(animation->progress(), 0.05);

  // A run that ends while animations are to be reduced is not played again.
  advance(2100);
  ASSERT_FALSE(animation->playing());
  ui::ScopedReduceMotion still(true);
  advance(3200);
  EXPECT_FALSE(animation->playing());
  EXPECT_EQ(animation->progress(), 1.0);
}

}  // namespace
}  // namespace kv::test
