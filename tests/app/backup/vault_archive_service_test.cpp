/*
 * Runs VaultArchiveService against an in-memory key store and a test database. The fixture leaves
 * the key set of key 2 in the archive and that of key 1 in place, so rows sealed under key 2 are
 * unreadable until a restore with the old password. Tests take the entry from only(), pass it back
 * to the service, and look at the stored rows and at the brake log, which the brakes write and the
 * tests read or preset. An entry is identified by the stamp taken from the test clock.
 */
#include "app/services/vault_archive_service.h"

#include "tests/app/database/database_test_support.h"
#include "tests/app/services/key_lifecycle_support.h"
#include "tests/support/memory_scan.h"

namespace kv::test {
namespace {

// The archive brakes as the unlock throttle keeps them, in memory: failures per stamp and a wait to report.
struct BrakeLog {
  QHash<qint64, int> failures;
  QHash<qint64, int> successes;
  int wait = 0;
};

std::shared_ptr<ArchiveBrakes> brakesOver(std::shared_ptr<BrakeLog> log) {
  auto brakes = std::make_shared<ArchiveBrakes>();
  // The closures share the log with the fixture. Captures live in the closure and not in the
  // coroutine's frame, so the brakes object has to outlive any task it started.
  brakes->waitSeconds = [log](qint64) -> QCoro::Task<int> { co_return log->wait; };
  brakes->recordFailure = [log](qint64 stamp) -> QCoro::Task<> {
    ++log->failures[stamp];
    co_return;
  };
  brakes->recordSuccess = [log](qint64 stamp) -> QCoro::Task<> {
    ++log->successes[stamp];
    co_return;
  };
  return brakes;
}

QString sealUnderOld(const Json& payload) {
  // Gives a row the open vault cannot read but the archived key can.
  return CryptoService::sealBytes(keyOf(2), byteView(dumpJson(payload)));
}

class VaultArchiveServiceTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    // The vault of key 2 was replaced by the vault of key 1: its key set is archived.
    auto contents = memory->contents();
    for (const auto& [key, value] : wrapsFor(keyOf(2), 20, QStringLiteral("old vault password"))) contents.insert(key, value);
    memory->setContents(contents);
    // The stamp comes from this clock. Its last three digits are not zero, so a stamp cut to whole
    // seconds would be noticed.
    clock->setNowMs(1'700'000'000'123);
    await(CryptoService::archiveLocalVaultKeys(QStringLiteral("new_vault_setup")));
    // Read again because archiving has written to the store: putting back the earlier copy would
    // lose the new archive.
    contents = memory->contents();
    for (const auto& [key, value] : wrapsFor(keyOf(1), 10)) contents.insert(key, value);
    memory->setContents(contents);
    archives = std::make_unique<VaultArchiveService>(*service, *prefs, brakesOver(brakeLog));
  }

  VaultArchiveEntry only() {
    const QList<VaultArchiveEntry> list = await(archives->archives());
    EXPECT_EQ(list.size(), 1);
    // value(0) yields a default entry for an empty list, so a missing archive is reported by the
    // check above and not by a crash.
    return list.value(0);
  }

  VaultArchiveRestoreResult restore(const QString& secret, VaultArchiveService::Confirmation confirm = {}) {
    return await(archives->restore(only(), secret, std::move(confirm)));
  }

  std::shared_ptr<BrakeLog> brakeLog = std::make_shared<BrakeLog>();
  std::unique_ptr<VaultArchiveService> archives;
};

TEST_F(VaultArchiveServiceTest, ListsTheArchiveWithItsStampInMilliseconds) {
  const VaultArchiveEntry entry = only();
  EXPECT_EQ(entry.index, 0);
  EXPECT_EQ(entry.stamp, 1'700'000'000'123);
  EXPECT_EQ(entry.archivedAt.toMSecsSinceEpoch(), 1'700'000'000'123);
  EXPECT_EQ(entry.reason, QStringLiteral("new_vault_setup"));
  EXPECT_TRUE(entry.restorable);
  EXPECT_FALSE(entry.restored);
}

TEST_F(VaultArchiveServiceTest, TheArchivedPasswordRepairsRowsInPlaceAndMarksTheArchiveRestored) {
  putRaw(QStringLiteral("old-row"), sealUnderOld(Json{{"title", "Old"}, {"updated_at", 5}, {"password", "kept"}}));
  EXPECT_EQ(await(archives->overview()).unreadableRows, 1);

  const VaultArchiveRestoreResult result = restore(QStringLiteral("old vault password"));
  EXPECT_EQ(result.broughtBack, 1);
  EXPECT_EQ(result.replaced, 0);
  EXPECT_EQ(jsonString(storedPayload(QStringLiteral("old-row")), "password"), QStringLiteral("kept"));
  EXPECT_TRUE(only().restored);
  EXPECT_EQ(brakeLog->successes.value(1'700'000'000'123), 1);

  // A second time adds nothing and leaves it marked.
  EXPECT_EQ(restore(QStringLiteral("old vault password")).broughtBack, 0);
  EXPECT_TRUE(only().restored);
}

TEST_F(VaultArchiveServiceTest, AWrongSecretCountsOnTheArchivesBrakeAndARunningWaitRefuses) {
  try {
    restore(QStringLiteral("not the password"));
    FAIL() << "opened";
  } catch (const WrongArchiveSecretException&) {
  }
  EXPECT_EQ(brakeLog->failures.value(1'700'000'000'123), 1);
  // From here the right password is refused as well, with the remaining seconds carried in the
  // exception.
  brakeLog->wait = 30;
  try {
    restore(QStringLiteral("old vault password"));
    FAIL() << "not throttled";
  } catch (const ArchiveRestoreThrottledException& e) {
    EXPECT_EQ(e.seconds, 30);
    EXPECT_STREQ(e.what(), "ArchiveRestoreThrottledException(30)");
  }
}

TEST_F(VaultArchiveServiceTest, ARestoreThatReplacesNothingAsksNoQuestion) {
  insert(QStringLiteral("shared"), Json{{"updated_at", 100}, {"notes", "current"}});
  putRaw(QStringLiteral("repair"), sealUnderOld(Json{{"title", "r"}, {"updated_at", 5}}));
  int asked = 0;
  const VaultArchiveRestoreResult result =
      restore(QStringLiteral("old vault password"), [&asked](VaultArchiveRestoreResult) -> QCoro::Task<bool> {
        // The answer would be no. With asked at 0 and one row brought back, the result shows that
        // the question was skipped, not overruled.
        ++asked;
        co_return false;
      });
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(result.broughtBack, 1);
  EXPECT_EQ(jsonString(storedPayload(QStringLiteral("shared")), "notes"), QStringLiteral("current"));
}

TEST_F(VaultArchiveServiceTest, AnArchiveThatChangedOrALockedVaultIsRefused) {
  VaultArchiveEntry entry = only();
  // The index is unchanged, so the stamp alone gives the mismatch away. restore throws for it,
  // delete_ returns false.
  entry.stamp += 1;
  try {
    await(archives->restore(entry, QStringLiteral("old vault password"), {}));
    FAIL() << "restored a changed archive";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("The archive is no longer there"));
  }
  EXPECT_FALSE(await(archives->delete_(entry)));
  CryptoService::lock();
  try {
    restore(QStringLiteral("old vault password"));
    FAIL() << "restored while locked";
  } catch (const StateError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("The vault is locked"));
  }
}

TEST_F(VaultArchiveServiceTest, DeletingRemovesTheArchiveAndItsRestoredStamp) {
  restore(QStringLiteral("old vault password"));
  ASSERT_TRUE(only().restored);
  const VaultArchiveEntry entry = only();
  EXPECT_TRUE(await(archives->delete_(entry)));
  EXPECT_TRUE(await(archives->archives()).isEmpty());
  EXPECT_TRUE(archives->_restoredStamps().isEmpty());
  // Two successes: one from the restore, one from the deletion.
  EXPECT_EQ(brakeLog->successes.value(entry.stamp), 2);
}

// The database passphrase the archive opens is a copy of its own: gone from memory once the restore ends.
TEST_F(VaultArchiveServiceTest, TheArchivedDatabasePassphraseIsWipedWhenTheRestoreEnds) {
  // A passphrase as the database gets them, 64 hexadecimal digits, each unit one higher.
  const char16_t* shifted = u"5d2g:f18c34b69e7f:g15b2c8d4e3f96g7b1:c2d5e8f3g4b6c9d1e:f2g3b4c5d";
  // A second archive of the old vault, its database passphrase sealed under its key.
  const QMap<QString, QString> current = memory->contents();
  QMap<QString, QString> old = current;
  for (const auto& [key, value] : wrapsFor(keyOf(2), 20, QStringLiteral("old vault password"))) old.insert(key, value);
  {
    // Built from the shifted text at run time, because a plain literal would itself lie in memory
    // and be found.
    QString passphrase = test::secretFromShifted(shifted);
    QByteArray utf8 = passphrase.toUtf8();
    old.insert(key_store::kDbKeyWrapped, CryptoService::sealBytes(keyOf(2), byteView(utf8)));
    // Both copies are overwritten before they are freed; freed memory can keep its bytes, and the
    // scan below would find them.
    wipe(utf8);
    wipe(passphrase);
  }
  memory->setContents(old);
  clock->setNowMs(1'700'000'100'000);
  await(CryptoService::archiveLocalVaultKeys(QStringLiteral("new_vault_setup")));
  // The current store returns with just the list of archives carried over, so the loose wraps of
  // key 2 are gone again while the new archive stays listed.
  QMap<QString, QString> back = current;
  back.insert(key_store::kVaultArchives, memory->contents().value(key_store::kVaultArchives));
  memory->setContents(back);
  // Guards the meaning of the last check: with a copy left by the set-up, a hit there would say
  // nothing about the restore.
  ASSERT_FALSE(test::memoryHoldsShifted(shifted)) << "the set-up left a copy";

  const QList<VaultArchiveEntry> list = await(archives->archives());
  // Chosen by stamp and not by position, since the archive made in SetUp has its own entry.
  const auto newest = std::find_if(list.cbegin(), list.cend(),
                                   [](const VaultArchiveEntry& e) { return e.stamp == 1'700'000'100'000; });
  ASSERT_NE(newest, list.cend());
  await(archives->restore(*newest, QStringLiteral("old vault password"), {}));
  EXPECT_FALSE(test::memoryHoldsShifted(shifted));
}

}  // namespace
}  // namespace kv::test
