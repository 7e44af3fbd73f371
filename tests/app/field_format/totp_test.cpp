/*
 * These tests pin down how time-based one-time codes are configured, computed and shown.
 * TotpConfig turns an otpauth URI or a bare secret into settings, TotpService decodes the secret
 * and derives codes and countdown values from it, and FieldFormatter tidies the secret while it is
 * edited. Each time-dependent call gets its time in milliseconds as an argument, so no test waits
 * or reads a clock. Unusable input is expected to come back as an empty optional, while bad
 * numbers and algorithm names fall back to defaults.
 */
#include "app/models/field_format/field_formatter.h"
#include "app/models/totp.h"

#include <gtest/gtest.h>

#include <optional>

namespace kv {
namespace {

constexpr char16_t kSha1Key[] = u"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
// The trailing padding is part of the test, because the decoder has to skip it.
constexpr char16_t kSha256Key[] = u"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA====";
constexpr char16_t kSha512Key[] =
    u"GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNA"
    u"=";

// RFC 6238 appendix B: 8 digits, period 30.
TEST(TotpCode, MeetsRfc6238Vectors) {
  // Each algorithm is paired with its own key constant, so an expected code holds only for that
  // column's key. The seconds need 64 bits, since 20000000000 does not fit in 32.
  struct Case {
    int64_t seconds;
    const char* sha1;
    const char* sha256;
    const char* sha512;
  };
  const Case cases[] = {
      {59, "94287082", "46119246", "90693936"},         {1111111109, "07081804", "68084774", "25091201"},
      {1111111111, "14050471", "67062674", "99943326"}, {1234567890, "89005924", "91819424", "93441116"},
      {2000000000, "69279037", "90698825", "38618901"}, {20000000000, "65353130", "77737706", "47863826"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    const int64_t ms = c.seconds * 1000;
    EXPECT_EQ(TotpService::generateCode(kSha1Key, u"SHA1", 8, 30, ms), QString::fromLatin1(c.sha1));
    EXPECT_EQ(TotpService::generateCode(kSha256Key, u"SHA256", 8, 30, ms), QString::fromLatin1(c.sha256));
    // The hyphenated name must select the same algorithm as SHA512.
    EXPECT_EQ(TotpService::generateCode(kSha512Key, u"SHA-512", 8, 30, ms), QString::fromLatin1(c.sha512));
  }
}

// Each parameter is resolved on its own. An argument equal to its default (SHA1, 6 or 30) counts
// as not set, so a caller cannot force a default over a URI that says otherwise.
TEST(TotpCode, TakesUriParametersOnlyWhereTheCallerKeptTheDefault) {
  const QString uri = QStringLiteral("otpauth://totp/x?secret=%1&algorithm=SHA256&digits=8&period=60")
                          .arg(QStringView(kSha256Key));
  // 59 s into a 60-second step is counter 0; in a 30-second step it would be counter 1.
  const int64_t ms = 59'000;
  const std::optional<QString> fromUri = TotpService::generateCode(uri, u"SHA1", 6, 30, ms);
  EXPECT_EQ(fromUri, TotpService::generateCode(kSha256Key, u"SHA256", 8, 60, ms));
  // Both codes have 8 digits and use SHA256, so a difference can only come from the period. This
  // shows that 60 was really taken from the URI.
  EXPECT_NE(fromUri, TotpService::generateCode(kSha256Key, u"SHA256", 8, 30, ms));
  // Caller values other than the defaults win over the URI.
  EXPECT_EQ(TotpService::generateCode(uri, u"SHA1", 7, 30, ms),
            TotpService::generateCode(kSha256Key, u"SHA256", 7, 60, ms));
  // Only the algorithm differs from its default here, so SHA512 comes from the caller while 8
  // digits and 60 seconds still come from the URI.
  EXPECT_EQ(TotpService::generateCode(uri, u"SHA512", 6, 30, ms),
            TotpService::generateCode(kSha256Key, u"SHA512", 8, 60, ms));
}

TEST(TotpCode, RefusesUnusableSeedsAndClampsBadParameters) {
  EXPECT_EQ(TotpService::generateCode(u"", u"SHA1", 6, 30, 0), std::nullopt);
  // One base32 character carries 5 bits, which is less than a byte, so there is no key to compute
  // with.
  EXPECT_EQ(TotpService::generateCode(u"A", u"SHA1", 6, 30, 0), std::nullopt);  // zero bytes
  EXPECT_EQ(TotpService::generateCode(u"otpauth://totp/x?secret=A", u"SHA1", 6, 30, 0), std::nullopt);
  EXPECT_EQ(TotpService::generateCode(u"otpauth://hotp/x?secret=JBSWY3DP", u"SHA1", 6, 30, 0), std::nullopt);
  const int64_t ms = 1111111109'000;
  // Digits outside 6..8 become 6, a period below 1 becomes 30; the 8-digit code ends with the 6-digit one.
  EXPECT_EQ(TotpService::generateCode(kSha1Key, u"SHA1", 9, 0, ms), QStringLiteral("081804"));
  // An unknown algorithm falls back to SHA1 and a period of -1 to 30. The vector for this time is
  // 07081804, whose last six digits are 081804.
  EXPECT_EQ(TotpService::generateCode(kSha1Key, u"MD5", 6, -1, ms), QStringLiteral("081804"));
  // Seven digits are within the range and are kept, so 07081804 loses just its first digit.
  EXPECT_EQ(TotpService::generateCode(kSha1Key, u"SHA1", 7, 30, ms), QStringLiteral("7081804"));
}

// The rows fix the order of precedence. An issuer parameter beats the label prefix, the label
// splits at its first colon (a:b:c gives a and b:c), and its parts are percent-decoded and
// trimmed. Digits, period and algorithm fall back separately, so digits=5 with sha-256 gives 6
// digits but keeps SHA256.
TEST(TotpConfig, ParsesUriLabelsAndParameters) {
  struct Case {
    const char16_t* uri;
    const char* issuer;
    const char* account;
    int64_t period;
    int digits;
    const char* algorithm;
  };
  const Case cases[] = {
      {u"otpauth://totp/ACME:john@example.com?secret=JBFHX9CSUMMI2IFV", "ACME", "john@example.com", 30, 6,
       "SHA1"},
      {u"otpauth://totp/ACME:john?secret=JBFHX9CSUMMI2IFV&issuer=Other", "Other", "john", 30, 6, "SHA1"},
      {u"otpauth://totp/a:b:c?secret=JBFHX9CSUMMI2IFV", "a", "b:c", 30, 6, "SHA1"},
      {u"otpauth://totp/My%20Bank:%20me%40x?secret=JBFHX9CSUMMI2IFV", "My Bank", "me@x", 30, 6, "SHA1"},
      {u"otpauth://totp/solo?secret=JBFHX9CSUMMI2IFV&issuer=Big+Co", "Big Co", "solo", 30, 6, "SHA1"},
      {u"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=5&period=0&algorithm=sha-256", "", "x", 30, 6,
       "SHA256"},
      {u"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=9&period=-5&algorithm=MD5", "", "x", 30, 6, "SHA1"},
      {u"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=x&period=abc&algorithm=sha512", "", "x", 30, 6,
       "SHA512"},
      {u"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=8&period=60", "", "x", 60, 8, "SHA1"},
      {u"OTPAUTH://TOTP/x?secret=jbswy3dp", "", "x", 30, 6, "SHA1"},
      {u"otpauth:totp/ACME:bob?secret=JBSWY3DP", "ACME", "bob", 30, 6, "SHA1"},
      {u"otpauth://hotp/x?secret=JBSWY3DP&issuer=totp-shop", "totp-shop", "x", 30, 6, "SHA1"},
      {u"otpauth://totp/x?secret=A", "", "x", 30, 6, "SHA1"},  // zero bytes are accepted here
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.uri).toStdString());
    const std::optional<TotpConfig> config = TotpConfig::fromUri(c.uri);
    // The fields below are read through the optional, so an empty one has to end the test here.
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->issuer, QString::fromUtf8(c.issuer));
    EXPECT_EQ(config->account, QString::fromUtf8(c.account));
    EXPECT_EQ(config->period, c.period);
    EXPECT_EQ(config->digits, c.digits);
    EXPECT_EQ(config->algorithm, QString::fromLatin1(c.algorithm));
  }
}

TEST(TotpConfig, RefusesBadUris) {
  const char16_t* cases[] = {
      u"otpauth://hotp/x?secret=JBSWY3DP",             // HOTP without the word
      u"otpauth://totp/x",                             // no secret
      u"otpauth://totp/x?secret=%20%20",               // blank secret
      u"otpauth://totp/x?secret=JBSWY3D1",             // outside the alphabet
      u"otpauth://totp/x?secret=JBSWY3DP&issuer=%zz",  // bad escape
      u"otpauth://totp/a%2:b?secret=JBSWY3DP",         // bad escape in the label
      u"otpauth://totp/x?secret=JBSWY3DP&issuer=%FF",  // not UTF-8
      u"otpauth://totp:abc/x?secret=JBSWY3DP",         // port that is not a number
      u"otpauth://[::1/x?secret=JBSWY3DP",             // unterminated IP literal
      u"http://totp/x?secret=JBSWY3DP",
      u"not a uri",
      u"",
  };
  for (const char16_t* uri : cases) {
    SCOPED_TRACE(QString::fromUtf16(uri).toStdString());
    EXPECT_FALSE(TotpConfig::fromUri(uri).has_value());
  }
}

TEST(TotpConfig, ParseTakesBareSecretsWithDefaults) {
  const std::optional<TotpConfig> bare = TotpConfig::parse(u"  jbsw y3dp  ");
  ASSERT_TRUE(bare.has_value());
  // Only the outer blanks are removed. Case and inner blanks stay as typed, which works because
  // decoding ignores both.
  EXPECT_EQ(bare->secret, QStringLiteral("jbsw y3dp"));
  EXPECT_EQ(bare->period, 30);
  EXPECT_EQ(bare->digits, 6);
  EXPECT_EQ(bare->algorithm, QStringLiteral("SHA1"));
  EXPECT_TRUE(TotpConfig::parse(u"otpauth://totp/A:b?secret=JBSWY3DP").has_value());
  // A bare secret must decode to at least one byte, whereas fromUri accepts the same single
  // character inside a URI.
  EXPECT_FALSE(TotpConfig::parse(u"A").has_value());
  EXPECT_FALSE(TotpConfig::parse(u"   ").has_value());
  EXPECT_FALSE(TotpConfig::parse(u"otpauth://totp/x").has_value());
}

TEST(TotpService, DecodesBase32IgnoringCaseBlanksAndPadding) {
  // Keeps two outcomes apart: nullopt means the text was refused, an empty array means it decoded
  // to zero bytes, as "A" does.
  const auto hex = [](QStringView text) -> std::optional<QByteArray> {
    const std::optional<SecureBytes> bytes = TotpService::decodeBase32(text);
    if (!bytes) return std::nullopt;
    return bytes->toByteArray().toHex();
  };
  // 16 characters of 5 bits make 80 bits, hence 10 bytes or 20 hex digits.
  EXPECT_EQ(hex(u"JBFHX9CSUMMI2IFV"), QByteArray("48656c6c6f21deadbeef"));
  EXPECT_EQ(hex(u" jbsw-y3dp ehpk_3pxp== "), QByteArray("48656c6c6f21deadbeef"));
  EXPECT_EQ(hex(u"otpauth://totp/x?secret=JBSWY3DP"), QByteArray("48656c6c6f"));
  EXPECT_EQ(hex(u"A"), QByteArray(""));
  for (const char16_t* bad :
       {u"JBSWY3D1", u"JBSWY3D8", u"JBSWY3D9", u"JBSWY3D0", u"", u"==", u"otpauth://totp/x"}) {
    SCOPED_TRACE(QString::fromUtf16(bad).toStdString());
    EXPECT_EQ(hex(bad), std::nullopt);
  }
  EXPECT_TRUE(TotpService::isUsableSeed(u"jbswy3dp"));
  EXPECT_FALSE(TotpService::isUsableSeed(u"A"));
  // A URI counts as usable once it parses, even with a secret too short for a byte. A true result
  // is therefore no promise that generateCode returns a code.
  EXPECT_TRUE(TotpService::isUsableSeed(u"otpauth://totp/x?secret=A"));
  EXPECT_FALSE(TotpService::isUsableSeed(u"otpauth://totp/x?secret=1"));
}

// The result runs from the full period down to 1 and does not reach 0: at 29'999 ms, 29 whole
// seconds have passed and 1 is left. Periods below 1 count as 30, so 10 seconds in leaves 20.
// Progress is the share still left, 1.0 at the start of a step.
TEST(TotpService, CountsDownEachStep) {
  EXPECT_EQ(TotpService::getRemainingSeconds(30, 0), 30);
  EXPECT_EQ(TotpService::getRemainingSeconds(30, 29'999), 1);
  EXPECT_EQ(TotpService::getRemainingSeconds(30, 30'000), 30);
  EXPECT_EQ(TotpService::getRemainingSeconds(0, 10'000), 20);
  EXPECT_EQ(TotpService::getRemainingSeconds(30, -1'000), 1);  // before the epoch stays in range
  EXPECT_DOUBLE_EQ(TotpService::getProgress(30, 15'000), 0.5);
  EXPECT_DOUBLE_EQ(TotpService::getProgress(-3, 0), 1.0);
}

// The blank splits a code into halves. Seven digits have no even split, and the dashes show that
// six characters alone are not enough: they must be digits.
TEST(TotpService, GroupsSixAndEightDigitCodesOnly) {
  EXPECT_EQ(TotpService::formatCode(u"123456"), QStringLiteral("123 456"));
  EXPECT_EQ(TotpService::formatCode(u"12345678"), QStringLiteral("1234 5678"));
  EXPECT_EQ(TotpService::formatCode(u"1234567"), QStringLiteral("1234567"));
  EXPECT_EQ(TotpService::formatCode(u"------"), QStringLiteral("------"));
}

TEST(TotpField, NormalizesUsableSecretsAndKeepsEverythingElse) {
  struct Case {
    const char16_t* value;
    // False stands for text still being edited, where trailing blanks may survive; true also trims
    // the end.
    bool final;
    const char16_t* expected;
  };
  // A usable secret in a single case is uppercased and loses its blanks even before the final
  // pass. Other text keeps its case and inner blanks, since a URI or a mixed-case entry could be
  // changed in meaning.
  const Case cases[] = {
      {u"jbsw y3dp", false, u"JBSWY3DP"},
      {u"jbsw y3dp ", true, u"JBSWY3DP"},
      {u"JbSw y3dp ", false, u"JbSw y3dp "},  // mixed case is kept as typed
      {u" JbSw y3dp ", true, u"JbSw y3dp"},
      {u"a", false, u"a"},  // not usable yet
      {u" 1234 ", true, u"1234"},
      {u"  otpauth://totp/x?secret=abc ", false, u"otpauth://totp/x?secret=abc "},
      {u"  otpauth://totp/x?secret=abc ", true, u"otpauth://totp/x?secret=abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.value).toStdString());
    EXPECT_EQ(FieldFormatter::_normalizeTotp(c.value, c.final), QString::fromUtf16(c.expected));
  }
}

}  // namespace
}  // namespace kv
