#pragma once

// A vault with its wraps in secure storage, its database, the sync engine over them and a cloud store in memory.

#include "app/core/preferences_store_provider.h"
#include "app/services/cloud/cloud_sync_status.h"
#include "app/services/sync/sync_service.h"
#include "tests/app/database/database_test_support.h"
#include "tests/app/services/key_lifecycle_support.h"
#include "tests/app/sync/fake_cloud_store.h"

namespace kv::test {

template <typename T>
std::shared_ptr<T> unowned(T* object) {
  return std::shared_ptr<T>(object, [](T*) {});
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
