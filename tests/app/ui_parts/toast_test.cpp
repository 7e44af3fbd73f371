/*
 * Checks the toast's text, its lifetime and its announcement to screen readers. Providers in a
 * root scope give the toast a test clock and test timers, so time passes only when a test advances
 * it. At most one toast is current: a test shows one on the fixture's window, moves the clock and
 * looks at TovikToast::current(). The accessible navigation and reduced motion settings are fixed
 * by the fixture, and single tests change them.
 */
#include "app/ui/parts/toast.h"

#include "app/l10n/app_localizations.h"
#include "platform/async/testing/test_clock.h"
#include "platform/async/time_providers.h"
#include "platform/ui/announce.h"
#include "platform/ui/reduce_motion.h"

#include <QLabel>
#include <QWidget>
#include <gtest/gtest.h>

namespace kv {
namespace {

// The suffix is left out when the message already contains the number, as the password message
// does with 60. Without a catalogue there is no unit to write, so the bare number follows the dot.
TEST(ToastCountdown, SuffixUnlessTheMessageHoldsTheNumber) {
  const AppLocalizations& en = englishAppLocalizations();
  const QString fieldCopied = en.addItemFieldCopied(QStringLiteral("Username"));
  struct Case {
    const AppLocalizations* catalogue;
    QString message;
    std::optional<int> countdown;
    QString expected;
  } cases[] = {
      {&en, en.passwordCopiedToClipboard(), 60, en.passwordCopiedToClipboard()},
      {&en, fieldCopied, 60, fieldCopied + QStringLiteral(" · 60 sec")},
      {&en, fieldCopied, 1, fieldCopied + QStringLiteral(" · 1 sec")},
      {&en, fieldCopied, std::nullopt, fieldCopied},
      {nullptr, fieldCopied, 60, fieldCopied + QStringLiteral(" · 60")},
  };
  // The first case rests on this wording: if the message lost its 60, the expected text would need
  // a suffix.
  ASSERT_TRUE(en.passwordCopiedToClipboard().contains(QStringLiteral("60")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.toStdString());
    EXPECT_EQ(TovikToast::textWithCountdown(c.catalogue, c.message, c.countdown), c.expected);
  }
}

// The clock is declared before the timers, which are built from it. The window comes last and so
// is destroyed first, while the scope and the clock still exist.
class ToastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scope.override<Clock>(clockProvider, clock);
    scope.override<TimerFactory>(timerFactoryProvider, timers);
    // Fixed to false so that a setting of the machine cannot lengthen the toasts; TearDown hands
    // the choice back with nullopt.
    TovikToast::setAccessibleNavigationOverride(false);
    window.resize(480, 320);
    window.show();
  }
  void TearDown() override {
    // The toast sits on the fixture's window and uses its timers, so it is dismissed before these
    // go away.
    TovikToast::dismiss();
    TovikToast::setAccessibleNavigationOverride(std::nullopt);
  }

  ScopedRootScope scope;
  std::shared_ptr<testing::TestClock> clock = std::make_shared<testing::TestClock>();
  std::shared_ptr<testing::TestTimerFactory> timers = std::make_shared<testing::TestTimerFactory>(*clock);
  ui::ScopedReduceMotion still{true};
  QWidget window;
};

TEST_F(ToastTest, NewToastReplacesAndTheOldOnesLateRemovalSparesIt) {
  TovikToast::show(&window, QStringLiteral("first"));
  // A QPointer turns null when the pill is deleted, so the old toast can still be asked about
  // after its replacement.
  QPointer<TovikToastPill> first = TovikToast::current();
  ASSERT_TRUE(first);
  clock->advance(1000);
  TovikToast::show(&window, QStringLiteral("second"));
  TovikToastPill* second = TovikToast::current();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first.data());
  EXPECT_TRUE(!first || first->isHidden());  // gone at once, no fade
  // The first toast's timers would fire at 1800 (+250 fade) and 2300: the second stays.
  clock->advance(1500);
  // The clock stands at 2500 ms and the second toast, shown at 1000, is 1500 ms old, so its fade
  // is still 300 ms away.
  EXPECT_EQ(TovikToast::current(), second);
  // The second one fades after its own 1800 ms and is removed when the fade ends.
  clock->advance(1800 - 1500 + TovikToastPill::kFadeMs);
  EXPECT_EQ(TovikToast::current(), nullptr);
  // Neither the replaced toast nor the expired one may leave a timer running.
  EXPECT_EQ(clock->activeTimerCount(), 0);
}

// Accessible navigation sets a lower bound of 4000 ms rather than adding time: 1800 becomes 4000,
// while 5000 stays as it is.
TEST_F(ToastTest, AccessibleNavigationStretchesShortToasts) {
  TovikToast::setAccessibleNavigationOverride(true);
  struct Case {
    qint64 requested, shown;
  } cases[] = {{1800, 4000}, {5000, 5000}};
  for (const Case& c : cases) {
    TovikToastOptions options;
    options.durationMs = c.requested;
    TovikToast::show(&window, QStringLiteral("copied"), options);
    ASSERT_NE(TovikToast::current(), nullptr);
    EXPECT_EQ(TovikToast::current()->durationMs(), c.shown);
  }
}

TEST_F(ToastTest, AnnouncesTheTextWithItsCountdownAndDismissClears) {
  TovikToastOptions options;
  options.countdownSeconds = 60;
  TovikToast::show(&window, QStringLiteral("Username copied"), options);
  QLabel* live = ui::liveRegionOf(&window);
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->text(), QStringLiteral("Username copied · 60"));  // no catalogue set here: the bare number
  EXPECT_EQ(TovikToast::current()->t(), 1.0);  // reduce motion: no fade
  TovikToast::dismiss();
  EXPECT_EQ(TovikToast::current(), nullptr);
  // Runs past the toast's lifetime, so a timer that outlived dismiss() would fire here.
  clock->advance(5000);
  EXPECT_EQ(TovikToast::current(), nullptr);
}

TEST_F(ToastTest, FadesInOverItsControllerWhenMotionIsAllowed) {
  // Replaces the fixture's reduced motion for this test, so that the opacity starts at 0 and
  // reaches 1 only after kFadeMs on the test clock.
  ui::ScopedReduceMotion moving{false};
  TovikToast::show(&window, QStringLiteral("pinned"));
  EXPECT_EQ(TovikToast::current()->t(), 0.0);
  clock->advance(TovikToastPill::kFadeMs);
  EXPECT_EQ(TovikToast::current()->t(), 1.0);
}

}  // namespace
}  // namespace kv
