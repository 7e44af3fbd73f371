#pragma once

// What every cloud store offers the sync engine, the restore flows and the sync status: the two store types, the
// result of a versioned download, the two failures callers act on, and the size limit of the sync file with its
// bounded read and its upload encoding.

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>

#include "app/state/cloud_provider.h"

namespace kv {

inline constexpr qint64 kSyncSizeLimit = 67'108'864;  // 64 MiB
inline const QString kSyncFileName = QStringLiteral("kestravin_sync.enc");

struct VersionedBackup {
  std::optional<QString> content;
  std::optional<QString> version;
  // Milliseconds since the epoch.
  std::optional<std::int64_t> lastModifiedDateTime;

  bool isEmpty() const { return !content && !version && !lastModifiedDateTime; }
};

class SyncFileTooLargeException : public std::runtime_error {
 public:
  SyncFileTooLargeException() : std::runtime_error("The cloud backup is larger than the sync size limit") {}
};

class CloudBackupConflictException : public std::runtime_error {
 public:
  CloudBackupConflictException() : std::runtime_error("The cloud backup changed while syncing") {}
};

class CloudStorageProvider {
 public:
  virtual ~CloudStorageProvider() = default;
  virtual bool isSignedIn() const = 0;
  virtual std::optional<QString> connectedAccountLabel() const = 0;
  virtual QCoro::Task<> ensureAuthorized() = 0;
  virtual QCoro::Task<std::optional<QString>> downloadBackup() = 0;
  virtual QCoro::Task<> uploadBackup(QString content) = 0;
  // Which of the known stores this is; none for a wrapper of a file already downloaded.
  virtual std::optional<CloudProvider> cloudProvider() const { return std::nullopt; }
};

class VersionedCloudStorage : public CloudStorageProvider {
 public:
  virtual QCoro::Task<VersionedBackup> downloadBackupWithVersion() = 0;
  // Writes only while the stored file is still at expectedVersion (none: only while there is no file); otherwise
  // fails with CloudBackupConflictException and writes nothing.
  virtual QCoro::Task<> uploadBackupIfUnchanged(QString content, std::optional<QString> expectedVersion) = 0;
};

// Fails with SyncFileTooLargeException when the count is known and over the limit.
void checkSyncFileSize(std::optional<qint64> bytes);
// The UTF-8 bytes to upload; SyncFileTooLargeException when they pass the limit.
QByteArray encodeSyncFileForUpload(const QString& text);

// Collects a download body chunk by chunk, refusing a chunk that would pass the limit before it is kept.
class BoundedUtf8Reader {
 public:
  void add(const QByteArray& chunk);
  // The whole body as strict UTF-8 (FormatException on malformed input).
  QString finish();

 private:
  QList<QByteArray> chunks_;
  qint64 total_ = 0;
};

QString readBoundedUtf8(const QList<QByteArray>& chunks);

}  // namespace kv
