#pragma once

#include <QString>

namespace kv::test {

// The private home folder this test process runs in; created before QApplication.
QString homeDir();

// Path of a built binary (the program, the application library) in the build's output folder.
QString binaryPath(const QString& name);

// Path of a file in the source tree.
QString sourcePath(const QString& relative);

}  // namespace kv::test
