/*
 * Words a failed cloud restore by rethrowing the error: a missing backup gets a message of its own
 * with the store's name, and other errors are wrapped in the restore-failed text around a reason
 * from syncErrorText, the network check or the generic text, tried in that order.
 */
#include "app/ui/texts/restore_error_text.h"

#include "app/l10n/app_localizations.h"
#include "app/services/sync/sync_errors.h"
#include "app/services/sync/sync_failure_code.h"
#include "app/ui/texts/sync_error_text.h"

namespace kv {

QString cloudStorageDisplayName(std::optional<CloudProvider> provider) {
  if (!provider) return QString();
  switch (*provider) {
    case CloudProvider::googleDrive: return QStringLiteral("Google Drive");
    case CloudProvider::oneDrive: return QStringLiteral("OneDrive");
    case CloudProvider::iCloud: return QStringLiteral("iCloud Drive");
  }
  return QString();
}

QString restoreErrorText(const std::exception_ptr& error, const AppLocalizations& l10n, const QString& storeName) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const NoCloudBackupException&) {
    return l10n.noCloudBackupFoundProvider(storeName);
  } catch (...) {
  }
  QString reason;
  // The typed text is asked for first, so an error that would also pass the network check is still
  // reported by its specific cause.
  if (const std::optional<QString> text = syncErrorText(error, l10n)) {
    reason = *text;
  } else if (isNetworkError(error)) {
    reason = l10n.settingsCloudErrorNetwork();
  } else {
    reason = l10n.unexpectedError();
  }
  return l10n.restoreFailed(reason);
}

QString lockedRestoreKeychainText(const AppLocalizations& l10n) { return l10n.lockedRestoreKeychainRequiredLinux(); }

}  // namespace kv
