/*
 * Exercises how a vault's data key is wrapped, found, checked and dropped around the master
 * password. State comes either from a real setup through setUpVault, or from VaultWraps planted
 * straight into the in-memory store, which are sealed without the service and use cheaper salts.
 * The tests then call the static CryptoService and check three things: the answer, whether a key
 * is installed, and the raw store contents. The installed key is static state that outlives a
 * call, so table-driven tests lock or install a key at the start of a case where the outcome
 * depends on it. Comparing the store with an earlier snapshot shows that a call wrote nothing.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>

#include "app/services/crypto_service.h"
#include "platform/crypto/compare.h"
#include "platform/storage/secure_storage_facade.h"
#include "tests/app/services/key_service_fixture.h"

namespace kv::test {
namespace {

using namespace key_store;

// Setup takes two calls in a fixed order: the first writes the wraps and yields the recovery key,
// and the second ends the first-launch state. Tests that need the state between the two call the
// service directly instead of using setUpVault.
class MasterPasswordTest : public KeyServiceTest {
 protected:
  // Returns the recovery key shown to the user.
  QString setUpVault(const QString& password) {
    QString recoveryKey = await(CryptoService::setupMasterPassword(password));
    await(CryptoService::completeSetup());
    return recoveryKey;
  }
};

// Follows one vault through setup, a refused unlock and a good one. The password has an accented
// letter and a character outside the Basic Multilingual Plane, so setup and unlock must turn the
// same non-ASCII text into the same bytes.
TEST_F(MasterPasswordTest, SetupWritesTheFiveWrapsAndUnlocksWithThatPasswordOnly) {
  const QString recoveryKey = setUpVault(QStringLiteral("hunter2-\u00e9\U0001F600"));
  // The shown form has groups of 5, 5, 5, 5 and 6 characters, 26 in all plus four hyphens, and its
  // first character is limited to 0 to 7.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-7][0-9A-Z]{4}(-[0-9A-Z]{5}){3}-[0-9A-Z]{6}$"))
                  .match(recoveryKey)
                  .hasMatch());
  ASSERT_TRUE(CryptoService::isUnlocked());
  // The id is kept because the key itself is not available while the vault is locked. Comparing
  // ids at the end shows that unlocking brought back the same key.
  const QString keyId = CryptoService::dekIdFor(CryptoService::_requireDek());
  for (const QString& key : {kMasterSalt, kWrappedDekMaster, kRecoverySalt, kWrappedDekRecovery, kVerificationToken}) {
    SCOPED_TRACE(key.toStdString());
    EXPECT_TRUE(stored(key).has_value());
  }
  // A real setup uses 600,000 iterations, unlike the 100,000 of the planted fixture salts, so each
  // setUpVault call costs noticeably more time.
  EXPECT_TRUE(stored(kMasterSalt)->startsWith(QStringLiteral("600000$")));
  EXPECT_EQ(await(CryptoService::decryptWithKey(*stored(kVerificationToken), CryptoService::_requireDek())),
            QString::fromLatin1(kVerificationText));
  // The recovery wrap is under the recovery key's compact form.
  const SecureBytes recoveryKek =
      await(CryptoService::_deriveKek(QString(recoveryKey).remove(u'-'), *stored(kRecoverySalt)));
  // The hyphens were removed before deriving, so a key derived from the displayed form would fail
  // to open this wrap. Both wraps must hold the same data key, or recovery would open a different
  // vault.
  EXPECT_TRUE(crypto::constantTimeEquals(CryptoService::openBytes(recoveryKek, *stored(kWrappedDekRecovery)),
                                         CryptoService::_requireDek()));
  EXPECT_TRUE(prefs->getString(kLastMasterPasswordUnlockAt).has_value());

  CryptoService::lock();
  const auto before = memory->contents();
  // The wrong password is a leading part of the right one, so a truncated comparison or derivation
  // would show up here.
  EXPECT_FALSE(await(CryptoService::unlockWithPassword(QStringLiteral("hunter2"))));
  EXPECT_FALSE(CryptoService::isUnlocked());
  EXPECT_EQ(memory->contents(), before);
  // This matches a whole line, so the text is pinned exactly: it names the kind of failure and has
  // no room for the password.
  EXPECT_TRUE(logLines().contains(QStringLiteral("CryptoService: Password unlock failed: AuthenticationFailed")));

  EXPECT_TRUE(await(CryptoService::unlockWithPassword(QStringLiteral("hunter2-\u00e9\U0001F600"))));
  EXPECT_EQ(CryptoService::dekIdFor(CryptoService::_requireDek()), keyId);
}

// A wrap that opens under the password is not enough: the key it gives must open the token to exactly the
// verification text.
TEST_F(MasterPasswordTest, AKeyCountsOnlyWhenItOpensTheTokenToTheVerificationText) {
  const SecureBytes dek = keyOf(22);
  const VaultWraps wraps = VaultWraps::make(QStringLiteral("pw"), dek, 2);
  const QByteArray text(kVerificationText);
  // All the rows keep a master wrap that opens under "pw"; only the token changes. The near misses
  // differ by one character at the end, by letter case, by sealing key or by a trailing 0xff byte,
  // which is never valid in UTF-8.
  const struct {
    const char* name;
    QString token;
    bool unlocks;
  } cases[] = {
      {"the verification text", wraps.token, true},
      {"one character short", sealIndependently(dek, byteView(text.chopped(1))), false},
      {"one character more", sealIndependently(dek, byteView(text + "x")), false},
      {"another case", sealIndependently(dek, byteView(text.toUpper())), false},
      {"under another key", sealIndependently(keyOf(23), byteView(text)), false},
      {"malformed UTF-8", sealIndependently(dek, byteView(text + "\xff")), false},
      {"not an envelope", QStringLiteral("token"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A row that unlocks leaves its key installed, so without this lock the next refused row would
    // still report an unlocked vault.
    CryptoService::lock();
    auto contents = wraps.contents();
    contents.insert(kVerificationToken, c.token);
    memory->setContents(contents);
    EXPECT_EQ(await(CryptoService::unlockWithPassword(QStringLiteral("pw"))), c.unlocks);
    EXPECT_EQ(CryptoService::isUnlocked(), c.unlocks);
    EXPECT_EQ(await(CryptoService::verifyMasterPassword(QStringLiteral("pw"))), c.unlocks);
    // The call gets its own copy of the key, so dek stays usable for the remaining rows.
    EXPECT_EQ(await(CryptoService::_storedTokenOpensWith(dek.clone())), c.unlocks);
    EXPECT_EQ(memory->contents(), contents);
  }
}

TEST_F(MasterPasswordTest, StoredWrapsAreComparedKeyByKey) {
  const VaultWraps wraps = VaultWraps::make(QStringLiteral("pw"), keyOf(24), 3);
  memory->setContents(wraps.contents());
  EXPECT_TRUE(await(CryptoService::_storedWrapsAre(wraps.values())));
  // Dropping the last pair leaves the token out of the expected list while it is still stored. The
  // answer must be false, so a match of the four remaining pairs is not enough.
  auto missing = wraps.values();
  missing.removeLast();
  EXPECT_FALSE(await(CryptoService::_storedWrapsAre(missing)));
  auto differing = wraps.values();
  // Index 3 is the wrapped recovery key in the order values() lists them, so the comparison has to
  // go past the master pair.
  differing[3].second = QStringLiteral("other");
  EXPECT_FALSE(await(CryptoService::_storedWrapsAre(differing)));
  memory->setContents({});
  EXPECT_FALSE(await(CryptoService::_storedWrapsAre(wraps.values())));
  EXPECT_FALSE(await(CryptoService::_storedTokenOpensWith(keyOf(24))));
}

// The data key stays the same on a password change, so the recovery wrap and the token remain
// valid and must keep their exact stored text. The old password must stop working.
TEST_F(MasterPasswordTest, ChangeReplacesOnlyTheMasterWrap) {
  setUpVault(QStringLiteral("old password"));
  const auto recovery = stored(kWrappedDekRecovery);
  const auto token = stored(kVerificationToken);
  await(CryptoService::changeMasterPassword(QStringLiteral("new password")));
  EXPECT_EQ(stored(kWrappedDekRecovery), recovery);
  EXPECT_EQ(stored(kVerificationToken), token);
  EXPECT_FALSE(stored(kMasterSalt + kMisplacedSuffix).has_value());
  CryptoService::lock();
  EXPECT_FALSE(await(CryptoService::unlockWithPassword(QStringLiteral("old password"))));
  EXPECT_TRUE(await(CryptoService::unlockWithPassword(QStringLiteral("new password"))));
}

TEST_F(MasterPasswordTest, ChangeIsRefusedWhileLockedOrWhileARenewalIsPending) {
  setUpVault(QStringLiteral("pw"));
  CryptoService::lock();
  const auto before = memory->contents();
  EXPECT_EQ(failureMessage<KeyServiceException>(CryptoService::changeMasterPassword(QStringLiteral("x"))),
            "Vault is locked. Cannot change password.");
  // The lambda runs at once and returns a copy with the pending mark added, so `before` stays as
  // the reference for the last check.
  memory->setContents([&] {
    auto c = before;
    c.insert(kRotationPending, QStringLiteral("{}"));
    return c;
  }());
  // Some key has to be installed, or the call would stop at the locked refusal tested above and
  // never reach the pending one.
  CryptoService::_setDek(keyOf(1));
  EXPECT_TRUE(failureMessage<DekRotationPendingException>(CryptoService::changeMasterPassword(QStringLiteral("x"))));
  EXPECT_EQ(stored(kMasterSalt), before.value(kMasterSalt));
}

TEST_F(MasterPasswordTest, VerificationComparesWithTheInstalledKey) {
  const SecureBytes dek = keyOf(20);
  const VaultWraps wraps = VaultWraps::make(QStringLiteral("right"), dek, 1);
  memory->setContents(wraps.contents());
  const SecureBytes otherKey = keyOf(21);
  // A null `installed` means the vault stays locked, and then the stored wraps alone decide. With
  // a key installed, the right password must also lead to that same key, so the last row is false
  // although its password opens the wrap.
  const struct {
    const char* name;
    const SecureBytes* installed;
    const char* password;
    bool expected;
  } cases[] = {
      {"locked, right password", nullptr, "right", true},
      {"locked, wrong password", nullptr, "wrong", false},
      {"unlocked with this vault's key", &dek, "right", true},
      {"unlocked with another vault's key", &otherKey, "right", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CryptoService::lock();
    if (c.installed) CryptoService::_setDek(*c.installed);
    EXPECT_EQ(await(CryptoService::verifyMasterPassword(QString::fromLatin1(c.password))), c.expected);
  }
  EXPECT_EQ(memory->contents(), wraps.contents());
  // With nothing stored, even the right password is false. The other vault's key from the last row
  // is still installed here.
  memory->setContents({});
  EXPECT_FALSE(await(CryptoService::verifyMasterPassword(QStringLiteral("right"))));
}

// Writing the wraps is not enough to end the first launch; only completeSetup does. Marking the
// setup incomplete also drops the installed key, besides bringing the first launch back.
TEST_F(MasterPasswordTest, FirstLaunchFollowsTheSetupSteps) {
  EXPECT_TRUE(await(CryptoService::isFirstLaunch()));
  await(CryptoService::setupMasterPassword(QStringLiteral("pw")));
  EXPECT_TRUE(await(CryptoService::isFirstLaunch()));
  await(CryptoService::completeSetup());
  EXPECT_FALSE(await(CryptoService::isFirstLaunch()));
  await(CryptoService::markSetupIncomplete());
  EXPECT_FALSE(CryptoService::isUnlocked());
  EXPECT_TRUE(await(CryptoService::isFirstLaunch()));
}

// Each read of the desktop key file opens it anew (a Secret Service round trip): the start's first-launch check
// takes its three values from one opening, with the same answers.
TEST_F(MasterPasswordTest, TheFirstLaunchCheckOpensTheKeyFileOnce) {
  class CountingStore final : public SecureKeyValueStore {
   public:
    explicit CountingStore(std::shared_ptr<SecureKeyValueStore> inner) : _inner(std::move(inner)) {}
    QCoro::Task<std::optional<QString>> read(QString key) override {
      // Single reads and full reads count alike, so three separate reads would give 3 where the
      // test wants 1. Writes and deletes pass through uncounted.
      ++openings;
      return _inner->read(std::move(key));
    }
    QCoro::Task<QMap<QString, QString>> readAll() override {
      ++openings;
      return _inner->readAll();
    }
    QCoro::Task<> write(QString key, std::optional<QString> value) override {
      return _inner->write(std::move(key), std::move(value));
    }
    QCoro::Task<> delete_(QString key) override { return _inner->delete_(std::move(key)); }
    QCoro::Task<> deleteAll() override { return _inner->deleteAll(); }
    int openings = 0;

   private:
    std::shared_ptr<SecureKeyValueStore> _inner;
  };
  auto counting = std::make_shared<CountingStore>(memory);
  SecureStorageFacade::setBackend(counting);
  // A launch is not the first only when the mark is exactly "true" and a wrap or the old hash is
  // stored. The mark alone, or key material alone, still counts as a first launch.
  const struct {
    const char* name;
    std::optional<QString> complete;
    bool wrap;
    bool hash;
    bool first;
  } cases[] = {
      {"nothing stored", std::nullopt, false, false, true},
      {"set up, wrap kept", QStringLiteral("true"), true, false, false},
      {"set up, only the old hash", QStringLiteral("true"), false, true, false},
      {"marked complete without a key", QStringLiteral("true"), false, false, true},
      {"wrap without the mark", std::nullopt, true, true, true},
      {"mark not true", QStringLiteral("false"), true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    memory->setContents({});
    if (c.complete) await(memory->write(kSetupComplete, *c.complete));
    if (c.wrap) await(memory->write(kWrappedDekMaster, QStringLiteral("wrap")));
    if (c.hash) await(memory->write(kMasterHash, QStringLiteral("hash")));
    // Clears the count of the previous row, so the number below belongs to this one check.
    counting->openings = 0;
    EXPECT_EQ(await(CryptoService::isFirstLaunch()), c.first);
    EXPECT_EQ(counting->openings, 1);
  }
  SecureStorageFacade::setBackend(memory);
}

TEST_F(MasterPasswordTest, LockingAnUnconfirmedSetupMarksItUnlessAlreadyMarked) {
  // An absent mark becomes "setup", while an existing "true" must survive. Both rows end locked
  // with the setup marked complete.
  const struct {
    std::optional<QString> before;
    QString after;
  } cases[] = {{std::nullopt, QStringLiteral("setup")}, {QStringLiteral("true"), QStringLiteral("true")}};
  for (const auto& c : cases) {
    memory->setContents({});
    if (c.before) memory->setContents({{kRecoveryKeyUnconfirmed, *c.before}});
    CryptoService::_setDek(keyOf(5));
    await(CryptoService::lockUnconfirmedSetup());
    EXPECT_FALSE(CryptoService::isUnlocked());
    EXPECT_EQ(stored(kRecoveryKeyUnconfirmed), c.after);
    EXPECT_EQ(stored(kSetupComplete), QStringLiteral("true"));
  }
}

// Plants an old vault with two leftover entries, then runs setup twice: once with a failing
// archive, which must leave the store untouched, and once with a working one, which must replace
// the wraps and remove the leftovers.
TEST_F(MasterPasswordTest, SetupOverAnExistingVaultArchivesItFirst) {
  const VaultWraps old = VaultWraps::make(QStringLiteral("old"), keyOf(30), 3);
  auto contents = old.contents();
  contents.insert(QStringLiteral("dek_id"), QStringLiteral("stale-id"));
  contents.insert(kMasterSalt + kMisplacedSuffix, QStringLiteral("stale"));
  memory->setContents(contents);

  // The archive fails: the only wraps of the old vault are not overwritten.
  CryptoService::hooks().archiveLocalVault = [](QString) -> QCoro::Task<> {
    throw KeyServiceException(QStringLiteral("archive failed"));
    // Never reached, but it makes the lambda a coroutine, so the exception is delivered through
    // the returned task instead of being thrown by the call itself.
    co_return;
  };
  EXPECT_EQ(failureMessage<KeyServiceException>(CryptoService::setupMasterPassword(QStringLiteral("new"))),
            "archive failed");
  EXPECT_EQ(memory->contents(), contents);

  QStringList archived;
  CryptoService::hooks().archiveLocalVault = [&](QString reason) -> QCoro::Task<> {
    archived << reason;
    co_return;
  };
  await(CryptoService::setupMasterPassword(QStringLiteral("new")));
  EXPECT_EQ(archived, QStringList{QStringLiteral("new_vault_setup")});
  EXPECT_FALSE(stored(QStringLiteral("dek_id")).has_value());
  EXPECT_FALSE(stored(kMasterSalt + kMisplacedSuffix).has_value());
  EXPECT_NE(stored(kWrappedDekMaster), old.wrappedMaster);
}

TEST_F(MasterPasswordTest, UnlockWithoutATokenTriesTheOlderVaultForm) {
  const VaultWraps wraps = VaultWraps::make(QStringLiteral("pw"), keyOf(31), 4);
  auto contents = wraps.contents();
  contents.remove(kVerificationToken);
  memory->setContents(contents);
  QStringList migrated;
  // The hook records the password it gets and reports that nothing was migrated. The unlock must
  // then fail, although the password would open the stored master wrap.
  CryptoService::hooks().migrateLegacyVault = [&](QString password) -> QCoro::Task<bool> {
    migrated << password;
    co_return false;
  };
  EXPECT_FALSE(await(CryptoService::unlockWithPassword(QStringLiteral("pw"))));
  EXPECT_EQ(migrated, QStringList{QStringLiteral("pw")});
}

TEST_F(MasterPasswordTest, AnUnusableSaltIsSkippedForTheNextCandidate) {
  const VaultWraps wraps = VaultWraps::make(QStringLiteral("pw"), keyOf(32), 5);
  auto contents = wraps.contents();
  // The count of 99999 is one below the lowest accepted 100,000, so this salt is rejected before
  // it can be tried. The good salt sits under the suffixed key as the next candidate.
  contents.insert(kMasterSalt, QStringLiteral("99999$AAAA"));
  contents.insert(kMasterSalt + kMisplacedSuffix, wraps.masterSalt);
  memory->setContents(contents);
  EXPECT_TRUE(await(CryptoService::unlockWithPassword(QStringLiteral("pw"))));
  EXPECT_TRUE(logLines().contains(QStringLiteral("CryptoService: Unusable master salt: FormatException")));
  // A successful unlock also tidies up: the salt that worked moves to its regular key and the
  // suffixed entry goes.
  EXPECT_EQ(stored(kMasterSalt), wraps.masterSalt);
  EXPECT_FALSE(stored(kMasterSalt + kMisplacedSuffix).has_value());
}

// The regular wrap is damaged and the good one sits under the suffixed key, so unlocking has to
// use the second candidate. While the pending mark is stored, that must not lead to the tidying
// seen in the previous test, so the store stays identical.
TEST_F(MasterPasswordTest, NothingIsSettledWhileARenewalIsPending) {
  const VaultWraps wraps = VaultWraps::make(QStringLiteral("pw"), keyOf(33), 6);
  auto contents = wraps.contents();
  contents.insert(kWrappedDekMaster, QStringLiteral("damaged"));
  contents.insert(kWrappedDekMaster + kMisplacedSuffix, wraps.wrappedMaster);
  contents.insert(kRotationPending, QStringLiteral("{}"));
  memory->setContents(contents);
  EXPECT_TRUE(await(CryptoService::unlockWithPassword(QStringLiteral("pw"))));
  EXPECT_EQ(memory->contents(), contents);
}

TEST_F(MasterPasswordTest, ReentryIsDueOutsideFourteenDaysAndForRecordsFarAhead) {
  // One day is 24 * 60 * 60 * 1000 = 86,400,000 ms, which makes the fourteen-day limit
  // 1,209,600,000 ms. The rows sit 1,000 ms on either side of it. A record half a day ahead is
  // tolerated and one two days ahead is not.
  const qint64 day = 86'400'000;
  const struct {
    const char* name;
    std::optional<qint64> offsetMs;  // recorded time minus now
    bool due;
  } cases[] = {
      {"no record", std::nullopt, true},
      {"14 days minus a second ago", -(14 * day - 1000), false},
      {"14 days plus a second ago", -(14 * day + 1000), true},
      {"two days ahead", 2 * day, true},
      {"half a day ahead", day / 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, a row that has no record would read the one left by the row before.
    prefs->remove(kLastMasterPasswordUnlockAt);
    if (c.offsetMs) {
      prefs->setString(kLastMasterPasswordUnlockAt,
                       QDateTime::fromMSecsSinceEpoch(clock->nowMs() + *c.offsetMs, Qt::UTC).toString(Qt::ISODateWithMs));
    }
    EXPECT_EQ(await(CryptoService::isMasterPasswordReentryDue()), c.due);
  }
  // Text that does not parse as a time counts as no record, so the password is asked for.
  prefs->setString(kLastMasterPasswordUnlockAt, QStringLiteral("yesterday"));
  EXPECT_TRUE(await(CryptoService::isMasterPasswordReentryDue()));

  CryptoService::_recordMasterPasswordEntry();
  EXPECT_EQ(prefs->getString(kLastMasterPasswordUnlockAt),
            QDateTime::fromMSecsSinceEpoch(clock->nowMs(), Qt::UTC).toString(Qt::ISODateWithMs));
  EXPECT_TRUE(prefs->getString(kLastMasterPasswordUnlockAt)->endsWith(u'Z'));
  EXPECT_FALSE(await(CryptoService::isMasterPasswordReentryDue()));
  // With no preferences to read, the answer turns to due, although a fresh record was written just
  // above.
  CryptoService::setPreferencesSource({});
  EXPECT_TRUE(await(CryptoService::isMasterPasswordReentryDue()));
}

TEST_F(MasterPasswordTest, ClearingAllKeysLocksAndEmptiesStorage) {
  setUpVault(QStringLiteral("pw"));
  await(CryptoService::dbOpened(QStringLiteral("passphrase")));
  // Asserted first, because the later check that this entry is gone would prove nothing if it had
  // never been written.
  ASSERT_TRUE(prefs->getString(kDbKeyBound).has_value());
  await(CryptoService::clearAllKeys());
  EXPECT_FALSE(CryptoService::isUnlocked());
  EXPECT_TRUE(memory->contents().isEmpty());
  EXPECT_FALSE(prefs->getString(kDbKeyBound).has_value());
  EXPECT_FALSE(CryptoService::openDbPassphrase().has_value());
}

TEST_F(MasterPasswordTest, ClearingAllKeysStillLocksWhenStorageRefusesTheDelete) {
  setUpVault(QStringLiteral("pw"));
  // Armed only after setup, since the very next store call is the one that fails.
  memory->failNextCall();
  EXPECT_NO_THROW(await(CryptoService::clearAllKeys()));
  EXPECT_FALSE(CryptoService::isUnlocked());
  // The remaining contents show that the delete really failed, so the lock above did not depend on
  // it succeeding.
  EXPECT_FALSE(memory->contents().isEmpty());
}

}  // namespace
}  // namespace kv::test
