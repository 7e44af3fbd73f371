// The database's side of a key renewal and the setting aside of files no key opens.
#include <QCoreApplication>
#include <QMetaObject>

#include "app/services/database_service_archived_rows.h"
#include "tests/app/database/database_test_support.h"
#include "tests/app/services/key_lifecycle_support.h"

namespace kv::test {
namespace {

using namespace key_store;

// Base for the renewal and set-aside tests below, and for the archived-row tests that derive from
// it. The vault starts on keyOf(1) at generation 0. adopt() prepares the step to a new key at
// generation 1 but leaves the rows as they are, so a test chooses whether the next open or its own
// call to reencryptAllOn rewrites them.
class KeyRenewalDbTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // The fixture's key, as a set-up vault with its wraps.
    auto contents = memory->contents();
    // Inserting into a copy of the present contents keeps what the base fixture stored, except
    // where a wrap has the same name.
    for (const auto& entry : wrapsFor(keyOf(1), 10)) contents.insert(entry.first, entry.second);
    memory->setContents(contents);
    // Read after setContents, since the identity must match the wraps just stored. adopt() writes
    // this id into the cloud file it builds.
    vaultId = await(CryptoService::currentVaultIdentity())->vaultId;
  }

  // Makes ids item-0 to item-(count - 1), each with its index as the notes, so tests can name a
  // row without keeping its id.
  void fillRows(int count) {
    for (int i = 0; i < count; ++i) insert(QStringLiteral("item-%1").arg(i), Json{{"notes", i}});
  }

  // The cloud file names keyOf(1) at generation 0 as the key being replaced and `next` as
  // generation 1. The call also leaves a pending renewal behind, which is what a later open
  // completes and what an import refuses to run beside.
  DekRotation adopt(ByteView next) {
    return await(CryptoService::prepareDekAdoption(cloudFile(next, 1, vaultId, keyOf(1), 0),
                                                   QString::fromLatin1(kPassword)));
  }

  // Reads the payload column directly and tries the given key alone, so a row that the service
  // could open by some other key does not count.
  int rowsOpeningUnder(ByteView key) {
    int count = 0;
    auto db = await(service->database());
    for (const auto& row : await(db->rawQuery(QStringLiteral("SELECT encrypted_payload FROM VaultItems")))) {
      try {
        CryptoService::openText(key, row.at(0).toText().value_or(QString()));
        // Reached only when openText returned. A throw of any type skips the row, so the increment
        // has to follow the call.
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
  // The database must be closed here, or the read after the unlock would find it open and the test
  // would not reach the completion at open.
  await(service->closeDatabase());
  CryptoService::lock();
  ASSERT_TRUE(await(CryptoService::unlockWithPassword(QString::fromLatin1(kPassword))));
  // This read opens the database and so completes the renewal. The checks after it look at the
  // result, which is why a wrong count stops the test.
  ASSERT_EQ(await(service->getAllVaultItems()).size(), 20);
  EXPECT_TRUE(CryptoService::_sameBytes(CryptoService::_requireDek(), next));
  // 20 of 20 rows open under the new key, so no row was left sealed under the old one alone.
  EXPECT_EQ(rowsOpeningUnder(next), 20);
  EXPECT_EQ(await(service->dekId()), CryptoService::dekIdFor(next));
  EXPECT_EQ(await(service->dekGeneration()), 1);
  // With the pending record gone, a later open has no renewal to complete again.
  EXPECT_FALSE(stored(kRotationPending).has_value());
  EXPECT_TRUE(logLines().contains(QStringLiteral("DatabaseService: interrupted DEK rotation completed")));
  // The renewed key's wraps open with the renewed vault's password and the old key is kept as the previous one.
  CryptoService::lock();
  ASSERT_TRUE(await(CryptoService::unlockWithPassword(QString::fromLatin1(kPassword))));
  EXPECT_EQ(await(CryptoService::previousDekGeneration()), 0);
}

TEST_F(KeyRenewalDbTest, TheCompletedRenewalDropsThePageKeyKeptUnderTheOldKey) {
  fillRows(3);
  // Closing and reading once more makes the database open a second time, after which the wrapped
  // page key is in the store.
  await(service->closeDatabase());
  ASSERT_EQ(await(service->getAllVaultItems()).size(), 3);
  // Without this check the later one, that the page key is gone, could pass because it had never
  // been kept.
  ASSERT_TRUE(stored(kDbPageKeyWrapped));
  const SecureBytes next = keyOf(60);
  adopt(next);
  await(service->closeDatabase());
  CryptoService::lock();
  ASSERT_TRUE(await(CryptoService::unlockWithPassword(QString::fromLatin1(kPassword))));
  ASSERT_EQ(await(service->getAllVaultItems()).size(), 3);
  ASSERT_TRUE(CryptoService::_sameBytes(CryptoService::_requireDek(), next));
  EXPECT_FALSE(stored(kDbPageKeyWrapped));
  // The next open derives once and keeps the key under the new data key, which the open after uses.
  const int derived = service->rawKeyOpens();
  const int kept = service->keptKeyOpens();
  // Two opens give one of each kind: the first finds no kept page key and derives it (raw +1), the
  // second uses the one the first stored (kept +1).
  for (int open = 0; open < 2; ++open) {
    await(service->closeDatabase());
    ASSERT_EQ(await(service->getAllVaultItems()).size(), 3);
  }
  EXPECT_EQ(service->rawKeyOpens() - derived, 1);
  EXPECT_EQ(service->keptKeyOpens() - kept, 1);
}

TEST_F(KeyRenewalDbTest, ALockDuringReEncryptionRollsBackEveryRow) {
  fillRows(40);
  // The stored cipher texts, not the opened payloads, are kept, so that even a row sealed again
  // with the same content would show as changed if its text differs.
  const QHash<QString, QString> before = [&] {
    QHash<QString, QString> texts;
    for (const QString& id : allIds()) texts.insert(id, *storedText(id));
    return texts;
  }();
  const DekRotation rotation = adopt(keyOf(61));
  auto db = await(service->database());
  // Shared and atomic because the transform is copied into the wrapper and runs on another thread
  // than the one that reads the count at the end.
  auto seen = std::make_shared<std::atomic<int>>(0);
  DatabaseService::PayloadTransform transform = [rotation, seen](const QString& text) {
    // Half way through, the vault locks on the UI thread; the next payload meets the closed handle.
    if (seen->fetch_add(1) == 20) {
      // The blocking connection holds this thread until the lock has run, so the reencrypt call
      // below is sure to come after it. Qt deadlocks if such a call is made from the receiver's
      // own thread, so the transform must not run on the UI thread.
      QMetaObject::invokeMethod(QCoreApplication::instance(), [] { CryptoService::lock(); },
                                Qt::BlockingQueuedConnection);
    }
    return rotation.reencrypt(text);
  };
  // keepUnreadableRows has to let this error through. If it took the closed handle for an
  // unreadable row, the remaining rows would be kept under the old key and the run would end as a
  // success.
  EXPECT_EQ(failureMessage<StateError>(
                service->reencryptAllOn(db, DatabaseService::keepUnreadableRows(transform), 1, rotation.to.dekId)),
            "The DEK rotation handle was closed (vault locked)");
  // Shows that the failure came after rows had been transformed; a failure at the first payload
  // would leave nothing to roll back.
  EXPECT_GT(seen->load(), 20);
  for (auto it = before.cbegin(); it != before.cend(); ++it) {
    // Read through the handle opened before the lock, because the vault is locked by now and only
    // the stored text is needed.
    const auto rows = await(db->rawQuery(QStringLiteral("SELECT encrypted_payload FROM VaultItems WHERE id = ?"),
                                         {it.key()}));
    EXPECT_EQ(rows[0].at(0).toText(), it.value());
  }
  // The key id must roll back with the rows. If it stayed, a later run to the same key would find
  // it recorded and write nothing, leaving the rows under the old key.
  EXPECT_TRUE(await(db->rawQuery(QStringLiteral("SELECT value FROM VaultMeta WHERE key = 'dek_id'"))).empty());
}

TEST_F(KeyRenewalDbTest, ReEncryptingToTheRecordedKeyWritesNothingAndAnOlderGenerationIsRefused) {
  fillRows(3);
  const DekRotation rotation = adopt(keyOf(62));
  auto db = await(service->database());
  auto transform = DatabaseService::keepUnreadableRows([rotation](const QString& t) { return rotation.reencrypt(t); });
  await(service->reencryptAllOn(db, transform, 1, rotation.to.dekId));
  const QString after = *storedText(QStringLiteral("item-0"));
  // The same generation and key id as the run before, so the call returns without sealing the rows
  // again.
  await(service->reencryptAllOn(db, transform, 1, rotation.to.dekId));
  EXPECT_EQ(*storedText(QStringLiteral("item-0")), after);
  // Generation 0 is below the recorded 1, so the run is refused with an error, unlike the repeat
  // above, which ends quietly.
  EXPECT_EQ(failureMessage<StateError>(service->reencryptAllOn(db, transform, 0, QStringLiteral("x"))),
            "The database is already at DEK generation 1");
}

TEST_F(KeyRenewalDbTest, TheAbandonedKeyScanOpensTheKeysOncePerScan) {
  fillRows(30);
  const SecureBytes used = keyOf(90);
  const SecureBytes unusedA = keyOf(91);
  const SecureBytes unusedB = keyOf(92);
  // The stored form is a JSON array with one entry per abandoned key: its id in the clear and the
  // key itself sealed under the installed key, keyOf(1).
  Json entries = Json::array();
  for (const SecureBytes* key : {&used, &unusedA, &unusedB}) {
    entries.push_back(Json{{"dek_id", toUtf8(CryptoService::dekIdFor(*key))},
                           {"wrapped", toUtf8(sealIndependently(keyOf(1), *key))}});
  }
  auto contents = memory->contents();
  contents.insert(kDekAbandonedWrapped, QString::fromUtf8(dumpJson(entries)));
  memory->setContents(contents);
  // The one row among the 31 that needs an abandoned key; the 30 from fillRows open under the
  // installed key.
  putRaw(QStringLiteral("old-row"), sealIndependently(used, byteView(QByteArrayLiteral("{\"title\":\"o\"}"))));
  auto db = await(service->database());
  const int before = CryptoService::abandonedKeyOpenings();
  // Keys 91 and 92 open no row and are dropped; key 90 still opens old-row and has to stay.
  EXPECT_EQ(await(service->forgetUnusedAbandonedKeys(db)), 2);
  // One opening for the scan of 31 payloads, and one for each key forgotten.
  EXPECT_EQ(CryptoService::abandonedKeyOpenings() - before, 3);
  EXPECT_EQ(await(CryptoService::abandonedDekIds()), QStringList{CryptoService::dekIdFor(used)});
  // The installed key does not open this row, so decrypt must have found the abandoned key that
  // was kept.
  EXPECT_EQ(await(CryptoService::decrypt(*storedText(QStringLiteral("old-row")))), QStringLiteral("{\"title\":\"o\"}"));
}

TEST_F(KeyRenewalDbTest, AFailedSetAsideMovesEveryFileBackAndKeepsTheDatabaseKey) {
  insert(QStringLiteral("keep"));
  await(service->closeDatabase());
  const QString wal = dbFile() + QStringLiteral("-wal");
  // An empty file is enough, since the test is about moving it and not about its content. The
  // temporary QFile closes it at the end of the statement.
  QFile(wal).open(QIODevice::WriteOnly);
  // The -wal cannot move: a folder stands where it would go.
  ASSERT_TRUE(QDir().mkpath(wal + QStringLiteral(".unreadable-") + QString::number(clock->nowMs())));
  const QString dbKey = *stored(kDbKeyWrapped);
  // The stored database key no longer opens under the installed key.
  CryptoService::_setDek(keyOf(2));
  // The open fails as a whole when the set-aside cannot be finished; it must not go on to create a
  // new database where the old one stood.
  EXPECT_TRUE(failureOf(service->database()));
  EXPECT_TRUE(QFileInfo::exists(dbFile()));
  EXPECT_TRUE(QFileInfo::exists(wal));
  // The clock has not moved since the blocking folder was made, so this is the very name the main
  // file would have been given.
  EXPECT_FALSE(QFileInfo::exists(dbFile() + QStringLiteral(".unreadable-") + QString::number(clock->nowMs())));
  // The wrapped database key must outlive the failure, because the file that was moved back opens
  // with nothing else.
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
  // The empty suffix stands for the database file itself. One shared stamp is what lets the
  // companions be matched to it later.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    EXPECT_TRUE(QFileInfo::exists(dbFile() + QString::fromLatin1(suffix) + QStringLiteral(".orphan-") + stamp));
  }
  // Only the main file is listed. A companion is named with its suffix before the marker, as in
  // -wal.orphan-<stamp>, so it does not count as a database of its own.
  EXPECT_EQ(DatabaseService::_filesWithMarker(dbFile()), QStringList{dbFile() + QStringLiteral(".orphan-") + stamp});
}

TEST_F(KeyRenewalDbTest, OldOrphansAreRemovedButTheNewestAndAnyWithArchivesStay) {
  const qint64 day = 86'400'000;
  // At day 100 the three ages give stamps of day 60, 65 and 99, all positive.
  clock->setNowMs(100 * day);
  QDir().mkpath(dataFolder());
  QStringList files;
  for (int age : {40, 35, 1}) {
    // The age exists only in the name, as the files are created just now; the cleanup has to judge
    // by the stamp.
    const QString file = dbFile() + QStringLiteral(".orphan-") + QString::number(clock->nowMs() - age * day);
    QFile(file).open(QIODevice::WriteOnly);
    files << file;
  }
  const QStringList removed = await(service->cleanUpOrphanFiles(dbFile()));
  // The comparison covers the order too: the 40-day file comes before the 35-day one.
  EXPECT_EQ(removed, (QStringList{files[0], files[1]}));
  EXPECT_TRUE(QFileInfo::exists(files[2]));
  // Puts back the file that was removed a moment ago. It is old and not the newest, so only the
  // key archive made next can save it from the second cleanup.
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
  // Taken while the old vault is whole, so that its key files can be put back at the end.
  const auto oldContents = memory->contents();
  CryptoService::lock();
  // The key file and its backup are gone; the preferences are not.
  memory->setContents({});
  await(CryptoService::setupMasterPassword(QStringLiteral("new vault")));
  await(CryptoService::completeSetup());
  // This first read meets the old file, which the new vault's key cannot open, sets it aside and
  // creates an empty database.
  EXPECT_TRUE(await(service->getAllVaultItems()).isEmpty());
  await(service->insertVaultItem(item(QStringLiteral("new item"), Json::object())));
  EXPECT_EQ(await(service->getAllVaultItems()).size(), 1);
  const QStringList orphans = await(service->orphanDatabaseFiles());
  // Must stop the test on a wrong count, because orphans[0] is used below.
  ASSERT_EQ(orphans.size(), 1);
  // The set-aside file still opens with the old key files.
  await(service->closeDatabase());
  CryptoService::lock();
  // Swapped while the database is closed and the vault locked, so the unlock reads the old wraps
  // and no open handle belongs to the new vault.
  memory->setContents(oldContents);
  ASSERT_TRUE(await(CryptoService::unlockWithPassword(QString::fromLatin1(kPassword))));
  // QFile::rename does not overwrite an existing file, so the new vault's database has to go
  // first.
  QFile::remove(dbFile());
  QFile::rename(orphans[0], dbFile());
  const QList<VaultItem> old = await(service->getAllVaultItems());
  ASSERT_EQ(old.size(), 1);
  EXPECT_EQ(old[0].title, QStringLiteral("old item"));
  // Opening the old file must use the stored database key as it is and not replace it with a new
  // one.
  EXPECT_EQ(stored(key_store::kDbKeyWrapped), oldDbKey);
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

// Rows sealed under a replaced vault key, as a set-aside file or an old device keeps them.
class ArchivedRowsTest : public KeyRenewalDbTest {
 protected:
  // Seals under a key of the test's choice instead of the installed one, which gives rows the live
  // vault cannot open by itself.
  QString sealUnder(ByteView key, const Json& payload) {
    const QByteArray utf8 = dumpJson(payload);
    return CryptoService::sealBytes(key, byteView(utf8));
  }

  DatabaseArchivedRows::Opener openerOf(uint8_t seed) {
    // The closure shares ownership of the key, so it stays valid after this function returns and
    // for as long as a copy of the closure exists.
    auto key = std::make_shared<SecureBytes>(keyOf(seed));
    return [key](QString cipher) { return CryptoService::decryptWithKey(cipher, *key); };
  }

  // A database file keyed with `passphrase` holding the given statements' rows.
  void writeFile(const QString& path, const QString& passphrase, const QStringList& statements,
                 const QList<sql::Arguments>& args) {
    sql::OpenOptions options;
    auto key = std::make_shared<const SecureBytes>(QByteArray(passphrase.toUtf8()));
    // The connection is keyed in the configure hook, before the first statement runs, so the file
    // is written under the passphrase from the start.
    options.onConfigure = [key](sql::Executor& e) { DatabaseService::configureConnection(e, *key); };
    options.singleInstance = false;
    auto db = await(sql::openDatabase(path, std::move(options)));
    // The statements run in list order, so tables come before their rows. value(i) gives empty
    // arguments when the argument list is shorter than the statement list.
    for (qsizetype i = 0; i < statements.size(); ++i) await(db->execute(statements[i], args.value(i)));
    // Closed before returning, so that the reader under test opens a finished file by itself.
    await(db->close());
  }

  std::optional<qint64> updatedAt(const QString& id) { return jsonInt(storedPayload(id), "updated_at"); }
};

TEST_F(ArchivedRowsTest, ASetAsideFileOpensWithTheFirstPassphraseThatFitsAndKeepsItsLegacyRows) {
  QDir().mkpath(dataFolder());
  const QString current = dbFile() + QStringLiteral(".unreadable-1");
  const QString a = sealUnder(keyOf(2), Json{{"notes", "a"}});
  const QString b = sealUnder(keyOf(2), Json{{"notes", "b"}});
  writeFile(current, QStringLiteral("right"),
            {QStringLiteral("CREATE TABLE VaultItems(id TEXT PRIMARY KEY, encrypted_payload TEXT NOT NULL)"),
             QStringLiteral("CREATE TABLE VaultItems_legacy(id TEXT, title TEXT, encrypted_payload TEXT)"),
             QStringLiteral("INSERT INTO VaultItems VALUES ('a', ?), ('b', ?), ('empty', '')"),
             QStringLiteral("INSERT INTO VaultItems_legacy VALUES ('a', 'Title A', ?), ('b', 'Stale', 'other')")},
            {{}, {}, {a, b}, {a}});
  // The passphrases are tried in order: "wrong" fails and is logged, then "right" opens the file.
  const auto rows = await(DatabaseArchivedRows::readSetAsideRows(current, {QStringLiteral("wrong"), QStringLiteral("right")}));
  ASSERT_TRUE(rows.has_value());
  // Three rows were inserted but two come back: the one with an empty payload is left out.
  ASSERT_EQ(rows->size(), 2);
  EXPECT_EQ((*rows)[0].id, QStringLiteral("a"));
  EXPECT_EQ((*rows)[0].cipher, a);
  ASSERT_TRUE((*rows)[0].legacy.has_value());
  EXPECT_EQ((*rows)[0].legacy->value(u"title").toText(), QStringLiteral("Title A"));
  // A legacy row whose payload differs is not the row's own.
  EXPECT_FALSE((*rows)[1].legacy.has_value());
  // Checked before the calls below, which try the wrong passphrase again and could add lines of
  // their own.
  EXPECT_EQ(logLines().filter(QStringLiteral("DatabaseService: set-aside file did not open with an archived key (")).size(), 1);
  // No fitting passphrase gives no value at all, which a caller can tell apart from a file that
  // opened and held no rows.
  EXPECT_FALSE(await(DatabaseArchivedRows::readSetAsideRows(current, {QStringLiteral("wrong")})).has_value());
  EXPECT_FALSE(await(DatabaseArchivedRows::readSetAsideRows(current, {})).has_value());
  // The file is only read.
  EXPECT_TRUE(QFileInfo::exists(current));
}

TEST_F(ArchivedRowsTest, AVersionOneFileCarriesItsPlaintextMetadataIntoTheRestoredPayload) {
  QDir().mkpath(dataFolder());
  const QString file = dbFile() + QStringLiteral(".unreadable-2");
  writeFile(file, QStringLiteral("old"),
            {QStringLiteral("CREATE TABLE VaultItems(id TEXT PRIMARY KEY, title TEXT, category_type TEXT, color "
                            "INTEGER, created_at INTEGER, updated_at INTEGER, deleted INTEGER, encrypted_payload TEXT)"),
             QStringLiteral("INSERT INTO VaultItems VALUES ('v1', 'Bank', 'note', 3, 10, 20, 0, ?)")},
            {{}, {sealUnder(keyOf(2), Json{{"notes", "secret"}})}});
  const auto rows = await(DatabaseArchivedRows::readSetAsideRows(file, {QStringLiteral("old")}));
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 1);
  const ArchivedRowsImport result = await(DatabaseArchivedRows::importArchivedRows(*service, openerOf(2), *rows));
  EXPECT_EQ(result.added, 1);
  const Json payload = storedPayload(QStringLiteral("v1"));
  EXPECT_EQ(payload.value("title", ""), "Bank");
  EXPECT_EQ(payload.value("category_type", ""), "note");
  // 20 is the row's updated_at column. Were it lost, a later import would have no time to compare
  // this row by.
  EXPECT_EQ(payload.value("updated_at", 0), 20);
  EXPECT_EQ(payload.value("notes", ""), "secret");
}

TEST_F(ArchivedRowsTest, TheImportRepairsAddsReplacesAndKeepsNewerRowsAndADryRunWritesNothing) {
  insert(QStringLiteral("newer"), Json{{"updated_at", 2000}});
  insert(QStringLiteral("equal"), Json{{"updated_at", 1000}});
  insert(QStringLiteral("older"), Json{{"updated_at", 1000}, {"notes", "live"}});
  putRaw(QStringLiteral("unreadable"), foreignCipher());
  putRaw(QStringLiteral("empty"), QString());
  // A live row only the archived key opens.
  putRaw(QStringLiteral("repair"), sealUnder(keyOf(2), Json{{"title", "r"}, {"updated_at", 5}}));
  // Seed 2 is the archived key that the opener holds; another seed gives a row the import cannot
  // open.
  auto archived = [&](const char* id, Json payload, uint8_t seed = 2) {
    return SetAsideRow{sealUnder(keyOf(seed), payload), QString::fromLatin1(id), std::nullopt};
  };
  // How the rows are counted: "newer" (1500 against 2000) and "equal" (1000 against 1000) are
  // kept, "older" (3000 against 1000) and "repair" (50 against 5) are replaced, and the two
  // deleted rows appear in no count.
  const QList<SetAsideRow> rows = {
      archived("newer", Json{{"updated_at", 1500}}),
      archived("equal", Json{{"updated_at", 1000}}),
      archived("older", Json{{"updated_at", 3000}, {"notes", "archived"}}),
      archived("unreadable", Json{{"updated_at", 9000}}),
      archived("empty", Json{{"updated_at", 1}}),
      archived("added", Json{{"title", "new"}, {"updated_at", 1}}),
      // Newer than the repaired live row: compared with what the repair wrote.
      archived("repair", Json{{"title", "r2"}, {"updated_at", 50}}),
      archived("deleted", Json{{"deleted", true}}),
      archived("deleted-int", Json{{"deleted", 1}}),
      archived("foreign", Json::object(), 3),
      SetAsideRow{sealUnder(keyOf(2), Json::array()), QStringLiteral("not-a-map"), std::nullopt},
  };
  QHash<QString, QString> before;
  for (const QString& id : allIds()) before.insert(id, *storedText(id));

  struct Case {
    bool dryRun;
  };
  // The dry run has to come first, since the real run changes the rows. Both must report the same
  // counts, so the dry run has to compare "repair" with a repaired row that it never stored.
  for (const Case& c : {Case{true}, Case{false}}) {
    SCOPED_TRACE(c.dryRun ? "dry run" : "real run");
    ChangeCounter events(service->changes);
    const ArchivedRowsImport result = await(DatabaseArchivedRows::importArchivedRows(*service, openerOf(2), rows, c.dryRun));
    EXPECT_EQ(result.repaired, 1);
    EXPECT_EQ(result.added, 2);  // "added" and the empty live row
    EXPECT_EQ(result.replaced, 2);
    EXPECT_EQ(result.keptNewer, 2);
    // The row "unreadable" is counted twice: here because the archived version is not put over a
    // live row that cannot be opened, and among the failures because the live row itself could not
    // be repaired.
    EXPECT_EQ(result.skippedUnreadable, 1);
    // The unreadable live row, the foreign archived row and the one that is no map.
    EXPECT_EQ(result.failed, 3);
    if (c.dryRun) {
      EXPECT_EQ(events.count, 0);
      QHash<QString, QString> after;
      for (const QString& id : allIds()) after.insert(id, *storedText(id));
      EXPECT_EQ(after, before);
    } else {
      // One event for the whole import, however many rows it wrote.
      EXPECT_EQ(events.count, 1);
    }
  }
  EXPECT_EQ(storedPayload(QStringLiteral("older")).value("notes", ""), "archived");
  EXPECT_EQ(updatedAt(QStringLiteral("newer")), 2000);
  // The text is compared because both versions carry the time 1000, so updated_at could not show a
  // replacement.
  EXPECT_EQ(*storedText(QStringLiteral("equal")), before.value(QStringLiteral("equal")));
  // The archived version is far newer (9000), yet the live cipher stays as it is, since some other
  // key may still open it.
  EXPECT_EQ(*storedText(QStringLiteral("unreadable")), before.value(QStringLiteral("unreadable")));
  EXPECT_EQ(storedPayload(QStringLiteral("repair")).value("title", ""), "r2");
  EXPECT_EQ(storedPayload(QStringLiteral("added")).value("title", ""), "new");
  EXPECT_EQ(updatedAt(QStringLiteral("empty")), 1);
  // A deleted mark written as true or as 1 must not bring the row back.
  EXPECT_FALSE(storedText(QStringLiteral("deleted")).has_value());
  EXPECT_FALSE(storedText(QStringLiteral("foreign")).has_value());
  EXPECT_TRUE(logLines().contains(QStringLiteral("DatabaseService: archived vault rows brought back (3)")));
}

TEST_F(ArchivedRowsTest, APendingRenewalRefusesTheImportAndWritesNothing) {
  // This row is one the import would repair, so its unchanged text below shows that the refusal
  // comes before the repair and not just before the adding of rows.
  putRaw(QStringLiteral("repair"), sealUnder(keyOf(2), Json{{"title", "r"}}));
  const QString before = *storedText(QStringLiteral("repair"));
  // The returned handle is dropped; the pending record left in the store is what the import
  // checks.
  adopt(keyOf(63));
  const QList<SetAsideRow> rows = {SetAsideRow{sealUnder(keyOf(2), Json{{"title", "n"}}), QStringLiteral("n"),
                                               std::nullopt}};
  EXPECT_EQ(failureMessage<StateError>(DatabaseArchivedRows::importArchivedRows(*service, openerOf(2), rows)),
            "A vault key renewal is pending");
  EXPECT_EQ(*storedText(QStringLiteral("repair")), before);
  EXPECT_FALSE(storedText(QStringLiteral("n")).has_value());
}

}  // namespace
}  // namespace kv::test
