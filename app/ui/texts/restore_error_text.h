#pragma once

// The text of a failed cloud restore, for the lock screens: a missing sync file names the store, anything else
// is "Restore failed: " and the reason.

#include <QString>

#include <exception>
#include <optional>

#include "app/state/cloud_provider.h"

namespace kv {

class AppLocalizations;

// The fixed, untranslated name of a store ("Google Drive", "OneDrive", "iCloud Drive"); "" for none.
QString cloudStorageDisplayName(std::optional<CloudProvider> provider);

QString restoreErrorText(const std::exception_ptr& error, const AppLocalizations& l10n, const QString& storeName);

// The key-file text of this platform for a restore that cannot use the secure storage.
QString lockedRestoreKeychainText(const AppLocalizations& l10n);

}  // namespace kv
