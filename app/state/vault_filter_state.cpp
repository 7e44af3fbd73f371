/*
 * Implements the tag toggle and registers the providers of the three list-state notifiers.
 */
#include "app/state/vault_filter_state.h"

namespace kv {

void VaultTagFilterNotifier::toggle(const QString& key) {
  QStringList next = state();
  if (next.contains(key)) {
    next.removeAll(key);
  } else {
    // Appending keeps the order of choice: toggling b on [a, c] gives [a, c, b], and toggling a
    // after that gives [c, b].
    next.append(key);
  }
  setState(std::move(next));
}

const Provider<VaultTagFilterNotifier> vaultTagFilterProvider(
    "vaultTagFilterProvider", [](ProviderScope&) { return std::make_shared<VaultTagFilterNotifier>(); });
const Provider<VaultSortNotifier> vaultSortProvider(
    "vaultSortProvider", [](ProviderScope&) { return std::make_shared<VaultSortNotifier>(); });
const Provider<VaultRefreshNotifier> vaultRefreshProvider(
    "vaultRefreshProvider", [](ProviderScope&) { return std::make_shared<VaultRefreshNotifier>(); });

}  // namespace kv
