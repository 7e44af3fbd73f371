// The database's side of a key renewal and the setting aside of files no key opens.
#include <QCoreApplication>
#include <QMetaObject>

#include "tests/app/database/database_test_support.h"
#include "tests/app/services/key_lifecycle_support.h"

namespace kv::test {
namespace {

using namespace key_store;

class KeyRenewalDbTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // The fixture's key, as a set-up vault with its wraps.
    auto contents = memory->contents();
    for (const auto& entry : wrapsFor(keyOf(1), 10)) contents.insert(entry.first, entry.second);
    memory->setContents(contents);
    vaultId = await(CryptoService::currentVaultIdentity())->vaultId;
  }

  void fillRows(int count) {
    for (int i = 0; i < count; ++i) insert(QStringLiteral("item-%1").arg(i), Json{{"notes", i}});
  }

  DekRotation adopt(ByteView next) {
    return await(CryptoService::prepareDekAdoption(cloudFile(next, 1, vaultId, keyOf(1), 0),
                                                   QString::fromLatin1(kPassword)));
  }

  int rowsOpeningUnder(ByteView key) {
    int count = 0;
    auto db = await(service->database());
    for (const auto& row : await(db->rawQuery(QStringLiteral("SELECT encrypted_payload FROM VaultItems")))) {
      try {
        CryptoService::openText(key, row.at(0).toText().value_or(QString()));
        ++count;
      } catch (...) {
      }
    }
    return count;
  }

  QString vaultId;
};

TEST_F(KeyRenewalDbTest, ThePendingRenewalIsCompletedAtTheFirstOpenAfterUnlock) {
  fillRows(20);
  const SecureBytes next = keyOf(60);
  adopt(next);
  await(service->closeDatabase());
  CryptoService::lock();
  ASSERT_TRUE(await(CryptoService::unlockWithPassword(QString::fromLatin1(kPassword))));
  ASSERT_EQ(await(service->getAllVaultItems()).size(), 20);
  EXPECT_TRUE(CryptoService::_sameBytes(CryptoService::_requireDek(), next));
  EXPECT_EQ(rowsOpeningUnder(next), 20);
  EXPECT_EQ(await(service->dekId()), CryptoService::dekIdFor(next));
  EXPECT_EQ(await(service->dekGeneration()), 1);
  EXPECT_FALSE(stored(kRotationPending).has_value());
  EXPECT_TRUE(logLines().contains(QStringLiteral("DatabaseService: interrupted DEK rotation completed")));
  // The renewed key's wraps open with the renewed vault's password and the old key is kept as the previous one.
  CryptoService::lock();
  ASSERT_TRUE(await(CryptoService::unlockWithPassword(QString::fromLatin1(kPassword))));
  EXPECT_EQ(await(CryptoService::previousDekGeneration()), 0);
}

TEST_F(KeyRenewalDbTest, ALockDuringReEncryptionRollsBackEveryRow) {
  fillRows(40);
  const QHash<QString, QString> before = [&] {
    QHash<QString, QString> texts;
    for (const QString& id : allIds()) texts.insert(id, *storedText(id));
    return texts;
  }();
  const DekRotation rotation = adopt(keyOf(61));
  auto db = await(service->database());
  auto seen = std::make_shared<std::atomic<int>>(0);
  DatabaseService::PayloadTransform transform = [rotation, seen](const QString& text) {
    // Half way through, the vault locks on the UI thread; the next payload meets the closed handle.
    if (seen->fetch_add(1) == 20) {
      QMetaObject::invokeMethod(QCoreApplication::instance(), [] { CryptoService::lock(); },
                                Qt::BlockingQueuedConnection);
    }
    return rotation.reencrypt(text);
  };
  EXPECT_EQ(failureMessage<StateError>(
                service->reencryptAllOn(db, DatabaseService::keepUnreadableRows(transform), 1, rotation.to.dekId)),
            "The DEK rotation handle was closed (vault locked)");
  EXPECT_GT(seen->load(), 20);
  for (auto it = before.cbegin(); it != before.cend(); ++it) {
    const auto rows = await(db->rawQuery(QStringLiteral("SELECT encrypted_payload FROM VaultItems WHERE id = ?"),
                                         {it.key()}));
    EXPECT_EQ(rows[0].at(0).toText(), it.value());
  }
  EXPECT_TRUE(await(db->rawQuery(QStringLiteral("SELECT value FROM VaultMeta WHERE key = 'dek_id'"))).empty());
}

TEST_F(KeyRenewalDbTest, ReEncryptingToTheRecordedKeyWritesNothingAndAnOlderGenerationIsRefused) {
  fillRows(3);
  const DekRotation rotation = adopt(keyOf(62));
  auto db = await(service->database());
  auto transform = DatabaseService::keepUnreadableRows([rotation](const QString& t) { return rotation.reencrypt(t); });
  await(service->reencryptAllOn(db, transform, 1, rotation.to.dekId));
  const QString after = *storedText(QStringLiteral("item-0"));
  await(service->reencryptAllOn(db, transform, 1, rotation.to.dekId));
  EXPECT_EQ(*storedText(QStringLiteral("item-0")), after);
  EXPECT_EQ(failureMessage<StateError>(service->reencryptAllOn(db, transform, 0, QStringLiteral("x"))),
            "The database is already at DEK generation 1");
}

TEST_F(KeyRenewalDbTest, TheAbandonedKeyScanOpensTheKeysOncePerScan) {
  fillRows(30);
  const SecureBytes used = keyOf(90);
  const SecureBytes unusedA = keyOf(91);
  const SecureBytes unusedB = keyOf(92);
  Json entries = Json::array();
  for (const SecureBytes* key : {&used, &unusedA, &unusedB}) {
    entries.push_back(Json{{"dek_id", toUtf8(CryptoService::dekIdFor(*key))},
                           {"wrapped", toUtf8(sealIndependently(keyOf(1), *key))}});
  }
  auto contents = memory->contents();
  contents.insert(kDekAbandonedWrapped, QString::fromUtf8(dumpJson(entries)));
  memory->setContents(contents);
  putRaw(QStringLiteral("old-row"), sealIndependently(used, byteView(QByteArrayLiteral("{\"title\":\"o\"}"))));
  auto db = await(service->database());
  const int before = CryptoService::abandonedKeyOpenings();
  EXPECT_EQ(await(service->forgetUnusedAbandonedKeys(db)), 2);
  // One opening for the scan of 31 payloads, and one for each key forgotten.
  EXPECT_EQ(CryptoService::abandonedKeyOpenings() - before, 3);
  EXPECT_EQ(await(CryptoService::abandonedDekIds()), QStringList{CryptoService::dekIdFor(used)});
  EXPECT_EQ(await(CryptoService::decrypt(*storedText(QStringLiteral("old-row")))), QStringLiteral("{\"title\":\"o\"}"));
}

TEST_F(KeyRenewalDbTest, AFailedSetAsideMovesEveryFileBackAndKeepsTheDatabaseKey) {
  insert(QStringLiteral("keep"));
  await(service->closeDatabase());
  const QString wal = dbFile() + QStringLiteral("-wal");
  QFile(wal).open(QIODevice::WriteOnly);
  // The -wal cannot move: a folder stands where it would go.
  ASSERT_TRUE(QDir().mkpath(wal + QStringLiteral(".unreadable-") + QString::number(clock->nowMs())));
  const QString dbKey = *stored(kDbKeyWrapped);
  // The stored database key no longer opens under the installed key.
  CryptoService::_setDek(keyOf(2));
  EXPECT_TRUE(failureOf(service->database()));
  EXPECT_TRUE(QFileInfo::exists(dbFile()));
  EXPECT_TRUE(QFileInfo::exists(wal));
  EXPECT_FALSE(QFileInfo::exists(dbFile() + QStringLiteral(".unreadable-") + QString::number(clock->nowMs())));
  EXPECT_EQ(stored(kDbKeyWrapped), dbKey);
  // With the right key back the vault opens as before.
  CryptoService::_setDek(keyOf(1));
  EXPECT_EQ(await(service->getAllVaultItems()).size(), 1);
}

TEST_F(KeyRenewalDbTest, ASetAsideMovesEveryCompanionUnderOneStamp) {
  insert(QStringLiteral("keep"));
  await(service->closeDatabase());
  for (const char* suffix : {"-journal", "-wal", "-shm"}) QFile(dbFile() + QString::fromLatin1(suffix)).open(QIODevice::WriteOnly);
  await(service->setAside(dbFile(), QStringLiteral(".orphan-")));
  const QString stamp = QString::number(clock->nowMs());
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    EXPECT_TRUE(QFileInfo::exists(dbFile() + QString::fromLatin1(suffix) + QStringLiteral(".orphan-") + stamp));
  }
  EXPECT_EQ(DatabaseService::_filesWithMarker(dbFile()), QStringList{dbFile() + QStringLiteral(".orphan-") + stamp});
}

TEST_F(KeyRenewalDbTest, OldOrphansAreRemovedButTheNewestAndAnyWithArchivesStay) {
  const qint64 day = 86'400'000;
  clock->setNowMs(100 * day);
  QDir().mkpath(dataFolder());
  QStringList files;
  for (int age : {40, 35, 1}) {
    const QString file = dbFile() + QStringLiteral(".orphan-") + QString::number(clock->nowMs() - age * day);
    QFile(file).open(QIODevice::WriteOnly);
    files << file;
  }
  const QStringList removed = await(service->cleanUpOrphanFiles(dbFile()));
  EXPECT_EQ(removed, (QStringList{files[0], files[1]}));
  EXPECT_TRUE(QFileInfo::exists(files[2]));
  QFile(files[0]).open(QIODevice::WriteOnly);
  await(CryptoService::archiveLocalVaultKeys(QStringLiteral("new_vault_setup")));
  EXPECT_TRUE(await(service->cleanUpOrphanFiles(dbFile())).isEmpty());
  EXPECT_TRUE(QFileInfo::exists(files[0]));
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

TEST_F(KeyRenewalDbTest, WithBothKeyFilesLostANewVaultSetsTheOldFileAsideAndStartsAFreshOne) {
  insert(QStringLiteral("old item"));
  await(service->closeDatabase());
  const QString oldDbKey = *stored(key_store::kDbKeyWrapped);
  const auto oldContents = memory->contents();
  CryptoService::lock();
  // The key file and its backup are gone; the preferences are not.
  memory->setContents({});
  await(CryptoService::setupMasterPassword(QStringLiteral("new vault")));
  await(CryptoService::completeSetup());
  EXPECT_TRUE(await(service->getAllVaultItems()).isEmpty());
  await(service->insertVaultItem(item(QStringLiteral("new item"), Json::object())));
  EXPECT_EQ(await(service->getAllVaultItems()).size(), 1);
  const QStringList orphans = await(service->orphanDatabaseFiles());
  ASSERT_EQ(orphans.size(), 1);
  // The set-aside file still opens with the old key files.
  await(service->closeDatabase());
  CryptoService::lock();
  memory->setContents(oldContents);
  ASSERT_TRUE(await(CryptoService::unlockWithPassword(QString::fromLatin1(kPassword))));
  QFile::remove(dbFile());
  QFile::rename(orphans[0], dbFile());
  const QList<VaultItem> old = await(service->getAllVaultItems());
  ASSERT_EQ(old.size(), 1);
  EXPECT_EQ(old[0].title, QStringLiteral("old item"));
  EXPECT_EQ(stored(key_store::kDbKeyWrapped), oldDbKey);
}

}  // namespace
}  // namespace kv::test
