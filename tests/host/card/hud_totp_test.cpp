/*
 * Checks the one-time codes of the card: reading a seed, computing the code for a time, and
 * showing it with its countdown. ParseOtpAuthUri fills a HudTotpConfig from a link or a bare
 * base32 secret, ComputeTotpCode turns that and a time in seconds into digits, and FormatTotpCode
 * groups them for reading. HudCodeState joins these steps and reports through refresh() whether
 * anything shown has changed. Times are passed in as numbers, so no test depends on the real
 * clock.
 */
#include "host/platform/hud_totp.h"

#include <gtest/gtest.h>

namespace kv::host {
namespace {

// A failed computation is reported here and the code comes back empty, so the comparison in the
// caller fails too.
QByteArray codeAt(const HudTotpConfig& config, int64_t t) {
  QByteArray out;
  EXPECT_TRUE(ComputeTotpCode(config, t, out));
  return out;
}

HudTotpConfig rfcConfig(HudTotpConfig::Algorithm algorithm) {
  // The seeds of RFC 6238's appendix: "1234567890" repeated to the hash's size.
  const QByteArray base("1234567890");
  // The key is as long as the hash's output: 20, 32 or 64 bytes.
  const int size = algorithm == HudTotpConfig::Sha1 ? 20 : algorithm == HudTotpConfig::Sha256 ? 32 : 64;
  QByteArray key;
  while (key.size() < size) key += base;
  // The loop adds ten bytes at a time and can overshoot: for 32 bytes it stops at 40, for 64 at
  // 70. For 20 it fits exactly.
  key.truncate(size);
  HudTotpConfig config;
  config.secret = SecureBytes(key);
  // The published codes have eight digits. The period stays at its default of 30 seconds, which
  // they use too, so time 59 falls into step 1.
  config.digits = 8;
  config.algorithm = algorithm;
  return config;
}

TEST(HudTotpTest, PublishedVectorsForEveryAlgorithm) {
  const struct {
    // Needs 64 bits, as the last time, 20000000000, does not fit into 32. The codes are text
    // because a leading zero, as in "07081804", has to be kept.
    int64_t t;
    const char* sha1;
    const char* sha256;
    const char* sha512;
  } cases[] = {
      {59, "94287082", "46119246", "90693936"},
      {1111111109, "07081804", "68084774", "25091201"},
      {1234567890, "89005924", "91819424", "93441116"},
      {20000000000, "65353130", "77737706", "47863826"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(codeAt(rfcConfig(HudTotpConfig::Sha1), c.t), QByteArray(c.sha1));
    EXPECT_EQ(codeAt(rfcConfig(HudTotpConfig::Sha256), c.t), QByteArray(c.sha256));
    EXPECT_EQ(codeAt(rfcConfig(HudTotpConfig::Sha512), c.t), QByteArray(c.sha512));
  }
}

TEST(HudTotpTest, SeedsParseWithTheirLimitsAndDefaults) {
  // "JBFHX9CSUMMI2IFV" decodes to 10 bytes.
  const struct {
    const char* seed;
    bool valid;
    int digits;
    // A period that is negative or no number falls back to 30, but a readable one of 5 makes the
    // whole seed invalid. Digits and algorithms that are not supported also fall back, to 6 and
    // SHA-1.
    int64_t period;
    HudTotpConfig::Algorithm algorithm;
  } cases[] = {
      {"otpauth://totp/a?secret=JBFHX9CSUMMI2IFV", true, 6, 30, HudTotpConfig::Sha1},
      {"OTPAUTH://TOTP/a?secret=JBFHX9CSUMMI2IFV", true, 6, 30, HudTotpConfig::Sha1},
      {"otpauth://hotp/a?secret=JBFHX9CSUMMI2IFV", false, 6, 30, HudTotpConfig::Sha1},
      {"otpauth://hotp/totp?secret=JBFHX9CSUMMI2IFV", true, 6, 30, HudTotpConfig::Sha1},
      {"otpauth://totp/a?secret=JBFHX9CSUMMI2IFV&period=0x1E", true, 6, 30, HudTotpConfig::Sha1},
      {"otpauth://totp/a?secret=JBFHX9CSUMMI2IFV&period=-5", true, 6, 30, HudTotpConfig::Sha1},
      {"otpauth://totp/a?secret=JBFHX9CSUMMI2IFV&period=x", true, 6, 30, HudTotpConfig::Sha1},
      {"otpauth://totp/a?secret=JBFHX9CSUMMI2IFV&period=5", false, 6, 30, HudTotpConfig::Sha1},
      {"otpauth://totp/a?secret=JBFHX9CSUMMI2IFV&period=60", true, 6, 60, HudTotpConfig::Sha1},
      {"otpauth://totp/a?secret=JBFHX9CSUMMI2IFV&digits=7", true, 7, 30, HudTotpConfig::Sha1},
      {"otpauth://totp/a?secret=JBFHX9CSUMMI2IFV&digits=9", true, 6, 30, HudTotpConfig::Sha1},
      {"otpauth://totp/a?secret=JBFHX9CSUMMI2IFV&algorithm=sha-256", true, 6, 30, HudTotpConfig::Sha256},
      {"otpauth://totp/a?secret=JBFHX9CSUMMI2IFV&algorithm=SHA512", true, 6, 30, HudTotpConfig::Sha512},
      {"otpauth://totp/a?secret=JBFHX9CSUMMI2IFV&algorithm=SHA3", true, 6, 30, HudTotpConfig::Sha1},
      {"otpauth://totp/a?secret=JBSWY3DP%4", false, 6, 30, HudTotpConfig::Sha1},
      {"otpauth://totp/a?secret=JBSWY3DP%zz", false, 6, 30, HudTotpConfig::Sha1},
      {"otpauth://totp/a?issuer=x", false, 6, 30, HudTotpConfig::Sha1},
      {"jbsw y3dp-ehpk 3pxp==", true, 6, 30, HudTotpConfig::Sha1},
      {"JBSWY3DPEHPK3PX", false, 6, 30, HudTotpConfig::Sha1},  // 9 bytes
      {"JBSWY3DPEHPK3PX!", false, 6, 30, HudTotpConfig::Sha1},
      {"   ", false, 6, 30, HudTotpConfig::Sha1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seed);
    // A fresh config for each seed, so no value can come from the case before.
    HudTotpConfig config;
    EXPECT_EQ(ParseOtpAuthUri(QByteArray(c.seed), config), c.valid);
    // Checked for refused seeds as well: they have to leave the defaults in place, even where the
    // period was the reason.
    EXPECT_EQ(config.digits, c.digits);
    EXPECT_EQ(config.period, c.period);
    EXPECT_EQ(config.algorithm, c.algorithm);
    // A refused seed leaves no secret behind. An accepted one gives 10 bytes, also when written in
    // lower case with spaces, hyphens and padding.
    EXPECT_EQ(config.secret.size(), c.valid ? 10 : 0);
  }
}

TEST(HudTotpTest, SecretSizesFromTenTo128BytesAreTaken) {
  // Eight base32 characters are five bytes; five more characters three, seven more four.
  QByteArray groups;
  // 25 groups of five bytes make 125, so the two endings below reach 128 and 129, on either side
  // of the upper limit.
  for (int i = 0; i < 25; ++i) groups += "MFRGGZDF";
  const struct {
    QByteArray seed;
    size_t bytes;
    bool valid;
  } cases[] = {
      {"JBSWY3DPEHPK3PX", 9, false},
      {"JBFHX9CSUMMI2IFV", 10, true},
      {groups + "MFRGG", 128, true},
      {groups + "MFRGGZD", 129, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    SecureBytes decoded;
    // Decoding alone has no part in the limits: 9 and 129 bytes decode well, and only
    // ParseOtpAuthUri refuses them.
    ASSERT_TRUE(DecodeBase32(c.seed, decoded));
    EXPECT_EQ(decoded.size(), c.bytes);
    HudTotpConfig config;
    EXPECT_EQ(ParseOtpAuthUri(c.seed, config), c.valid);
  }
}

TEST(HudTotpTest, DisplayAndClockRules) {
  EXPECT_EQ(FormatTotpCode("123456"), QStringLiteral("123 456"));
  EXPECT_EQ(FormatTotpCode("12345678"), QStringLiteral("1234 5678"));
  // Seven digits have no even halves and stay in one piece.
  EXPECT_EQ(FormatTotpCode("1234567"), QStringLiteral("1234567"));
  const struct {
    // With 5 seconds left the code is still copied for now; with 4, at time 26, the one for the
    // next period's start at 30 is taken. At a boundary the full period is left, not 0. A period
    // of 0 counts as 30, so time 61 leaves 29.
    int64_t now;
    int64_t period;
    int64_t left;
    int64_t copyAt;
  } cases[] = {
      {0, 30, 30, 0},     {25, 30, 5, 25},  {26, 30, 4, 30}, {29, 30, 1, 30},
      {30, 30, 30, 30},   {61, 0, 29, 61},  {118, 60, 2, 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    EXPECT_EQ(SecondsLeftInPeriod(c.now, c.period), c.left);
    EXPECT_EQ(CopyCodeTime(c.now, c.period), c.copyAt);
  }
}

TEST(HudTotpTest, CodeStateChangesOncePerPeriodAndEverySecond) {
  HudCodeState state;
  ASSERT_TRUE(ParseOtpAuthUri("otpauth://totp/a?secret=JBFHX9CSUMMI2IFV", state.config));
  // Parsing fills only the config, so the test itself marks the state as having a code.
  state.hasCode = true;
  EXPECT_TRUE(state.refresh(1000));
  const QString first = state.display;
  // Six digits and the space between the groups.
  EXPECT_EQ(first.size(), 7);
  EXPECT_FALSE(state.refresh(1000));  // nothing moved
  EXPECT_TRUE(state.refresh(1001));   // the countdown
  EXPECT_EQ(state.display, first);
  // Times 990 to 1019 share step 33, and 1020 begins step 34. Until then only the countdown moves,
  // and the digits stay the same.
  EXPECT_TRUE(state.refresh(1020));   // next period
  QByteArray expected;
  ASSERT_TRUE(ComputeTotpCode(state.config, 1020, expected));
  EXPECT_EQ(state.display, FormatTotpCode(expected));

  state.reset();
  EXPECT_FALSE(state.hasCode);
  // No time from zero on has the step -1, so the value cannot be taken for a step already shown.
  EXPECT_EQ(state.lastCounter, -1);
  EXPECT_EQ(state.config.secret.size(), 0u);
}

}  // namespace
}  // namespace kv::host
