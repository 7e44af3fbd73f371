#pragma once

// What the lock owner and the start-up need of the key service, behind one provider so tests bind a fake.
// The default binding forwards to CryptoService; steps the key service does not offer on this platform
// answer as a platform without them would.

#include "app/ui/texts/biometric_prompt_texts.h"
#include "app/services/key_lifecycle_types.h"
#include "platform/state/provider.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <stdexcept>

namespace kv {

enum class BiometricUnlockResult {
  success,
  cancelled,
  failed,
  unavailable,
  lockout,
  invalidated,
  usePassword,
  periodicPasswordRequired,
  error
};


// The key service cannot carry out this step in this build.
class KeyServiceStepUnavailableException : public std::runtime_error {
 public:
  explicit KeyServiceStepUnavailableException(const char* step)
      : std::runtime_error(std::string("Key service step not available: ") + step) {}
};

class VaultKeyAccess {
 public:
  virtual ~VaultKeyAccess() = default;

  // Answers the new recovery key once `makeDatabase` has made the new vault's database. When either fails, the
  // set-up is undone (the stored keys are as they were, locked) and the failure is passed on.
  virtual QCoro::Task<QString> setupMasterPassword(QString password, std::function<QCoro::Task<>()> makeDatabase) = 0;
  virtual QCoro::Task<> completeSetup() = 0;
  virtual QCoro::Task<> lockUnconfirmedSetup() = 0;
  // True when a vault exists on this device yet (decides onboarding against the lock screen). Throws when
  // the key file cannot be read or the one-time data move blocks the set-up.
  virtual QCoro::Task<bool> isFirstLaunch() = 0;
  virtual QCoro::Task<bool> unlockWithPassword(QString password) = 0;
  // Forgets the data key and runs the lock listeners.
  virtual void lock() = 0;
  virtual void addLockListener(std::function<void()> listener) = 0;
  virtual QCoro::Task<BiometricUnlockResult> unlockWithBiometricsResult(BiometricPromptTexts texts) = 0;
  virtual void cancelBiometricPrompt() = 0;
  virtual QCoro::Task<std::optional<PendingRotationSnapshot>> takePendingRotationSnapshot() = 0;
  // The throttled reset of the master password with the recovery key.
  virtual QCoro::Task<RecoveryResetResult> resetPasswordWithRecoveryKey(
      QString newPassword, QString recoveryKey, std::function<QCoro::Task<>()> settleRenewal) = 0;
  virtual QCoro::Task<bool> recoveryKeyUnconfirmedAtSetup() = 0;
};

extern const Provider<VaultKeyAccess> vaultKeyAccessProvider;

class UnlockThrottle;

// The forgotten-password reset under the unlock brake: a wrong key counts as a failed unlock. While a key
// renewal is pending the vault is opened with the recovery key, `settleRenewal` is awaited and the password is
// changed when the renewal is gone.
QCoro::Task<RecoveryResetResult> resetPasswordWithRecoveryKey(UnlockThrottle& throttle, QString newPassword,
                                                              QString recoveryKey,
                                                              std::function<QCoro::Task<>()> settleRenewal);

}  // namespace kv
