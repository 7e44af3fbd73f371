/*
 * Checks how holds on a sensitive screen feed one shared count: a hold adds at most one, and gives
 * it back on update(false), on release() or on destruction. Most tests read the total from a real
 * counter, while one uses a fake whose release callback calls back into the hold. The last test
 * leaves out the argument, so the hold has to find its counter through the root scope.
 */
#include "app/state/sensitive_reveal_hold.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(SensitiveRevealHold, CountsOneHoldPerScreen) {
  auto counter = std::make_shared<SensitiveScreenCounter>();
  SensitiveRevealHold hold(counter);
  hold.update(true);
  // Were the repeated update counted, the total would be 2 here and still 1 after the single
  // release.
  hold.update(true);
  EXPECT_EQ(counter->sensitiveScreens(), 1);
  hold.release();
  EXPECT_EQ(counter->sensitiveScreens(), 0);
  // With nothing held, neither release() nor update(false) may lower the count, which would
  // otherwise go below 0.
  hold.release();
  hold.update(false);
  EXPECT_EQ(counter->sensitiveScreens(), 0);
  EXPECT_FALSE(hold.isHeld());
}

TEST(SensitiveRevealHold, ScreensCountIndependentlyAndDestructionReleases) {
  auto counter = std::make_shared<SensitiveScreenCounter>();
  SensitiveRevealHold editor(counter);
  {
    SensitiveRevealHold generator(counter);
    editor.update(true);
    generator.update(true);
    EXPECT_EQ(counter->sensitiveScreens(), 2);
  }
  // The inner block has ended and destroyed the generator hold without an explicit release, so the
  // count drops from 2 to 1.
  EXPECT_EQ(counter->sensitiveScreens(), 1);
  editor.update(false);
  EXPECT_EQ(counter->sensitiveScreens(), 0);
}

TEST(SensitiveRevealHold, ReleaseCallbackActsOnce) {
  SensitiveScreenCounter counter;
  // The callback itself has to remember that it ran, since no SensitiveRevealHold stands in
  // between here.
  auto release = counter.holdSensitiveScreen();
  release();
  release();
  EXPECT_EQ(counter.sensitiveScreens(), 0);
}

// A release that reaches back into the hold (a listener closing the screen) must not count out twice.
class ReentrantScreens final : public SensitiveScreens {
 public:
  SensitiveRevealHold* hold = nullptr;
  int releases = 0;
  Release holdSensitiveScreen() override {
    return [this] {
      ++releases;
      // The hold must drop its callback before running it. If it still had it at this point, this
      // call would run the lambda again and releases would pass 1.
      if (hold) hold->release();
    };
  }
  int sensitiveScreens() const override { return 0; }
};

TEST(SensitiveRevealHold, ReleaseDuringReleaseDoesNothing) {
  auto screens = std::make_shared<ReentrantScreens>();
  SensitiveRevealHold hold(screens);
  // Set after construction because each object needs the other: the hold takes the screens in its
  // constructor.
  screens->hold = &hold;
  hold.update(true);
  hold.release();
  EXPECT_EQ(screens->releases, 1);
}

TEST(SensitiveRevealHold, DefaultHoldUsesTheRootScope) {
  ScopedRootScope scope;
  auto counter = std::make_shared<SensitiveScreenCounter>();
  scope.override<SensitiveScreens>(sensitiveScreensProvider, counter);
  // The override above has to be in place first. The hold is also destroyed before the scope, as
  // locals go in reverse order.
  SensitiveRevealHold hold;
  hold.update(true);
  EXPECT_EQ(counter->sensitiveScreens(), 1);
}

}  // namespace
}  // namespace kv
