#pragma once

// The per-user settings file of the host, in place of the registry: values keep their key and value names
// ("Runner/AppFolderWarningShownFor"), in "Kestravin/host.ini" of the user's configuration folder.

#include <QString>
#include <QVariant>

namespace kv::host {

QString HostSettingsPath();

// Empty / invalid when the value is missing or the file cannot be read.
QVariant ReadHostSetting(const QString& key, const QString& value);

// False when the file cannot be written.
bool WriteHostSetting(const QString& key, const QString& value, const QVariant& data);

}  // namespace kv::host
