/*
 * Drives a vault key through its life in CryptoService: setup and archiving, migration from a
 * password-derived key, adoption of a key renewed in a cloud file, the pending record of that
 * renewal, recovery, and keys left over from abandoned renewals. Tests that need a vault call
 * installVault, which fills the memory store and unlocks it, then build cloud files or records by
 * hand and check both the stored entries and the key _requireDek returns. The service keeps the
 * open key and the renewal handles between calls, so the order of lock, unlock and store edits is
 * part of what is tested.
 */
#include <gtest/gtest.h>

#include "app/models/format_exception.h"
#include "app/services/crypto_service.h"
#include "app/services/key_labels.h"
#include "platform/crypto/hash.h"
#include "tests/app/services/key_lifecycle_support.h"

namespace kv::test {
namespace {

using namespace key_store;

// Forwards to a memory store, except that writes of one key do not stick.
class LosingStore final : public SecureKeyValueStore {
 public:
  LosingStore(std::shared_ptr<MemorySecureKeyValueStore> inner, QString lost) : inner_(std::move(inner)), lost_(lost) {}
  QCoro::Task<std::optional<QString>> read(QString key) override { return inner_->read(key); }
  QCoro::Task<QMap<QString, QString>> readAll() override { return inner_->readAll(); }
  QCoro::Task<> write(QString key, std::optional<QString> value) override {
    // Returns as if the write had worked. The caller gets no error and can notice the loss only by
    // reading the entry back.
    if (key == lost_) co_return;
    co_await inner_->write(key, value);
  }
  QCoro::Task<> delete_(QString key) override { return inner_->delete_(key); }
  QCoro::Task<> deleteAll() override { return inner_->deleteAll(); }

 private:
  // Shared with the fixture, so a test can still inspect `memory` directly after calls that went
  // through this wrapper.
  std::shared_ptr<MemorySecureKeyValueStore> inner_;
  QString lost_;
};

class KeyLifecycleTest : public KeyServiceTest {
 protected:
  // Changes one entry behind the service's back, which is how broken or replayed records are
  // planted. setContents replaces everything, so the whole map is read, altered and set again.
  void put(const QString& key, const QString& value) {
    auto contents = memory->contents();
    contents.insert(key, value);
    memory->setContents(contents);
  }

  // A set-up vault of `dek` at generation 0, unlocked, with its identity stored.
  QString installVault(ByteView dek, uint8_t seed = 10) {
    QMap<QString, QString> contents;
    for (const auto& entry : wrapsFor(dek, seed)) contents.insert(entry.first, entry.second);
    contents.insert(kSetupComplete, QStringLiteral("true"));
    memory->setContents(contents);
    // The key has to be installed before the identity is asked for: the contents above hold no
    // vault id, and the id given back is derived from this key.
    CryptoService::_setDek(dek);
    const std::optional<VaultKeyIdentity> identity = await(CryptoService::currentVaultIdentity());
    return identity->vaultId;
  }
};

TEST_F(KeyLifecycleTest, TheProofMessageTagIsPinned) {
  EXPECT_EQ(key_labels::kDekProofMessageTag, "kestravin-dek-proof-v1");
  // The expected text is spelled out because proofs made over one layout do not match another. The
  // arguments are not in message order: the last one, "v", comes right after the tag, and the
  // third, "c", goes to the end.
  const QString message = CryptoService::dekProofMessage(QStringLiteral("AAAAAAAAAAA"), 0, QStringLiteral("c"),
                                                         QStringLiteral("BBBBBBBBBBB"), 1, QStringLiteral("v"));
  EXPECT_EQ(message, QStringLiteral("kestravin-dek-proof-v1\nv\n0\nAAAAAAAAAAA\n1\nBBBBBBBBBBB\nc"));
}

TEST_F(KeyLifecycleTest, SetupOverExistingWrapsArchivesThemAndTheOldVaultStillOpens) {
  const SecureBytes old = keyOf(30);
  installVault(old);
  // Setup starts from a locked vault, so the archive has to be made from the stored wraps without
  // the old key being open.
  CryptoService::lock();
  await(CryptoService::setupMasterPassword(QStringLiteral("new")));
  const Json archives = await(CryptoService::listVaultArchives());
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(archives[0]["reason"], "new_vault_setup");
  const std::optional<SecureBytes> opened =
      await(CryptoService::unwrapArchivedVaultDek(archives[0], QString::fromLatin1(kPassword)));
  ASSERT_TRUE(opened);
  EXPECT_TRUE(CryptoService::_sameBytes(*opened, old));
  // The recovery key of the old vault, typed in lower case, opens it too; a password with a space does not.
  EXPECT_TRUE(await(CryptoService::unwrapArchivedVaultDek(archives[0], testRecoveryKey(10).toLower())));
  EXPECT_FALSE(await(CryptoService::unwrapArchivedVaultDek(archives[0], QString::fromLatin1(kPassword) + u' ')));
  // The id belonged to the old vault. Were it left in place, the new key would be taken for a
  // later key of that vault.
  EXPECT_FALSE(stored(kVaultId).has_value());
}

TEST_F(KeyLifecycleTest, AnArchiveThatDoesNotReadBackStopsTheSetupAndKeepsTheOldWraps) {
  installVault(keyOf(31));
  CryptoService::lock();
  const auto before = memory->contents();
  // Swapped in only after the vault is installed, so the archive list is the one entry whose
  // writes are lost.
  SecureStorageFacade::setBackend(std::make_shared<LosingStore>(memory, kVaultArchives));
  EXPECT_EQ(failureMessage<StateError>(CryptoService::setupMasterPassword(QStringLiteral("new"))),
            "vault archive append not verified");
  // Nothing may have been replaced by the time the read-back fails, or the old vault would be left
  // with neither its wraps nor an archive of them.
  EXPECT_EQ(memory->contents(), before);
}

TEST_F(KeyLifecycleTest, ArchivingTwiceAppendsAndAnUnreadableListIsKeptAside) {
  installVault(keyOf(32));
  // Valid JSON, but an object and not a list, so no archive can be appended to it. It still counts
  // as an archive being present.
  put(kVaultArchives, QStringLiteral("{}"));
  EXPECT_TRUE(await(CryptoService::hasVaultArchives()));
  await(CryptoService::archiveLocalVaultKeys(QStringLiteral("a")));
  clock->advance(5);
  await(CryptoService::archiveLocalVaultKeys(QStringLiteral("b")));
  const Json list = await(CryptoService::listVaultArchives());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["reason"], "a");
  bool keptAside = false;
  for (auto it = memory->contents().cbegin(); it != memory->contents().cend(); ++it) {
    keptAside |= it.key().startsWith(kVaultArchivesUnreadable) && it.value() == QStringLiteral("{}");
  }
  EXPECT_TRUE(keptAside);
  // A stale position or time stamp removes nothing.
  EXPECT_FALSE(await(CryptoService::removeVaultArchive(*jsonInt(list[0], "archived_at"), 1)));
  // Stamp and position are checked together: the first entry's stamp with position 1 was refused
  // above, and the same stamp with position 0 removes it.
  EXPECT_TRUE(await(CryptoService::removeVaultArchive(*jsonInt(list[0], "archived_at"), 0)));
  EXPECT_EQ(await(CryptoService::listVaultArchives()).size(), 1u);
}

TEST_F(KeyLifecycleTest, LegacyMigrationOwesTheUserARecoveryKey) {
  const QByteArray salt(16, 's');
  const QByteArray password("legacy pw");
  // In the older form the vault key is not wrapped at all: it is the PBKDF2 output of the
  // password, and kMasterHash, a SHA-256 of the password, serves to check what was typed. The key
  // is computed here by hand so that it can be compared after the migration.
  const SecureBytes dek = crypto::pbkdf2HmacSha256(byteView(password), byteView(salt), 100000, 32);
  memory->setContents({{kDekSalt, crypto::toBase64(byteView(salt))},
                       {kMasterHash, crypto::toBase64(crypto::sha256(byteView(password)))},
                       {kSetupComplete, QStringLiteral("true")}});
  EXPECT_FALSE(await(CryptoService::unlockWithPassword(QStringLiteral("wrong"))));
  // A wrong password must not start the migration, so the flag is still absent.
  EXPECT_FALSE(stored(kRecoveryKeyUnconfirmed).has_value());
  ASSERT_TRUE(await(CryptoService::unlockWithPassword(QStringLiteral("legacy pw"))));
  // The migration keeps the derived key as the vault key, so whatever was sealed with it before
  // still opens.
  EXPECT_TRUE(CryptoService::_sameBytes(CryptoService::_requireDek(), dek));
  EXPECT_EQ(stored(kRecoveryKeyUnconfirmed), QStringLiteral("true"));
  EXPECT_TRUE(await(CryptoService::recoveryKeyNeedsReplacement()));
  EXPECT_FALSE(stored(kMasterHash).has_value());
  EXPECT_FALSE(stored(kDekSalt).has_value());
  CryptoService::lock();
  // The old hash and salt are gone by now, so this unlock can succeed only through wraps that the
  // migration stored.
  EXPECT_TRUE(await(CryptoService::unlockWithPassword(QStringLiteral("legacy pw"))));
}

TEST_F(KeyLifecycleTest, IdentityAndWrapsMacFollowTheWraps) {
  const SecureBytes dek = keyOf(33);
  const QString vaultId = installVault(dek);
  EXPECT_EQ(vaultId, CryptoService::vaultIdFor(dek));
  const auto metadata = await(CryptoService::getRecoveryMetadata());
  ASSERT_TRUE(metadata);
  QString mac;
  // The MAC travels among the same name and value pairs it protects. It is picked out here, but
  // the pairs are passed on whole, so verifyKeyWrapsMac has to cope with finding it there.
  for (const auto& entry : *metadata) {
    if (entry.first == QStringLiteral("key_wraps_mac")) mac = entry.second;
  }
  ASSERT_EQ(mac.size(), 44);
  const VaultKeyIdentity identity = identityOf(dek, 0, vaultId);
  EXPECT_TRUE(CryptoService::verifyKeyWrapsMac(dek, identity, mac, *metadata));
  auto changed = *metadata;
  // One extra character in a value breaks the MAC, and so does the untouched list checked under
  // generation 1: it covers the identity as well as the wraps.
  changed[0].second += u'x';
  EXPECT_FALSE(CryptoService::verifyKeyWrapsMac(dek, identity, mac, changed));
  EXPECT_FALSE(CryptoService::verifyKeyWrapsMac(dek, identityOf(dek, 1, vaultId), mac, *metadata));
  // Identities of envelopes.
  EXPECT_FALSE(VaultKeyIdentity::fromEnvelopeFields(Json{{"dek_generation", 0}}));
  // Generation 0 without ids simply means no identity, but a higher generation without ids is
  // malformed. So is a generation written as the text "1", even with both ids there.
  EXPECT_THROW(VaultKeyIdentity::fromEnvelopeFields(Json{{"dek_generation", 3}}), FormatException);
  EXPECT_THROW(VaultKeyIdentity::fromEnvelopeFields(Json{{"vault_id", "v"}, {"dek_id", "d"}, {"dek_generation", "1"}}),
               FormatException);
}

struct AdoptionCase {
  const char* what;
  qint64 cloudGeneration;
  qint64 proofGeneration;  // -1: the proof is made with a key other than the local one
  bool adopted;
};

TEST_F(KeyLifecycleTest, AFileTwoGenerationsAheadNeedsAProofFromExactlyTheLocalGeneration) {
  const AdoptionCase cases[] = {
      {"one ahead, proof from the local key", 1, 0, true},
      {"two ahead, proof from the local key and generation", 2, 0, true},
      {"two ahead, proof from the generation in between", 2, 1, false},
      {"two ahead, proof from another key at the local generation", 2, -1, false},
  };
  for (const AdoptionCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one store, and the accepted ones leave a pending record that would otherwise
    // be there when the next case starts.
    memory->setContents({});
    const SecureBytes local = keyOf(50);
    const SecureBytes next = keyOf(60);
    const SecureBytes between = keyOf(70);
    const QString vaultId = installVault(local);
    const bool foreignProof = c.proofGeneration < 0;
    // `between` makes the proof for -1 and for generation 1, `local` for the rest. The foreign
    // proof is then labelled generation 0, so the last case claims the right generation and can be
    // refused only because the key behind it is wrong.
    const Json file = cloudFile(next, c.cloudGeneration, vaultId, foreignProof || c.proofGeneration == 1 ? between : local,
                                foreignProof ? 0 : c.proofGeneration);
    std::exception_ptr error = failureOf(CryptoService::prepareDekAdoption(file, QString::fromLatin1(kPassword)));
    if (c.adopted) {
      EXPECT_FALSE(error);
      EXPECT_TRUE(stored(kRotationPending).has_value());
    } else {
      ASSERT_TRUE(error);
      try {
        std::rethrow_exception(error);
      } catch (const DekAdoptionException& e) {
        // Another exception type is not caught here and fails the test by itself; this line adds
        // that the reason is the right one.
        EXPECT_EQ(e.reason(), DekAdoptionFailure::unverified);
      }
      // A refusal must leave no record, since a stored one blocks later password changes.
      EXPECT_FALSE(stored(kRotationPending).has_value());
    }
    // Closes the key copies held for an adopted renewal, so they do not live on into the next
    // case.
    CryptoService::lock();
  }
}

TEST_F(KeyLifecycleTest, AdoptionRefusesWhatItCannotCheck) {
  const SecureBytes local = keyOf(51);
  const QString vaultId = installVault(local);
  const SecureBytes next = keyOf(61);
  // Reduces one adoption attempt to its reason. Success and any other exception both come back
  // empty, so a comparison with an expected reason fails in either case.
  const auto refusal = [&](Json file, const QString& secret) {
    std::exception_ptr error = failureOf(CryptoService::prepareDekAdoption(std::move(file), secret));
    try {
      if (error) std::rethrow_exception(error);
    } catch (const DekAdoptionException& e) {
      return std::optional<DekAdoptionFailure>(e.reason());
    } catch (...) {
    }
    return std::optional<DekAdoptionFailure>();
  };
  const Json good = cloudFile(next, 1, vaultId, local, 0);
  EXPECT_EQ(refusal(good, QStringLiteral("nope")), DekAdoptionFailure::wrongSecret);
  // Consistent in itself, with wraps, MAC and data all made for the vault "other"; just the vault
  // id is at odds with the local one.
  Json otherVault = cloudFile(next, 1, QStringLiteral("other"), local, 0);
  EXPECT_EQ(refusal(otherVault, QString::fromLatin1(kPassword)), DekAdoptionFailure::otherVault);
  // As long as a real MAC, so the refusal comes from its content and not from its length.
  Json badMac = good;
  badMac["key_wraps_mac"] = toUtf8(QString(44, u'A'));
  EXPECT_EQ(refusal(badMac, QString::fromLatin1(kPassword)), DekAdoptionFailure::tampered);
  // The data names generation 1 while the outer fields name 2.
  Json mismatched = cloudFile(next, 2, vaultId, local, 0);
  // Both files seal their data with `next`, so the swapped data still opens. The refusal therefore
  // rests on comparing the identity inside it with the outer fields.
  mismatched["data"] = good["data"];
  EXPECT_EQ(refusal(mismatched, QString::fromLatin1(kPassword)), DekAdoptionFailure::tampered);
  EXPECT_FALSE(stored(kRotationPending).has_value());
  // The recovery key of the renewed vault, in any spelling, is accepted where the password fails.
  const DekRotation rotation =
      await(CryptoService::prepareDekAdoption(good, testRecoveryKey(40).toLower().replace(u'-', u' ')));
  // Seed 40 is cloudFile's default, so the key typed above belongs to the wraps in the file and
  // not to the local vault, which installVault built with seed 10.
  EXPECT_EQ(rotation.to.dekGeneration, 1);
}

TEST_F(KeyLifecycleTest, AnUnreadableRecordIsSetAsideNotOverwrittenByAdoption) {
  const SecureBytes local = keyOf(52);
  const QString vaultId = installVault(local);
  // Text that does not parse cannot say which keys it concerns. Other key changes are refused
  // while it is there, whereas adoption moves it into the archives and carries on.
  put(kRotationPending, QStringLiteral("{broken"));
  EXPECT_THROW(await(CryptoService::_refuseWhileRotationPending()), DekRotationPendingException);
  await(CryptoService::prepareDekAdoption(cloudFile(keyOf(62), 1, vaultId, local, 0), QString::fromLatin1(kPassword)));
  const Json archives = await(CryptoService::listVaultArchives());
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(archives[0]["reason"], "blocked-rotation");
  EXPECT_EQ(archives[0]["keys"]["rotation_pending"], "{broken");
}

TEST_F(KeyLifecycleTest, ARecordOfNeitherKeyIsSetAsideWithItsKeysNotDeleted) {
  const SecureBytes local = keyOf(53);
  const QString vaultId = installVault(local);
  await(CryptoService::prepareDekAdoption(cloudFile(keyOf(63), 1, vaultId, local, 0), QString::fromLatin1(kPassword)));
  const QString record = *stored(kRotationPending);
  // The record links keyOf(53) to keyOf(63), and the installed key is neither. It cannot be
  // resumed from here, but it may be the last copy of wraps for those keys, so it is moved and not
  // dropped.
  CryptoService::_setDek(keyOf(99));
  EXPECT_FALSE(await(CryptoService::pendingDekRotation()));
  EXPECT_FALSE(stored(kRotationPending).has_value());
  const Json archives = await(CryptoService::listVaultArchives());
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(archives[0]["keys"]["rotation_pending"], toUtf8(record));
}

// However often the pending renewal is read (the unlock snapshot, the notices, the store choice, the resume), its
// keys exist once; a lock closes them and the renewal's end drops them, even while old handles are still held.
TEST_F(KeyLifecycleTest, APendingRenewalHoldsOnePairOfKeyCopiesUntilItEndsOrTheVaultLocks) {
  const SecureBytes local = keyOf(55);
  const SecureBytes next = keyOf(65);
  const QString vaultId = installVault(local);
  // The count is shared by the whole process, so the checks below hold only if it starts at zero.
  EXPECT_EQ(CryptoService::liveRotationHandles(), 0);
  std::vector<DekRotation> held;
  held.push_back(await(CryptoService::prepareDekAdoption(cloudFile(next, 1, vaultId, local, 0),
                                                         QString::fromLatin1(kPassword))));
  // With the value from prepareDekAdoption this makes five DekRotation objects, yet the count
  // checked below stays at 1, because they share one pair of key copies.
  for (int i = 0; i < 4; ++i) held.push_back(*await(CryptoService::pendingDekRotation()));
  EXPECT_TRUE(await(CryptoService::takePendingRotationSnapshot()));
  EXPECT_EQ(CryptoService::liveRotationHandles(), 1);
  const QString sealed = sealIndependently(next, byteView(QByteArrayLiteral("note")));
  for (const DekRotation& rotation : held) EXPECT_EQ(rotation.decryptWithNewKey(sealed), QStringLiteral("note"));

  CryptoService::lock();
  EXPECT_EQ(CryptoService::liveRotationHandles(), 0);
  // The objects outlive the lock but their keys do not: using one now throws and does not decrypt
  // with a key that should be closed.
  for (const DekRotation& rotation : held) EXPECT_THROW(rotation.decryptWithNewKey(sealed), StateError);

  ASSERT_TRUE(await(CryptoService::unlockWithPassword(QString::fromLatin1(kPassword))));
  for (int i = 0; i < 3; ++i) held.push_back(*await(CryptoService::pendingDekRotation()));
  // `held` now has eight objects, and the three added since the unlock again share a single pair.
  EXPECT_EQ(CryptoService::liveRotationHandles(), 1);
  // Stands for the step that re-encrypts the vault's data. It returns at once, so the resume can
  // go straight on to finish the renewal and make `next` the current key.
  const CryptoService::Reencrypt nothingToReencrypt = [](DekRotation) -> QCoro::Task<> { co_return; };
  EXPECT_EQ(await(CryptoService::resumeDekRotationIfNeeded(std::nullopt, std::nullopt, nothingToReencrypt)),
            DekRotationResume::completed);
  EXPECT_EQ(CryptoService::liveRotationHandles(), 0);
  EXPECT_TRUE(CryptoService::_sameBytes(CryptoService::_requireDek(), next));
}

// A record that names this vault's key but whose cross-wraps do not open cannot give back the new key: dropping
// it keeps it in the archives instead of deleting it.
TEST_F(KeyLifecycleTest, AbandoningARecordWhoseKeysCannotBeRegainedSetsItAside) {
  const SecureBytes local = keyOf(56);
  const SecureBytes next = keyOf(66);
  installVault(local);
  _PendingRotation record = preparedRecord(*await(CryptoService::currentVaultIdentity()), local, next);
  // In a sound record newUnderOld opens with `local` and oldUnderNew with `next`. Sealing them
  // with keys 99 and 98 leaves the identities correct but closes the way from either key to the
  // other.
  record.newUnderOld = sealIndependently(keyOf(99), next);
  record.oldUnderNew = sealIndependently(keyOf(98), local);
  // Stored through the service and not with put, so that the record passes the integrity checks
  // and the abandoning gets as far as the cross-wraps.
  await(CryptoService::_writePendingRotation(record, next.clone()));
  const QString raw = *stored(kRotationPending);

  await(CryptoService::abandonDekRotation(std::nullopt, 0, false));
  EXPECT_FALSE(stored(kRotationPending).has_value());
  const Json archives = await(CryptoService::listVaultArchives());
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(archives[0]["reason"], "blocked-rotation");
  EXPECT_EQ(archives[0]["keys"]["rotation_pending"], toUtf8(raw));
  EXPECT_TRUE(CryptoService::_sameBytes(CryptoService::_requireDek(), local));
}

TEST_F(KeyLifecycleTest, AChangedRecordFailsItsMacAndAReplayedOneItsCounter) {
  const SecureBytes local = keyOf(54);
  const QString vaultId = installVault(local);
  await(CryptoService::prepareDekAdoption(cloudFile(keyOf(64), 1, vaultId, local, 0), QString::fromLatin1(kPassword)));
  const QString record = *stored(kRotationPending);
  Json changed = parseJson(record);
  // Just a time stamp changes, not a key or a wrap, and the record is still refused: the MAC
  // covers this field too.
  changed["created_at"] = 1;
  put(kRotationPending, QString::fromUtf8(dumpJson(changed)));
  EXPECT_EQ(failureMessage<DekRotationIntegrityException>(CryptoService::pendingDekRotation()),
            "DekRotationIntegrityException(record MAC)");
  put(kRotationPending, record);
  // The original text is accepted again, which shows that the failure came from the edit and left
  // no lasting mark.
  ASSERT_TRUE(await(CryptoService::pendingDekRotation()));
  await(CryptoService::_deletePendingRotation());
  // Byte for byte the record accepted a moment ago, so its MAC is still right. Ending the renewal
  // has used up its sequence number, and putting the old text back cannot revive it.
  put(kRotationPending, record);
  EXPECT_EQ(failureMessage<DekRotationIntegrityException>(CryptoService::pendingDekRotation()),
            "DekRotationIntegrityException(replayed record)");
}

TEST_F(KeyLifecycleTest, TheRecoveryKeyResetsThePasswordFromEveryAcceptedSpelling) {
  const QString key = testRecoveryKey(10);
  const QString compact = *RecoveryKeyFormat::currentCompact(key);
  // The spellings vary the case, the separators (hyphens, none, spaces, en dashes) and the white
  // space around the key. They must all lead to the same PBKDF2 input, or the wrap would not open.
  const QString spellings[] = {key, key.toLower(), compact, QString(key).replace(u'-', u' '),
                               QStringLiteral("  ") + QString(key).replace(u'-', QChar(0x2013)) + u'\n'};
  for (const QString& typed : spellings) {
    SCOPED_TRACE(typed.toStdString());
    // A new vault for each spelling, since a successful reset replaces the password and the wraps
    // that the next one relies on.
    memory->setContents({});
    const SecureBytes dek = keyOf(34);
    installVault(dek);
    CryptoService::lock();
    ASSERT_TRUE(await(CryptoService::resetMasterPasswordWithRecoveryKey(typed, QStringLiteral("brand new"))));
    EXPECT_TRUE(CryptoService::_sameBytes(CryptoService::_requireDek(), dek));
    CryptoService::lock();
    EXPECT_FALSE(await(CryptoService::unlockWithPassword(QString::fromLatin1(kPassword))));
    EXPECT_TRUE(await(CryptoService::unlockWithPassword(QStringLiteral("brand new"))));
    // The 100,000-iteration recovery wrap was upgraded under the same key.
    EXPECT_TRUE(stored(kRecoverySalt)->startsWith(QStringLiteral("600000$")));
    CryptoService::lock();
  }
  // A well-formed key made from another seed: it fits no wrap here and gives false, not an
  // exception.
  EXPECT_FALSE(await(CryptoService::resetMasterPasswordWithRecoveryKey(testRecoveryKey(11), QStringLiteral("x"))));
}

TEST_F(KeyLifecycleTest, ResetWhileARenewalIsPendingUnlocksButKeepsThePassword) {
  const SecureBytes local = keyOf(55);
  const QString vaultId = installVault(local);
  await(CryptoService::prepareDekAdoption(cloudFile(keyOf(65), 1, vaultId, local, 0), QString::fromLatin1(kPassword)));
  CryptoService::lock();
  // The pending record carries wraps made for the present password. A reset now would change the
  // local wraps while the renewal went on to install the others, so it is refused before the
  // password changes.
  EXPECT_THROW(await(CryptoService::resetMasterPasswordWithRecoveryKey(testRecoveryKey(10), QStringLiteral("n"))),
               DekRotationPendingException);
  ASSERT_TRUE(await(CryptoService::unlockWithRecoveryKey(testRecoveryKey(10))));
  // Until the renewal is completed the old key stays current, so unlocking gives `local` and not
  // the adopted key.
  EXPECT_TRUE(CryptoService::_sameBytes(CryptoService::_requireDek(), local));
  EXPECT_THROW(await(CryptoService::changeMasterPassword(QStringLiteral("n"))), DekRotationPendingException);
}

TEST_F(KeyLifecycleTest, AbandonedKeysOpenInChainsAndForgettingReseals) {
  const SecureBytes dek = keyOf(35);
  installVault(dek);
  const SecureBytes a = keyOf(80);
  const SecureBytes b = keyOf(81);
  const QString idA = CryptoService::dekIdFor(a);
  const QString idB = CryptoService::dekIdFor(b);
  // A chain of two: b is wrapped under a, and a under the vault key. As b is listed first, one
  // pass from the front could not open it; a has to be opened before b is tried.
  const Json entries = Json::array({Json{{"dek_id", toUtf8(idB)}, {"wrapped", toUtf8(sealIndependently(a, b))}},
                                    Json{{"dek_id", toUtf8(idA)}, {"wrapped", toUtf8(sealIndependently(dek, a))}}});
  put(kDekAbandonedWrapped, QString::fromUtf8(dumpJson(entries)));
  const QString underB = sealIndependently(b, byteView(QByteArrayLiteral("{\"title\":\"b\"}")));
  EXPECT_EQ(await(CryptoService::decrypt(underB)), QStringLiteral("{\"title\":\"b\"}"));
  EXPECT_TRUE(await(CryptoService::abandonedDekOpens(underB, idB)));
  // Naming a is not enough even though a leads to b: the id must be that of the key which sealed
  // the text.
  EXPECT_FALSE(await(CryptoService::abandonedDekOpens(underB, idA)));
  await(CryptoService::forgetAbandonedDek(idA));
  EXPECT_EQ(await(CryptoService::abandonedDekIds()), QStringList{idB});
  // The wrap of b depended on a, which is now gone. That this still decrypts shows b was resealed
  // under a key that can still be reached.
  EXPECT_EQ(await(CryptoService::decrypt(underB)), QStringLiteral("{\"title\":\"b\"}"));
  await(CryptoService::forgetAbandonedDek(idB));
  // Forgetting the last key removes the entry itself and leaves no empty list behind.
  EXPECT_FALSE(stored(kDekAbandonedWrapped).has_value());
}

}  // namespace
}  // namespace kv::test
