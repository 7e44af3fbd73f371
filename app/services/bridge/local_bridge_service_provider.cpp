#include "app/state/appearance_settings.h"
#include "app/state/preferences_store_provider.h"
#include "app/services/bridge/local_bridge_service.h"
#include "platform/async/time_providers.h"
#include "platform/storage/secure_storage_facade.h"

#ifndef KV_BRIDGE_EXTENSION_IDS
#define KV_BRIDGE_EXTENSION_IDS ""
#endif

namespace kv {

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
  return std::make_shared<LocalBridgeService>(std::move(deps));
});

}  // namespace kv
