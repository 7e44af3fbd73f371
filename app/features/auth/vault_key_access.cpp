#include "app/features/auth/vault_key_access.h"

#include "app/services/crypto_service.h"
#include "app/services/packaged_vault_import.h"
#include "platform/storage/secure_storage_facade.h"

#include <memory>

namespace kv {

namespace {

// The desktop key service. This platform has no hardware unlock, so the prompt answers `unavailable`.
class CryptoServiceKeyAccess final : public VaultKeyAccess {
 public:
  QCoro::Task<QString> setupMasterPassword(QString password) override {
    QString recoveryKey = co_await CryptoService::setupMasterPassword(std::move(password));
    co_return recoveryKey;
  }
  QCoro::Task<> completeSetup() override { co_await CryptoService::completeSetup(); }
  QCoro::Task<> lockUnconfirmedSetup() override { co_await CryptoService::lockUnconfirmedSetup(); }
  QCoro::Task<bool> isFirstLaunch() override {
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
  QCoro::Task<BiometricUnlockResult> unlockWithBiometricsResult(BiometricPromptTexts) override {
    co_return BiometricUnlockResult::unavailable;
  }
  void cancelBiometricPrompt() override {}
  QCoro::Task<std::optional<PendingRotationSnapshot>> takePendingRotationSnapshot() override {
    co_return std::nullopt;
  }
  QCoro::Task<RecoveryResetResult> resetPasswordWithRecoveryKey(QString, QString,
                                                                std::function<QCoro::Task<>()>) override {
    throw KeyServiceStepUnavailableException("recovery reset");
    co_return RecoveryResetResult::wrongKey;
  }
  QCoro::Task<bool> recoveryKeyUnconfirmedAtSetup() override {
    const std::optional<QString> value =
        co_await SecureStorageFacade::backend().read(key_store::kRecoveryKeyUnconfirmed);
    co_return value == QStringLiteral("setup");
  }
};

}  // namespace

const Provider<VaultKeyAccess> vaultKeyAccessProvider("vaultKeyAccess", [](ProviderScope&) {
  return std::make_shared<CryptoServiceKeyAccess>();
});

}  // namespace kv
