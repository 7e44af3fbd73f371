#pragma once

// The key file's disk, which refuses to take a new file while told to, as a full or read-only disk does.

#include "app/services/key_file_io.h"

#include <atomic>
#include <cerrno>

namespace kv::test {

class RefusingKeyFileIo final : public KeyFileIo {
 public:
  std::atomic<bool> refusing{false};

  std::optional<QByteArray> readIfExists(const QString& path) override { return _disk.readIfExists(path); }
  void writeFlushed(const QString& path, const QByteArray& bytes) override {
    if (refusing) throw FileSystemException(QStringLiteral("No space left on device"), path, ENOSPC);
    _disk.writeFlushed(path, bytes);
  }
  void replaceDurably(const QString& source, const QString& target) override { _disk.replaceDurably(source, target); }
  void rename(const QString& source, const QString& target) override { _disk.rename(source, target); }
  void removeQuietly(const QString& path) override { _disk.removeQuietly(path); }
  bool exists(const QString& path) override { return _disk.exists(path); }
  QStringList listFiles(const QString& folder) override { return _disk.listFiles(folder); }

 private:
  PosixKeyFileIo _disk;
};

}  // namespace kv::test
