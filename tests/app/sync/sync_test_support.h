#pragma once

// A vault with its wraps in secure storage, its database, the sync engine over them and a cloud store in memory.

#include "app/state/preferences_store_provider.h"
#include "app/services/cloud/cloud_sync_status.h"
#include "app/services/sync/sync_service.h"
#include "platform/async/uncaught_errors.h"
#include "tests/app/database/database_test_support.h"
#include "tests/app/services/key_lifecycle_support.h"
#include "tests/app/sync/fake_cloud_store.h"

namespace kv::test {

template <typename T>
std::shared_ptr<T> unowned(T* object) {
  return std::shared_ptr<T>(object, [](T*) {});
}

template <typename T>
QCoro::Task<> keepResult(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) {
  T value = co_await std::move(task);
  *out = std::move(value);
}

// Starts a task that the test drives with the clock; its result appears once it ended.
template <typename T>
std::shared_ptr<std::optional<T>> started(QCoro::Task<T> task) {
  auto out = std::make_shared<std::optional<T>>();
  startDetached(keepResult<T>(std::move(task), out));
  return out;
}

class SyncTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    auto contents = memory->contents();
    for (const auto& [key, value] : wrapsFor(keyOf(1), 10)) contents.insert(key, value);
    memory->setContents(contents);
    scope.override<PreferencesStore>(preferencesStoreProvider, unowned(prefs.get()));
    scope.override<DatabaseService>(databaseServiceProvider, unowned<DatabaseService>(service.get()));
    sync = &scope.read(syncServiceProvider);
    store = std::make_shared<FakeCloudStore>();
  }

  CloudSyncStatus status(CloudProvider provider = CloudProvider::oneDrive) {
    return scope.read(cloudSyncStatusProvider).of(provider);
  }

  // The items of the store's file as this device reads them.
  QList<VaultItem> remoteItems() {
    const RemoteVaultRead read = await(sync->readRemote(store->content));
    EXPECT_EQ(read.state, RemoteKeyState::current);
    return read.items.value_or(QList<VaultItem>{});
  }

  QString title(const VaultItem& item) { return jsonString(open(item.encryptedPayload), "title").value_or(QString()); }

  SyncService* sync = nullptr;
  std::shared_ptr<FakeCloudStore> store;
};

}  // namespace kv::test
