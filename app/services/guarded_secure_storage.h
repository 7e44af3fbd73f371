#pragma once

#include "app/services/key_file_io.h"
#include "app/services/serial_queue.h"
#include "platform/async/clock.h"
#include "platform/async/timer.h"
#include "platform/storage/key_file_protector.h"
#include "platform/storage/secure_key_value_store.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kv {

// The state of the key file after the start check.
enum class SecureStorageIntegrity {
  ok,
  empty,
  restoredFromBackup,
  unrecoverable,
  unavailable,
  setAsideByUser
};

QString secureStorageIntegrityName(SecureStorageIntegrity integrity);

class SecureStorageDamagedException : public std::runtime_error {
 public:
  SecureStorageDamagedException();
};

class SecureStorageUnavailableException : public std::runtime_error {
 public:
  SecureStorageUnavailableException();
};

// The start check ran but recorded nothing (it failed with another error).
class SecureStorageNotCheckedException : public std::runtime_error {
 public:
  SecureStorageNotCheckedException();
};

// The values of the key file, in their stored order.
using KeyFileValues = std::vector<std::pair<QString, QString>>;

// The secure-storage backend: every value lives in the protected key file of the data folder, with a backup
// copy. Files are replaced only by a verified, durable rename; damaged copies are set aside under marked
// names, never deleted; a copy that merely cannot be opened now is never touched. Operations run strictly one
// at a time and each reads the file again: nothing is cached between them. Use on the UI thread only; the
// object must outlive every operation it started.
class GuardedSecureStorage final : public SecureKeyValueStore {
 public:
  static constexpr const char* kKeyFileName = "secure_storage.dat";

  using FolderFunction = std::function<QCoro::Task<QString>()>;

  struct Dependencies {
    std::shared_ptr<KeyFileProtector> protector;
    std::shared_ptr<KeyFileIo> io;         // default: PosixKeyFileIo
    std::shared_ptr<const Clock> clock;    // default: the system clock; names set-aside copies
    std::shared_ptr<TimerFactory> timers;  // default: Qt timers; the retry waits and flush's bound
    // Asked before every change of the files with the data folder; throws to refuse it (another process
    // writes there). Empty: no one is asked.
    std::function<void(const QString& folder)> claimWriter;
  };

  GuardedSecureStorage(FolderFunction folder, Dependencies dependencies);

  // Facade operations.
  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<QMap<QString, QString>> readAll() override;
  QCoro::Task<> write(QString key, std::optional<QString> value) override;
  QCoro::Task<> delete_(QString key) override;
  QCoro::Task<> deleteAll() override;

  // All values in their stored order.
  QCoro::Task<KeyFileValues> readAllOrdered();

  QCoro::Task<SecureStorageIntegrity> verify();
  QCoro::Task<> recheck();
  // Not queued: true when the work queued so far finished within timeoutMs; the work goes on either way.
  QCoro::Task<bool> flush(qint64 timeoutMs);
  QCoro::Task<bool> setAsideUnavailableFiles();

  std::optional<SecureStorageIntegrity> integrity() const { return _integrity; }

  // The open rule, shared with the one-time data move: (damaged, values) of a key file's bytes.
  struct Opened {
    bool damaged = false;
    std::optional<KeyFileValues> values;
  };
  static QCoro::Task<Opened> openKeyFile(KeyFileProtector& protector, QByteArray bytes);
  static bool isLeftoverName(const QString& fileName);

 private:
  struct Loaded {
    KeyFileValues values;
    std::optional<QByteArray> bytes;
    SecureStorageIntegrity integrity = SecureStorageIntegrity::ok;
  };

  template <typename T>
  QCoro::Task<T> _run(std::function<QCoro::Task<T>(Loaded)> operation);
  QCoro::Task<> _prelude();

  QCoro::Task<QString> _folder();
  QCoro::Task<> _claimWriter();
  QCoro::Task<QString> _path(const char* suffix);
  QCoro::Task<Loaded> _load();
  QCoro::Task<Opened> _open(QByteArray bytes);
  QCoro::Task<std::optional<KeyFileValues>> _tryDecode(QByteArray bytes);
  QCoro::Task<> _setAside(QString path);
  QCoro::Task<> _commit(QByteArray bytes, KeyFileValues values, bool syncBackup);
  QCoro::Task<> _save(KeyFileValues values);
  QCoro::Task<> _syncBackup(QByteArray bytes);
  QCoro::Task<> _refreshStaleBackup();
  QCoro::Task<> _verifyNow();
  void _deleteLeftovers(const QString& folder);

  QCoro::Task<std::optional<QByteArray>> _readIfExists(QString path);
  QCoro::Task<> _writeFlushed(QString path, QByteArray bytes);
  QCoro::Task<> _replaceFileDurably(QString source, QString target);
  QCoro::Task<> _renameRetrying(QString source, QString target);
  // The retry rule of retryFileOperation.
  QCoro::Task<> _retryIo(std::function<void()> operation,
                         std::function<bool(const FileSystemException&)> retryable);

  FolderFunction _folderFunction;
  std::optional<QString> _folderPath;
  std::shared_ptr<KeyFileProtector> _protector;
  std::shared_ptr<KeyFileIo> _io;
  std::shared_ptr<const Clock> _clock;
  std::shared_ptr<TimerFactory> _timers;
  std::function<void(const QString& folder)> _claimWriterFor;
  SerialQueue _queue;
  bool _verified = false;
  bool _backupStale = false;
  std::optional<SecureStorageIntegrity> _integrity;
};

}  // namespace kv
