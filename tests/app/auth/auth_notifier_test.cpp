/*
 * Follows the vault's lock state as AuthNotifier keeps it, over a fake key service that gives set
 * answers and counts calls. Building a notifier runs its initial check, which picks the first
 * state; set-up, unlock and lock then move it on. Another group of tests covers lifecycle
 * exemptions, made of a flag, a timed form and holds, and the one notice sent when the last of
 * them ends. VaultLockNow and the two lock rules are tested without a notifier.
 */
#include "app/features/auth/auth_notifier.h"

#include "app/features/auth/lock_rules.h"
#include "app/l10n/app_localizations.h"
#include "tests/app/auth/auth_test_support.h"
#include "tests/support/await_task.h"

#include <gtest/gtest.h>

#include <memory>

namespace kv {
namespace {

using kv::test::await;
using kv::test::settle;

class AuthFixture : public ::testing::Test, protected test::AuthRig {
 protected:
  std::shared_ptr<AuthNotifier> make() {
    // The initial check is over when this returns, so the counter is attached afterwards and sees
    // only notices from the test's own calls.
    auto notifier = AuthRig::make();
    notifier->setOnExemptionEnded([this] { ++endNotices; });
    return notifier;
  }

  int endNotices = 0;
};

TEST_F(AuthFixture, InitialCheckChoosesTheFirstScreen) {
  struct Case {
    bool firstLaunch;
    bool throws;
    bool damaged;
    AuthState expected;
  } cases[] = {
      {false, false, false, AuthState::locked},
      {true, false, false, AuthState::onboarding},
      {false, true, false, AuthState::keychainUnavailable},  // never onboarding after a failure
      {true, false, true, AuthState::keychainUnavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.expected));
    // The answers are set before make, because the check runs inside it. In the last row a first
    // launch is reported while a damaged key file is pending, and the damage wins.
    keys->firstLaunch = c.firstLaunch;
    keys->firstLaunchThrows = c.throws;
    damagedNotice = c.damaged;
    auto auth = make();
    EXPECT_EQ(auth->state(), c.expected);
    EXPECT_FALSE(auth->checking());
  }
}

TEST_F(AuthFixture, LockTouchesTheKeyServiceOnlyWithAVault) {
  for (AuthState idle : {AuthState::onboarding, AuthState::keychainUnavailable, AuthState::firstLaunch}) {
    SCOPED_TRACE(authStateName(idle).toStdString());
    keys->firstLaunch = idle != AuthState::keychainUnavailable;
    keys->firstLaunchThrows = idle == AuthState::keychainUnavailable;
    auto auth = make();
    if (idle == AuthState::firstLaunch) auth->showSetup();
    ASSERT_EQ(auth->state(), idle);
    auth->lock();
    EXPECT_EQ(auth->state(), idle);
    EXPECT_EQ(keys->locks, 0);
  }
}

TEST_F(AuthFixture, LockWhileTheRecoveryKeyShowsRecordsAnUnconfirmedSetUp) {
  keys->firstLaunch = true;
  auto auth = make();
  auth->showSetup();
  await(auth->setupMasterPassword("a long password"));
  EXPECT_EQ(auth->state(), AuthState::showingRecoveryKey);
  EXPECT_EQ(auth->recoveryKey(), QString("RK"));
  auth->lock();
  settle();
  EXPECT_EQ(auth->state(), AuthState::locked);
  EXPECT_FALSE(auth->recoveryKey().has_value());
  EXPECT_EQ(keys->unconfirmedLocks, 1);
  EXPECT_TRUE(await(auth->unlockWithPassword("right")));
  EXPECT_EQ(auth->state(), AuthState::unlocked);
  EXPECT_EQ(warmUps, 1);
}

TEST_F(AuthFixture, BrakedUnlockThrottlesWithoutCheckingThePassword) {
  auto auth = make();
  EXPECT_EQ(await(auth->unlockWithPasswordBraked("w1")), (PasswordUnlockResult{PasswordUnlockOutcome::wrongPassword, 0}));
  await(auth->unlockWithPasswordBraked("w2"));
  // The third wrong password starts a wait of 3 seconds. After 1,000 ms the right password is
  // turned away with 2 seconds left and the fake's count of checks stays at 3; after 2,000 ms more
  // the wait is over and the same password opens the vault.
  EXPECT_EQ(await(auth->unlockWithPasswordBraked("w3")), (PasswordUnlockResult{PasswordUnlockOutcome::wrongPassword, 3}));
  clock->advance(1000);
  EXPECT_EQ(await(auth->unlockWithPasswordBraked("right")), (PasswordUnlockResult{PasswordUnlockOutcome::throttled, 2}));
  EXPECT_EQ(keys->passwordChecks, 3);
  EXPECT_EQ(auth->state(), AuthState::locked);
  clock->advance(2000);
  EXPECT_EQ(await(auth->unlockWithPasswordBraked("right")), (PasswordUnlockResult{PasswordUnlockOutcome::unlocked, 0}));
  EXPECT_EQ(auth->state(), AuthState::unlocked);
  EXPECT_TRUE(store.contents().isEmpty());
}

TEST_F(AuthFixture, GuardsRefuseOutOfStateCalls) {
  auto auth = make();
  ASSERT_EQ(auth->state(), AuthState::locked);
  await(auth->retryKeychainAccess());
  await(auth->acknowledgeKeychainNotice());
  EXPECT_FALSE(await(auth->resetUnavailableSecureStorage()));
  EXPECT_EQ(auth->state(), AuthState::locked);
  EXPECT_EQ(keys->firstLaunchChecks, 1);
  // A check started while another runs returns at once.
  keys->hold = std::make_shared<Completion>();
  // Started but not awaited: its first-launch check stops at the hold and keeps the state at
  // initial. Awaiting b before the hold completes would never return if b waited for the same
  // check. The final count of 2 is one check from make and one from a.
  auto a = auth->vaultWasReset();
  auto b = auth->runInitialCheck();
  await(std::move(b));
  EXPECT_EQ(auth->state(), AuthState::initial);
  keys->hold->complete();
  await(std::move(a));
  EXPECT_EQ(auth->state(), AuthState::locked);
  EXPECT_EQ(keys->firstLaunchChecks, 2);
}

TEST_F(AuthFixture, PendingRotationIsHandedOutOnce) {
  keys->snapshot = PendingRotationSnapshot{QString("dek2"), false, false};
  auto auth = make();
  await(auth->unlockWithPassword("right"));
  // The fake hands out a copy and keeps its snapshot, so the empty second answer comes from the
  // notifier, which gives up what it took at unlock.
  EXPECT_EQ(auth->takePendingRotationAtUnlock(), keys->snapshot);
  EXPECT_FALSE(auth->takePendingRotationAtUnlock().has_value());
}

TEST_F(AuthFixture, BiometricFailureLeavesNoExemptionOrTimer) {
  keys->biometricThrows = true;
  auto auth = make();
  // Counted after make, so timers the notifier already runs are part of the baseline and one left
  // by the failed prompt would change the number.
  const int timersBefore = clock->activeTimerCount();
  EXPECT_EQ(await(auth->unlockWithBiometricsResult(englishAppLocalizations())), BiometricUnlockResult::error);
  EXPECT_FALSE(auth->ignoreLifecycle());
  EXPECT_FALSE(auth->biometricPromptActive());
  EXPECT_EQ(clock->activeTimerCount(), timersBefore);
  keys->biometricThrows = false;
  EXPECT_EQ(await(auth->unlockWithBiometricsResult(englishAppLocalizations())), BiometricUnlockResult::success);
  EXPECT_EQ(auth->state(), AuthState::unlocked);
}

TEST(VaultLockNow, RunsOnlyTheRegisteredFunction) {
  EXPECT_FALSE(VaultLockNow::run());
  int calls = 0;
  auto first = std::make_shared<const std::function<void()>>([&] { ++calls; });
  // Adding 10 instead of 1 makes the total tell which function ran: 10 is the second alone, 1
  // would be the first and 11 both.
  auto second = std::make_shared<const std::function<void()>>([&] { calls += 10; });
  VaultLockNow::register_(first);
  VaultLockNow::register_(second);
  VaultLockNow::unregister(first);  // not the registered one: ignored
  EXPECT_TRUE(VaultLockNow::run());
  EXPECT_EQ(calls, 10);
  VaultLockNow::unregister(second);
  EXPECT_FALSE(VaultLockNow::run());
}

// --- Exemptions ---

TEST_F(AuthFixture, HoldsAndTheFlagSendOneEndNoticeWhenTheLastEnds) {
  // Three reasons overlap here, the flag and two holds. Clearing the flag and releasing one hold
  // leave the other in force, so the notice waits for release2. Calling release2 again changes
  // nothing: a release counts once.
  auto auth = make();
  auth->setIgnoreLifecycle(true);
  auto release1 = auth->holdLifecycle();
  auto release2 = auth->holdLifecycle();
  auth->setIgnoreLifecycle(false);
  EXPECT_EQ(endNotices, 0);
  release1();
  EXPECT_EQ(endNotices, 0);
  release2();
  EXPECT_EQ(endNotices, 1);
  release2();
  EXPECT_EQ(endNotices, 1);
  EXPECT_FALSE(auth->ignoreLifecycle());
}

TEST_F(AuthFixture, TimedExemptionEndsThreeSecondsAfterResume) {
  auto auth = make();
  auth->temporarilyIgnoreLifecycle();
  // Without an argument the exemption runs for 120,000 ms at most. The resume at 10,000 ms brings
  // its end forward to 13,000 ms: still exempt at 12,999, over at 13,000.
  EXPECT_EQ(auth->timedExemptionDeadline(), clock->nowMs() + 120'000);
  clock->advance(10'000);
  auth->onAppResumed();
  clock->advance(2'999);
  EXPECT_TRUE(auth->ignoreLifecycle());
  clock->advance(1);
  EXPECT_FALSE(auth->ignoreLifecycle());
  EXPECT_EQ(endNotices, 1);
}

TEST_F(AuthFixture, SetterDuringATimedExemptionMakesItOpenEnded) {
  auto auth = make();
  const qint64 start = clock->nowMs();
  auth->temporarilyIgnoreLifecycle(5'000);
  clock->advance(1'000);
  auth->setIgnoreLifecycle(true);
  EXPECT_FALSE(auth->timedExemptionDeadline().has_value());
  clock->advance(10'000);
  EXPECT_TRUE(auth->ignoreLifecycle());
  EXPECT_EQ(auth->ignoreLifecycleSince(), start);  // a continued exemption keeps its first start
  auto release = auth->holdLifecycle();
  EXPECT_EQ(auth->ignoreLifecycleSince(), start);
  (void)release;
}

TEST_F(AuthFixture, LockDropsHoldsWithoutANotice) {
  auto auth = make();
  await(auth->unlockWithPassword("right"));
  auto release = auth->holdLifecycle();
  // Locking clears the holds itself, so the release kept by the caller comes too late to end
  // anything.
  auth->lock();
  EXPECT_FALSE(auth->ignoreLifecycle());
  release();
  EXPECT_EQ(endNotices, 0);
  EXPECT_EQ(keys->locks, 1);
}

// --- The two lock rules ---

TEST(LockRules, InactivityAndMinimiseInOneTable) {
  constexpr qint64 min = 60'000;
  struct Case {
    const char* name;
    bool minimiseRule;
    int minutes;
    // The value in a row only says whether a start exists; the time itself is worked out below as
    // now − idleMs. For an age of 10 minutes that is 1,000,000,000 − 600,000 = 999,400,000.
    std::optional<qint64> since;  // exemption start (idle) or minimise time under an exemption
    bool exempt;
    bool setting;
    bool minimized;
    bool open;
    qint64 idleMs;  // now − last activity, or now − since for the minimise rule
    bool locks;
  } cases[] = {
      {"idle off", false, 0, {}, false, true, false, true, 100 * min, false},
      {"idle below limit", false, 5, {}, false, true, false, true, 5 * min - 1, false},
      {"idle at limit", false, 5, {}, false, true, false, true, 5 * min, true},
      {"idle young exemption", false, 5, 0, true, true, false, true, 8 * min, false},
      {"idle old exemption", false, 5, 0, true, true, false, true, 10 * min, true},
      {"min plain", true, 0, {}, false, true, true, true, 0, true},
      {"min setting off", true, 0, {}, false, false, true, true, 0, false},
      {"min closed vault", true, 0, {}, false, true, true, false, 0, false},
      {"min not minimised", true, 0, {}, false, true, false, true, 0, false},
      {"min exempt young", true, 0, 0, true, true, true, true, 10 * min - 1, false},
      {"min exempt 10 min", true, 0, 0, true, true, true, true, 10 * min, true},
      {"min exempt no start", true, 0, {}, true, true, true, true, 60 * min, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qint64 now = 1'000'000'000;
    if (c.minimiseRule) {
      std::optional<qint64> since = c.since ? std::optional<qint64>(now - c.idleMs) : std::nullopt;
      EXPECT_EQ(shouldLockOnMinimize(since, c.exempt, c.setting, c.minimized, now, c.open), c.locks);
    } else {
      std::optional<qint64> since = c.since ? std::optional<qint64>(now - c.idleMs) : std::nullopt;
      // The idle rule gets no exempt flag: a start time is what marks an exemption. With a limit
      // of 5 minutes, 8 idle minutes would lock, but an exemption 8 minutes old holds the lock
      // back; at 10 minutes it no longer does.
      EXPECT_EQ(shouldAutoLock(c.minutes, since, now - c.idleMs, now), c.locks);
    }
  }
}

}  // namespace
}  // namespace kv
