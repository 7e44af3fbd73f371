/*
 * Reads and writes single values of a per-user INI file, which is opened afresh for each call.
 * Both calls take the location from HostSettingsPath and fail when it is empty, that is, when the
 * system names no configuration folder.
 */
#include "host/platform/host_settings.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace kv::host {

QString HostSettingsPath() {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  if (config.isEmpty()) return {};
  return QDir(config).filePath(QStringLiteral("Kestravin/host.ini"));
}

QVariant ReadHostSetting(const QString& key, const QString& value) {
  const QString path = HostSettingsPath();
  if (path.isEmpty()) return {};
  QSettings settings(path, QSettings::IniFormat);
  if (settings.status() != QSettings::NoError) return {};
  return settings.value(key + QLatin1Char('/') + value);
}

bool WriteHostSetting(const QString& key, const QString& value, const QVariant& data) {
  const QString path = HostSettingsPath();
  if (path.isEmpty()) return false;
  QSettings settings(path, QSettings::IniFormat);
  settings.setValue(key + QLatin1Char('/') + value, data);
  // setValue only changes memory; without this the status below would not yet show a failed write.
  settings.sync();
  return settings.status() == QSettings::NoError;
}

}  // namespace kv::host
