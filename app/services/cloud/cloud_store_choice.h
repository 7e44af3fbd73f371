#pragma once

// The small rules that keep the cloud stores consistent: one store signed in at a time, which store is active
// after a sign-out, whether a newly signed-in store is adopted, whether sync may move to a store, and the notice
// the settings screen shows after sync was moved.

#include <QList>
#include <QString>

#include <optional>

#include "app/state/cloud_provider.h"

namespace kv {

class AppLocalizations;
enum class RemoteKeyState;

// The result of moving sync to another store.
enum class SyncProviderMove {
  moved,
  movedFirstSyncPending,
  movedFirstSyncFailed,
  alreadyActive,
  notConnected,
  busy,
  keyRenewalPending,
  keyRenewedElsewhere
};

enum class UseForSyncNotice {
  done,
  firstSyncPending,
  notMerged,
  keyRenewedElsewhere,
  failed,
  busy,
  keyRenewalPending,
  notConnected
};

// The signed-in set is in the settings screen's order: Google Drive, then OneDrive.
std::optional<CloudProvider> cloudProviderBlocking(CloudProvider provider, std::optional<CloudProvider> active,
                                                   const QList<CloudProvider>& signedIn);
std::optional<CloudProvider> activeCloudProviderAfterDisconnect(CloudProvider disconnected,
                                                                std::optional<CloudProvider> active,
                                                                const QList<CloudProvider>& signedIn);
bool shouldAdoptSignedInProvider(CloudProvider signedInStore, std::optional<CloudProvider> active,
                                 const QList<CloudProvider>& signedIn);
bool canMoveSyncTo(CloudProvider target, std::optional<CloudProvider> active, const QList<CloudProvider>& signedIn);
UseForSyncNotice useForSyncNotice(SyncProviderMove move, std::optional<RemoteKeyState> remote);

// The screen name of a store: "Google Drive", "OneDrive", "iCloud Drive".
QString cloudStoreDisplayName(CloudProvider provider);
// The store's failure title: "Google Drive error", "OneDrive error", "iCloud Drive error".
QString cloudStoreFailureTitle(const AppLocalizations& l10n, CloudProvider provider);
// The notice's text with the chosen store `next` and the store active before the move `previous`; `firstSyncError`
// is the text of the first sync's error for `failed`, when there is one.
QString useForSyncNoticeText(const AppLocalizations& l10n, UseForSyncNotice notice, CloudProvider next,
                             std::optional<CloudProvider> previous, const std::optional<QString>& firstSyncError);
bool useForSyncNoticeIsWarning(UseForSyncNotice notice);

}  // namespace kv
