/*
 * Binds the key access provider to an adapter over CryptoService and HardwareUnlock, and runs the
 * password reset with a recovery key. The adapter mostly forwards; its reset brings in the root
 * scope's throttle and calls the free resetPasswordWithRecoveryKey(). That function refuses while
 * a wait is running, leaves the key work to resetProper() and then records the outcome with the
 * throttle.
 */
#include "app/features/auth/vault_key_access.h"

#include "app/features/auth/hardware_unlock.h"
#include "app/features/auth/unlock_throttle.h"
#include "app/services/crypto_service.h"
#include "app/state/error_type_name.h"
#include "platform/log/log.h"
#include "app/services/packaged_vault_import.h"
#include "platform/storage/secure_storage_facade.h"

#include <memory>

namespace kv {

namespace {

// The desktop key service; hardware unlock answers through the host.
class CryptoServiceKeyAccess final : public VaultKeyAccess {
 public:
  QCoro::Task<QString> setupMasterPassword(QString password, std::function<QCoro::Task<>()> makeDatabase) override {
    auto settingUp = CryptoService::setupMasterPasswordUndoable(std::move(password), std::move(makeDatabase));
    QString recoveryKey = co_await std::move(settingUp);
    co_return recoveryKey;
  }
  QCoro::Task<> completeSetup() override { co_await CryptoService::completeSetup(); }
  QCoro::Task<> lockUnconfirmedSetup() override { co_await CryptoService::lockUnconfirmedSetup(); }
  QCoro::Task<bool> isFirstLaunch() override {
    // The import check is made only when no vault was found, so a blocked data move does not make
    // this call fail for an existing vault.
    const bool first = co_await CryptoService::isFirstLaunch();
    // With no vault here yet, a blocked or failed data move must not lead to a new empty vault.
    if (first) PackagedVaultImport::throwIfSetupBlocked();
    co_return first;
  }
  QCoro::Task<bool> unlockWithPassword(QString password) override {
    const bool ok = co_await CryptoService::unlockWithPassword(std::move(password));
    co_return ok;
  }
  void lock() override { CryptoService::lock(); }
  void addLockListener(std::function<void()> listener) override {
    CryptoService::addLockListener(std::move(listener));
  }
  // The host shows its own prompt, so the texts are not passed on.
  QCoro::Task<BiometricUnlockResult> unlockWithBiometricsResult(BiometricPromptTexts) override {
    auto unlocking = HardwareUnlock::unlockWithBiometricsResult();
    const BiometricUnlockResult result = co_await unlocking;
    co_return result;
  }
  void cancelBiometricPrompt() override { HardwareUnlock::cancelBiometricPrompt(); }
  QCoro::Task<std::optional<PendingRotationSnapshot>> takePendingRotationSnapshot() override {
    auto taking = CryptoService::takePendingRotationSnapshot();
    std::optional<PendingRotationSnapshot> snapshot = co_await taking;
    co_return snapshot;
  }
  QCoro::Task<RecoveryResetResult> resetPasswordWithRecoveryKey(QString newPassword, QString recoveryKey,
                                                                std::function<QCoro::Task<>()> settle) override {
    // The kv:: is needed, because inside this class the plain name finds the member itself and not
    // the free function. The throttle comes from the root scope, so its count is shared with other
    // readers of that provider there.
    auto resetting = kv::resetPasswordWithRecoveryKey(rootScope().read(unlockThrottleProvider), std::move(newPassword),
                                                      std::move(recoveryKey), std::move(settle));
    const RecoveryResetResult result = co_await resetting;
    co_return result;
  }
  QCoro::Task<bool> recoveryKeyUnconfirmedAtSetup() override {
    auto reading = CryptoService::recoveryKeyUnconfirmedAtSetup();
    const bool unconfirmed = co_await reading;
    co_return unconfirmed;
  }
};

// Tries the plain reset first and takes the longer way only when a key renewal is pending: open
// the vault with the recovery key, let the caller settle the renewal, then change the password.
// Exceptions of other kinds from the key service pass to the caller.
QCoro::Task<RecoveryResetResult> resetProper(QString newPassword, QString recoveryKey,
                                             std::function<QCoro::Task<>()> settle) {
  bool pending = false;
  try {
    auto resetting = CryptoService::resetMasterPasswordWithRecoveryKey(recoveryKey, newPassword);
    const bool reset = co_await resetting;
    co_return reset ? RecoveryResetResult::reset : RecoveryResetResult::wrongKey;
  } catch (const DekRotationPendingException&) {
    // A coroutine cannot await inside a catch handler, so the handler only sets a flag and the
    // work goes on after the block.
    pending = true;
  }
  if (!pending) co_return RecoveryResetResult::wrongKey;
  // Once this succeeds, no later step here locks the vault again, not even when the answer is
  // finishRenewalFirst.
  auto unlocking = CryptoService::unlockWithRecoveryKey(recoveryKey);
  const bool unlocked = co_await unlocking;
  if (!unlocked) co_return RecoveryResetResult::wrongKey;
  // A failed settling does not end the reset: the password change below finds out for itself
  // whether the renewal is still pending.
  if (settle) {
    try {
      auto settling = settle();
      co_await settling;
    } catch (...) {
      log::print(QStringLiteral("RecoveryReset: the key renewal could not be settled (") + currentErrorTypeName() +
                 u')');
    }
  }
  bool stillPending = false;
  try {
    auto changing = CryptoService::changeMasterPassword(newPassword);
    co_await changing;
  } catch (const DekRotationPendingException&) {
    stillPending = true;
  }
  co_return stillPending ? RecoveryResetResult::finishRenewalFirst : RecoveryResetResult::reset;
}

}  // namespace

QCoro::Task<RecoveryResetResult> resetPasswordWithRecoveryKey(UnlockThrottle& throttle, QString newPassword,
                                                              QString recoveryKey,
                                                              std::function<QCoro::Task<>()> settleRenewal) {
  auto remaining = throttle.remainingSeconds();
  const int wait = co_await remaining;
  // Answered before the recovery key is tried, and without adding to the count of failures.
  if (wait > 0) co_return RecoveryResetResult::throttled;
  auto resetting = resetProper(std::move(newPassword), std::move(recoveryKey), std::move(settleRenewal));
  const RecoveryResetResult result = co_await resetting;
  // Only wrongKey counts as a failure. finishRenewalFirst goes the way of a success, since the
  // recovery key did open the vault. An exception from resetProper() leaves here with neither
  // outcome recorded.
  if (result == RecoveryResetResult::wrongKey) {
    auto failing = throttle.recordFailure();
    co_await failing;
  } else {
    auto succeeding = throttle.recordSuccess();
    co_await succeeding;
  }
  co_return result;
}

const Provider<VaultKeyAccess> vaultKeyAccessProvider("vaultKeyAccess", [](ProviderScope&) {
  return std::make_shared<CryptoServiceKeyAccess>();
});

}  // namespace kv
