#pragma once

// The owner of the lock state: the first-screen decision, set-up, unlock, recovery reset and lock, and the
// lifecycle exemptions that hold the automatic locks back while the user works elsewhere for the vault.

#include "app/features/auth/auth_state.h"
#include "app/features/auth/vault_key_access.h"
#include "platform/async/clock.h"
#include "platform/async/timer.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <set>

namespace kv {

class AppLocalizations;
class UnlockThrottle;

class AuthNotifier : public StateNotifier<AuthState> {
 public:
  static constexpr qint64 kDefaultExemptionMs = 120'000;
  static constexpr qint64 kBiometricExemptionMs = 15'000;
  static constexpr qint64 kBiometricPromptCutOffMs = 60'000;
  static constexpr qint64 kResumeGraceMs = 3'000;

  struct Dependencies {
    std::shared_ptr<VaultKeyAccess> keys;
    std::shared_ptr<UnlockThrottle> throttle;
    std::shared_ptr<const Clock> clock;
    std::shared_ptr<TimerFactory> timers;
    // Replaceable questions; empty ones take their defaults (the key service and the key-file guard).
    std::function<QCoro::Task<bool>()> isFirstLaunch;
    std::function<QCoro::Task<bool>()> needsKeychainNotice;
    std::function<bool()> damagedKeyFileNoticePending;
    std::function<bool()> keyFilesUnavailable;
    std::function<QCoro::Task<bool>()> setAsideUnavailableKeyFiles;
    std::function<void()> markDamagedKeyFileNoticeSeen;
    std::function<QCoro::Task<>()> acknowledgeAclNotice;
    // Forgets remembered cloud accounts after a new set-up.
    std::function<void()> forgetCloudAccounts;
    // Run after every password or quick unlock.
    std::function<void()> onUnlocked;
    // Creates and opens the new vault's database during set-up, before its recovery key is handed out.
    std::function<QCoro::Task<>()> openVaultDatabase;
  };

  using ReleaseHold = std::function<void()>;

  // Starts the initial check at once, without waiting for it.
  explicit AuthNotifier(Dependencies dependencies, QObject* parent = nullptr);
  ~AuthNotifier() override;

  // --- Lock state ---
  void showSetup();
  QCoro::Task<> setupMasterPassword(QString password);
  QCoro::Task<> completeSetup(std::function<QCoro::Task<>()> beforeUnlock);
  QCoro::Task<PasswordUnlockResult> unlockWithPasswordBraked(QString password);
  QCoro::Task<bool> unlockWithPassword(QString password);
  QCoro::Task<BiometricUnlockResult> unlockWithBiometricsResult(const AppLocalizations& l10n);
  QCoro::Task<RecoveryResetResult> resetMasterPasswordWithRecoveryKey(QString recoveryKey, QString newPassword,
                                                                     std::function<QCoro::Task<>()> settle);
  void setUnlocked();
  void lock();
  QCoro::Task<> vaultWasReset();
  QCoro::Task<> retryKeychainAccess();
  QCoro::Task<bool> resetUnavailableSecureStorage();
  QCoro::Task<> acknowledgeKeychainNotice();
  bool canResetSecureStorage() const;
  bool showsDamagedKeyFileNotice() const;
  std::optional<PendingRotationSnapshot> takePendingRotationAtUnlock();
  const std::optional<QString>& recoveryKey() const { return _recoveryKey; }
  bool checking() const { return _checking; }
  bool biometricPromptActive() const { return _biometricPromptActive; }

  // The initial check; a call while one runs returns at once.
  QCoro::Task<> runInitialCheck();

  // --- Lifecycle exemptions ---
  bool ignoreLifecycle() const { return _flag || !_holds.empty(); }
  void setIgnoreLifecycle(bool value);
  void temporarilyIgnoreLifecycle(qint64 durationMs = kDefaultExemptionMs);
  ReleaseHold holdLifecycle();
  void resetIgnoreLifecycle();
  void onAppResumed();
  std::optional<qint64> ignoreLifecycleSince() const;
  std::optional<qint64> timedExemptionDeadline() const;
  void setOnExemptionEnded(std::function<void()> callback) { _onExemptionEnded = std::move(callback); }

 private:
  void _unlockedStep();
  void _mark(bool on);
  void _sendEndNotice();
  void _clearExemptions(bool notify, bool releaseHolds);
  void _endBiometricPrompt();
  qint64 _now() const { return _deps.clock->nowMs(); }

  Dependencies _deps;
  std::optional<QString> _recoveryKey;
  bool _checking = false;
  bool _keychainNoticeAcknowledged = false;
  std::optional<PendingRotationSnapshot> _pendingRotation;
  bool _biometricPromptActive = false;
  std::unique_ptr<Timer> _biometricPromptTimer;

  // Exemptions.
  bool _flag = false;
  bool _timedExemption = false;
  std::optional<qint64> _exemptionSince;
  std::optional<qint64> _exemptionDeadline;
  std::unique_ptr<Timer> _exemptionTimer;
  std::unique_ptr<Timer> _resumeTimer;
  std::set<quint64> _holds;
  quint64 _nextHold = 0;
  std::optional<qint64> _holdSince;
  std::function<void()> _onExemptionEnded;
  // Shared with release functions, so a release after the notifier is gone does nothing.
  std::shared_ptr<AuthNotifier*> _self;
};

// The process's lock-state owner; its unlock hook warms the database up.
extern const Provider<AuthNotifier> authProvider;
// The database warm-up run after an unlock: the process's database service by default.
extern const Provider<std::function<void()>> databaseWarmUpProvider;

// The one registered lock function of the app root.
class VaultLockNow {
 public:
  using LockFunction = std::shared_ptr<const std::function<void()>>;

  static void register_(LockFunction lockNow);
  // False when nothing is registered (no app root yet); otherwise runs the full lock path.
  static bool run();
  static void unregister(const LockFunction& lockNow);
};

}  // namespace kv
