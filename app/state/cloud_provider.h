/*
 * Converts the cloud provider enum to a text name and back; a name that matches none gives no
 * value.
 */
#pragma once

#include <QString>

#include <optional>

namespace kv {

enum class CloudProvider { googleDrive, oneDrive, iCloud };

inline QString cloudProviderName(CloudProvider provider) {
  switch (provider) {
    case CloudProvider::googleDrive: return QStringLiteral("googleDrive");
    case CloudProvider::oneDrive: return QStringLiteral("oneDrive");
    case CloudProvider::iCloud: return QStringLiteral("iCloud");
  }
  return {};
}

inline std::optional<CloudProvider> cloudProviderFromName(const QString& name) {
  // Compares against cloudProviderName, case included, so both directions share one spelling. A
  // new enum value must be added to this list too.
  for (CloudProvider p : {CloudProvider::googleDrive, CloudProvider::oneDrive, CloudProvider::iCloud}) {
    if (cloudProviderName(p) == name) return p;
  }
  return std::nullopt;
}

}  // namespace kv
