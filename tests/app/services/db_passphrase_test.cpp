/*
 * Exercises how CryptoService hands out, seals and binds the passphrase that opens the database.
 * The tests seed the in-memory secure store and the preferences, install a vault key with _setDek
 * or stay locked, then ask getDbPasswordCandidates for the passphrases to try and report the one
 * that worked through dbOpened. Results show up in the sealed entry kDbKeyWrapped, the unsealed
 * entry kDbKey, and the preference tag kDbKeyBound that ties the passphrase to one vault key.
 * Whether a key is installed at the moment of a call changes its outcome, so the order of _setDek,
 * lock and store edits matters.
 */
#include <gtest/gtest.h>

#include "app/services/crypto_service.h"
#include "tests/app/services/key_service_fixture.h"

namespace kv::test {
namespace {

using namespace key_store;

class DbPassphraseTest : public KeyServiceTest {
 protected:
  // Not installed by the fixture: a test stays locked until it passes this to _setDek.
  SecureBytes dek = keyOf(11);
};

TEST_F(DbPassphraseTest, FirstOpeningWhileUnlockedMakesOneSealedBoundPassphrase) {
  CryptoService::_setDek(dek);
  const QStringList candidates = await(CryptoService::getDbPasswordCandidates());
  ASSERT_EQ(candidates.size(), 1);
  EXPECT_EQ(candidates.first().size(), 44);
  // The stored form must open under the installed key and give back the same candidate, or the
  // next start would try a different passphrase from the one handed out now.
  EXPECT_EQ(await(CryptoService::decryptWithKey(*stored(kDbKeyWrapped), dek)), candidates.first());
  EXPECT_FALSE(stored(kDbKey).has_value());
  EXPECT_EQ(prefs->getString(kDbKeyBound), CryptoService::_dbKeyBoundTag(dek));
  EXPECT_TRUE(await(CryptoService::isDbKeyBoundToCurrentVault()));
  // Asked again: the stored one, not a new one.
  EXPECT_EQ(await(CryptoService::getDbPasswordCandidates()), candidates);
}

// A passphrase is never stored unsealed: while locked with nothing stored, none is made.
TEST_F(DbPassphraseTest, NoNewPassphraseWhileLocked) {
  EXPECT_EQ(failureMessage<KeyServiceException>(CryptoService::getDbPasswordCandidates()), "Vault is locked");
  EXPECT_TRUE(memory->contents().isEmpty());
  // A tag written here would have no passphrase behind it, and a later unlocked call would then
  // fail with DbKeyMissingException instead of making one.
  EXPECT_FALSE(prefs->getString(kDbKeyBound).has_value());
}

TEST_F(DbPassphraseTest, AnOlderUnsealedPassphraseIsReadThenSealedAtTheFirstOpeningWhileUnlocked) {
  memory->setContents({{kDbKey, QStringLiteral("older-passphrase")}});
  EXPECT_EQ(await(CryptoService::getDbPasswordCandidates()), QStringList{QStringLiteral("older-passphrase")});
  await(CryptoService::dbOpened(QStringLiteral("older-passphrase")));
  EXPECT_EQ(stored(kDbKey), QStringLiteral("older-passphrase"));  // locked: left as it is

  CryptoService::_setDek(dek);
  // Two unsealed values now exist, and the expected list fixes their order: the plain entry is
  // tried before the set-aside one.
  memory->setContents({{kDbKey, QStringLiteral("older-passphrase")},
                       {kDbKey + kMisplacedSuffix, QStringLiteral("set-aside")}});
  EXPECT_EQ(await(CryptoService::getDbPasswordCandidates()),
            (QStringList{QStringLiteral("older-passphrase"), QStringLiteral("set-aside")}));
  // With a key installed, reporting the passphrase that worked seals it and drops both unsealed
  // entries, including the set-aside value that was not the one used.
  await(CryptoService::dbOpened(QStringLiteral("older-passphrase")));
  EXPECT_FALSE(stored(kDbKey).has_value());
  EXPECT_FALSE(stored(kDbKey + kMisplacedSuffix).has_value());
  EXPECT_EQ(await(CryptoService::decryptWithKey(*stored(kDbKeyWrapped), dek)), QStringLiteral("older-passphrase"));
  EXPECT_TRUE(await(CryptoService::isDbKeyBoundToCurrentVault()));
  EXPECT_EQ(CryptoService::openDbPassphrase(), QStringLiteral("older-passphrase"));
}

// While locked, an opening only settles the older unsealed form with a value it already held.
TEST_F(DbPassphraseTest, AnOpeningWhileLockedNeverWritesANewUnsealedPassphrase) {
  const QMap<QString, QString> before = {{kDbKey, QStringLiteral("stored")},
                                         {kDbKey + kMisplacedSuffix, QStringLiteral("set-aside")}};
  const struct {
    const char* name;
    QString opened;
    QMap<QString, QString> after;
  } cases[] = {
      {"the set-aside copy", QStringLiteral("set-aside"), {{kDbKey, QStringLiteral("set-aside")}}},
      {"the stored value", QStringLiteral("stored"), {{kDbKey, QStringLiteral("stored")}}},
      // The vault locked between the candidates and the opening: this one came from the sealed form.
      {"a passphrase it never held", QStringLiteral("was sealed"), before},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Put back for each case, because settling an opening can remove the set-aside entry that the
    // next case starts from.
    memory->setContents(before);
    await(CryptoService::dbOpened(c.opened));
    EXPECT_EQ(memory->contents(), c.after);
    // The open passphrase follows what was reported even when nothing is written, as in the third
    // case, where "was sealed" matches neither stored value.
    EXPECT_EQ(CryptoService::openDbPassphrase(), c.opened);
  }
}

TEST_F(DbPassphraseTest, CandidatesListEachPassphraseOnce) {
  CryptoService::_setDek(dek);
  await(CryptoService::_storeWrappedDbKey(QStringLiteral("same")));
  // setContents replaces the whole store, so the sealed entry just written is copied and the
  // unsealed one added to it; both forms then hold "same".
  memory->setContents([&] {
    auto c = memory->contents();
    c.insert(kDbKey, QStringLiteral("same"));
    return c;
  }());
  EXPECT_EQ(await(CryptoService::getDbPasswordCandidates()), QStringList{QStringLiteral("same")});
}

TEST_F(DbPassphraseTest, ASealedPassphraseNoKeyOpensIsUnavailable) {
  // The seal is made with keyOf(99), so `dek` cannot open it. Locked, the caller is told to
  // unlock; unlocked, a different exception type says that unlocking will not help.
  memory->setContents({{kDbKeyWrapped, sealIndependently(keyOf(99), byteView(QByteArray("pass")))}});
  EXPECT_EQ(failureMessage<KeyServiceException>(CryptoService::getDbPasswordCandidates()), "Vault is locked");
  CryptoService::_setDek(dek);
  EXPECT_EQ(failureMessage<DbKeyUnavailableException>(CryptoService::getDbPasswordCandidates()),
            "The database key cannot be opened with this vault key");
  // The unusable entry is not replaced silently: a fresh passphrase appears only after this
  // explicit discard.
  await(CryptoService::discardDbKey());
  EXPECT_EQ(await(CryptoService::getDbPasswordCandidates()).size(), 1);
}

TEST_F(DbPassphraseTest, ATagWithNothingStoredMeansMissingUntilAllowed) {
  CryptoService::_setDek(dek);
  CryptoService::_markDbKeyBound();
  EXPECT_TRUE(await(CryptoService::_dbKeyExpectedForThisVault()));
  EXPECT_EQ(failureMessage<DbKeyMissingException>(CryptoService::getDbPasswordCandidates()),
            "The database key of this vault cannot be read now");
  EXPECT_TRUE(memory->contents().isEmpty());
  await(CryptoService::_allowNewDbKeyIfNoneStored());
  EXPECT_EQ(await(CryptoService::getDbPasswordCandidates()).size(), 1);

  // Locked, the tag counts when a master wrap exists.
  CryptoService::lock();
  // The text "wrap" opens with nothing, so the presence of the entry is what counts, not whether
  // it unwraps.
  memory->setContents({{kWrappedDekMaster, QStringLiteral("wrap")}});
  EXPECT_TRUE(await(CryptoService::_dbKeyExpectedForThisVault()));
  memory->setContents({});
  EXPECT_FALSE(await(CryptoService::_dbKeyExpectedForThisVault()));
}

TEST_F(DbPassphraseTest, ATagOfAnotherKeyBindsNothing) {
  // The tag is made for keyOf(12) before `dek` is installed, so a tag that merely exists is not
  // enough; it has to match the current key.
  CryptoService::_markDbKeyBound(keyOf(12).span());
  CryptoService::_setDek(dek);
  EXPECT_FALSE(await(CryptoService::isDbKeyBoundToCurrentVault()));
  EXPECT_FALSE(await(CryptoService::_dbKeyExpectedForThisVault()));
  CryptoService::lock();
  EXPECT_FALSE(await(CryptoService::isDbKeyBoundToCurrentVault()));
}

TEST_F(DbPassphraseTest, StoringAnAlreadySealedPassphraseWritesOnlyTheTag) {
  CryptoService::_setDek(dek);
  await(CryptoService::_storeWrappedDbKey(QStringLiteral("p")));
  const auto before = memory->contents();
  // Removing the tag gives the second call something to write, while the unchanged store shows
  // that the sealed text was kept and not sealed afresh.
  prefs->remove(kDbKeyBound);
  await(CryptoService::_storeWrappedDbKey(QStringLiteral("p")));
  EXPECT_EQ(memory->contents(), before);
  EXPECT_EQ(prefs->getString(kDbKeyBound), CryptoService::_dbKeyBoundTag(dek));
}

TEST_F(DbPassphraseTest, RebindingSealsTheOpenPassphraseUnderTheNewKey) {
  CryptoService::_setDek(dek);
  await(CryptoService::dbOpened(QStringLiteral("open one")));
  const SecureBytes restored = keyOf(13);
  CryptoService::_setDek(restored);
  // The key was swapped while "open one" was still the open passphrase. The passphrase itself
  // stays the same; only its seal and the tag move to the new key.
  await(CryptoService::_rebindOpenDbKey());
  EXPECT_EQ(await(CryptoService::decryptWithKey(*stored(kDbKeyWrapped), restored)), QStringLiteral("open one"));
  EXPECT_EQ(prefs->getString(kDbKeyBound), CryptoService::_dbKeyBoundTag(restored));
}

}  // namespace
}  // namespace kv::test
