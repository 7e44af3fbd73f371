// Restores from the sync file: with the master password (locked and open), with the recovery key, and what a
// failure after the key change leaves behind.
#include "app/services/backup_service.h"
#include "app/services/brake_ops.h"
#include "app/state/error_type_name.h"
#include "app/services/cloud/active_cloud_provider.h"
#include "app/services/sync/auto_sync_service.h"
#include "app/services/sync/locked_cloud_restore.h"
#include "app/services/sync/sync_errors.h"
#include "tests/app/desktop/fake_host.h"
#include "tests/app/sync/sync_test_support.h"
#include "tests/support/memory_scan.h"

namespace kv::test {
namespace {

// The vault brake in memory.
struct BrakeCount {
  int failures = 0;
  int successes = 0;
  int wait = 0;
};

class RestoreTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    auto brake = std::make_shared<VaultBrake>();
    brake->remainingSeconds = [this]() -> QCoro::Task<int> { co_return brakes.wait; };
    brake->recordFailure = [this]() -> QCoro::Task<> {
      ++brakes.failures;
      co_return;
    };
    brake->recordSuccess = [this]() -> QCoro::Task<> {
      ++brakes.successes;
      co_return;
    };
    scope.override<VaultBrake>(vaultBrakeProvider, brake);
    autoSync = &scope.read(autoSyncServiceProvider);
  }

  void TearDown() override {
    // Automatic sync listens to the database, which the fixture closes first.
    autoSync->dispose();
    SyncTest::TearDown();
  }

  // The sync file of another vault (key 2, its wraps under the test password and recovery key of seed 40),
  // holding `items` sealed under its key.
  QString otherVaultFile(const QList<std::pair<QString, Json>>& items, qint64 updatedAt = 5000) {
    const SecureBytes key = keyOf(2);
    const VaultKeyIdentity identity = identityOf(key, 1, QStringLiteral("vault-two"));
    const CryptoService::Wraps wraps = wrapsFor(key, 40);
    Json outer = Json{{"version", 2}};
    for (const auto& entry : wraps) outer[toUtf8(entry.first)] = toUtf8(entry.second);
    outer["key_wraps_mac"] = toUtf8(CryptoService::_wrapsMac(key, identity, wraps));
    const Json fields = identity.toEnvelopeFields();
    for (const auto& [k, v] : fields.items()) outer[k] = v;
    Json inner = fields;
    inner["version"] = 1;
    Json list = Json::array();
    for (const auto& [id, payload] : items) {
      Json p = payload;
      p["title"] = toUtf8(id);
      p["updated_at"] = updatedAt;
      VaultItem row = DatabaseService::_itemFrom(id, CryptoService::sealBytes(key, byteView(dumpJson(p))), p);
      list.push_back(row.toMap());
    }
    inner["items"] = list;
    outer["data"] = toUtf8(sealIndependently(key, byteView(dumpJson(inner))));
    return SyncService::kPrefix + QString::fromUtf8(dumpJson(outer));
  }

  // Every stored row opens with the installed key.
  bool everyRowOpens() {
    for (const QString& id : allIds()) {
      try {
        open(*storedText(id));
      } catch (...) {
        ADD_FAILURE() << "row does not open: " << id.toStdString();
        return false;
      }
    }
    return true;
  }

  BrakeCount brakes;
  AutoSyncService* autoSync = nullptr;
};

TEST_F(RestoreTest, AnotherVaultReplacesThisOneOnlyWhenAllowedAndKeepsTheLocalItems) {
  insert(QStringLiteral("local-only"), Json{{"password", "mine"}});
  store->content = otherVaultFile({{QStringLiteral("cloud-item"), Json{{"password", "theirs"}}}});

  EXPECT_THROW(await(sync->restore(store, QString::fromLatin1(kPassword), false)), ForeignVaultRestoreException);
  EXPECT_EQ(CryptoService::dekIdFor(CryptoService::_requireDek()), CryptoService::dekIdFor(keyOf(1)));

  const int applied = await(sync->restore(store, QString::fromLatin1(kPassword), true));
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(CryptoService::dekIdFor(CryptoService::_requireDek()), CryptoService::dekIdFor(keyOf(2)));
  EXPECT_EQ(jsonString(storedPayload(QStringLiteral("cloud-item")), "password"), QStringLiteral("theirs"));
  // The item the file lacks is kept, sealed again under the file's key.
  EXPECT_EQ(jsonString(storedPayload(QStringLiteral("local-only")), "password"), QStringLiteral("mine"));
  EXPECT_TRUE(everyRowOpens());
}

// Where an automatic run in flight is stalled when a restore starts.
enum class Stall { download, upload };

class RestoreBesideAStalledRunTest : public RestoreTest, public ::testing::WithParamInterface<Stall> {};

// An automatic run still waiting on the store when a restore starts, before it read the file or with its merge of
// the rows on its way up: after the restore's wait the restore fails and changes nothing, so what the run merged
// from the rows it read cannot land over a restored vault.
TEST_P(RestoreBesideAStalledRunTest, ARunThatDoesNotEndWithinTheWaitFailsTheRestoreBeforeItChangesAnything) {
  const Stall stall = GetParam();
  insert(QStringLiteral("local-only"), Json{{"password", "mine"}});
  prefs->setString(ActiveCloudProviderNotifier::kPreference, QStringLiteral("oneDrive"));
  autoSync->setSessionSource([this](CloudProvider, bool) -> QCoro::Task<std::shared_ptr<CloudStorageProvider>> {
    std::shared_ptr<CloudStorageProvider> session = store;
    co_return session;
  });
  autoSync->setUnlocked(true);
  autoSync->setForeground();
  auto gate = std::make_shared<Completion>();
  if (stall == Stall::download) {
    store->downloadGate = gate;
  } else {
    store->uploadGate = gate;
  }
  autoSync->schedule(0);
  clock->advance(0);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return stall == Stall::download ? store->downloads == 1 : store->conditionalUploads == 1;
  }, 5000));
  ASSERT_TRUE(autoSync->isRunning());

  auto other = std::make_shared<FakeCloudStore>(CloudProvider::googleDrive);
  other->content = otherVaultFile({{QStringLiteral("cloud-item"), Json{{"password", "theirs"}}}});
  auto outcome = std::make_shared<std::optional<std::exception_ptr>>();
  startDetached([](QCoro::Task<int> restoring, std::shared_ptr<std::optional<std::exception_ptr>> out) -> QCoro::Task<> {
    try {
      co_await std::move(restoring);
      *out = nullptr;
    } catch (...) {
      *out = std::current_exception();
    }
  }(sync->restore(other, QString::fromLatin1(kPassword), true), outcome));
  ASSERT_TRUE(QTest::qWaitFor([&] { return other->downloads == 1; }, 5000));
  drain();
  ASSERT_FALSE(outcome->has_value());
  // A second at a time: the restore reads the file on a worker before its wait begins.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    if (!outcome->has_value()) clock->advance(1000);
    return outcome->has_value();
  }, 10000));
  ASSERT_TRUE(**outcome) << "the restore went on while the run was still in flight";
  bool stillRunning = false;
  try {
    std::rethrow_exception(**outcome);
  } catch (const SyncStillRunningException&) {
    stillRunning = true;
  } catch (...) {
  }
  EXPECT_TRUE(stillRunning);
  EXPECT_EQ(CryptoService::dekIdFor(CryptoService::_requireDek()), CryptoService::dekIdFor(keyOf(1)));
  EXPECT_FALSE(storedText(QStringLiteral("cloud-item")).has_value());
  EXPECT_EQ(jsonString(storedPayload(QStringLiteral("local-only")), "password"), QStringLiteral("mine"));

  // The run ends as it would have: what it uploads is this vault, readable here under its own key. Holds are all
  // released, so the next change runs as usual.
  gate->complete();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !autoSync->isRunning(); }, 10000));
  EXPECT_EQ(autoSync->runsStarted(), 1);
  QStringList uploaded;
  for (const VaultItem& item : remoteItems()) uploaded << item.id;
  EXPECT_TRUE(uploaded.contains(QStringLiteral("local-only")));
  EXPECT_FALSE(uploaded.contains(QStringLiteral("cloud-item")));
  insert(QStringLiteral("later"), Json{{"password", "new"}});
  clock->advance(AutoSyncService::kDefaultDelayMs);
  ASSERT_TRUE(QTest::qWaitFor([&] { return autoSync->runsStarted() == 2 && !autoSync->isRunning(); }, 10000));
}

INSTANTIATE_TEST_SUITE_P(OnItsDownloadAndOnItsUpload, RestoreBesideAStalledRunTest,
                         ::testing::Values(Stall::download, Stall::upload),
                         [](const ::testing::TestParamInfo<Stall>& info) {
                           return std::string(info.param == Stall::download ? "download" : "upload");
                         });

TEST_F(RestoreTest, AWrongPasswordChangesNothing) {
  insert(QStringLiteral("local"), Json::object());
  store->content = otherVaultFile({});
  EXPECT_THROW(await(sync->restore(store, QStringLiteral("not the password"), true)), WrongBackupPasswordException);
  EXPECT_EQ(CryptoService::dekIdFor(CryptoService::_requireDek()), CryptoService::dekIdFor(keyOf(1)));
  EXPECT_TRUE(everyRowOpens());
}

// The key changes in the middle of a restore: a failure after it must not leave the local rows under the key
// that is gone.
TEST_F(RestoreTest, AFailedWriteAfterTheKeyChangeLeavesEveryItemReadable) {
  insert(QStringLiteral("a"), Json{{"password", "1"}});
  insert(QStringLiteral("b"), Json{{"password", "2"}});
  store->content = otherVaultFile({{QStringLiteral("c"), Json::object()}});
  sync->_afterKeyInstall = [] { throw std::runtime_error("disk full"); };
  EXPECT_THROW(await(sync->restore(store, QString::fromLatin1(kPassword), true)), std::runtime_error);
  ASSERT_EQ(CryptoService::dekIdFor(CryptoService::_requireDek()), CryptoService::dekIdFor(keyOf(2)));
  EXPECT_TRUE(everyRowOpens());
  EXPECT_EQ(jsonString(storedPayload(QStringLiteral("b")), "password"), QStringLiteral("2"));
}

TEST_F(RestoreTest, TheMasterPasswordIsTrimmedAsEverywhereElse) {
  store->content = otherVaultFile({{QStringLiteral("c"), Json::object()}});
  EXPECT_EQ(await(sync->restore(store, QStringLiteral("  ") + QString::fromLatin1(kPassword) + QStringLiteral(" "), true)), 1);
}

TEST_F(RestoreTest, ALockedRestoreInstallsTheFileAndNeedsItsKeyFields) {
  store->content = otherVaultFile({{QStringLiteral("c"), Json{{"password", "x"}}}});
  CryptoService::lock();
  EXPECT_EQ(await(sync->restore(store, QString::fromLatin1(kPassword), true, true)), 1);
  EXPECT_TRUE(CryptoService::isUnlocked());
  EXPECT_EQ(jsonString(storedPayload(QStringLiteral("c")), "password"), QStringLiteral("x"));

  CryptoService::lock();
  store->content = QStringLiteral("DATA:") + CryptoService::sealBytes(keyOf(2), byteView(QByteArrayLiteral("{}")));
  EXPECT_THROW(await(sync->restore(store, QString::fromLatin1(kPassword), true, true)),
               BackupWithoutMasterMetadataException);
}

// A restore is the way back from a lost database file: it makes the database anew with the file's items, for this
// vault and for another one that takes its place, where any other open ends in the lost vault's error.
TEST_F(RestoreTest, ALockedRestoreMakesALostDatabaseAnew) {
  struct Case {
    const char* name;
    bool otherVault;
    QString item;
  };
  for (const Case& c : {Case{"this vault", false, QStringLiteral("mine")}, Case{"another vault", true, QString()}}) {
    SCOPED_TRACE(c.name);
    if (c.otherVault) {
      store->content = otherVaultFile({{QStringLiteral("theirs"), Json{{"password", "x"}}}});
    } else {
      insert(c.item, Json{{"password", "x"}});
      await(sync->backup(store));
    }
    await(service->closeDatabase());
    ASSERT_TRUE(QFile::remove(dbFile()));
    EXPECT_THROW(await(service->database()), VaultDatabaseLostException);
    CryptoService::lock();
    EXPECT_EQ(await(sync->restore(store, QString::fromLatin1(kPassword), true, true)), 1);
    EXPECT_GT(QFileInfo(dbFile()).size(), 0);
    EXPECT_EQ(allIds(), QStringList{c.otherVault ? QStringLiteral("theirs") : c.item});
  }
}

// The way back from a lost database file, deleted or cut to the one byte the engine takes as empty: a restore
// from the cloud with the master password, from the cloud with the recovery key (on the lock screen) and from a
// backup file makes the file anew only once the file's password or key opened it and the vault is this one. A
// wrong password or key, or another vault's file, leaves the lost file as it was and the load error in place;
// the right one brings every item back.
TEST_F(RestoreTest, ARestoreMakesALostDatabaseAnewOnlyOnceItsFileHasProvenItBelongsHere) {
  insert(QStringLiteral("a"), Json{{"password", "1"}});
  insert(QStringLiteral("b"), Json{{"password", "2"}});
  await(sync->backup(store));
  const QString thisVault = *store->content;
  const QString otherVault = otherVaultFile({{QStringLiteral("theirs"), Json{{"password", "x"}}}});
  BackupService& backups = scope.read(backupServiceProvider);
  const QString backupFile = dir.filePath(QStringLiteral("kestravin_backup.json"));
  {
    QFile file(backupFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(await(backups.createExportContent(QStringLiteral("Backup-Harbour-Tandem-83"))).toUtf8());
  }
  await(service->closeDatabase());
  QByteArray database;
  {
    QFile file(dbFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    database = file.readAll();
  }

  enum class Kind { cloud, recoveryKey, backupFile };
  enum class Outcome { lostStill, foreign, restored };
  struct Case {
    const char* name;
    Kind kind;
    const QString* cloudFile;
    QString secret;
    Outcome outcome;
  };
  // The restores that replace the keys come last: each case starts from this vault's database and keys.
  const Case cases[] = {
      {"cloud, wrong password", Kind::cloud, &thisVault, QStringLiteral("not the password"), Outcome::lostStill},
      {"cloud, another vault", Kind::cloud, &otherVault, QString::fromLatin1(kPassword), Outcome::foreign},
      {"recovery key, wrong key", Kind::recoveryKey, &thisVault, testRecoveryKey(1), Outcome::lostStill},
      {"recovery key, another vault", Kind::recoveryKey, &otherVault, testRecoveryKey(40), Outcome::foreign},
      {"backup file, wrong password", Kind::backupFile, nullptr, QStringLiteral("Not-The-Backup-Password-1"),
       Outcome::lostStill},
      {"cloud, right password", Kind::cloud, &thisVault, QString::fromLatin1(kPassword), Outcome::restored},
      {"backup file, right password", Kind::backupFile, nullptr, QStringLiteral("Backup-Harbour-Tandem-83"),
       Outcome::restored},
      {"recovery key, right key", Kind::recoveryKey, &thisVault, testRecoveryKey(10), Outcome::restored},
  };
  for (const Case& c : cases) {
    for (const bool oneByte : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (oneByte ? ", file cut to one byte" : ", file deleted"));
      // This vault as it was, its file then lost.
      await(service->closeDatabase());
      QFile::remove(dbFile());
      if (oneByte) {
        QFile file(dbFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
      }
      const QByteArray lost = oneByte ? QByteArrayLiteral("x") : QByteArray();
      ASSERT_THROW(await(service->database()), VaultDatabaseLostException);
      if (c.cloudFile) store->content = *c.cloudFile;
      std::exception_ptr failure;
      bool imported = false;
      try {
        switch (c.kind) {
          case Kind::cloud:
            await(sync->restore(store, c.secret, false));
            break;
          case Kind::recoveryKey:
            CryptoService::lock();
            await(sync->restoreWithRecoveryKey(store, QStringLiteral("brand new pass"), c.secret, false));
            break;
          case Kind::backupFile:
            imported = await(backups.importVault(backupFile, c.secret));
            break;
        }
      } catch (const ForeignVaultRestoreException&) {
        failure = std::current_exception();
        EXPECT_EQ(c.outcome, Outcome::foreign);
      } catch (...) {
        failure = std::current_exception();
        EXPECT_EQ(c.outcome, Outcome::lostStill) << "failed: " << errorTypeName(failure).toStdString();
      }
      // A failed restore on the lock screen leaves the vault locked; the load error is met after the unlock.
      if (!CryptoService::isUnlocked()) {
        ASSERT_TRUE(await(CryptoService::unlockWithPassword(QString::fromLatin1(kPassword))));
      }
      if (c.outcome == Outcome::restored) {
        EXPECT_EQ(failure, nullptr);
        if (c.kind == Kind::backupFile) {
          EXPECT_TRUE(imported);
        }
        EXPECT_EQ(allIds(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        EXPECT_EQ(jsonString(storedPayload(QStringLiteral("b")), "password"), QStringLiteral("2"));
      } else {
        if (c.kind == Kind::backupFile) {
          EXPECT_FALSE(imported);
        }
        QFile file(dbFile());
        EXPECT_EQ(file.exists(), oneByte) << "a database was made in place of the lost file";
        if (file.open(QIODevice::ReadOnly)) {
          EXPECT_EQ(file.readAll(), lost);
        }
        EXPECT_THROW(await(service->database()), VaultDatabaseLostException) << "the load error is gone";
      }
      // The next round starts from this vault's database.
      await(service->closeDatabase());
      QFile::remove(dbFile());
      QFile file(dbFile());
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(database);
    }
  }
}

// The task holds the last copy of the password it was handed and wipes it, however it ends.
TEST_F(RestoreTest, ThePasswordHandedToTheCloudVaultsInstallIsWipedWhenItEnds) {
  // "Heliotrope-Quasar-371", each unit one higher.
  const char16_t* shifted = u"Ifmjpuspqf.Rvbtbs.482";
  {
    QString held = test::secretFromShifted(shifted);
    ASSERT_TRUE(test::memoryHoldsShifted(shifted)) << "the scan finds a copy that is there";
    wipe(held);
  }
  store->content = otherVaultFile({});
  CryptoService::lock();
  EXPECT_THROW(await(sync->archiveLocalVaultAndUseCloud(store, test::secretFromShifted(shifted))), StateError);
  EXPECT_FALSE(test::memoryHoldsShifted(shifted)) << "refused while locked";
}

// A wrong password fails at once, while the frames that derived keys from it are still being let go: none of
// them may be left holding the last copy.
TEST_F(RestoreTest, AWrongPasswordLeavesNoCopyOfItInMemory) {
  // "Heliotrope-Quasar-371", each unit one higher.
  const char16_t* shifted = u"Ifmjpuspqf.Rvbtbs.482";
  const QString oldFormat =
      QStringLiteral("DATA:") + CryptoService::sealBytes(keyOf(1), byteView(QByteArrayLiteral("{}")));
  struct Case {
    const char* name;
    bool locked;
    bool oldFormat;
    std::function<QCoro::Task<int>(QString)> run;
  };
  const QList<Case> cases{
      {"the cloud vault in place of an open one", false, false,
       [&](QString password) { return sync->archiveLocalVaultAndUseCloud(store, std::move(password)); }},
      {"a restore over an open vault", false, false,
       [&](QString password) { return sync->restore(store, std::move(password), true); }},
      {"the locked restore with the master password", true, false,
       [&](QString password) { return sync->restore(store, std::move(password), true, true); }},
      {"a file of the old format while locked", true, true,
       [&](QString password) { return sync->restore(store, std::move(password), true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store->content = c.oldFormat ? oldFormat : otherVaultFile({});
    if (c.locked) CryptoService::lock();
    EXPECT_THROW(await(c.run(test::secretFromShifted(shifted))), WrongBackupPasswordException);
    EXPECT_FALSE(test::memoryHoldsShifted(shifted));
    if (c.locked) {
      ASSERT_TRUE(await(CryptoService::unlockWithPassword(QString::fromLatin1(kPassword))));
    }
  }
}

TEST_F(RestoreTest, AnEmptyStoreHasNoBackup) {
  store->content.reset();
  EXPECT_THROW(await(sync->restore(store, QString::fromLatin1(kPassword), true)), NoCloudBackupException);
  EXPECT_EQ(await(sync->getRemoteSnapshot(store)), std::nullopt);
}

TEST_F(RestoreTest, TheSnapshotSummarisesTheFile) {
  store->content = otherVaultFile({{QStringLiteral("c"), Json::object()}});
  const auto foreign = await(sync->getRemoteSnapshot(store));
  ASSERT_TRUE(foreign);
  EXPECT_TRUE(foreign->foreignVault);
  store->content = QStringLiteral("something else");
  EXPECT_EQ(await(sync->getRemoteSnapshot(store))->itemCount, -1);
}

// A file without wraps is opened with the device's own key after a reset with the recovery key; a reset that
// did not happen is an invalid key even while the vault is open.
TEST_F(RestoreTest, ARecoveryResetThatFailsIsAnInvalidKeyCountedOnce) {
  insert(QStringLiteral("a"), Json{{"password", "1"}});
  store->content = QStringLiteral("DATA:") +
                   CryptoService::sealBytes(keyOf(1), byteView(QByteArrayLiteral("{\"version\":1,\"items\":[]}")));
  EXPECT_THROW(await(sync->restoreWithRecoveryKey(store, QStringLiteral("new password 1"),
                                                  QStringLiteral("AAAAA-BBBBB-CCCCC-DDDDD-EEEEEE"), false)),
               InvalidRecoveryKeyException);
  EXPECT_EQ(brakes.failures, 1);
  EXPECT_TRUE(await(CryptoService::verifyMasterPassword(QString::fromLatin1(kPassword))));
}

TEST_F(RestoreTest, TheRecoveryKeyOfTheFileSetsTheNewPassword) {
  store->content = otherVaultFile({{QStringLiteral("c"), Json{{"password", "x"}}}});
  EXPECT_THROW(await(sync->restoreWithRecoveryKey(store, QStringLiteral("brand new pass"), testRecoveryKey(1), true)),
               InvalidRecoveryKeyException);
  EXPECT_EQ(brakes.failures, 1);
  EXPECT_EQ(await(sync->restoreWithRecoveryKey(store, QStringLiteral("brand new pass"), testRecoveryKey(40), true)), 1);
  EXPECT_TRUE(await(CryptoService::verifyMasterPassword(QStringLiteral("brand new pass"))));
  // Another vault's key leaves the brake as it was.
  EXPECT_EQ(brakes.successes, 0);
  brakes.wait = 12;
  try {
    await(sync->restoreWithRecoveryKey(store, QStringLiteral("brand new pass"), testRecoveryKey(40), true));
    FAIL() << "not throttled";
  } catch (const UnlockThrottledException& e) {
    EXPECT_EQ(e.seconds, 12);
  }
}

}  // namespace
}  // namespace kv::test
