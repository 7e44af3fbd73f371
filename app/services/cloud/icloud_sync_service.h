#pragma once

// The iCloud store. This platform has no native side for it: every operation but restoring the session fails at
// once, before the channel is ever called, so the store choice, automatic sync and the restore screens can
// address iCloud like the other stores and receive that failure.

#include <stdexcept>

#include "app/services/cloud/cloud_storage_provider.h"
#include "platform/state/provider.h"

namespace kv {

class ICloudUnsupportedException : public std::runtime_error {
 public:
  ICloudUnsupportedException() : std::runtime_error("iCloud Drive is only supported on iOS and macOS devices") {}
};

class ICloudSyncService : public VersionedCloudStorage {
 public:
  static inline const QString kChannel = QStringLiteral("com.kestravin.app/icloud_sync");

  bool isSignedIn() const override { return false; }
  std::optional<QString> connectedAccountLabel() const override { return std::nullopt; }
  std::optional<CloudProvider> cloudProvider() const override { return CloudProvider::iCloud; }

  QCoro::Task<> connect();
  // Clears the session values; nothing else on this platform.
  QCoro::Task<> restoreSession();
  QCoro::Task<> ensureAuthorized() override;
  QCoro::Task<std::optional<QString>> downloadBackup() override;
  QCoro::Task<> uploadBackup(QString content) override;
  QCoro::Task<VersionedBackup> downloadBackupWithVersion() override;
  QCoro::Task<> uploadBackupIfUnchanged(QString content, std::optional<QString> expectedVersion) override;

 private:
  std::optional<QString> cachedSession_;
};

extern const Provider<ICloudSyncService> iCloudSyncServiceProvider;

}  // namespace kv
