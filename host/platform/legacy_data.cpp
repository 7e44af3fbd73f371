/*
 * Copies an earlier data folder to the current location when only the earlier one exists.
 * MigrateLegacyDataFolder checks both folders and starts CopyDirectoryTree, which calls itself for
 * each subfolder. The source is only read.
 */
#include "host/platform/legacy_data.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace kv::host {

namespace {

// A folder needs the execute right too, or its owner could not enter it.
constexpr QFileDevice::Permissions kOwnerOnly =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

bool isRealFolder(const QString& path) {
  const QFileInfo info(path);
  // isDir follows links, so a link to a folder has to be excluded separately.
  return info.isDir() && !info.isSymLink();
}

void createFolder(const QString& path) {
  if (QFileInfo(path).isDir()) return;
  if (QDir().mkpath(path)) QFile::setPermissions(path, kOwnerOnly);
}

}  // namespace

QString CurrentDataFolder(const QString& dataHome) { return QDir(dataHome).filePath(QStringLiteral("Kestravin/Kestravin")); }

// Differs from the current folder only in case. Where the file system ignores case both are one
// folder, and the migration finds the current one present and copies nothing.
QString LegacyDataFolder(const QString& dataHome) { return QDir(dataHome).filePath(QStringLiteral("Kestravin/kestravin")); }

void CopyDirectoryTree(const QString& source, const QString& destination) {
  createFolder(destination);
  const QDir from(source);
  // Without Hidden, names starting with a dot would be left behind.
  const QFileInfoList entries =
      from.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& entry : entries) {
    // A link could lead back into the tree or out of it.
    if (entry.isSymLink()) continue;
    const QString target = QDir(destination).filePath(entry.fileName());
    if (entry.isDir()) {
      CopyDirectoryTree(entry.filePath(), target);
    } else if (entry.isFile() && !QFileInfo::exists(target)) {
      QFile::copy(entry.filePath(), target);
    }
  }
}

bool MigrateLegacyDataFolder(const QString& dataHome) {
  if (dataHome.isEmpty()) return false;
  const QString legacy = LegacyDataFolder(dataHome);
  const QString current = CurrentDataFolder(dataHome);
  if (!isRealFolder(legacy) || QFileInfo(current).isDir()) return false;
  createFolder(QFileInfo(current).absolutePath());
  CopyDirectoryTree(legacy, current);
  // Tells that the copy ran, not that each file arrived.
  return true;
}

bool MigrateLegacyDataFolder() {
  return MigrateLegacyDataFolder(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

}  // namespace kv::host
