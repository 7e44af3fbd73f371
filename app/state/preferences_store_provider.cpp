/*
 * Registers the preferences store provider with a factory that opens the store on its own default
 * folder.
 */
#include "app/state/preferences_store_provider.h"

#include <memory>

namespace kv {

const Provider<PreferencesStore> preferencesStoreProvider("preferencesStore", [](ProviderScope&) {
  return std::make_shared<PreferencesStore>(PreferencesStore::defaultFolder());
});

}  // namespace kv
