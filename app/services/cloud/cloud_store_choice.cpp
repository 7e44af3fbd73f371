/*
 * Decides which cloud store stands in the way of a sign-in, stays active or may take over sync,
 * and turns the outcome of a move into a notice. The store rules work only on the active store and
 * the signed-in list they are given and change neither, so callers must pass both as they
 * currently stand and apply the answer themselves. A move result goes through useForSyncNotice()
 * first; the notice it yields then selects the text and whether it counts as a warning.
 */
#include "app/services/cloud/cloud_store_choice.h"

#include "app/l10n/app_localizations.h"
#include "app/services/sync/sync_service.h"

namespace kv {

std::optional<CloudProvider> cloudProviderBlocking(CloudProvider provider, std::optional<CloudProvider> active,
                                                   const QList<CloudProvider>& signedIn) {
  // A store that is already signed in is not blocked, even when another one is signed in too.
  if (signedIn.contains(provider)) return std::nullopt;
  // The active store is named ahead of the list order. With Google Drive and OneDrive signed in,
  // OneDrive active and iCloud asked for, the answer is OneDrive; with no active store it would be
  // Google Drive, the first in the list.
  if (active && *active != provider && signedIn.contains(*active)) return active;
  for (CloudProvider store : signedIn) {
    if (store != provider) return store;
  }
  return std::nullopt;
}

std::optional<CloudProvider> activeCloudProviderAfterDisconnect(CloudProvider disconnected,
                                                                std::optional<CloudProvider> active,
                                                                const QList<CloudProvider>& signedIn) {
  // The caller's list may still contain the store being disconnected, so it is taken out of a copy
  // first.
  QList<CloudProvider> others = signedIn;
  others.removeAll(disconnected);
  if (active && others.contains(*active)) return active;
  if (!others.isEmpty()) return others.first();
  // With no other store signed in, the choice is cleared only if it was the disconnected store.
  // Disconnecting Google Drive while a signed-out OneDrive is active leaves OneDrive active.
  if (active == disconnected) return std::nullopt;
  return active;
}

bool shouldAdoptSignedInProvider(CloudProvider signedInStore, std::optional<CloudProvider> active,
                                 const QList<CloudProvider>& signedIn) {
  if (!active || *active == signedInStore) return true;
  // An active store keeps its place only while it is itself signed in.
  return !signedIn.contains(*active);
}

bool canMoveSyncTo(CloudProvider target, std::optional<CloudProvider> active, const QList<CloudProvider>& signedIn) {
  // Having no active store compares as different from any target, so a signed-in target is then
  // allowed.
  return signedIn.contains(target) && active != target;
}

UseForSyncNotice useForSyncNotice(SyncProviderMove move, std::optional<RemoteKeyState> remote) {
  switch (move) {
    case SyncProviderMove::moved:
      // The remote key state matters only after a completed move; without one, the first sync is
      // still reported as pending.
      if (!remote) return UseForSyncNotice::firstSyncPending;
      switch (*remote) {
        case RemoteKeyState::none:
        case RemoteKeyState::current:
        case RemoteKeyState::olderGeneration: return UseForSyncNotice::done;
        case RemoteKeyState::newerGeneration: return UseForSyncNotice::keyRenewedElsewhere;
        case RemoteKeyState::foreign:
        case RemoteKeyState::olderGenerationUnreadable:
        case RemoteKeyState::tampered:
        case RemoteKeyState::unsupportedVersion: return UseForSyncNotice::notMerged;
      }
      // The inner switch lists its states without a default; a value outside them ends here as not
      // merged rather than as done.
      return UseForSyncNotice::notMerged;
    case SyncProviderMove::movedFirstSyncPending: return UseForSyncNotice::firstSyncPending;
    case SyncProviderMove::movedFirstSyncFailed: return UseForSyncNotice::failed;
    case SyncProviderMove::alreadyActive: return UseForSyncNotice::done;
    case SyncProviderMove::notConnected: return UseForSyncNotice::notConnected;
    case SyncProviderMove::busy: return UseForSyncNotice::busy;
    case SyncProviderMove::keyRenewalPending: return UseForSyncNotice::keyRenewalPending;
    case SyncProviderMove::keyRenewedElsewhere: return UseForSyncNotice::keyRenewedElsewhere;
  }
  return UseForSyncNotice::failed;
}

QString cloudStoreDisplayName(CloudProvider provider) {
  switch (provider) {
    case CloudProvider::googleDrive: return QStringLiteral("Google Drive");
    case CloudProvider::oneDrive: return QStringLiteral("OneDrive");
    case CloudProvider::iCloud: return QStringLiteral("iCloud Drive");
  }
  return {};
}

QString cloudStoreFailureTitle(const AppLocalizations& l10n, CloudProvider provider) {
  switch (provider) {
    case CloudProvider::googleDrive: return l10n.syncFailed();
    case CloudProvider::oneDrive: return l10n.oneDriveSyncFailed();
    case CloudProvider::iCloud: return l10n.iCloudSyncFailed();
  }
  return {};
}

QString useForSyncNoticeText(const AppLocalizations& l10n, UseForSyncNotice notice, CloudProvider next,
                             std::optional<CloudProvider> previous, const std::optional<QString>& firstSyncError) {
  const QString nextName = cloudStoreDisplayName(next);
  switch (notice) {
    case UseForSyncNotice::done: return l10n.cloudProviderUseForSyncDone(nextName);
    case UseForSyncNotice::firstSyncPending: return l10n.cloudProviderUseForSyncPending(nextName);
    case UseForSyncNotice::notMerged: return l10n.cloudProviderUseForSyncSkipped(nextName);
    case UseForSyncNotice::keyRenewedElsewhere:
      // The text names the store that was active before the move, and the chosen one only when
      // there was none.
      return l10n.cloudProviderChangeKeyRenewedElsewhere(previous ? cloudStoreDisplayName(*previous) : nextName);
    case UseForSyncNotice::failed:
      // An empty error text counts as no error text, so the store's failure title is shown instead
      // of a blank notice.
      return firstSyncError && !firstSyncError->isEmpty() ? *firstSyncError : cloudStoreFailureTitle(l10n, next);
    case UseForSyncNotice::busy: return l10n.cloudProviderUseForSyncBusy();
    case UseForSyncNotice::keyRenewalPending: return l10n.cloudProviderUseForSyncKeyRenewal();
    case UseForSyncNotice::notConnected: return cloudStoreFailureTitle(l10n, next);
  }
  return {};
}

bool useForSyncNoticeIsWarning(UseForSyncNotice notice) {
  return notice == UseForSyncNotice::notMerged || notice == UseForSyncNotice::keyRenewedElsewhere ||
         notice == UseForSyncNotice::failed;
}

}  // namespace kv
