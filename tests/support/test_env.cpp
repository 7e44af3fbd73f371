/*
 * Resolves test paths: the home from the environment at each call, the others against folders
 * compiled in, or unchanged without those macros.
 */
#include "tests/support/test_env.h"

#include <QDir>

namespace kv::test {

QString homeDir() { return qEnvironmentVariable("HOME"); }

QString binaryPath(const QString& name) {
#ifdef KV_BIN_DIR
  return QDir(QStringLiteral(KV_BIN_DIR)).filePath(name);
#else
  return name;
#endif
}

QString sourcePath(const QString& relative) {
#ifdef KV_SOURCE_DIR
  return QDir(QStringLiteral(KV_SOURCE_DIR)).filePath(relative);
#else
  return relative;
#endif
}

}  // namespace kv::test
