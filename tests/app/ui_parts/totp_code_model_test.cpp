/*
 * Checks the model behind a one-time code display: the code, its grouping, the countdown, the
 * warning, the copy mark and the timers. The model reads a test clock that starts exactly on a
 * step boundary, so the seconds left follow directly from the time a test advances. Expected codes
 * come from TotpService with the parameters spelled out, which shows which digits, period and
 * algorithm the model took from the seed. start() sets the ticking going and stop() has to end all
 * of it.
 */
#include "app/ui/parts/totp_code_model.h"

#include "app/models/totp.h"
#include "platform/async/testing/test_clock.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// 1'700'000'040'000 ms is the first millisecond of a 30-second step and of a 60-second step.
constexpr qint64 kStepStart = 1'700'000'040'000;
const QString kBareSeed = QStringLiteral("JBSWY3DPEHPK3PXP");

class TotpCodeModelTest : public ::testing::Test {
 protected:
  testing::TestClock clock{kStepStart};
  testing::TestTimerFactory timers{clock};
  int redraws = 0;

  // The redraw callback captures the fixture, so the model must not outlive the test. Calls made
  // during start() are counted too, which is why a test that counts redraws first sets the number
  // back to 0.
  std::unique_ptr<TotpCodeModel> started(const QString& seed) {
    auto model = std::make_unique<TotpCodeModel>(seed, clock, timers, [this] { ++redraws; });
    model->start();
    return model;
  }
};

// A seed without parameters means SHA1, 6 digits and 30 seconds. The blank stands only in
// displayCode(), after the third digit.
TEST_F(TotpCodeModelTest, BareSeedShowsSixGroupedDigitsCountingDownFromThirty) {
  auto model = started(kBareSeed);
  EXPECT_EQ(model->code(), *TotpService::generateCode(kBareSeed, u"SHA1", 6, 30, kStepStart));
  EXPECT_EQ(model->code().size(), 6);
  EXPECT_EQ(model->displayCode(), model->code().left(3) + u' ' + model->code().mid(3));
  EXPECT_EQ(model->remaining(), 30);
  clock.advance(10'000);
  EXPECT_EQ(model->remaining(), 20);
  EXPECT_NEAR(model->progress(), 20.0 / 30.0, 1e-9);
}

TEST_F(TotpCodeModelTest, OtpauthSeedUsesItsOwnDigitsPeriodAndAlgorithm) {
  const QString seed = QStringLiteral("otpauth://totp/Acme:me?secret=") + kBareSeed +
                       QStringLiteral("&digits=8&period=60&algorithm=SHA256");
  auto model = started(seed);
  EXPECT_EQ(model->code(), *TotpService::generateCode(kBareSeed, u"SHA256", 8, 60, kStepStart));
  // Eight digits are split in the middle, four and four.
  EXPECT_EQ(model->displayCode(), model->code().left(4) + u' ' + model->code().mid(4));
  EXPECT_EQ(model->remaining(), 60);
  clock.advance(31'000);
  // 31 seconds into the 60-second step leave 29.
  EXPECT_EQ(model->remaining(), 29);
}

// A period beyond the range of int counts down from its real value, never a negative one.
TEST_F(TotpCodeModelTest, AHugePeriodKeepsItsCountdown) {
  const QString seed = QStringLiteral("otpauth://totp/Acme:me?secret=") + kBareSeed +
                       QStringLiteral("&period=10000000000");
  auto model = started(seed);
  // The clock reads 1'700'000'040 s, which is less than the period, so the remainder is that same
  // number and 8'299'999'960 s are left. That does not fit into a 32-bit int, so the countdown has
  // to stay 64-bit throughout.
  const qint64 expected = 10'000'000'000LL - (kStepStart / 1000) % 10'000'000'000LL;
  EXPECT_EQ(model->remaining(), expected);
  clock.advance(1'000);
  EXPECT_EQ(model->remaining(), expected - 1);
  EXPECT_FALSE(model->isWarning());
}

// A started second counts in full: after 29.5 s the model shows 1, not 0. The warning begins at 5
// seconds left, so 6 is still without it.
TEST_F(TotpCodeModelTest, WarningFromFiveSecondsLeft) {
  struct Case {
    qint64 elapsedMs;
    int remaining;
    bool warning;
  } cases[] = {{24'000, 6, false}, {25'000, 5, true}, {29'500, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elapsedMs);
    // Each case gets a fresh clock, so the elapsed times do not add up over the cases.
    testing::TestClock local{kStepStart};
    testing::TestTimerFactory localTimers{local};
    // The redraw callback is empty here, and the ticks have to cope with that.
    TotpCodeModel model(kBareSeed, local, localTimers, {});
    model.start();
    local.advance(c.elapsedMs);
    EXPECT_EQ(model.remaining(), c.remaining);
    EXPECT_EQ(model.isWarning(), c.warning);
  }
}

TEST_F(TotpCodeModelTest, NewCodeAtTheStepBoundaryAndOneRedrawPerSecond) {
  auto model = started(kBareSeed);
  const QString first = model->code();
  redraws = 0;
  clock.advance(10'000);
  EXPECT_EQ(redraws, 10);  // 20 ticks, one redraw per changed second
  clock.advance(20'000);
  // After 30 seconds in all the next step has begun, so the countdown shows 30 again and never 0
  // at the boundary.
  EXPECT_EQ(model->remaining(), 30);
  EXPECT_EQ(model->code(), *TotpService::generateCode(kBareSeed, u"SHA1", 6, 30, kStepStart + 30'000));
  EXPECT_NE(model->code(), first);
}

TEST_F(TotpCodeModelTest, UnusableSeedKeepsThePlaceholderAndCopiesNothing) {
  auto model = started(QStringLiteral("not a seed!"));
  EXPECT_EQ(model->code(), TotpCodeModel::kPlaceholder);
  EXPECT_EQ(model->displayCode(), TotpCodeModel::kPlaceholder);
  int copies = 0;
  // The placeholder must not reach the clipboard: the copy is refused, the callback is not run and
  // no mark is set.
  EXPECT_FALSE(model->copyCode([&](const QString&) { ++copies; }));
  EXPECT_EQ(copies, 0);
  EXPECT_FALSE(model->copied());
  // Fixing the seed computes at once.
  model->setSeed(kBareSeed);
  EXPECT_EQ(model->code().size(), 6);
}

TEST_F(TotpCodeModelTest, CopyHandsOverDigitsWithoutBlankAndMarksForTwoSeconds) {
  auto model = started(kBareSeed);
  QString copied;
  ASSERT_TRUE(model->copyCode([&](const QString& digits) { copied = digits; }));
  EXPECT_EQ(copied, model->code());
  // The copied text is code(), not the grouped displayCode(), so it can be pasted as it is.
  EXPECT_FALSE(copied.contains(u' '));
  EXPECT_TRUE(model->copied());
  // The mark stands through 1'999 ms and is gone at exactly 2'000.
  clock.advance(1'999);
  EXPECT_TRUE(model->copied());
  clock.advance(1);
  EXPECT_FALSE(model->copied());
}

TEST_F(TotpCodeModelTest, StopLeavesNoTimerBehind) {
  auto model = started(kBareSeed);
  // Copying first brings in the two-second mark besides the ticking, so stop() has to clear up
  // after both.
  model->copyCode([](const QString&) {});
  // Shows that timers were running at all; otherwise the final count of 0 would prove nothing.
  EXPECT_GT(clock.activeTimerCount(), 0);
  model->stop();
  EXPECT_FALSE(model->isRunning());
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

}  // namespace
}  // namespace kv
