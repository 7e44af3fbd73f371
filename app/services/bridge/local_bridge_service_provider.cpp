#include "app/state/appearance_settings.h"
#include "app/state/preferences_store_provider.h"
#include "app/services/bridge/local_bridge_service.h"
#include "app/services/crypto_service.h"
#include "app/services/sync/sync_service.h"
#include "app/state/vault_filter_state.h"
#include "platform/async/time_providers.h"
#include "platform/storage/secure_storage_facade.h"

#ifndef KV_BRIDGE_EXTENSION_IDS
#define KV_BRIDGE_EXTENSION_IDS ""
#endif

namespace kv {
namespace {

QCoro::Task<LocalBridgeService::MergedVault> mergeThroughSync(ProviderScope* scope, QString envelope) {
  auto merging = scope->read(syncServiceProvider).mergeExternalVaultEnvelope(std::move(envelope));
  ExternalMergeResult merged = co_await std::move(merging);
  co_return LocalBridgeService::MergedVault{merged.appliedLocally, std::move(merged.mergedEnvelope)};
}

}  // namespace

const Provider<LocalBridgeService> localBridgeServiceProvider("localBridgeService", [](ProviderScope& scope) {
  LocalBridgeService::Dependencies deps;
  deps.preferences = &scope.read(preferencesStoreProvider);
  deps.storage = []() -> SecureKeyValueStore& { return SecureStorageFacade::backend(); };
  deps.clock = &scope.read(clockProvider);
  deps.timers = &scope.read(timerFactoryProvider);
  // Read at each use: the bridge falls back to the system's language while the setting cannot be read.
  deps.languageCode = [&scope]() -> QString {
    try {
      return scope.read(localeProvider).state().languageCode;
    } catch (...) {
      return QString();
    }
  };
  // The deployment's extension identifiers, comma-separated, set at configure time.
  deps.builtInExtensionIds = QString::fromLatin1(KV_BRIDGE_EXTENSION_IDS).split(u',', Qt::SkipEmptyParts);
  // The vault operations go through the sync engine, as the sync file does; a change reloads the vault list.
  deps.vault.isUnlocked = [] { return CryptoService::isUnlocked(); };
  deps.vault.exportEnvelope = [&scope] { return scope.read(syncServiceProvider).exportCurrentVaultEnvelope(); };
  deps.vault.mergeEnvelope = [&scope](QString envelope) { return mergeThroughSync(&scope, std::move(envelope)); };
  deps.vault.vaultChanged = [&scope] { scope.read(vaultRefreshProvider).bump(); };
  return std::make_shared<LocalBridgeService>(std::move(deps));
});

}  // namespace kv
