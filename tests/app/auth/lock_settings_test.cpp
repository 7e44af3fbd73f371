/*
 * Tests how the auto-lock, lock-on-minimize and screen-capture settings load from and save to a
 * preferences store, and how the capture setting is combined with the lock state and sensitive
 * screens into one permission for the host. The settings tests build a ProviderScope over a store
 * in a temporary folder, and a second scope on the same folder plays the part of a restart. The
 * gate is driven first by hand with a table of inputs, then through the providers with a fake host
 * that records what it receives. In every scope that has overrides, they are put in place before
 * the first read.
 */
#include "app/state/lock_settings.h"

#include "app/state/preferences_store_provider.h"
#include "app/features/auth/screen_capture_gate_holder.h"
#include "platform/log/log.h"
#include "platform/storage/preferences_store.h"
#include "tests/app/auth/auth_test_support.h"
#include "tests/support/await_task.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace kv {
namespace {

using kv::test::settle;

class LockSettingsFixture : public ::testing::Test {
 protected:
  // Each call makes a separate store object over the same folder, so values seen through a second
  // store have to come from what the first one left on disk.
  std::shared_ptr<PreferencesStore> preferencesIn() { return std::make_shared<PreferencesStore>(folder.path()); }

  // Removed together with the fixture. GoogleTest builds a new fixture for each test, so no stored
  // setting carries over to the next test.
  QTemporaryDir folder;
};

TEST_F(LockSettingsFixture, StoredValuesLoadAndBadOnesKeepTheDefaults) {
  struct Case {
    const char* name;
    // An empty optional means the key is not written at all, which is a different case from
    // writing the default value.
    std::optional<qint64> minutes;
    std::optional<bool> lockOnMinimize;
    std::optional<bool> captureAllowed;
    int expectMinutes;
    bool expectLockOnMinimize;
    bool expectCapture;
  } cases[] = {
      {"nothing stored", std::nullopt, std::nullopt, std::nullopt, 5, true, false},
      {"stored values", 15, false, true, 15, false, true},
      {"auto-lock off", 0, true, false, 0, true, false},
      {"negative minutes are ignored", -1, std::nullopt, std::nullopt, 5, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<PreferencesStore> preferences = preferencesIn();
    // The folder outlives each pass of the loop, so a key that this row leaves unset would
    // otherwise still hold the value of an earlier row.
    preferences->clear();
    // Zero and below zero differ: 0 is a valid stored value and loads as 0, while -1 is rejected
    // and the state stays at 5.
    if (c.minutes) preferences->setInt(AutoLockNotifier::kKey, *c.minutes);
    if (c.lockOnMinimize) preferences->setBool(LockOnMinimizeNotifier::kKey, *c.lockOnMinimize);
    if (c.captureAllowed) preferences->setBool(ScreenCaptureAllowedNotifier::kKey, *c.captureAllowed);
    ProviderScope scope;
    scope.override(preferencesStoreProvider, preferences);
    EXPECT_EQ(scope.read(autoLockMinutesProvider).state(), c.expectMinutes);
    EXPECT_EQ(scope.read(lockOnMinimizeProvider).state(), c.expectLockOnMinimize);
    // Comparing with a filled optional makes an empty state fail here, where a plain truth test
    // would let it pass as "not allowed".
    EXPECT_EQ(scope.read(screenCaptureAllowedProvider).state(), std::optional<bool>(c.expectCapture));
  }
}

TEST_F(LockSettingsFixture, ChangesPublishAtOnceAndAreStored) {
  {
    // This scope and its notifiers end with the block, so the second scope below cannot answer
    // from their memory and has to load the stored values.
    ProviderScope scope;
    scope.override(preferencesStoreProvider, preferencesIn());
    scope.read(autoLockMinutesProvider).setMinutes(30);
    scope.read(lockOnMinimizeProvider).setEnabled(false);
    scope.read(screenCaptureAllowedProvider).setAllowed(true);
    EXPECT_EQ(scope.read(autoLockMinutesProvider).state(), 30);
    EXPECT_FALSE(scope.read(lockOnMinimizeProvider).state());
    EXPECT_EQ(scope.read(screenCaptureAllowedProvider).state(), std::optional<bool>(true));
  }
  ProviderScope next;
  next.override(preferencesStoreProvider, preferencesIn());
  EXPECT_EQ(next.read(autoLockMinutesProvider).state(), 30);
  EXPECT_FALSE(next.read(lockOnMinimizeProvider).state());
  EXPECT_EQ(next.read(screenCaptureAllowedProvider).state(), std::optional<bool>(true));
}

TEST_F(LockSettingsFixture, UnreadableFileLeavesTheDefaultsAndAFailedStoreKeepsTheNewValue) {
  // A folder where the file should be: the store cannot read it and refuses to write over it.
  ASSERT_TRUE(QDir(folder.path()).mkdir(QString::fromLatin1(PreferencesStore::kFileName)));
  QStringList lines;
  // The sink holds a reference to a local list, so it has to be replaced before the test returns.
  // That happens right after the three setters, which are the calls whose log lines are counted.
  log::setSink([&lines](const QString& line) { lines << line; });
  ProviderScope scope;
  scope.override(preferencesStoreProvider, preferencesIn());
  AutoLockNotifier& minutes = scope.read(autoLockMinutesProvider);
  LockOnMinimizeNotifier& onMinimize = scope.read(lockOnMinimizeProvider);
  ScreenCaptureAllowedNotifier& capture = scope.read(screenCaptureAllowedProvider);
  // An unreadable store must not weaken locking: the state stays at five minutes with lock on
  // minimize turned on.
  EXPECT_EQ(minutes.state(), 5);
  EXPECT_TRUE(onMinimize.state());
  minutes.setMinutes(1);
  onMinimize.setEnabled(false);
  capture.setAllowed(true);
  log::setSink({});
  EXPECT_EQ(minutes.state(), 1);
  EXPECT_FALSE(onMinimize.state());
  EXPECT_EQ(capture.state(), std::optional<bool>(true));
  // The list count compares whole entries. Three failed stores give three lines: the minutes and
  // the minimize setting both log under "AutoLock", the capture setting under its own tag.
  EXPECT_EQ(lines.count("AutoLock: setting not stored (PreferencesStoreException)"), 2) << lines.join('\n').toStdString();
  EXPECT_EQ(lines.count("ScreenCapture: setting not stored (PreferencesStoreException)"), 1);
}

TEST(ScreenCaptureGate, PermissionIsTheSettingOnlyWhileUnlockedWithoutSensitiveScreens) {
  // All steps run in order on one gate, and a value is sent only when it differs from the last one
  // sent. Each expected result therefore depends on the rows above it: row three sends true
  // because row one sent false, and row four repeats the input and sends nothing. Moving a row
  // changes the results.
  struct Step {
    int sensitive;
    std::optional<bool> allowed;
    bool unlocked;
    std::optional<bool> applied;  // what reaches the host, if anything
  } steps[] = {
      {0, std::nullopt, false, false},  // locked: blocked even before the setting loaded
      {0, std::nullopt, true, std::nullopt},  // unlocked, setting not loaded: nothing applied
      {0, true, true, true},
      {0, true, true, std::nullopt},  // no change, nothing sent again
      {1, true, true, false},         // a revealed secret blocks capture
      {0, true, true, true},
      {-1, true, true, std::nullopt},
      {0, false, true, false},
      {0, true, false, std::nullopt},  // locked again: already blocked
  };
  std::vector<bool> sent;
  ScreenCaptureGate gate([&sent](bool allowed) { sent.push_back(allowed); });
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    const size_t before = sent.size();
    gate.update(steps[i].sensitive, steps[i].allowed, steps[i].unlocked);
    if (steps[i].applied) {
      // An assertion that ends the test, because back() on an empty vector is undefined.
      ASSERT_EQ(sent.size(), before + 1);
      EXPECT_EQ(sent.back(), *steps[i].applied);
    } else {
      EXPECT_EQ(sent.size(), before);
    }
  }
}

// Stands in for the host side of screen privacy: it records each permission it is given and lets a
// test change the number of sensitive screens.
class FakePrivacy final : public ScreenPrivacyAccess {
 public:
  bool defaultAllowed() const override { return false; }
  bool supported() const override { return true; }
  void setCaptureAllowed(bool allowed) override { applied.push_back(allowed); }
  int sensitiveScreens() const override { return count; }
  NotifierBase& sensitiveScreensChanged() override { return changed; }

  void setCount(int value) {
    // The count is stored before the signal goes out, so a listener that asks for
    // sensitiveScreens() in response gets the new number.
    count = value;
    emit changed.changed();
  }

  int count = 0;
  NotifierBase changed;
  std::vector<bool> applied;
};

class GateFixture : public LockSettingsFixture, protected test::AuthRig {};

TEST_F(GateFixture, GateFollowsLockStateSettingAndSensitiveScreens) {
  auto privacy = std::make_shared<FakePrivacy>();
  ProviderScope scope;
  scope.override(preferencesStoreProvider, preferencesIn());
  scope.override<ScreenPrivacyAccess>(screenPrivacyProvider, privacy);
  std::shared_ptr<AuthNotifier> auth = AuthRig::make();
  scope.override(authProvider, auth);
  // Reading the provider is enough to bring the gate to life: the first false has already reached
  // the host when the next lines check it.
  const ScreenCaptureGate& gate = scope.read(screenCaptureGateProvider).gate();
  ASSERT_EQ(auth->state(), AuthState::locked);
  EXPECT_EQ(privacy->applied, std::vector<bool>{false});
  // Allowed while locked: stored, still blocked.
  scope.read(screenCaptureAllowedProvider).setAllowed(true);
  EXPECT_EQ(privacy->applied, std::vector<bool>{false});
  ASSERT_TRUE(test::await(auth->unlockWithPassword("right")));
  EXPECT_EQ(privacy->applied, (std::vector<bool>{false, true}));
  privacy->setCount(1);
  // Going from 1 to 2 leaves the permission at false, so nothing is sent. The three calls add just
  // two entries, false for the 1 and true for the 0.
  privacy->setCount(2);
  privacy->setCount(0);
  EXPECT_EQ(privacy->applied, (std::vector<bool>{false, true, false, true}));
  auth->lock();
  EXPECT_EQ(privacy->applied, (std::vector<bool>{false, true, false, true, false}));
  EXPECT_EQ(gate.last(), std::optional<bool>(false));
  settle();
}

TEST(ScreenCaptureGate, LinuxOffersNoCaptureSettingAndAppliesNothing) {
  // Nothing is overridden in this test, so the answers come from the platform's own implementation
  // and hold for a Linux build.
  EXPECT_FALSE(screenCaptureSettingShownOn());
  ProviderScope scope;
  EXPECT_FALSE(scope.read(screenPrivacyProvider).supported());
  EXPECT_FALSE(scope.read(screenPrivacyProvider).defaultAllowed());
}

}  // namespace
}  // namespace kv
