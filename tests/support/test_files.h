#pragma once

// Files a test hands to the program, written into a folder of its own.

#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace kv::test {

// The path of the file written; an empty path when it could not be written.
inline QString writeTestFile(const QTemporaryDir& folder, const QString& name, const QByteArray& bytes) {
  const QString path = folder.filePath(name);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return QString();
  return path;
}

}  // namespace kv::test
