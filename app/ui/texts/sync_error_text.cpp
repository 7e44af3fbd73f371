/*
 * Maps a captured exception to the text the user reads, by rethrowing it and letting typed
 * handlers choose. What the handlers leave open goes on to syncFailureCode, whose string decides
 * between the sign-in and the keychain text. A null error, or one that neither step knows, gives
 * nullopt, and the caller then brings its own wording, as restoreErrorText does.
 */
#include "app/ui/texts/sync_error_text.h"

#include "app/services/sync/sync_failure_code.h"
#include "app/l10n/app_localizations.h"
#include "app/services/cloud/cloud_errors.h"
#include "app/services/cloud/cloud_storage_provider.h"
#include "app/services/cloud/icloud_sync_service.h"
#include "app/services/crypto_errors.h"
#include "app/services/key_lifecycle_types.h"
#include "app/services/sync/sync_errors.h"

namespace kv {

std::optional<QString> syncErrorText(const std::exception_ptr& error, const AppLocalizations& l10n) {
  if (!error) return std::nullopt;
  try {
    // Handlers are tried from top to bottom, so a base class placed above a class derived from it
    // would take that one's errors.
    std::rethrow_exception(error);
  } catch (const VaultKeyRenewedElsewhereException&) {
    return l10n.syncVaultKeyRenewedElsewhere();
  } catch (const TamperedBackupException&) {
    return l10n.syncBackupTampered();
  } catch (const StaleBackupGenerationException& e) {
    return e.retiredKey ? l10n.syncBackupRetiredKey() : l10n.syncBackupOlderKey();
  } catch (const DekAdoptionException& e) {
    // With another reason the handler ends without returning, and the code checks below the try
    // block still get the error.
    if (e.reason() == DekAdoptionFailure::unverified) return l10n.vaultKeyRenewalUnverifiedBody();
  } catch (const UnsupportedSyncFileVersionException&) {
    return l10n.syncBackupNewerFormat();
  } catch (const ICloudUnsupportedException&) {
    return l10n.syncICloudUnavailable();
  } catch (const ICloudBackupPendingException&) {
    return l10n.syncICloudNotReady();
  } catch (const CloudBackupConflictException&) {
    return l10n.syncBackupChangedDuringSync();
  } catch (const SyncFileTooLargeException&) {
    return l10n.syncBackupTooLarge();
  } catch (const CloudAccountUnconfirmedException&) {
    return l10n.syncErrorAccountUnconfirmed();
  } catch (const DekRotationPendingException&) {
    return l10n.vaultKeyRenewalPending();
  } catch (const InvalidRecoveryKeyException&) {
    return l10n.invalidRecoveryKey();
  } catch (const SyncStillRunningException&) {
    return l10n.cloudProviderUseForSyncBusy();
  } catch (const SyncRunSkippedException& e) {
    // The run that did not run says what stopped it, as the same condition says it elsewhere.
    if (e.code == QLatin1String("account-unconfirmed")) return l10n.syncErrorAccountUnconfirmed();
    if (e.code == QLatin1String("key-renewal-pending")) return l10n.vaultKeyRenewalPending();
    if (e.code == QLatin1String("remote-tampered")) return l10n.syncBackupTampered();
    if (e.code == QLatin1String("remote-unsupportedVersion")) return l10n.syncBackupNewerFormat();
    if (e.code == QLatin1String("remote-olderGenerationUnreadable")) return l10n.syncBackupOlderKey();
    // An unlisted code ends here with no text and never reaches the checks below.
    return std::nullopt;
  } catch (...) {
  }
  const QString code = syncFailureCode(error);
  // A store that was not connected gets no sign-in text, even where needsSignInAgain accepts the
  // code; it ends as nullopt.
  if (code != QLatin1String("not-connected") && needsSignInAgain(code)) return l10n.syncErrorSignInAgain();
  if (code.startsWith(QLatin1String("keychain-"))) return l10n.syncErrorKeychain();
  return std::nullopt;
}

}  // namespace kv
