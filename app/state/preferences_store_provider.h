#pragma once

#include "platform/state/provider.h"
#include "platform/storage/preferences_store.h"

namespace kv {

// The process's preferences store in the data folder; tests bind one in a temporary folder.
extern const Provider<PreferencesStore> preferencesStoreProvider;

}  // namespace kv
