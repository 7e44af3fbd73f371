/*
 * Declares the Drive store, which splits its work in two. Session calls are passed straight to the
 * sign-in service, while the storage operations run as private coroutines under the retry helper.
 * A caller that wants conflict detection keeps the version from downloadBackupWithVersion and
 * hands it to uploadBackupIfUnchanged; uploadBackup skips that comparison.
 */
#pragma once

// The sync file in the Google Drive application data folder, over Drive v3 REST with the session of the sign-in
// service. The file's `version` is the version tag: a conditional upload looks the file up again and writes only
// when its version is the expected one. Every operation runs under a time budget, with retries of busy answers
// and passing network faults.

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "app/services/cloud/cloud_request_policy.h"
#include "app/services/cloud/cloud_service_config.h"
#include "app/services/cloud/cloud_storage_provider.h"
#include "app/services/cloud/i_cloud_auth_service.h"
#include "platform/state/provider.h"

namespace kv {

class TimerFactory;

// Thrown when a budget runs out. The word "TimeoutException" in the text matters:
// isPassingNetworkFault searches for it, so a lookup that timed out makes the enclosing operation
// try again. The seconds are cut to whole ones: 90'000 ms reads "90 s".
class GoogleDriveTimeoutException : public std::runtime_error {
 public:
  explicit GoogleDriveTimeoutException(qint64 budgetMs)
      : std::runtime_error("Google Drive request did not finish (TimeoutException after " +
                           std::to_string(budgetMs / 1000) + " s)"),
        budgetMs(budgetMs) {}
  qint64 budgetMs;
};

class GoogleDriveService : public VersionedCloudStorage {
 public:
  // Covers all attempts of one download or upload, with their pauses and lookups. A lookup that
  // uses up its 90 s, then a 750 ms pause, leaves about 149 s for the rest.
  static constexpr qint64 kOperationBudgetMs = 240'000;
  static constexpr qint64 kLookupBudgetMs = 90'000;
  // The name here must stay equal to the one `_write` gives a new file.
  static inline const QString kLookupQuery =
      QStringLiteral("name = 'kestravin_sync.enc' and 'appDataFolder' in parents and trashed = false");

  // An empty `sleep` means the policy's default pause; passing one replaces the wait between
  // attempts.
  GoogleDriveService(std::shared_ptr<ICloudAuthService> auth, CloudServiceConfig config,
                     std::shared_ptr<TimerFactory> timers, CloudSleep sleep = {});

  QCoro::Task<> initialize() { return auth_->initialize(); }
  QCoro::Task<> connect() { return auth_->connect(); }
  QCoro::Task<> silentConnect() { return auth_->silentConnect(); }
  QCoro::Task<bool> hasSilentAuthorization() { return auth_->hasSilentAuthorization(); }
  QCoro::Task<> ensureAuthorized() override { return auth_->ensureAuthorized(); }
  QCoro::Task<> disconnect() { return auth_->disconnect(); }
  QCoro::Task<> reconnect();
  bool isSignedIn() const override { return auth_->isSignedIn(); }
  std::optional<QString> connectedAccountLabel() const override { return auth_->currentUserEmail(); }
  OptionalTextNotifier& currentUserNotifier() { return auth_->accountNotifier(); }
  std::optional<CloudProvider> cloudProvider() const override { return CloudProvider::googleDrive; }
  ICloudAuthService& auth() { return *auth_; }

  QCoro::Task<std::optional<QString>> downloadBackup() override;
  QCoro::Task<VersionedBackup> downloadBackupWithVersion() override;
  QCoro::Task<> uploadBackup(QString content) override;
  QCoro::Task<> uploadBackupIfUnchanged(QString content, std::optional<QString> expectedVersion) override;

  // What a lookup learned about the file. An empty `id` counts as no file, and the optional fields
  // are none when Drive's answer lacks them or they can't be read.
  struct DriveFile {
    QString id;
    std::optional<QString> version;
    std::optional<qint64> size;
    std::optional<qint64> modifiedMs;
  };

 private:
  // Defined in the .cpp file, so it can be instantiated only there.
  template <typename T>
  QCoro::Task<T> _retryOnNetworkError(std::function<QCoro::Task<T>()> action, qint64 budgetMs);
  QCoro::Task<std::shared_ptr<AuthorizedHttpClient>> _client();
  QCoro::Task<net::HttpResponse> _request(std::shared_ptr<AuthorizedHttpClient> client, net::HttpRequest request);
  QCoro::Task<std::optional<DriveFile>> _findBackupFile(std::shared_ptr<AuthorizedHttpClient> client);
  QCoro::Task<std::optional<DriveFile>> _lookupOnce(std::shared_ptr<AuthorizedHttpClient> client);
  QCoro::Task<VersionedBackup> _download();
  // `expectedVersion` matters only when `conditional` is true; none then means that no file is
  // expected to exist.
  QCoro::Task<bool> _upload(QString content, bool conditional, std::optional<QString> expectedVersion);
  QCoro::Task<> _write(std::shared_ptr<AuthorizedHttpClient> client, const std::optional<DriveFile>& file,
                       QByteArray media);

  std::shared_ptr<ICloudAuthService> auth_;
  CloudServiceConfig config_;
  std::shared_ptr<TimerFactory> timers_;
  CloudSleep sleep_;
};

extern const Provider<GoogleDriveService> googleDriveServiceProvider;

}  // namespace kv
