/*
 * Tests the one-shot AES-256-GCM functions against published vectors, then against altered input,
 * wrong sizes and repeated sealing. The vectors fix the output layout as ciphertext followed
 * directly by the 16-byte tag, and the tampering test relies on that layout to aim at single
 * bytes. Altered messages must raise AuthenticationFailed, while keys and nonces of the wrong
 * length must raise CryptoError.
 */
#include "platform/crypto/aes_gcm.h"

#include <gtest/gtest.h>

#include "tests/platform/crypto/hex.h"

namespace kv::crypto {
namespace {

using test::fromHex;
using test::toHex;

// The tag is held apart from the ciphertext, and the known-answer test joins the two before
// comparing.
struct GcmCase {
  const char* source;
  QByteArray key;
  QByteArray nonce;
  QByteArray plaintext;
  QByteArray aad;
  QByteArray ciphertext;
  QByteArray tag;
};

// These constants must stay above kCases: objects in one source file are initialised in the order
// of their definitions, and the table copies them.
const QByteArray kKey15 = fromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
const QByteArray kNonce15 = fromHex("cafebabefacedbaddecaf888");
// Four blocks of 16 bytes. The last vector takes only the first 60, which leaves a partial block
// of 12.
const QByteArray kPlain15 = fromHex(
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
const QByteArray kCipher15 = fromHex(
    "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
    "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad");

// McGrew and Viega, "The Galois/Counter Mode of Operation (GCM)", as submitted to NIST: test cases 13–16,
// the AES-256 ones with a 96-bit IV.
const GcmCase kCases[] = {
    {"NIST GCM test case 13 (empty)",
     QByteArray(32, '\0'),
     QByteArray(12, '\0'),
     {},
     {},
     {},
     fromHex("530f8afbc74536b9a963b4f1c4cb738b")},
    {"NIST GCM test case 14 (one zero block)",
     QByteArray(32, '\0'),
     QByteArray(12, '\0'),
     QByteArray(16, '\0'),
     {},
     fromHex("cea7403d4d606b6e074ec5d3baf39d18"),
     fromHex("d0d1c8a799996bf0265b98b5d48ab919")},
    {"NIST GCM test case 15 (four blocks)",
     kKey15,
     kNonce15,
     kPlain15,
     {},
     kCipher15,
     fromHex("b094dac5d93471bdec1a502270e3cc6c")},
    {"NIST GCM test case 16 (partial block, with AAD)", kKey15, kNonce15, kPlain15.first(60),
     fromHex("feedfacedeadbeeffeedfacedeadbeefabaddad2"), kCipher15.first(60),
     fromHex("76fc6ece0f4e1768cddf8853bb2d551b")},
};

// Runs each vector both ways: sealing must give the listed bytes, and opening that result must
// give back the plaintext. Hex text on both sides keeps a mismatch readable.
TEST(AesGcmTest, NistKnownAnswers) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.source);
    const QByteArray sealed =
        aesGcmEncrypt(byteView(c.key), byteView(c.nonce), byteView(c.plaintext), byteView(c.aad));
    EXPECT_EQ(toHex(byteView(sealed)), toHex(byteView(c.ciphertext + c.tag)));
    const SecureBytes opened =
        aesGcmDecrypt(byteView(c.key), byteView(c.nonce), byteView(sealed), byteView(c.aad));
    EXPECT_EQ(toHex(opened), toHex(byteView(c.plaintext)));
  }
}

// Every single-bit change of what is authenticated must be refused, and nothing released.
TEST(AesGcmTest, TamperingFailsAuthentication) {
  // This vector has both associated data and a partial last block. Its 60 bytes of ciphertext take
  // indexes 0 to 59 and the tag 60 to 75, which the positions below depend on.
  const GcmCase& c = kCases[3];
  const QByteArray sealed =
      aesGcmEncrypt(byteView(c.key), byteView(c.nonce), byteView(c.plaintext), byteView(c.aad));
  // Takes the bytes by value, so the caller's array stays intact, and changes only the lowest bit
  // of one byte.
  auto flip = [](QByteArray bytes, qsizetype at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
    return bytes;
  };
  struct Tamper {
    const char* what;
    QByteArray key, nonce, sealed, aad;
  };
  // The added zero byte matters because GCM pads associated data with zeros before hashing it: 20
  // bytes and the same 20 with a zero behind them fill the same blocks, and only the authenticated
  // length differs. Cutting the first ciphertext byte leaves the correct tag at the end, so there
  // the refusal must come from the changed ciphertext.
  const Tamper tampers[] = {
      {"ciphertext first byte", c.key, c.nonce, flip(sealed, 0), c.aad},
      {"ciphertext last byte", c.key, c.nonce, flip(sealed, 59), c.aad},
      {"tag first byte", c.key, c.nonce, flip(sealed, 60), c.aad},
      {"tag last byte", c.key, c.nonce, flip(sealed, sealed.size() - 1), c.aad},
      {"associated data changed", c.key, c.nonce, sealed, flip(c.aad, 3)},
      {"associated data dropped", c.key, c.nonce, sealed, {}},
      {"associated data extended", c.key, c.nonce, sealed, c.aad + '\0'},
      {"wrong key", flip(c.key, 31), c.nonce, sealed, c.aad},
      {"wrong nonce", c.key, flip(c.nonce, 0), sealed, c.aad},
      {"tag truncated", c.key, c.nonce, sealed.first(sealed.size() - 1), c.aad},
      {"ciphertext truncated", c.key, c.nonce, sealed.sliced(1), c.aad},
      {"shorter than a tag", c.key, c.nonce, sealed.first(15), c.aad},
      {"empty", c.key, c.nonce, {}, c.aad},
  };
  for (const auto& t : tampers) {
    SCOPED_TRACE(t.what);
    EXPECT_THROW(aesGcmDecrypt(byteView(t.key), byteView(t.nonce), byteView(t.sealed), byteView(t.aad)),
                 AuthenticationFailed);
  }
}

// A 16-byte key would suit AES-128, and GCM itself permits other nonce lengths, yet both are
// refused here: these functions take 32 and 12 bytes only.
TEST(AesGcmTest, WrongKeyOrNonceSizeIsMisuse) {
  const QByteArray key(32, '\x01');
  const QByteArray nonce(12, '\x02');
  const QByteArray sealed = aesGcmEncrypt(byteView(key), byteView(nonce), byteView("x"));
  EXPECT_THROW(aesGcmEncrypt(byteView(key.first(16)), byteView(nonce), byteView("x")), CryptoError);
  EXPECT_THROW(aesGcmEncrypt(byteView(key), byteView(QByteArray(16, '\x02')), byteView("x")), CryptoError);
  EXPECT_THROW(aesGcmDecrypt(byteView(key + 'k'), byteView(nonce), byteView(sealed)), CryptoError);
  EXPECT_THROW(aesGcmDecrypt(byteView(key), byteView(nonce.first(11)), byteView(sealed)), CryptoError);
}

// Key, plaintext and associated data are the same in both calls, so the outputs can differ only
// through the nonce. Reusing a nonce under one key would break GCM's secrecy and authentication.
// The sealed size is 1000 bytes plus the 16-byte tag, 1016.
TEST(AesGcmTest, RandomNonceRoundTripsAndDiffersPerCall) {
  const SecureBytes key(byteView(QByteArray(32, '\x07')));
  const QByteArray plaintext(1000, 'p');
  const AesGcmSealed first = aesGcmEncryptWithRandomNonce(key, byteView(plaintext), byteView("aad"));
  const AesGcmSealed second = aesGcmEncryptWithRandomNonce(key, byteView(plaintext), byteView("aad"));
  ASSERT_EQ(first.nonce.size(), 12);
  EXPECT_EQ(first.ciphertextAndTag.size(), 1016);
  EXPECT_NE(first.nonce, second.nonce);
  EXPECT_NE(first.ciphertextAndTag, second.ciphertextAndTag);
  const SecureBytes opened =
      aesGcmDecrypt(key, byteView(first.nonce), byteView(first.ciphertextAndTag), byteView("aad"));
  EXPECT_EQ(opened.toByteArray(), plaintext);
}

}  // namespace
}  // namespace kv::crypto
