/*
 * Compares AesGcmOpener, which keeps one key for many messages, with the one-shot aesGcmDecrypt. A
 * helper seals random plaintext under the fixture's key, and the tests then open it intact,
 * altered, or with wrong parameters. Refusals are mixed with good messages on the same opener,
 * because a failure that left state behind would show only in a later open. Failed authentication
 * and misuse are expected as different exceptions.
 */
#include "platform/crypto/aes_gcm_opener.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/crypto/random.h"

namespace kv::crypto {
namespace {

struct Sealed {
  QByteArray plaintext;
  QByteArray aad;
  AesGcmSealed sealed;
};

// Keeps the plaintext and associated data beside the sealed result, so a test can compare against
// them later. The plaintext is random, so failures must be understood from sizes and not from
// fixed contents.
Sealed seal(const SecureBytes& key, size_t size, const QByteArray& aad = {}) {
  Sealed s;
  s.plaintext = randomBytes(size).toByteArray();
  s.aad = aad;
  s.sealed = aesGcmEncryptWithRandomNonce(key, byteView(s.plaintext), byteView(s.aad));
  return s;
}

class AesGcmOpenerTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so no two tests share this key.
  SecureBytes key = randomBytes(kAesGcmKeySize);
};

// One opener over many messages gives exactly what a fresh decrypt of each gives, also right after a message
// that failed to authenticate (the reused context must not carry state from one message to the next).
TEST_F(AesGcmOpenerTest, MatchesDecryptAcrossManyMessagesAndFailures) {
  AesGcmOpener opener(key);
  // Covers the empty message and the lengths around one 16-byte AES block, where whole-block and
  // partial-block handling meet.
  const size_t sizes[] = {0, 1, 15, 16, 17, 255, 1500, 4096};
  for (const size_t size : sizes) {
    for (const QByteArray& aad : {QByteArray(), QByteArray("row-id")}) {
      SCOPED_TRACE(testing::Message() << "size " << size << " aad " << aad.size());
      const Sealed s = seal(key, size, aad);
      const ByteView nonce = byteView(s.sealed.nonce);
      const ByteView sealed = byteView(s.sealed.ciphertextAndTag);
      const SecureBytes expected = aesGcmDecrypt(key, nonce, sealed, byteView(aad));
      EXPECT_EQ(opener.open(nonce, sealed, byteView(aad)).toByteArray(), expected.toByteArray());
      EXPECT_EQ(expected.toByteArray(), s.plaintext);

      // The copy detaches when it is written to, so the view named sealed still shows the
      // unaltered message used further down. The tag ends the buffer, so the last byte belongs to
      // it even when the plaintext is empty.
      QByteArray tamperedTag = s.sealed.ciphertextAndTag;
      tamperedTag[tamperedTag.size() - 1] = static_cast<char>(tamperedTag.back() ^ 1);
      EXPECT_THROW(opener.open(nonce, byteView(tamperedTag), byteView(aad)), AuthenticationFailed);
      EXPECT_THROW(aesGcmDecrypt(key, nonce, byteView(tamperedTag), byteView(aad)), AuthenticationFailed);
      EXPECT_THROW(opener.open(nonce, sealed, byteView(QByteArray("other"))), AuthenticationFailed);
      // With one byte missing, the last 16 bytes are no longer the tag that was written.
      EXPECT_THROW(opener.open(nonce, sealed.first(sealed.size() - 1), byteView(aad)), AuthenticationFailed);
      // The same message opens again after the failures.
      EXPECT_EQ(opener.open(nonce, sealed, byteView(aad)).toByteArray(), s.plaintext);
    }
  }
}

TEST_F(AesGcmOpenerTest, ChangedCiphertextIsRefusedAndTheOutputWiped) {
  AesGcmOpener opener(key);
  const Sealed s = seal(key, 64);
  QByteArray changed = s.sealed.ciphertextAndTag;
  changed[3] = static_cast<char>(changed[3] ^ 0x80);
  // Filled with a non-zero value so that the zeros found after the failure must have been written
  // by openInto.
  std::vector<uint8_t> out(64, 0xAA);
  EXPECT_THROW(opener.openInto(byteView(s.sealed.nonce), byteView(changed), out), AuthenticationFailed);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0; }));
  // The same buffer then takes the good message; the result counts plaintext bytes without the
  // 16-byte tag.
  EXPECT_EQ(opener.openInto(byteView(s.sealed.nonce), byteView(s.sealed.ciphertextAndTag), out), size_t{64});
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out.data()), 64), s.plaintext);
}

// Every message that the plain path refuses, the opener refuses with the same error, one after the other on
// the same opener.
TEST_F(AesGcmOpenerTest, RefusesWhatThePlainPathRefuses) {
  const Sealed s = seal(key, 48, QByteArray("ad"));
  const QByteArray& good = s.sealed.ciphertextAndTag;
  auto flipped = [](QByteArray bytes, qsizetype at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
  };
  const SecureBytes otherKey = randomBytes(kAesGcmKeySize);
  struct Case {
    const char* why;
    const SecureBytes* key;
    QByteArray nonce;
    QByteArray sealed;
    QByteArray aad;
  };
  // The ciphertext is 48 bytes and the tag 16, so good.size() - 16 is index 48, the first tag
  // byte. Index 11 is the last byte of the 12-byte nonce.
  const Case cases[] = {
      {"wrong key", &otherKey, s.sealed.nonce, good, s.aad},
      {"other nonce", &key, flipped(s.sealed.nonce, 11), good, s.aad},
      {"changed tag", &key, s.sealed.nonce, flipped(good, good.size() - 16), s.aad},
      {"changed ciphertext", &key, s.sealed.nonce, flipped(good, 0), s.aad},
      {"tag only", &key, s.sealed.nonce, good.right(16), s.aad},
      {"shorter than a tag", &key, s.sealed.nonce, good.left(15), s.aad},
      {"nothing", &key, s.sealed.nonce, QByteArray(), s.aad},
      {"associated data missing", &key, s.sealed.nonce, good, QByteArray()},
      {"nonce of 16 bytes", &key, s.sealed.nonce + QByteArray(4, 'n'), good, s.aad},
  };
  AesGcmOpener rightKey(key);
  AesGcmOpener wrongKey(otherKey);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Chosen by the key's address, so both openers live through the whole table and meet several
    // messages.
    AesGcmOpener& opener = c.key == &key ? rightKey : wrongKey;
    const ByteView nonce = byteView(c.nonce);
    const ByteView sealed = byteView(c.sealed);
    const ByteView aad = byteView(c.aad);
    // A nonce of the wrong size is misuse and gives CryptoError. Input too short to hold a tag,
    // even none at all, counts as failed authentication instead.
    if (c.nonce.size() != static_cast<qsizetype>(kAesGcmNonceSize)) {
      EXPECT_THROW(aesGcmDecrypt(*c.key, nonce, sealed, aad), CryptoError);
      EXPECT_THROW(opener.open(nonce, sealed, aad), CryptoError);
    } else {
      EXPECT_THROW(aesGcmDecrypt(*c.key, nonce, sealed, aad), AuthenticationFailed);
      EXPECT_THROW(opener.open(nonce, sealed, aad), AuthenticationFailed);
    }
    // Run after each case, so a refusal that upset the right-key opener is reported under the case
    // that caused it.
    EXPECT_EQ(rightKey.open(byteView(s.sealed.nonce), byteView(good), byteView(s.aad)).toByteArray(),
              s.plaintext);
  }
}

TEST_F(AesGcmOpenerTest, WrongKeyFailsAuthentication) {
  const Sealed s = seal(key, 100);
  AesGcmOpener other(randomBytes(kAesGcmKeySize));
  EXPECT_THROW(other.open(byteView(s.sealed.nonce), byteView(s.sealed.ciphertextAndTag)),
               AuthenticationFailed);
}

// Each size is one byte short: 31 for the 32-byte key, 11 for the 12-byte nonce, and 31 for the
// buffer that must hold 32 bytes of plaintext.
TEST_F(AesGcmOpenerTest, MisuseThrowsCryptoError) {
  EXPECT_THROW(AesGcmOpener(randomBytes(31)), CryptoError);
  AesGcmOpener opener(key);
  const Sealed s = seal(key, 32);
  EXPECT_THROW(opener.open(byteView(s.sealed.nonce).first(11), byteView(s.sealed.ciphertextAndTag)),
               CryptoError);
  std::vector<uint8_t> small(31);
  EXPECT_THROW(opener.openInto(byteView(s.sealed.nonce), byteView(s.sealed.ciphertextAndTag), small),
               CryptoError);
}

}  // namespace
}  // namespace kv::crypto
