/*
 * Answers the unlock screen's questions by passing them on to static calls of HardwareUnlock and
 * CryptoService, and binds that implementation to quickUnlockOfferProvider. No answer is kept
 * between calls, so each question is asked anew.
 */
#include "app/features/auth/quick_unlock_offer.h"
#include "app/features/auth/hardware_unlock.h"

#include "app/state/appearance_settings.h"
#include "app/services/crypto_service.h"
#include "app/state/secure_storage_service.h"

#include <memory>

namespace kv {

namespace {

class DefaultQuickUnlockOffer final : public QuickUnlockOffer {
 public:
  explicit DefaultQuickUnlockOffer(std::shared_ptr<SecureStorageService> storage) : _storage(std::move(storage)) {}

  // Nothing is awaited: the setting is read directly, and the task is there to fit the interface
  // that the two waiting questions share.
  QCoro::Task<bool> isEnabled() override { co_return HardwareUnlock::isBiometricUnlockEnabled(); }
  // Where the host has no hardware key store its answer is "not supported" and nothing is offered.
  QCoro::Task<bool> canOffer() override {
    auto asking = HardwareUnlock::canOfferBiometricUnlock();
    const bool offered = co_await asking;
    co_return offered;
  }
  QCoro::Task<bool> isMasterPasswordReentryDue() override {
    co_return co_await CryptoService::isMasterPasswordReentryDue();
  }

 private:
  std::shared_ptr<SecureStorageService> _storage;
};

}  // namespace

const Provider<QuickUnlockOffer> quickUnlockOfferProvider("quickUnlockOffer", [](ProviderScope& scope) {
  return std::make_shared<DefaultQuickUnlockOffer>(scope.readShared(secureStorageProvider));
});

}  // namespace kv
