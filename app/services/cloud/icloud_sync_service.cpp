/*
 * Answers each storage call with the same unsupported error. Downloads and uploads await
 * ensureAuthorized first, which throws, so their own results are never reached and the content is
 * left untouched.
 */
#include "app/services/cloud/icloud_sync_service.h"

namespace kv {

const Provider<ICloudSyncService> iCloudSyncServiceProvider(
    "iCloudSyncServiceProvider", [](ProviderScope&) { return std::make_shared<ICloudSyncService>(); });

QCoro::Task<> ICloudSyncService::connect() {
  // The co_return after the throw makes this a coroutine. The exception is therefore stored in the
  // task and reaches the caller on co_await, as with the other stores, rather than at the call
  // itself.
  throw ICloudUnsupportedException();
  co_return;
}

QCoro::Task<> ICloudSyncService::restoreSession() {
  cachedSession_.reset();
  co_return;
}

QCoro::Task<> ICloudSyncService::ensureAuthorized() {
  throw ICloudUnsupportedException();
  co_return;
}

QCoro::Task<std::optional<QString>> ICloudSyncService::downloadBackup() {
  auto authorizing = ensureAuthorized();
  co_await std::move(authorizing);
  co_return std::nullopt;
}

QCoro::Task<> ICloudSyncService::uploadBackup(QString content) {
  (void)content;
  auto authorizing = ensureAuthorized();
  co_await std::move(authorizing);
}

QCoro::Task<VersionedBackup> ICloudSyncService::downloadBackupWithVersion() {
  auto authorizing = ensureAuthorized();
  co_await std::move(authorizing);
  co_return VersionedBackup{};
}

QCoro::Task<> ICloudSyncService::uploadBackupIfUnchanged(QString content, std::optional<QString> expectedVersion) {
  (void)content;
  (void)expectedVersion;
  auto authorizing = ensureAuthorized();
  co_await std::move(authorizing);
}

}  // namespace kv
