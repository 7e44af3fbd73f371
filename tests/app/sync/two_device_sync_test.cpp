// Two devices of one vault editing apart and syncing through one store, sometimes at the same moment, until quiet:
// every item ends as its last change left it, on both, and every payload opens.
#include <random>

#include "app/services/key_labels.h"
#include "tests/app/sync/renewal_test_support.h"
#include "tests/app/sync/sync_test_support.h"

namespace kv::test {
namespace {

struct Truth {
  std::int64_t updatedAt = 0;
  bool deleted = false;
  bool trashed = false;
  QString title;
};

class TwoDeviceSyncTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    other = std::make_unique<WindowsDatabaseService>();
    other->setDataFolderForTesting([this] { return dir.filePath(QStringLiteral("data-b")); });
    otherScope = std::make_unique<ProviderScope>(scope);
    otherScope->override<DatabaseService>(databaseServiceProvider, unowned<DatabaseService>(other.get()));
    otherSync = std::make_unique<SyncService>(*otherScope);
    // Both devices share this process's key file: each makes its own database before the runs, the second as a
    // device whose key file has made none yet.
    await(service->getAllVaultItems(true));
    QMap<QString, QString> keys = memory->contents();
    keys.remove(key_store::kDbCreated);
    keys.remove(key_store::kDbPageKeyWrapped);
    memory->setContents(keys);
    await(other->getAllVaultItems(true));
  }

  void TearDown() override {
    if (other) await(other->closeDatabase());
    otherSync.reset();
    otherScope.reset();
    other.reset();
    SyncTest::TearDown();
  }

  // Records what a change left in the row, when it is the latest change of that id anywhere.
  void note(DatabaseService& db, const QString& id) {
    const VaultRow row = await(db.readVaultRow(id));
    ASSERT_TRUE(row.item);
    Truth t;
    t.updatedAt = row.item->updatedAt;
    t.deleted = row.item->deleted;
    t.trashed = row.item->deleted && row.item->trashedAt.has_value();
    t.title = row.payload ? jsonString(*row.payload, "title").value_or(QString()) : QString();
    if (!truth.contains(id) || truth[id].updatedAt < t.updatedAt) truth[id] = t;
  }

  void randomChange(DatabaseService& db, std::mt19937& rng, int step) {
    clock->advance(1000);
    const std::int64_t now = clock->nowMs();
    const QList<VaultItem> rows = await(db.getAllVaultItems(true));
    std::uniform_int_distribution<int> pick(0, 5);
    const int kind = rows.isEmpty() ? 0 : pick(rng);
    if (kind == 0) {
      const QString id = QStringLiteral("item-%1").arg(step);
      Json payload{{"title", toUtf8(QStringLiteral("created %1").arg(step))}, {"updated_at", now}, {"created_at", now}};
      await(db.insertVaultItem(item(id, payload)));
      note(db, id);
      return;
    }
    const VaultItem& row = rows[std::uniform_int_distribution<int>(0, int(rows.size()) - 1)(rng)];
    switch (kind) {
      case 1:
      case 2: {
        if (row.deleted) break;
        Json payload = open(row.encryptedPayload);
        payload["title"] = toUtf8(QStringLiteral("edited %1").arg(step));
        payload["updated_at"] = nextUpdatedAt(row.updatedAt, now);
        await(db.insertVaultItem(DatabaseService::_itemFrom(row.id, seal(payload), payload)));
        break;
      }
      case 3: await(db.moveToTrash(row.id, now)); break;
      case 4: await(db.restoreFromTrash(row.id, now)); break;
      case 5: await(db.deleteForever(row.id, now)); break;
    }
    note(db, row.id);
  }

  void syncBoth(bool together) {
    if (together) {
      auto first = sync->autoSync(store);
      auto second = otherSync->autoSync(store);
      // A run that lost three uploads in a row leaves its changes to the next one.
      for (auto* task : {&first, &second}) {
        const auto error = failureOf(std::move(*task));
        if (error) {
          EXPECT_THROW(std::rethrow_exception(error), CloudBackupConflictException);
        }
      }
      return;
    }
    await(sync->autoSync(store));
    await(otherSync->autoSync(store));
  }

  // `underKey`: every stored payload must open with exactly that key.
  void checkDevice(DatabaseService& db, const char* name, std::optional<ByteView> underKey = std::nullopt) {
    SCOPED_TRACE(name);
    const QList<VaultItem> rows = await(db.getAllVaultItems(true));
    QSet<QString> ids;
    for (const VaultItem& row : rows) {
      SCOPED_TRACE(row.id.toStdString());
      if (underKey && !row.encryptedPayload.isEmpty()) {
        EXPECT_NO_THROW(CryptoService::openText(*underKey, row.encryptedPayload));
      }
      EXPECT_FALSE(ids.contains(row.id));
      ids.insert(row.id);
      ASSERT_TRUE(truth.contains(row.id));
      const Truth& t = truth[row.id];
      EXPECT_EQ(row.updatedAt, t.updatedAt);
      EXPECT_EQ(row.deleted, t.deleted);
      EXPECT_EQ(row.deleted && row.trashedAt.has_value(), t.trashed);
      const Json payload = open(row.encryptedPayload);
      if (!t.deleted || t.trashed) {
        EXPECT_EQ(jsonString(payload, "title").value_or(QString()), t.title);
      }
    }
    // Only a deletion record of an item this device never had may be missing: it has nothing to delete.
    for (auto it = truth.cbegin(); it != truth.cend(); ++it) {
      if (!ids.contains(it.key())) {
        EXPECT_TRUE(it->deleted && !it->trashed) << it.key().toStdString();
      }
    }
  }

  // One device's key service: its own secure storage, preferences and installed key. The key service is one per
  // process, so the simulation switches it to a device before each step on it.
  struct Device {
    const char* name;
    std::shared_ptr<MemorySecureKeyValueStore> storage;
    PreferencesStore* prefs;
    SecureBytes key;
    DatabaseService* db;
    SyncService* sync;
  };

  void use(Device& device) {
    if (current == &device) return;
    if (current) current->key = CryptoService::_requireDek().clone();
    SecureStorageFacade::setBackend(device.storage);
    current = &device;
    CryptoService::_setDek(device.key);
  }

  // Two devices of one vault, each with a key service of its own.
  void splitDevices() {
    await(CryptoService::currentVaultIdentity());
    // The second device's key file, but not the first one's database: its own is yet to be made.
    QMap<QString, QString> keysB = memory->contents();
    keysB.remove(key_store::kDbCreated);
    keysB.remove(key_store::kDbPageKeyWrapped);
    auto storageB = std::make_shared<MemorySecureKeyValueStore>();
    storageB->setContents(keysB);
    prefsB = std::make_unique<PreferencesStore>(dir.filePath(QStringLiteral("prefs-b")));
    devices[0] = Device{"first device", memory, prefs.get(), keyOf(1), service.get(), sync};
    devices[1] = Device{"second device", storageB, prefsB.get(), keyOf(1), other.get(), otherSync.get()};
    CryptoService::setPreferencesSource([this] { return current ? current->prefs : prefs.get(); });
    current = &devices[0];
  }

  // The renewing device merges first, then uploads the vault under a new key and keeps its renewal pending
  // until the store confirms it, as a device that renews keys itself does.
  SecureBytes renewOn(Device& device, uint8_t seed) {
    use(device);
    await(device.sync->autoSync(store));
    const VaultKeyIdentity from = *await(CryptoService::currentVaultIdentity());
    const RenewalKeys keys = RenewalKeys::of(CryptoService::_requireDek(), from, seed);
    const QList<VaultItem> rows = await(device.db->getAllVaultItems(true));
    writeUploadingRecord(keys, DekRotationUploadTarget{QStringLiteral("oneDrive"),
                                                       CloudAccountMemory::fingerprint(CloudProvider::oneDrive,
                                                                                       *store->label)});
    store->write(renewedSyncFile(rows, keys, uint8_t(seed + 1)));
    return keys.newKey.clone();
  }

  // A device's run; one that finds a newer key follows it with the master password, as its user would.
  std::optional<int> syncDevice(Device& device) {
    use(device);
    std::optional<int> written = await(device.sync->autoSync(store));
    if (store->content && await(device.sync->readRemote(store->content)).state == RemoteKeyState::newerGeneration) {
      written = await(device.sync->adoptVaultKeyRotation(store, *store->content, QString::fromLatin1(kPassword)));
    }
    return written;
  }

  Device devices[2];
  Device* current = nullptr;
  std::unique_ptr<PreferencesStore> prefsB;
  std::unique_ptr<WindowsDatabaseService> other;
  std::unique_ptr<ProviderScope> otherScope;
  std::unique_ptr<SyncService> otherSync;
  QHash<QString, Truth> truth;
};

TEST_F(TwoDeviceSyncTest, RandomChangesOnBothSidesEndTheSameOnBoth) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::bernoulli_distribution syncNow(0.3), together(0.5), onA(0.5);
    for (int step = 0; step < 60; ++step) {
      randomChange(onA(rng) ? *service : *other, rng, int(seed) * 1000 + step);
      if (syncNow(rng)) syncBoth(together(rng));
    }
    // Until quiet: a round in which neither side writes a row and the file stays as it is.
    int rounds = 0;
    for (; rounds < 6; ++rounds) {
      const qint64 version = store->version;
      const auto a = await(sync->autoSync(store));
      const auto b = await(otherSync->autoSync(store));
      if (a == 0 && b == 0 && store->version == version) break;
    }
    EXPECT_LT(rounds, 6);
    checkDevice(*service, "first device");
    checkDevice(*other, "second device");
    const QList<VaultItem> remote = remoteItems();
    EXPECT_EQ(remote.size(), truth.size());
  }
}

// One key renewal per seed, made on either side at a random step while both keep editing: the other device follows
// it from the store, the renewing one settles it with the store's answer, and both end under the new key.
TEST_F(TwoDeviceSyncTest, AKeyRenewalOnEitherSideLosesNothingAndBothEndUnderTheNewKey) {
  splitDevices();
  SecureBytes newKey;
  for (unsigned seed : {4u, 5u, 6u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::bernoulli_distribution syncNow(0.3), onA(0.5), renewOnA(0.5), aFirst(0.5);
    const int renewAt = std::uniform_int_distribution<int>(10, 45)(rng);
    Device& renewer = devices[renewOnA(rng) ? 0 : 1];
    for (int step = 0; step < 60; ++step) {
      Device& device = devices[onA(rng) ? 0 : 1];
      use(device);
      randomChange(*device.db, rng, int(seed) * 1000 + step);
      if (step == renewAt) newKey = renewOn(renewer, uint8_t(100 + seed * 10));
      if (syncNow(rng)) {
        const bool first = aFirst(rng);
        syncDevice(devices[first ? 0 : 1]);
        syncDevice(devices[first ? 1 : 0]);
      }
    }
    int rounds = 0;
    for (; rounds < 6; ++rounds) {
      const qint64 version = store->version;
      const auto a = syncDevice(devices[0]);
      const auto b = syncDevice(devices[1]);
      if (a == 0 && b == 0 && store->version == version) break;
    }
    EXPECT_LT(rounds, 6);
    for (Device& device : devices) {
      use(device);
      EXPECT_FALSE(device.storage->contents().contains(key_store::kRotationPending)) << device.name;
      checkDevice(*device.db, device.name, ByteView(newKey));
    }
    use(devices[0]);
    const VaultKeyIdentity identity = *await(CryptoService::currentVaultIdentity());
    EXPECT_EQ(identity.dekId, CryptoService::dekIdFor(newKey));
    EXPECT_EQ(identity.dekGeneration, qint64(seed - 3));
    const RemoteVaultRead read = await(sync->readRemote(store->content));
    EXPECT_EQ(read.identity, identity);
    EXPECT_EQ(remoteItems().size(), truth.size());
    use(devices[1]);
    EXPECT_EQ(*await(CryptoService::currentVaultIdentity()), identity);
  }
}

}  // namespace
}  // namespace kv::test
