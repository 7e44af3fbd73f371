/*
 * Checks one-shot digests and HMACs against published answers, compared as lowercase hex strings.
 * Each table row holds its input bytes and expected hex; a loop passes the input through byteView
 * into digest or hmac, and toHex makes the result comparable and readable on failure. The
 * shortcuts sha256 and hmacSha256 are then checked against rows picked by index, so the order of
 * rows in those tables matters. The tests share only constant data and can run in any order.
 */
#include "platform/crypto/hash.h"

#include <gtest/gtest.h>

#include "tests/platform/crypto/hex.h"

namespace kv::crypto {
namespace {

using test::fromHex;
using test::toHex;

// The expected text is compared directly with toHex output, so it must be lowercase and hold no
// spaces.
struct DigestCase {
  const char* source;
  QByteArray message;
  HashAlgorithm algorithm;
  const char* expected;
};

// The messages cover an empty input, one block and two blocks. The 56-byte message needs a second
// 64-byte block in SHA-1 and SHA-256, because the 0x80 marker and the 8-byte length no longer fit
// behind it.
TEST(DigestTest, KnownAnswers) {
  const DigestCase cases[] = {
      // FIPS 180-2, Appendix A.1 / B.1 / C.1: the one-block message "abc".
      {"FIPS 180-2 A.1", "abc", HashAlgorithm::Sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"FIPS 180-2 B.1", "abc", HashAlgorithm::Sha256,
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"FIPS 180-2 C.1", "abc", HashAlgorithm::Sha512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
       "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
      // FIPS 180-2, Appendix A.2 / B.2: the two-block 448-bit message.
      {"FIPS 180-2 A.2", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", HashAlgorithm::Sha1,
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"FIPS 180-2 B.2", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", HashAlgorithm::Sha256,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // NIST CAVP SHAVS short-message files, Len = 0: the empty message.
      {"NIST CAVP Len=0", "", HashAlgorithm::Sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"NIST CAVP Len=0", "", HashAlgorithm::Sha256,
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"NIST CAVP Len=0", "", HashAlgorithm::Sha512,
       "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
       "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const SecureBytes d = digest(c.algorithm, byteView(c.message));
    // Ties digestSize to what digest really returns, for example 20 bytes for SHA-1, which is 40
    // hex digits in the table.
    EXPECT_EQ(d.size(), digestSize(c.algorithm));
    EXPECT_EQ(toHex(d), c.expected);
  }
  // Row 1 is the SHA-256 answer for "abc"; a row inserted ahead of it would make this compare with
  // the wrong value.
  EXPECT_EQ(toHex(sha256(byteView("abc"))), cases[1].expected);
}

// One row shape serves both HMAC tables. Columns a table does not use are null, so each loop must
// read only its own: comparing a std::string with a null pointer is undefined.
struct HmacCase {
  const char* source;
  QByteArray key;
  QByteArray data;
  const char* sha256;  // for RFC 4231; the SHA-1 table leaves these empty
  const char* sha512;
  const char* sha1;
  // Counted in bytes: 16 here stands for 128 bits, or 32 hex digits of expected text.
  size_t truncatedTo;  // RFC 4231 case 5 prints only the first 128 bits; 0 for full length
};

// Adjacent literals join with nothing between them, so the spaces at the ends of the pieces belong
// to the message. It is 152 bytes long, more than the 128-byte block of SHA-512.
const QByteArray kLongData =
    "This is a test using a larger than block-size key and a larger than block-size data. The key needs to "
    "be "
    "hashed before being used by the HMAC algorithm.";

// The 131-byte keys exceed the block of both hashes (64 and 128 bytes), so both must hash the key
// first; the 4-, 20- and 25-byte keys are padded with zeros instead.
TEST(HmacTest, Rfc4231KnownAnswers) {
  const HmacCase cases[] = {
      {"RFC 4231 4.2 (case 1)", QByteArray(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cde"
       "daa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854",
       nullptr, 0},
      {"RFC 4231 4.3 (case 2)", "Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea250554"
       "9758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737",
       nullptr, 0},
      {"RFC 4231 4.4 (case 3)", QByteArray(20, '\xaa'), QByteArray(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39"
       "bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb",
       nullptr, 0},
      {"RFC 4231 4.5 (case 4)", fromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
       QByteArray(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3db"
       "a91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd",
       nullptr, 0},
      {"RFC 4231 4.6 (case 5, truncated)", QByteArray(20, '\x0c'), "Test With Truncation",
       "a3b6167473100ee06e0c796c2955552b", "415fad6271580a531d4179bc891d87a6", nullptr, 16},
      {"RFC 4231 4.7 (case 6)", QByteArray(131, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f352"
       "6b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598",
       nullptr, 0},
      {"RFC 4231 4.8 (case 7)", QByteArray(131, '\xaa'), kLongData,
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944"
       "b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58",
       nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    SecureBytes mac256 = hmac(HashAlgorithm::Sha256, byteView(c.key), byteView(c.data));
    SecureBytes mac512 = hmac(HashAlgorithm::Sha512, byteView(c.key), byteView(c.data));
    // Full lengths are checked before any cut, since a shortened MAC could no longer show a wrong
    // size.
    ASSERT_EQ(mac256.size(), 32u);
    ASSERT_EQ(mac512.size(), 64u);
    // Zero means no cut; without this test the other rows would be resized to nothing.
    if (c.truncatedTo) {
      mac256.resize(c.truncatedTo);
      mac512.resize(c.truncatedTo);
    }
    EXPECT_EQ(toHex(mac256), c.sha256);
    EXPECT_EQ(toHex(mac512), c.sha512);
  }
  // Row 1 is the "Jefe" case, so its place in the table is fixed by this line.
  EXPECT_EQ(toHex(hmacSha256(byteView("Jefe"), byteView("what do ya want for nothing?"))), cases[1].sha256);
}

// The 80-byte key is longer than SHA-1's 64-byte block and so takes the path that hashes the key
// first.
TEST(HmacTest, Rfc2202Sha1KnownAnswers) {
  const HmacCase cases[] = {
      {"RFC 2202 3 (case 1)", QByteArray(20, '\x0b'), "Hi There", nullptr, nullptr,
       "b617318655057264e28bc0b6fb378c8ef146be00", 0},
      {"RFC 2202 3 (case 2)", "Jefe", "what do ya want for nothing?", nullptr, nullptr,
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79", 0},
      {"RFC 2202 3 (case 3)", QByteArray(20, '\xaa'), QByteArray(50, '\xdd'), nullptr, nullptr,
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3", 0},
      {"RFC 2202 3 (case 6)", QByteArray(80, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First", nullptr, nullptr,
       "aa4ae5e15272d00e95705637ce8a3b55ed402112", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(toHex(hmac(HashAlgorithm::Sha1, byteView(c.key), byteView(c.data))), c.sha1);
  }
}

// Both views are default-made and give the function no bytes to read, yet a full 32-byte MAC must
// come back.
TEST(HmacTest, EmptyKeyAndMessageAreAccepted) {
  // An empty key is padded to a zero block (RFC 2104 §2); the value is HMAC-SHA256("", "").
  EXPECT_EQ(toHex(hmacSha256({}, {})), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

}  // namespace
}  // namespace kv::crypto
