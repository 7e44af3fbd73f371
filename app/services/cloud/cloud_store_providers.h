#pragma once

// The cloud stores of the real process: their edges (network, browser, deep links, secure storage, time), the
// desktop Google sign-in bound at start-up, and the session source through which automatic sync reaches the
// active store.

#include <QCoroTask>

#include <memory>

#include "app/state/cloud_provider.h"
#include "app/services/cloud/one_drive_service.h"

namespace kv {

class CloudStorageProvider;
class ProviderScope;

CloudStoreEdges processCloudStoreEdges(ProviderScope& scope);

// The store's session for a sync run, or none; with `allowSignIn` a saved session is restored first.
QCoro::Task<std::shared_ptr<CloudStorageProvider>> cloudStoreSession(ProviderScope& scope, CloudProvider provider,
                                                                     bool allowSignIn);

enum class CloudSignInAgainResult { signedIn, notSignedIn, accountChanged, unsupported };

// The settings' sign-in-again: signs in to the store interactively and compares the account with the one
// remembered for sync. Another account pauses sync with "account-unconfirmed"; the same one clears the store's
// failure. Sign-in failures go to the caller.
QCoro::Task<CloudSignInAgainResult> signInToCloudAgainChecked(ProviderScope& scope, CloudProvider provider);

// Start-up: the desktop Google sign-in becomes the sign-in service and starts restoring its session, and automatic
// sync gets its session source; each store's account check is bound to its session.
void installCloudStores(ProviderScope& scope);

}  // namespace kv
