#pragma once

// Locks the vault from a screen: through the app root's lock path when one is registered, otherwise the same
// steps here, so a lock without an app root still seals the open editor's draft, dismisses the toast and
// clears a copied secret before the key goes.

namespace kv {

class AuthNotifier;

void lockVaultFromScreen(AuthNotifier& auth);

}  // namespace kv
