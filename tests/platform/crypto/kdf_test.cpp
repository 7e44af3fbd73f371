/*
 * Checks HKDF-SHA256 and PBKDF2 over SHA-1 and SHA-256, first against RFC tables and then, for
 * PBKDF2, against OpenSSL on a grid of edge cases and on random input. HKDF runs both as one call
 * and as extract followed by expand, and both routes must give the same output. In the OpenSSL
 * comparisons the reference is computed once per input and each engine must equal it, which also
 * proves the engines equal to each other. Arguments outside the accepted range must throw
 * CryptoError.
 */
#include "platform/crypto/kdf.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "platform/crypto/crypto_error.h"
#include "platform/crypto/random.h"
#include "tests/platform/crypto/hex.h"

namespace kv::crypto {
namespace {

using test::fromHex;
using test::normalizedHex;
using test::toHex;

// Returns consecutive byte values: counting(0xf0, 10) gives f0 to f9. The cast keeps only the low
// eight bits, so a run going past 0xff would wrap to 00; the highest one used here, 80 bytes from
// 0xb0, ends exactly at 0xff. A count of zero gives an empty array.
QByteArray counting(int from, int count) {
  QByteArray out;
  for (int i = 0; i < count; ++i) out.append(static_cast<char>(from + i));
  return out;
}

// The intermediate prk is kept beside the final okm so that a failure can be placed in the extract
// or the expand step. The okm text must have two digits per byte of length, for example 84 for 42.
struct HkdfCase {
  const char* source;
  QByteArray ikm;
  QByteArray salt;
  QByteArray info;
  size_t length;
  const char* prk;
  const char* okm;
};

// Neither output length is a multiple of the 32-byte hash: 42 bytes take two expand blocks and 82
// take three, the last cut to 18 bytes.
TEST(HkdfTest, Rfc5869KnownAnswers) {
  const HkdfCase cases[] = {
      {"RFC 5869 A.1 (case 1)", QByteArray(22, '\x0b'), counting(0x00, 13), counting(0xf0, 10), 42,
       "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"RFC 5869 A.2 (case 2, long inputs)", counting(0x00, 80), counting(0x60, 80), counting(0xb0, 80), 82,
       "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c"
       "59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71"
       "cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"RFC 5869 A.3 (case 3, empty salt and info)",
       QByteArray(22, '\x0b'),
       {},
       {},
       42,
       "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(toHex(hkdfSha256(byteView(c.ikm), byteView(c.salt), byteView(c.info), c.length)), c.okm);
    // The same output is built again in two steps, with the key from extract, rather than the
    // table's prk, fed to expand.
    const SecureBytes prk = hkdfSha256Extract(byteView(c.ikm), byteView(c.salt));
    EXPECT_EQ(toHex(prk), c.prk);
    EXPECT_EQ(toHex(hkdfSha256Expand(prk, byteView(c.info), c.length)), c.okm);
  }
}

// The limit itself must still work and come back in full, while zero and one past the limit throw,
// so an off-by-one on either end shows up.
TEST(HkdfTest, RefusesLengthsOutsideTheRange) {
  const QByteArray ikm(32, '\x01');
  EXPECT_THROW(hkdfSha256(byteView(ikm), {}, {}, 0), CryptoError);
  EXPECT_THROW(hkdfSha256(byteView(ikm), {}, {}, kHkdfSha256MaxLength + 1), CryptoError);
  EXPECT_EQ(hkdfSha256(byteView(ikm), {}, {}, kHkdfSha256MaxLength).size(), kHkdfSha256MaxLength);
  // Expand needs a key at least as long as the hash, 32 bytes. The key here is one byte short and
  // the requested length is valid, so the key is what gets refused.
  EXPECT_THROW(hkdfSha256Expand(byteView(QByteArray(31, '\x01')), {}, 32), CryptoError);
}

// The expected text keeps the spaces of its source and must go through normalizedHex before it is
// compared.
struct Pbkdf2Case {
  const char* source;
  QByteArray password;
  QByteArray salt;
  uint32_t iterations;
  const char* expected;
};

TEST(Pbkdf2Test, Rfc7914KnownAnswers) {
  const Pbkdf2Case cases[] = {
      {"RFC 7914 11 (c=1)", "passwd", "salt", 1,
       "55 ac 04 6e 56 e3 08 9f ec 16 91 c2 25 44 b6 05 f9 41 85 21 6d de 04 65 e6 8b 9d 57 c2 0d ac bc"
       "49 ca 9c cc f1 79 b6 45 99 16 64 b3 9d 77 ef 31 7c 71 b8 45 b1 e3 0b d5 09 11 20 41 d3 a1 97 83"},
      {"RFC 7914 11 (c=80000)", "Password", "NaCl", 80000,
       "4d dc d8 f6 0b 98 be 21 83 0c ee 5e f2 27 01 f9 64 1a 44 18 d0 4c 04 14 ae ff 08 87 6b 34 ab 56"
       "a1 d4 25 a1 22 58 33 54 9a db 84 1b 51 c9 b3 17 6a 27 2b de bb a1 d0 78 47 8f 62 b3 97 f3 3c 8d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    // Asking for 64 bytes makes two 32-byte blocks, so the block counter mixed into the salt is
    // tested beyond its first value.
    EXPECT_EQ(toHex(pbkdf2HmacSha256(byteView(c.password), byteView(c.salt), c.iterations, 64)),
              normalizedHex(c.expected));
  }
}

TEST(Pbkdf2Test, ShorterOutputIsAPrefixOfTheLongerOne) {
  // One PBKDF2 block is 32 bytes: a 40-byte key needs two, and a 20-byte key is the first block cut short.
  const SecureBytes longKey = pbkdf2HmacSha256(byteView("pw"), byteView("salt"), 3, 40);
  const SecureBytes shortKey = pbkdf2HmacSha256(byteView("pw"), byteView("salt"), 3, 20);
  // Two hex digits stand for one byte, so 40 characters are the first 20 bytes. PBKDF2 does not
  // mix the output length into its blocks, which is why the prefix must match.
  EXPECT_EQ(toHex(longKey).substr(0, 40), toHex(shortKey));
}

// Each refused call has only one bad argument, first the iteration count and then the length, so
// neither check can hide behind the other.
TEST(Pbkdf2Test, RefusesMisuse) {
  EXPECT_THROW(pbkdf2HmacSha256(byteView("pw"), byteView("salt"), 0, 32), CryptoError);
  EXPECT_THROW(pbkdf2HmacSha256(byteView("pw"), byteView("salt"), 1, 0), CryptoError);
  // An empty password is the caller's policy question, not a library error.
  EXPECT_EQ(pbkdf2HmacSha256({}, byteView("salt"), 1, 32).size(), 32u);
}

TEST(Pbkdf2Sha1Test, Rfc6070KnownAnswers) {
  // The byte arrays carry their own length. The row with embedded NULs gives 9 and 5 explicitly,
  // because a plain literal would be cut at its first NUL.
  const struct {
    QByteArray password;
    QByteArray salt;
    uint32_t iterations;
    const char* expected;
  } cases[] = {
      {"password", "salt", 1, "0c 60 c8 0f 96 1f 0e 71 f3 a9 b5 24 af 60 12 06 2f e0 37 a6"},
      {"password", "salt", 2, "ea 6c 01 4d c7 2d 6f 8c cd 1e d9 2a ce 1d 41 f0 d8 de 89 57"},
      {"password", "salt", 4096, "4b 00 79 01 b7 65 48 9a be ad 49 d9 26 f7 21 d0 65 a4 29 c1"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
       "3d 2e ec 4f e4 1c 84 9b 80 c8 d8 36 62 c0 e4 4a 8b 29 1a 96 4c f2 f0 70 38"},
      {QByteArray("pass\0word", 9), QByteArray("sa\0lt", 5), 4096, "56 fa 6a a7 55 48 09 9d cc 37 d7 f0 34 25 e0 c3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password.toStdString());
    const std::string expected = normalizedHex(c.expected);
    // The output length comes from the expected text: 50 digits ask for 25 bytes, one full 20-byte
    // SHA-1 block and 5 bytes of a second. A new row therefore needs no length of its own.
    EXPECT_EQ(toHex(pbkdf2HmacSha1(byteView(c.password), byteView(c.salt), c.iterations, expected.size() / 2)),
              expected);
  }
}

TEST(Pbkdf2FastTest, MatchesOpenSslForKeyLengthsAndBlocksAroundTheEdges) {
  // Both hashes on both engines; passwords around the 64-byte HMAC block (longer ones are hashed first), outputs cut
  // inside and at block ends, odd and even block counts (the SHA-1 chains run in pairs on the SHA instructions) and
  // more blocks than there are threads, and counts on both sides of the one where the blocks of a longer output are
  // shared out among threads.
  const struct {
    const char* name;
    // A function pointer carries no default arguments, so the engine has to be passed in each call
    // made through it.
    SecureBytes (*derive)(ByteView, ByteView, uint32_t, size_t, Pbkdf2Engine);
    const EVP_MD* (*digest)();
  } hashes[] = {{"SHA-1", pbkdf2HmacSha1, EVP_sha1}, {"SHA-256", pbkdf2HmacSha256, EVP_sha256}};
  const QByteArray passwords[] = {"", "pw", QByteArray(64, 'k'), QByteArray(65, 'k'), QByteArray(100, '\xff')};
  const QByteArray salts[] = {"", QByteArray::fromHex("00112233445566778899aabbccddeeff")};
  // With 20-byte SHA-1 blocks, 330 bytes take 17 blocks; with 32-byte SHA-256 blocks they take 11.
  // A length of 21 spills into a second block for SHA-1 but stays within the first for SHA-256.
  const size_t lengths[] = {1, 20, 21, 32, 41, 64, 330};
  const uint32_t counts[] = {1, 2, 999, 1000, 2500};
  const Pbkdf2Engine engines[] = {Pbkdf2Engine::best, Pbkdf2Engine::portable};
  // The nesting gives 2 × 5 × 2 × 7 × 5 = 700 references and twice as many derivations, so each
  // value added to a list multiplies the running time.
  for (const auto& hash : hashes) {
    for (const QByteArray& password : passwords) {
      for (const QByteArray& salt : salts) {
        for (const size_t length : lengths) {
          for (const uint32_t count : counts) {
            std::string expected(length, '\0');
            // The reference does not depend on the engine and is computed outside the engine loop.
            // A failure ends the test, since the buffer would hold nothing worth comparing.
            ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                                        reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()),
                                        int(count), hash.digest(), int(length),
                                        reinterpret_cast<unsigned char*>(expected.data())),
                      1);
            for (const Pbkdf2Engine engine : engines) {
              SCOPED_TRACE(testing::Message()
                           << hash.name << (engine == Pbkdf2Engine::best ? " (best)" : " (portable)") << ", "
                           << password.size() << "-byte password, " << salt.size() << "-byte salt, " << length
                           << " bytes, " << count << " iterations");
              // Comparing hex rather than raw bytes keeps a mismatch readable in the test output.
              EXPECT_EQ(toHex(hash.derive(byteView(password), byteView(salt), count, length, engine)),
                        toHex(byteView(expected)));
            }
          }
        }
      }
    }
  }
}

TEST(Pbkdf2FastTest, BothEnginesMatchOpenSslOverRandomInputs) {
  // Random passwords, salts, counts and lengths, so no shape of input escapes the tables above.
  const EVP_MD* digests[] = {EVP_sha1(), EVP_sha256()};
  for (int round = 0; round < 40; ++round) {
    const QByteArray password = randomBytes(static_cast<size_t>(randomBelow(130))).toByteArray();
    const QByteArray salt = randomBytes(static_cast<size_t>(randomBelow(40))).toByteArray();
    // The added 1 keeps the count, and the length below, above zero even when the draw is 0; both
    // functions refuse a zero.
    const auto count = static_cast<uint32_t>(1 + randomBelow(3000));
    const auto length = static_cast<size_t>(1 + randomBelow(100));
    // Even rounds take SHA-1 and odd ones SHA-256, 20 of each. The same flag picks the OpenSSL
    // digest and the function under test, so the two cannot drift apart.
    const bool sha1 = round % 2 == 0;
    std::string expected(length, '\0');
    ASSERT_EQ(PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                                reinterpret_cast<const unsigned char*>(salt.constData()), int(salt.size()), int(count),
                                digests[sha1 ? 0 : 1], int(length), reinterpret_cast<unsigned char*>(expected.data())),
              1);
    for (const Pbkdf2Engine engine : {Pbkdf2Engine::best, Pbkdf2Engine::portable}) {
      // The inputs differ from run to run, so the trace records their sizes and the count to show
      // which shape failed.
      SCOPED_TRACE(testing::Message() << (sha1 ? "SHA-1" : "SHA-256") << ", " << password.size() << "-byte password, "
                                      << salt.size() << "-byte salt, " << length << " bytes, " << count
                                      << " iterations");
      const SecureBytes derived = sha1 ? pbkdf2HmacSha1(byteView(password), byteView(salt), count, length, engine)
                                       : pbkdf2HmacSha256(byteView(password), byteView(salt), count, length, engine);
      EXPECT_EQ(toHex(derived), toHex(byteView(expected)));
    }
  }
}

// The SHA-1 function has to refuse a zero count and a zero length by the same rule as the SHA-256
// one.
TEST(Pbkdf2Sha1Test, RefusesMisuse) {
  EXPECT_THROW(pbkdf2HmacSha1(byteView("pw"), byteView("salt"), 0, 20), CryptoError);
  EXPECT_THROW(pbkdf2HmacSha1(byteView("pw"), byteView("salt"), 1, 0), CryptoError);
}

}  // namespace
}  // namespace kv::crypto
