#pragma once

// The one-time copy of the data folder of earlier builds into the current one. The earlier folder is never
// changed or removed; once the current folder exists nothing is copied again or merged.

#include <QString>

namespace kv::host {

// The current data folder and the earlier one under the user's data folder (for example ~/.local/share).
QString CurrentDataFolder(const QString& dataHome);
QString LegacyDataFolder(const QString& dataHome);

// Copies `source` into `destination`, creating folders (owner only) as needed. Files already present are never
// overwritten and symbolic links are not followed or copied; failures are passed over.
void CopyDirectoryTree(const QString& source, const QString& destination);

// Copies the legacy folder when it exists and the current one does not; answers whether it copied.
bool MigrateLegacyDataFolder(const QString& dataHome);
// The same for the user's data folder.
bool MigrateLegacyDataFolder();

}  // namespace kv::host
