#pragma once

// A cloud store held in memory with the contract's compare-and-set, for the sync engine's tests. Another device's
// write can be scripted to land between a download and the next conditional upload.

#include <functional>

#include "app/services/cloud/cloud_storage_provider.h"
#include "app/services/serial_queue.h"
#include "platform/async/run_in_worker.h"

namespace kv::test {

class FakeCloudStore : public VersionedCloudStorage {
 public:
  explicit FakeCloudStore(std::optional<CloudProvider> provider = CloudProvider::oneDrive) : provider_(provider) {}

  bool isSignedIn() const override { return signedIn; }
  std::optional<QString> connectedAccountLabel() const override { return label; }
  std::optional<CloudProvider> cloudProvider() const override { return provider_; }
  QCoro::Task<> ensureAuthorized() override {
    ++authorizations;
    co_return;
  }
  QCoro::Task<std::optional<QString>> downloadBackup() override {
    ++downloads;
    if (std::shared_ptr<Completion> gate = downloadGate) co_await *gate;
    // A copy: co_return of a member would move it out of the store.
    std::optional<QString> copy = content;
    co_return copy;
  }
  QCoro::Task<> uploadBackup(QString text) override {
    auto encoding = encodeOffTheLoop(text);
    co_await std::move(encoding);
    ++unconditionalUploads;
    write(std::move(text));
    co_return;
  }
  QCoro::Task<VersionedBackup> downloadBackupWithVersion() override {
    ++downloads;
    if (std::shared_ptr<Completion> gate = downloadGate) co_await *gate;
    if (!content) co_return VersionedBackup{};
    co_return VersionedBackup{content, withVersions ? std::optional<QString>(QString::number(version)) : std::nullopt,
                              lastModified};
  }
  QCoro::Task<> uploadBackupIfUnchanged(QString text, std::optional<QString> expected) override {
    auto encoding = encodeOffTheLoop(text);
    co_await std::move(encoding);
    ++conditionalUploads;
    if (std::shared_ptr<Completion> gate = uploadGate) co_await *gate;
    if (beforeConditionalUpload) beforeConditionalUpload();
    const bool matches = expected ? (content && QString::number(version) == *expected) : !content.has_value();
    if (!matches) throw CloudBackupConflictException();
    write(std::move(text));
    co_return;
  }

  // Stores a text as another device would: a new version.
  void write(QString text) {
    content = std::move(text);
    ++version;
  }

  std::optional<QString> content;
  qint64 version = 0;
  bool withVersions = true;
  std::optional<std::int64_t> lastModified;
  bool signedIn = true;
  std::optional<QString> label = QStringLiteral("user@example.com");
  std::function<void()> beforeConditionalUpload;
  // While set and not completed, downloads wait for it.
  std::shared_ptr<Completion> downloadGate;
  // While set and not completed, a conditional upload waits for it after it was counted, before it lands.
  std::shared_ptr<Completion> uploadGate;
  int downloads = 0;
  int conditionalUploads = 0;
  int unconditionalUploads = 0;
  int authorizations = 0;

 private:
  // A store sends the file's UTF-8 bytes; like a real one, it encodes a file of many MiB on a worker.
  static QCoro::Task<> encodeOffTheLoop(QString text) {
    auto encoding = runInWorker([text = std::move(text)] { static_cast<void>(encodeSyncFileForUpload(text)); });
    co_await std::move(encoding);
  }

  std::optional<CloudProvider> provider_;
};

}  // namespace kv::test
