#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace kv {

class TimerFactory;

// A failed file operation. `osError` is the errno the system gave (0 when none).
class FileSystemException : public std::runtime_error {
 public:
  FileSystemException(const QString& message, const QString& path, int osError = 0);
  const QString& message() const { return _message; }
  const QString& path() const { return _path; }
  int osError() const { return _osError; }
  bool pathMissing() const;

 private:
  QString _message;
  QString _path;
  int _osError;
};

// The retry rule of file operations on the data folder: a file-system failure other than a missing path is
// tried again up to 8 times, after waits of 20, 40, … 160 ms (720 ms in all); `retryable`, when given, narrows
// which failures count. The last failure, and every other kind of failure, is passed on.
QCoro::Task<> retryFileOperation(TimerFactory& timers, std::function<void()> operation,
                                 std::function<bool(const FileSystemException&)> retryable = {});

// The file steps of the key file, one call per system-level step, without retries (the callers retry).
class KeyFileIo {
 public:
  virtual ~KeyFileIo() = default;

  // All bytes; absent when the file does not exist.
  virtual std::optional<QByteArray> readIfExists(const QString& path) = 0;
  // Replaces the content, mode 0600, flushed to disk before it returns.
  virtual void writeFlushed(const QString& path, const QByteArray& bytes) = 0;
  // Renames over the target and flushes the folder, so the new name survives a power cut.
  virtual void replaceDurably(const QString& source, const QString& target) = 0;
  // Renames to a name that does not exist yet, then flushes the folder.
  virtual void rename(const QString& source, const QString& target) = 0;
  // Deletes; a missing file or a failure is ignored.
  virtual void removeQuietly(const QString& path) = 0;
  virtual bool exists(const QString& path) = 0;
  // Names of the plain files of a folder, not descending.
  virtual QStringList listFiles(const QString& folder) = 0;
};

// The real file system. A step hook, when set, is told after each step ("opened", "written", "synced",
// "renamed", "folder-synced"), so a test can stop the process between any two of them.
class PosixKeyFileIo final : public KeyFileIo {
 public:
  using StepHook = std::function<void(std::string_view step)>;

  explicit PosixKeyFileIo(StepHook hook = {}) : _hook(std::move(hook)) {}

  std::optional<QByteArray> readIfExists(const QString& path) override;
  void writeFlushed(const QString& path, const QByteArray& bytes) override;
  void replaceDurably(const QString& source, const QString& target) override;
  void rename(const QString& source, const QString& target) override;
  void removeQuietly(const QString& path) override;
  bool exists(const QString& path) override;
  QStringList listFiles(const QString& folder) override;

 private:
  void step(std::string_view name) {
    if (_hook) _hook(name);
  }
  void syncFolderOf(const QString& path);

  StepHook _hook;
};

}  // namespace kv
