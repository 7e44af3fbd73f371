/*
 * Holds the application's lock state and moves it between the start-up check, set-up, locked,
 * unlocked and the key-file notices. The work on keys is done by VaultKeyAccess; this class awaits
 * it and then publishes the matching state. Because the notifier can be destroyed while a
 * coroutine is suspended, the coroutines keep a QPointer to it and their own shared pointer to the
 * key service. An unlock stores the pending rotation snapshot before it announces the unlocked
 * state. The providers at the end bind the real services, and VaultLockNow keeps one process-wide
 * lock function.
 */
#include "app/features/auth/auth_notifier.h"

#include "app/services/sync/locked_cloud_restore.h"

#include "app/ui/texts/biometric_prompt_texts.h"
#include "app/state/perf_trace.h"
#include "app/state/preferences_store_provider.h"
#include "app/features/auth/unlock_throttle.h"
#include "app/state/error_type_name.h"
#include "app/services/secure_storage_guard.h"
#include "app/services/windows_database_service.h"
#include "platform/async/time_providers.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/log/log.h"

#include <QPointer>

namespace kv {

namespace {

// Call this from a catch block: it names the exception being handled, by type only, so no message
// text reaches the log.
void logFailure(const char* what) {
  log::print(QStringLiteral("AuthNotifier: %1 (%2)").arg(QLatin1String(what), currentErrorTypeName()));
}

}  // namespace

AuthNotifier::AuthNotifier(Dependencies dependencies, QObject* parent)
    : StateNotifier<AuthState>(AuthState::initial, parent),
      _deps(std::move(dependencies)),
      _self(std::make_shared<AuthNotifier*>(this)) {
  // Hooks left empty get their defaults before runInitialCheck, which calls several of them at
  // once. A QCoro task starts running when it is called, so the state may already have changed
  // when the constructor returns. onUnlocked has no default and is tested before use.
  if (!_deps.isFirstLaunch) {
    _deps.isFirstLaunch = [keys = _deps.keys]() { return keys->isFirstLaunch(); };
  }
  if (!_deps.needsKeychainNotice) {
    _deps.needsKeychainNotice = []() -> QCoro::Task<bool> { co_return false; };
  }
  if (!_deps.damagedKeyFileNoticePending) _deps.damagedKeyFileNoticePending = &SecureStorageGuard::damagedKeyFileNoticePending;
  if (!_deps.keyFilesUnavailable) _deps.keyFilesUnavailable = &SecureStorageGuard::keyFilesUnavailable;
  if (!_deps.setAsideUnavailableKeyFiles) {
    _deps.setAsideUnavailableKeyFiles = &SecureStorageGuard::setAsideUnavailableKeyFiles;
  }
  if (!_deps.markDamagedKeyFileNoticeSeen) {
    _deps.markDamagedKeyFileNoticeSeen = [] { SecureStorageGuard::setKeyFileNoticeHandled(true); };
  }
  if (!_deps.acknowledgeAclNotice) _deps.acknowledgeAclNotice = []() -> QCoro::Task<> { co_return; };
  if (!_deps.forgetCloudAccounts) _deps.forgetCloudAccounts = [] {};
  if (!_deps.openVaultDatabase) _deps.openVaultDatabase = []() -> QCoro::Task<> { co_return; };
  runInitialCheck();
}

// Whoever still holds a copy of the shared _self pointer reads null from now on.
AuthNotifier::~AuthNotifier() { *_self = nullptr; }

// --- Initial check ---

QCoro::Task<> AuthNotifier::runInitialCheck() {
  // A check that is already asking about the first launch will set the state itself, so a second
  // call has nothing to add.
  if (_checking) co_return;
  if (!_keychainNoticeAcknowledged) {
    const QPointer<AuthNotifier> alive(this);
    const bool notice = co_await _deps.needsKeychainNotice();
    if (alive.isNull()) co_return;
    if (notice) {
      setState(AuthState::keychainNotice);
      co_return;
    }
  }
  if (_deps.damagedKeyFileNoticePending()) {
    setState(AuthState::keychainUnavailable);
    co_return;
  }
  _checking = true;
  const QPointer<AuthNotifier> alive(this);
  try {
    // The local copy keeps the function and its captures alive in this coroutine's frame even if
    // the notifier is destroyed during the wait.
    auto isFirstLaunch = _deps.isFirstLaunch;
    const bool firstLaunch = co_await PerfTrace::span<bool>(isFirstLaunch);
    if (alive.isNull()) co_return;
    // The notice is asked for again because it can become pending during the wait above. A missing
    // key would then look like a first launch and lead to onboarding instead of the notice.
    if (firstLaunch && _deps.damagedKeyFileNoticePending()) {
      setState(AuthState::keychainUnavailable);
    } else {
      setState(firstLaunch ? AuthState::onboarding : AuthState::locked);
    }
  } catch (...) {
    // Storage that cannot answer is neither a first launch nor a locked vault, so a failure gets
    // its own state and never offers a new set-up.
    logFailure("secure storage unavailable");
    if (!alive.isNull()) setState(AuthState::keychainUnavailable);
  }
  if (!alive.isNull()) _checking = false;
}

// --- Set-up ---

void AuthNotifier::showSetup() { setState(AuthState::firstLaunch); }

QCoro::Task<> AuthNotifier::setupMasterPassword(QString password) {
  const QPointer<AuthNotifier> alive(this);
  std::shared_ptr<VaultKeyAccess> keys = _deps.keys;
  // A recovery key is worth handing out only for a vault that opens: a database that cannot be created undoes
  // the set-up, and the device is left as it was before it.
  std::function<QCoro::Task<>()> open = _deps.openVaultDatabase;
  std::function<QCoro::Task<>()> makeDatabase = [open]() -> QCoro::Task<> {
    try {
      auto opening = open();
      co_await std::move(opening);
    } catch (...) {
      logFailure("vault database not created at set-up");
      // Passing the failure on lets the key service undo the set-up; swallowed here, it would
      // count as a created database.
      throw;
    }
  };
  auto settingUp = keys->setupMasterPassword(std::move(password), std::move(makeDatabase));
  QString recoveryKey = co_await std::move(settingUp);
  // Nobody is left to show the recovery key, so its text is wiped instead of being left in freed
  // memory.
  if (alive.isNull()) {
    wipe(recoveryKey);
    co_return;
  }
  // The text stays here while it is on show; completeSetup, lock and vaultWasReset drop it.
  _recoveryKey = std::move(recoveryKey);
  _deps.forgetCloudAccounts();
  setState(AuthState::showingRecoveryKey);
}

QCoro::Task<> AuthNotifier::completeSetup(std::function<QCoro::Task<>()> beforeUnlock) {
  const QPointer<AuthNotifier> alive(this);
  std::shared_ptr<VaultKeyAccess> keys = _deps.keys;
  co_await keys->completeSetup();
  if (alive.isNull()) co_return;
  // The recovery key is dropped before the optional step runs, so a slow or failing step does not
  // prolong its life. A failure in that step is logged and the vault still opens, whereas an
  // exception from the key service's completeSetup goes to the caller and leaves the state
  // unchanged.
  _recoveryKey.reset();
  if (beforeUnlock) {
    try {
      co_await beforeUnlock();
    } catch (...) {
      logFailure("step before unlock failed");
    }
  }
  if (alive.isNull()) co_return;
  setState(AuthState::unlocked);
}

// --- Unlock ---

void AuthNotifier::_unlockedStep() {
  // The warm-up goes first: the database then derives its key on its own thread while the screens that the
  // unlocked state brings up are being built.
  if (_deps.onUnlocked) {
    try {
      _deps.onUnlocked();
    } catch (...) {
      // The warm-up is a courtesy; the vault is open either way.
    }
  }
  setState(AuthState::unlocked);
}

// Tries the password without any waiting time; unlockWithPasswordBraked adds that. The result
// tells whether the key service accepted the password, so it is true even if the notifier has gone
// in the meantime.
QCoro::Task<bool> AuthNotifier::unlockWithPassword(QString password) {
  const QPointer<AuthNotifier> alive(this);
  std::shared_ptr<VaultKeyAccess> keys = _deps.keys;
  std::function<QCoro::Task<bool>()> attempt = [keys, password]() { return keys->unlockWithPassword(password); };
  const bool ok = co_await PerfTrace::span<bool>(attempt);
  if (!ok) co_return false;
  if (alive.isNull()) co_return true;
  // The password was faster than an open biometric prompt. Cancelling lets the waiting biometric
  // call return, and that call clears the flag and the timer itself.
  if (_biometricPromptActive) keys->cancelBiometricPrompt();
  std::function<QCoro::Task<std::optional<PendingRotationSnapshot>>()> snapshot = [keys]() {
    return keys->takePendingRotationSnapshot();
  };
  std::optional<PendingRotationSnapshot> pending =
      co_await PerfTrace::span<std::optional<PendingRotationSnapshot>>(snapshot);
  if (alive.isNull()) co_return true;
  // Stored before the state changes, because listeners of the unlocked state may fetch it straight
  // away through takePendingRotationAtUnlock.
  _pendingRotation = std::move(pending);
  _unlockedStep();
  co_return true;
}

QCoro::Task<PasswordUnlockResult> AuthNotifier::unlockWithPasswordBraked(QString password) {
  std::shared_ptr<UnlockThrottle> throttle = _deps.throttle;
  const int remaining = co_await throttle->remainingSeconds();
  // With 30 seconds remaining the answer is {throttled, 30} and the password is not tried, so an
  // attempt made too early is not recorded as a failure. A wrong password returns the wait that
  // recordFailure reports.
  if (remaining > 0) co_return PasswordUnlockResult{PasswordUnlockOutcome::throttled, remaining};
  const bool ok = co_await unlockWithPassword(std::move(password));
  if (ok) {
    co_await throttle->recordSuccess();
    co_return PasswordUnlockResult{PasswordUnlockOutcome::unlocked, 0};
  }
  const int wait = co_await throttle->recordFailure();
  co_return PasswordUnlockResult{PasswordUnlockOutcome::wrongPassword, wait};
}

// Common end of a prompt, whatever its result: the cut-off timer goes and lifecycle changes count
// again.
void AuthNotifier::_endBiometricPrompt() {
  _biometricPromptActive = false;
  _biometricPromptTimer.reset();
  resetIgnoreLifecycle();
}

QCoro::Task<BiometricUnlockResult> AuthNotifier::unlockWithBiometricsResult(const AppLocalizations& l10n) {
  // The texts are taken by value before the first wait, since the l10n reference need not outlive
  // the suspension.
  const BiometricPromptTexts texts = BiometricPromptTexts::of(l10n);
  temporarilyIgnoreLifecycle(kBiometricExemptionMs);
  _biometricPromptActive = true;
  std::shared_ptr<VaultKeyAccess> keys = _deps.keys;
  // The callback may use this because the notifier owns the timer. It only cancels the prompt; the
  // suspended call below then returns and does the cleaning up.
  _biometricPromptTimer = _deps.timers->startSingleShot(kBiometricPromptCutOffMs, [this, keys] {
    // Destroying the timer destroys this callback: copy what is needed first.
    const std::shared_ptr<VaultKeyAccess> service = keys;
    const bool active = _biometricPromptActive;
    _biometricPromptTimer.reset();
    if (active) service->cancelBiometricPrompt();
  });
  const QPointer<AuthNotifier> alive(this);
  BiometricUnlockResult result = BiometricUnlockResult::error;
  try {
    std::function<QCoro::Task<BiometricUnlockResult>()> prompt = [keys, texts]() {
      return keys->unlockWithBiometricsResult(texts);
    };
    result = co_await PerfTrace::span<BiometricUnlockResult>(prompt);
    // If the password has opened the vault while the prompt was up, its snapshot is already stored
    // and the unlocked step has run, so neither is repeated.
    if (!alive.isNull() && result == BiometricUnlockResult::success && state() != AuthState::unlocked) {
      std::shared_ptr<UnlockThrottle> throttle = _deps.throttle;
      // Both tasks start here, before the first wait, and neither needs the notifier; only storing
      // the snapshot and changing the state depend on it.
      auto snapshotTask = keys->takePendingRotationSnapshot();
      auto successTask = throttle->recordSuccess();
      std::optional<PendingRotationSnapshot> pending = co_await std::move(snapshotTask);
      co_await std::move(successTask);
      if (!alive.isNull()) {
        _pendingRotation = std::move(pending);
        _unlockedStep();
      }
    }
  } catch (...) {
    logFailure("biometric unlock failed");
    result = BiometricUnlockResult::error;
  }
  if (!alive.isNull()) _endBiometricPrompt();
  co_return result;
}

QCoro::Task<RecoveryResetResult> AuthNotifier::resetMasterPasswordWithRecoveryKey(
    QString recoveryKey, QString newPassword, std::function<QCoro::Task<>()> settle) {
  const QPointer<AuthNotifier> alive(this);
  std::shared_ptr<VaultKeyAccess> keys = _deps.keys;
  const RecoveryResetResult result =
      co_await keys->resetPasswordWithRecoveryKey(std::move(newPassword), std::move(recoveryKey), std::move(settle));
  // Both of these results move to the unlocked state; any other leaves the state as it was. The
  // state is set directly, so onUnlocked is not called and no rotation snapshot is taken here.
  if (!alive.isNull() &&
      (result == RecoveryResetResult::reset || result == RecoveryResetResult::finishRenewalFirst)) {
    setState(AuthState::unlocked);
  }
  co_return result;
}

// Changes the state only: it checks no password and does not call onUnlocked.
void AuthNotifier::setUnlocked() { setState(AuthState::unlocked); }

// --- Lock ---

void AuthNotifier::lock() {
  const AuthState current = state();
  // The set-up is not confirmed yet. The key text and the screen go at once, while the key service
  // records the lock in the background.
  if (current == AuthState::showingRecoveryKey) {
    _clearExemptions(false, true);
    _recoveryKey.reset();
    setState(AuthState::locked);
    std::shared_ptr<VaultKeyAccess> keys = _deps.keys;
    // The service is passed as a parameter, not captured: the lambda object dies at the end of
    // this statement, while the coroutine frame keeps its parameters.
    [](std::shared_ptr<VaultKeyAccess> keys) -> QCoro::Task<> {
      try {
        co_await keys->lockUnconfirmedSetup();
      } catch (...) {
        logFailure("setup lock not fully recorded");
      }
    }(keys);
    return;
  }
  // Other states, such as onboarding or the key-file notices, have no open vault to lock. The
  // locked state passes, because during an unlock the key service opens before the state changes.
  if (current != AuthState::locked && current != AuthState::unlocked) return;
  _clearExemptions(false, true);
  // The state changes before the key service runs its lock listeners, so a listener that reads it
  // already sees locked.
  setState(AuthState::locked);
  try {
    _deps.keys->lock();
  } catch (...) {
    // The key is gone before the listeners run; a failing listener must not undo the lock.
    logFailure("lock listener failed");
  }
}

// --- Key-file states ---

QCoro::Task<> AuthNotifier::vaultWasReset() {
  const QPointer<AuthNotifier> alive(this);
  _recoveryKey.reset();
  if (alive.isNull()) co_return;
  setState(AuthState::initial);
  co_await runInitialCheck();
}

QCoro::Task<> AuthNotifier::retryKeychainAccess() {
  if (state() != AuthState::keychainUnavailable) co_return;
  // Must come before the new check, which would otherwise find the notice still pending and return
  // to keychainUnavailable. Storage that still fails leads back there too.
  _deps.markDamagedKeyFileNoticeSeen();
  setState(AuthState::initial);
  co_await runInitialCheck();
}

bool AuthNotifier::canResetSecureStorage() const {
  // keychainUnavailable has more than one cause. Setting the files aside is offered only while
  // they are unavailable; a pending damage notice is told apart by showsDamagedKeyFileNotice.
  return state() == AuthState::keychainUnavailable && _deps.keyFilesUnavailable();
}

bool AuthNotifier::showsDamagedKeyFileNotice() const {
  return state() == AuthState::keychainUnavailable && _deps.damagedKeyFileNoticePending();
}

// True means the key files were set aside, even if the notifier has gone since. On false the state
// is unchanged, so the action can be tried again.
QCoro::Task<bool> AuthNotifier::resetUnavailableSecureStorage() {
  if (!canResetSecureStorage()) co_return false;
  const QPointer<AuthNotifier> alive(this);
  try {
    auto setAside = _deps.setAsideUnavailableKeyFiles;
    co_await setAside();
    if (!alive.isNull()) _deps.markDamagedKeyFileNoticeSeen();
  } catch (...) {
    logFailure("could not set the key files aside");
    co_return false;
  }
  if (alive.isNull()) co_return true;
  setState(AuthState::initial);
  co_await runInitialCheck();
  co_return true;
}

QCoro::Task<> AuthNotifier::acknowledgeKeychainNotice() {
  if (state() != AuthState::keychainNotice) co_return;
  // Set in memory before the wait, so the check below skips the notice even when the
  // acknowledgement could not be stored.
  _keychainNoticeAcknowledged = true;
  const QPointer<AuthNotifier> alive(this);
  auto acknowledge = _deps.acknowledgeAclNotice;
  co_await acknowledge();
  if (alive.isNull()) co_return;
  setState(AuthState::initial);
  co_await runInitialCheck();
}

std::optional<PendingRotationSnapshot> AuthNotifier::takePendingRotationAtUnlock() {
  std::optional<PendingRotationSnapshot> taken = std::move(_pendingRotation);
  // Moving from an optional leaves it engaged with a moved-from value; the reset makes a second
  // call return nothing.
  _pendingRotation.reset();
  return taken;
}

// --- Providers and the lock hook ---

// The process's one database service opens the vault database in the background after each unlock.
const Provider<std::function<void()>> databaseWarmUpProvider("databaseWarmUp", [](ProviderScope&) {
  return std::make_shared<std::function<void()>>([] { WindowsDatabaseService::_instance().warmUp(); });
});

const Provider<AuthNotifier> authProvider("auth", [](ProviderScope& scope) {
  AuthNotifier::Dependencies deps;
  deps.keys = scope.readShared(vaultKeyAccessProvider);
  deps.throttle = scope.readShared(unlockThrottleProvider);
  deps.clock = scope.readShared(clockProvider);
  deps.timers = scope.readShared(timerFactoryProvider);
  // The hooks below capture shared pointers and not the scope, so they do not depend on how long
  // the scope reference is valid.
  std::shared_ptr<PreferencesStore> preferences = scope.readShared(preferencesStoreProvider);
  deps.acknowledgeAclNotice = [preferences]() -> QCoro::Task<> {
    try {
      StartupKeychainGuard::acknowledgeAclNotice(*preferences);
    } catch (...) {
      log::print(QStringLiteral("StartupKeychainGuard: notice flag not stored (%1)").arg(currentErrorTypeName()));
    }
    co_return;
  };
  // A first-start restore cut short counts as no set-up: the device offers set-up or restore again.
  deps.isFirstLaunch = [keys = deps.keys, preferences]() -> QCoro::Task<bool> {
    // Recovery has to finish before the question, since it can change the answer. An exception
    // from either step ends in runInitialCheck's catch block.
    auto recovering = FirstLaunchCloudRestore::recoverInterrupted(*preferences);
    co_await std::move(recovering);
    auto asking = keys->isFirstLaunch();
    const bool firstLaunch = co_await std::move(asking);
    co_return firstLaunch;
  };
  std::shared_ptr<std::function<void()>> warmUp = scope.readShared(databaseWarmUpProvider);
  deps.onUnlocked = [warmUp] { (*warmUp)(); };
  // Unlike the warm-up, this opening is awaited, so set-up learns whether the database could be
  // created.
  deps.openVaultDatabase = []() -> QCoro::Task<> {
    auto opening = WindowsDatabaseService::_instance().openForSetUp();
    co_await std::move(opening);
  };
  return std::make_shared<AuthNotifier>(std::move(deps));
});

namespace {
VaultLockNow::LockFunction& registeredLock() {
  // Created on first use, so registering does not depend on the order in which static objects are
  // initialised.
  static VaultLockNow::LockFunction lockNow;
  return lockNow;
}
}  // namespace

void VaultLockNow::register_(LockFunction lockNow) { registeredLock() = std::move(lockNow); }

bool VaultLockNow::run() {
  // The local copy keeps the function alive while it runs, even if the lock unregisters or
  // replaces it. False tells the caller that nothing was registered to run.
  const LockFunction lockNow = registeredLock();
  if (!lockNow || !*lockNow) return false;
  (*lockNow)();
  return true;
}

void VaultLockNow::unregister(const LockFunction& lockNow) {
  // Only the current owner can clear the slot: if A registers, then B, a late unregister by A
  // leaves B's function in place.
  if (registeredLock() == lockNow) registeredLock().reset();
}

}  // namespace kv
