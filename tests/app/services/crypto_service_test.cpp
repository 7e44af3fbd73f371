/*
 * Tests how the crypto service derives identifiers, seals and opens text, locks, reads salts and
 * wraps the data key. The service keeps its key and hooks in static state, so tests install a key
 * with _setDek and take it away with lock(). Results are checked against fixed values or by
 * calling the crypto layer directly, so that a mistake made alike in sealing and opening would
 * still show. Large texts go through a worker pool, where the order of locking and finishing
 * decides the outcome.
 */
#include "app/services/crypto_service.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "app/models/format_exception.h"
#include "app/services/key_labels.h"
#include "platform/crypto/compare.h"
#include "platform/crypto/crypto_error.h"
#include "tests/app/services/key_service_fixture.h"

namespace kv::test {
namespace {

// Installs one key for every test and keeps it in the fixture too, so that a test can still open
// an envelope after lock() has removed it from the service.
class CryptoCoreTest : public KeyServiceTest {
 protected:
  void SetUp() override {
    KeyServiceTest::SetUp();
    CryptoService::_setDek(key);
  }
  SecureBytes key = keyOf(1);
};

// Stored identifiers and MACs are compared across machines: these values never change. Computed with the
// openssl command line (HKDF-SHA256, empty salt; HMAC-SHA256) over the key 00 01 … 1f.
TEST(KeyLabelsTest, IdentifiersMatchKnownAnswers) {
  SecureBytes key(32);
  for (size_t i = 0; i < 32; ++i) key[i] = uint8_t(i);
  EXPECT_EQ(CryptoService::dekIdFor(key), QStringLiteral("CKgrQNpQYh0"));
  EXPECT_EQ(CryptoService::vaultIdFor(key), QStringLiteral("VlsSO_SiIizvm7Jit69tZg"));
  EXPECT_EQ(CryptoService::dekCommitFor(key), QStringLiteral("oVUifgIDwjuO3HHvIlmxYc83TULiy7lWJEjoM7Vmzak"));
  EXPECT_EQ(CryptoService::_dbKeyBoundTag(key), QStringLiteral("-W74rHlqS9k"));

  const struct {
    std::string_view label;
    const char* subkeyHex;
  } subkeys[] = {
      {key_labels::kWrapsMacSubkey, "50471d51d23dd2ab77551d30925c9bd36a8e797b586c508f56dff24105e0ef2f"},
      {key_labels::kRotationRecordMacSubkey, "210f1f446876fa3bffbb1d141a22682b9d9a49c953067e44d36848049f139d9b"},
      {key_labels::kDekProofMacSubkey, "e32468eed38cb1d8bf6bd9a1adeca6d87738a0956476a171b6c8003b83a88ff3"},
  };
  for (const auto& s : subkeys) {
    SCOPED_TRACE(std::string(s.label));
    // Each label yields its own 32-byte subkey of the same key. Editing a label's text changes the
    // subkey, and MACs already stored would no longer verify.
    EXPECT_EQ(CryptoService::_subkey(key, s.label).toByteArray().toHex(), QByteArray(s.subkeyHex));
  }
  // The text exists as two constants, which have to stay equal.
  EXPECT_EQ(key_labels::kVerificationText, std::string_view(kVerificationText));
}

TEST(KeyLabelsTest, IdentifiersHaveTheirFormsAndDependOnTheKey) {
  const SecureBytes a = keyOf(7);
  const SecureBytes b = keyOf(8);
  const QRegularExpression keyId(QString::fromLatin1(CryptoService::kDekIdPattern));
  EXPECT_TRUE(keyId.match(CryptoService::dekIdFor(a)).hasMatch());
  EXPECT_EQ(CryptoService::dekIdFor(a), CryptoService::dekIdFor(a));
  EXPECT_NE(CryptoService::dekIdFor(a), CryptoService::dekIdFor(b));
  // Unpadded Base64 carries 6 bits per character: 16 bytes need 22 characters, and 32 bytes need
  // 43.
  EXPECT_EQ(CryptoService::vaultIdFor(a).size(), 22);
  EXPECT_EQ(CryptoService::dekCommitFor(a).size(), 43);
  EXPECT_FALSE(CryptoService::dekCommitFor(a).contains(u'='));
}

TEST_F(CryptoCoreTest, EmptyTextIsNeverSealedButStillNeedsTheKey) {
  EXPECT_EQ(await(CryptoService::encrypt(QString())), QString());
  EXPECT_EQ(await(CryptoService::decrypt(QString())), QString());
  // After the lock even empty input fails, so the key has to be checked before the shortcut for
  // empty text.
  CryptoService::lock();
  EXPECT_EQ(failureMessage<KeyServiceException>(CryptoService::encrypt(QString())), "Vault is locked");
  EXPECT_EQ(failureMessage<KeyServiceException>(CryptoService::decrypt(QString())), "Vault is locked");
  EXPECT_EQ(failureMessage<KeyServiceException>(CryptoService::encrypt(QStringLiteral("x"))), "Vault is locked");
}

TEST_F(CryptoCoreTest, SealingUsesAFreshNonceAndOpensUnderTheKeyAlone) {
  const QString text = QStringLiteral("p\u00e4ssw\u00f6rd \U0001F511");
  const QString first = await(CryptoService::encrypt(text));
  const QString second = await(CryptoService::encrypt(text));
  // Equal texts must not give equal envelopes: repeating a nonce under one key breaks AES-GCM.
  EXPECT_NE(first, second);
  EXPECT_EQ(await(CryptoService::decrypt(first)), text);
  EXPECT_EQ(await(CryptoService::decrypt(second)), text);
  // Layout nonce ‖ ciphertext ‖ tag: the crypto layer opens it without the service.
  const SecureBytes raw = *crypto::fromBase64(first);
  // The first 12 bytes are the nonce; the rest goes in as one piece, with the tag at its end.
  const SecureBytes opened = crypto::aesGcmDecrypt(key, raw.span().first(12), raw.span().subspan(12));
  EXPECT_EQ(opened.toByteArray(), text.toUtf8());

  CryptoService::lock();
  EXPECT_EQ(await(CryptoService::decryptWithKey(first, key)), text);
}

TEST_F(CryptoCoreTest, DamagedEnvelopesFailWithTheInstalledKeysFailure) {
  const QString good = await(CryptoService::encrypt(QStringLiteral("secret")));
  SecureBytes raw = *crypto::fromBase64(good);
  // Byte 14 lies behind the 12-byte nonce, in the third byte of the ciphertext. The envelope keeps
  // its length and form, so only the tag check can catch the change.
  raw[14] ^= 0x01;
  const QString flipped = crypto::toBase64(raw);
  // Nonce and tag alone take 12 + 16 = 28 bytes. One byte fewer cannot be an envelope, so this is
  // an error of form and not of authentication.
  const QString short27 = crypto::toBase64(raw.span().first(27));
  // Sealed correctly under the installed key, so it passes authentication and fails only when the
  // bytes are read as text.
  const QString invalidUtf8 = sealIndependently(key, byteView(QByteArray("\xff\xfe", 2)));
  const struct {
    const char* name;
    QString envelope;
    const char* kind;
  } cases[] = {
      {"one changed byte", flipped, "AuthenticationFailed"},
      {"27 bytes", short27, "FormatException"},
      {"not Base64", QStringLiteral("not base64!"), "FormatException"},
      {"malformed UTF-8", invalidUtf8, "FormatException"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is compared as a whole below, so lines from sealing and from earlier cases have to
    // go first.
    lines.clear();
    const std::exception_ptr error = failureOf(CryptoService::decrypt(c.envelope));
    ASSERT_TRUE(error);
    EXPECT_EQ(errorKind(error), QString::fromLatin1(c.kind));
    // The log names the kind of failure only, not the envelope or its content.
    EXPECT_EQ(logLines(), QStringList{QStringLiteral("CryptoService: Decryption error (%1)").arg(c.kind)});
  }
}

TEST_F(CryptoCoreTest, AlternateKeysOpenWhatTheInstalledKeyCannot) {
  const SecureBytes other = keyOf(50);
  const QString underOther = sealIndependently(other, byteView(QByteArray("from the renewal")));
  // The first alternate does not fit and the second does, so the search has to go on after a
  // failed key.
  CryptoService::hooks().alternateKeys = []() -> QCoro::Task<std::vector<SecureBytes>> {
    std::vector<SecureBytes> keys;
    keys.push_back(keyOf(40));
    keys.push_back(keyOf(50));
    co_return keys;
  };
  EXPECT_EQ(await(CryptoService::decrypt(underOther)), QStringLiteral("from the renewal"));
  // Opened by none: the installed key's failure, not an alternate's.
  const QString underNone = sealIndependently(keyOf(60), byteView(QByteArray("x")));
  EXPECT_EQ(errorKind(failureOf(CryptoService::decrypt(underNone))), QStringLiteral("AuthenticationFailed"));
}

TEST_F(CryptoCoreTest, SealingBeforeLockKeepsACopyAndSealsTheEmptyText) {
  const QString empty = await(CryptoService::encryptBeforeLock(QString()));
  // An empty text still gives nonce and tag: 28 bytes, which are 40 characters in padded Base64.
  // Unlike encrypt(), this call does not pass empty text through.
  EXPECT_EQ(empty.size(), 40);
  EXPECT_EQ(await(CryptoService::decryptWithKey(empty, key)), QString());

  // The key has to be taken during the call itself: the vault is locked before the task is
  // awaited, and the sealing must still succeed.
  QCoro::Task<QString> sealing = CryptoService::encryptBeforeLock(QStringLiteral("draft"));
  CryptoService::lock();
  EXPECT_EQ(await(CryptoService::decryptWithKey(await(std::move(sealing)), key)), QStringLiteral("draft"));

  // Once locked, this path reports StateError, where encrypt() reports KeyServiceException.
  // Callers that catch one will not see the other.
  EXPECT_EQ(failureMessage<StateError>(CryptoService::encryptBeforeLock(QStringLiteral("x"))), "Vault is locked");
  // _requireDek throws directly, so it is put into a coroutine to turn the throw into a failed
  // task that failureMessage can read.
  EXPECT_EQ(failureMessage<StateError>([]() -> QCoro::Task<> {
              CryptoService::_requireDek();
              co_return;
            }()),
            "Vault is locked");
}

// A lock while background work waits tells work done in place (already finished) from work handed to a
// worker (refused with "Vault is locked").
TEST_F(CryptoCoreTest, LargeTextsGoToAWorkerFromTheThreshold) {
  // One character apart, so the two texts fall on either side of the limit; the threshold itself
  // already counts as large.
  const QString below(CryptoService::kLargeTextThreshold - 1, u'a');
  const QString at(CryptoService::kLargeTextThreshold, u'b');

  const QString sealedBelow = await(CryptoService::encryptLarge(below));
  const QString sealedAt = await(CryptoService::encryptLarge(at));
  // Both routes write the same envelope: what encryptLarge sealed in place opens through plain
  // decrypt.
  EXPECT_EQ(await(CryptoService::decrypt(sealedBelow)), below);
  EXPECT_EQ(await(CryptoService::decryptLarge(sealedAt)), at);

  {
    // Holds up the pool so that the worker's task cannot finish before the lock. It has to be
    // released before the task is awaited, or the wait would not end.
    PoolBlocker blocker;
    QCoro::Task<QString> inPlace = CryptoService::encryptLarge(below);
    QCoro::Task<QString> inWorker = CryptoService::encryptLarge(at);
    CryptoService::lock();
    blocker.release();
    EXPECT_EQ(await(CryptoService::decryptWithKey(await(std::move(inPlace)), key)), below);
    EXPECT_EQ(failureMessage<KeyServiceException>(std::move(inWorker)), "Vault is locked");
  }
  {
    // A key installed while the worker ran is another key: refused too.
    CryptoService::_setDek(key);
    PoolBlocker blocker;
    QCoro::Task<QString> opening = CryptoService::decryptLarge(sealedAt);
    // The vault is unlocked at the end here, so checking for a key is not enough: the result has
    // to be tied to the key that was installed when the work began.
    CryptoService::_setDek(keyOf(2));
    blocker.release();
    EXPECT_EQ(failureMessage<KeyServiceException>(std::move(opening)), "Vault is locked");
  }
}

TEST_F(CryptoCoreTest, LargeOpeningFallsBackToTheAlternateKeys) {
  const QString big(CryptoService::kLargeTextThreshold, u'z');
  const QByteArray utf8 = big.toUtf8();
  const QString underOther = sealIndependently(keyOf(70), byteView(utf8));
  // The worker route has to ask for alternates as the direct one does; the installed key cannot
  // open this text.
  CryptoService::hooks().alternateKeys = []() -> QCoro::Task<std::vector<SecureBytes>> {
    std::vector<SecureBytes> keys;
    keys.push_back(keyOf(70));
    co_return keys;
  };
  EXPECT_EQ(await(CryptoService::decryptLarge(underOther)), big);
}

// Installs no key of its own; tests that need an unlocked vault call _setDek themselves.
class LockListenerTest : public KeyServiceTest {};

TEST_F(LockListenerTest, AFailingListenerStopsNoOtherAndIsReportedAfterAllRan) {
  QStringList calls;
  CryptoService::addLockListener([&] { calls << QStringLiteral("first"); });
  CryptoService::addLockListener([&] {
    calls << QStringLiteral("failing");
    throw std::runtime_error("listener broke");
  });
  CryptoService::addLockListener([&] { calls << QStringLiteral("database"); });
  CryptoService::_setDek(keyOf(3));

  // The exception reaches the caller only after the last listener has run. The third one must
  // still be called, and the key is gone in spite of the failure.
  EXPECT_THROW(CryptoService::lock(), std::runtime_error);
  EXPECT_EQ(calls, (QStringList{QStringLiteral("first"), QStringLiteral("failing"), QStringLiteral("database")}));
  EXPECT_FALSE(CryptoService::isUnlocked());
  // The log gives the type of the exception and leaves out its message.
  EXPECT_TRUE(logLines().contains(QStringLiteral("CryptoService: lock listener failed (runtime_error)")));
}

TEST_F(LockListenerTest, EveryLockRunsTheListenersInOrderAndLateOnesNextTime) {
  QStringList calls;
  CryptoService::addLockListener([&] {
    calls << QStringLiteral("a");
    // Adds a listener while the listeners are being run, and only on the very first call. It must
    // neither disturb that round nor join it, so "late" appears from the second lock on.
    if (calls.size() == 1) CryptoService::addLockListener([&] { calls << QStringLiteral("late"); });
  });
  CryptoService::addLockListener([&] { calls << QStringLiteral("b"); });
  // Listeners run even when there is no key to remove.
  CryptoService::lock();  // while locked
  EXPECT_EQ(calls, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  CryptoService::lock();
  EXPECT_EQ(calls, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b"),
                                QStringLiteral("late")}));
}

TEST_F(LockListenerTest, LockClosesRenewalsBeforeTheKeyGoesAndTheKeyBeforeListeners) {
  QStringList order;
  // Records whether the key is still installed at the moment of the call, which is what reveals
  // the order of the steps inside lock().
  CryptoService::hooks().closeRenewalHandles = [&] {
    order << (CryptoService::isUnlocked() ? QStringLiteral("handles:unlocked") : QStringLiteral("handles:locked"));
  };
  CryptoService::hooks().forgetAlternateKeys = [&] { order << QStringLiteral("alternates"); };
  CryptoService::addLockListener([&] {
    order << (CryptoService::isUnlocked() ? QStringLiteral("listener:unlocked") : QStringLiteral("listener:locked"));
  });
  CryptoService::_setDek(keyOf(4));
  // Drops whatever installing the key may have recorded, so that only the calls made by lock() are
  // compared.
  order.clear();
  CryptoService::lock();
  EXPECT_EQ(order, (QStringList{QStringLiteral("handles:unlocked"), QStringLiteral("alternates"),
                                QStringLiteral("listener:locked")}));
}

TEST(SaltTextTest, ReadsCountsAtTheirBoundsAndOlderSalts) {
  QByteArray saltBytes(32, '\0');
  // The largest value is 31 * 3 = 93, which fits a char whether it is signed or not.
  for (int i = 0; i < 32; ++i) saltBytes[i] = char(i * 3);
  const QString b64 = crypto::toBase64(byteView(saltBytes));
  // A count from 100000 to 10000000 is accepted, bounds included. Below 600000 a salt is legacy:
  // 599999 is, 600000 is not. A text without "$" counts as 100000 iterations. The count is checked
  // before use, so a stored value can ask for neither too little work nor an endless amount.
  const struct {
    QString text;
    int count;  // 0: refused
    const char* error;
    bool legacy;
  } cases[] = {
      {QStringLiteral("600000$") + b64, 600000, nullptr, false},
      {b64, 100000, nullptr, true},
      {QStringLiteral("100000$") + b64, 100000, nullptr, true},
      {QStringLiteral("599999$") + b64, 599999, nullptr, true},
      {QStringLiteral("10000000$") + b64, 10000000, nullptr, false},
      {QStringLiteral("99999$") + b64, 0, "Unsupported PBKDF2 iteration count: 99999", false},
      {QStringLiteral("10000001$") + b64, 0, "Unsupported PBKDF2 iteration count: 10000001", false},
      // Not a positive count before "$": an older salt, and "$" is no Base64.
      {QStringLiteral("0$") + b64, 0, "Salt is not valid Base64", false},
      {QStringLiteral("-5$") + b64, 0, "Salt is not valid Base64", false},
      {QStringLiteral("$") + b64, 0, "Salt is not valid Base64", false},
      {QStringLiteral("12a$") + b64, 0, "Salt is not valid Base64", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    if (c.count == 0) {
      // The message is compared as well as the type, because a count out of range and a malformed
      // salt both arrive as FormatException.
      try {
        CryptoService::_decodeSalt(c.text);
        ADD_FAILURE() << "accepted";
      } catch (const FormatException& e) {
        EXPECT_EQ(e.message(), QString::fromLatin1(c.error));
      }
      continue;
    }
    const auto [count, bytes] = CryptoService::_decodeSalt(c.text);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(bytes.toByteArray(), saltBytes);
    EXPECT_EQ(CryptoService::_isLegacySalt(c.text), c.legacy);
  }
  const QString fresh = CryptoService::_encodeSalt(byteView(saltBytes));
  EXPECT_EQ(fresh, QStringLiteral("600000$") + b64);
  // The prefix "600000$" has 7 characters, and 32 bytes in padded Base64 have 44.
  EXPECT_EQ(fresh.size(), 51);
}

class WrapTest : public KeyServiceTest {};

TEST_F(WrapTest, TwoWrapsOfOneKeyDifferAndBothOpenToIt) {
  const SecureBytes dek = keyOf(9);
  // Each call gets its own clone, so the test keeps its key for the comparison at the end.
  const DekWrap a = await(CryptoService::_wrapDek(QStringLiteral("correct horse"), dek.clone()));
  const DekWrap b = await(CryptoService::_wrapDek(QStringLiteral("correct horse"), dek.clone()));
  EXPECT_TRUE(a.salt.startsWith(QStringLiteral("600000$")));
  // Every wrap draws a new salt, so the same password leads to a different wrapping key each time.
  EXPECT_NE(a.salt, b.salt);
  EXPECT_NE(a.wrapped, b.wrapped);
  // The salt text carries the count in its first 7 characters, "600000$", which mid(7) skips to
  // reach the Base64 part.
  for (const DekWrap* w : {&a, &b}) {
    // The KEK is PBKDF2-HMAC-SHA256 of the UTF-8 password, computed here without the service.
    const SecureBytes salt = *crypto::fromBase64(w->salt.mid(7));
    const SecureBytes kek = crypto::pbkdf2HmacSha256(byteView(QByteArray("correct horse")), salt, 600000, 32);
    EXPECT_TRUE(crypto::constantTimeEquals(CryptoService::openBytes(kek, w->wrapped), dek));
  }
}

}  // namespace
}  // namespace kv::test
