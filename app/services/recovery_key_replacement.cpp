/*
 * Keeps as provider state whether CryptoService reports that the recovery key needs replacing.
 */
#include "app/services/recovery_key_replacement.h"

#include "app/services/crypto_service.h"

namespace kv {

QCoro::Task<bool> RecoveryKeyReplacement::refresh() {
  auto reading = CryptoService::recoveryKeyNeedsReplacement();
  const bool needed = co_await std::move(reading);
  setState(needed);
  co_return needed;
}

QCoro::Task<> RecoveryKeyReplacement::confirmSaved() {
  auto confirming = CryptoService::confirmReplacementRecoveryKeySaved();
  co_await std::move(confirming);
  // Cleared only once the confirmation has completed; if it throws, the state stays as it was.
  setState(false);
}

const Provider<RecoveryKeyReplacement> recoveryKeyReplacementProvider(
    "recoveryKeyReplacement", [](ProviderScope&) { return std::make_shared<RecoveryKeyReplacement>(); });

}  // namespace kv
