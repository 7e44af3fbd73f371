/*
 * Stands in for the key service with answers that a test sets and counters that it reads, and
 * wires them to a real AuthNotifier. make builds the throttle and the notifier over the rig's own
 * clock, timers, keys and store, then turns the event loop so that the initial check can run. The
 * callbacks it passes point into the rig, which therefore has to outlive the notifier.
 */
#pragma once

// A fake key service and a lock-state owner on the test clock, shared by the lock-state and app-root tests.

#include "app/features/auth/auth_notifier.h"
#include "app/features/auth/unlock_throttle.h"
#include "app/services/serial_queue.h"
#include "platform/async/testing/test_clock.h"
#include "platform/storage/memory_secure_key_value_store.h"
#include "tests/support/test_unlock_throttle.h"

#include <QCoreApplication>
#include <QStringList>

#include <memory>
#include <stdexcept>

namespace kv::test {

class FakeKeys final : public VaultKeyAccess {
 public:
  QCoro::Task<QString> setupMasterPassword(QString, std::function<QCoro::Task<>()> makeDatabase) override {
    if (makeDatabase) co_await makeDatabase();
    co_return QStringLiteral("RK");
  }
  QCoro::Task<> completeSetup() override { co_return; }
  QCoro::Task<> lockUnconfirmedSetup() override {
    ++unconfirmedLocks;
    co_return;
  }
  QCoro::Task<bool> isFirstLaunch() override {
    // Counted before the hold, so a check that is still waiting already shows in the number. The
    // failure and the answer are read after it, so a test can change them while the check waits.
    ++firstLaunchChecks;
    if (hold) co_await *hold;
    if (firstLaunchThrows) throw std::runtime_error("unreadable");
    co_return firstLaunch;
  }
  QCoro::Task<bool> unlockWithPassword(QString password) override {
    ++passwordChecks;
    co_return password == QStringLiteral("right");
  }
  void lock() override {
    ++locks;
    // The journal belongs to the caller and may be null; when it is set, the key lock takes its
    // place among the steps that others write to the same list.
    if (journal) *journal << QStringLiteral("keys.lock");
  }
  void addLockListener(std::function<void()>) override {}
  QCoro::Task<BiometricUnlockResult> unlockWithBiometricsResult(BiometricPromptTexts) override {
    if (biometricThrows) throw std::runtime_error("prompt");
    co_return biometric;
  }
  void cancelBiometricPrompt() override {}
  QCoro::Task<std::optional<PendingRotationSnapshot>> takePendingRotationSnapshot() override {
    std::optional<PendingRotationSnapshot> copy = snapshot;
    co_return copy;
  }
  QCoro::Task<RecoveryResetResult> resetPasswordWithRecoveryKey(QString, QString,
                                                                std::function<QCoro::Task<>()>) override {
    co_return RecoveryResetResult::wrongKey;
  }
  QCoro::Task<bool> recoveryKeyUnconfirmedAtSetup() override { co_return unconfirmedAtSetup; }

  std::shared_ptr<Completion> hold;
  bool firstLaunch = false;
  bool firstLaunchThrows = false;
  bool biometricThrows = false;
  bool unconfirmedAtSetup = false;
  BiometricUnlockResult biometric = BiometricUnlockResult::success;
  std::optional<PendingRotationSnapshot> snapshot;
  QStringList* journal = nullptr;
  int firstLaunchChecks = 0;
  int passwordChecks = 0;
  int locks = 0;
  int unconfirmedLocks = 0;
};

inline void settle() {
  // One turn can queue work for the next, hence several rounds. The test clock does not move, so
  // timers that still have time to run stay pending.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// The clock, timers, keys and throttle of one lock-state owner.
struct AuthRig {
  std::shared_ptr<testing::TestClock> clock = std::make_shared<testing::TestClock>();
  // Built from *clock, so clock has to be declared first: members are initialised in the order of
  // their declaration.
  std::shared_ptr<testing::TestTimerFactory> timers = std::make_shared<testing::TestTimerFactory>(*clock);
  std::shared_ptr<FakeKeys> keys = std::make_shared<FakeKeys>();
  std::shared_ptr<UnlockThrottle> throttle;
  MemorySecureKeyValueStore store;
  qint64 lastId = 0;
  bool damagedNotice = false;
  int warmUps = 0;

  std::shared_ptr<AuthNotifier> make() {
    // A new throttle each time over the same store, so what one throttle wrote is there for the
    // rig's next notifier.
    throttle = makeTestUnlockThrottle(store, clock, timers, lastId);
    AuthNotifier::Dependencies deps;
    deps.keys = keys;
    deps.throttle = throttle;
    deps.clock = clock;
    deps.timers = timers;
    deps.damagedKeyFileNoticePending = [this] { return damagedNotice; };
    deps.keyFilesUnavailable = [] { return false; };
    deps.markDamagedKeyFileNoticeSeen = [this] { damagedNotice = false; };
    deps.setAsideUnavailableKeyFiles = []() -> QCoro::Task<bool> { co_return true; };
    deps.onUnlocked = [this] { ++warmUps; };
    auto notifier = std::make_shared<AuthNotifier>(std::move(deps));
    settle();
    return notifier;
  }
};

}  // namespace kv::test
