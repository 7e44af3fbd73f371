/*
 * Checks how a passkey record is read from loosely typed JSON and written back without losing what
 * was stored. Reading converts values to typed fields, and toJson returns an untouched value in a
 * form that reads the same again. Unknown keys travel with the record. Separate tables fix the
 * rules for timestamps, integers and the algorithm label, which the record tests build on.
 */
#include "app/models/passkey_credential.h"

#include <gtest/gtest.h>

#include <limits>

namespace kv {
namespace {

// A refused record is reported here and replaced by a default one, so the caller goes on without
// touching an empty optional.
PasskeyCredential read(const char* json) {
  const auto record = PasskeyCredential::fromJson(Json::parse(json));
  EXPECT_TRUE(record.has_value());
  return record.value_or(PasskeyCredential{});
}

TEST(PasskeyCredentialTest, DefaultsAndKeyOrder) {
  const PasskeyCredential record = read("{}");
  EXPECT_EQ(record.algorithm, QStringLiteral("Ed25519"));
  EXPECT_EQ(record.coseAlgorithm, -8);
  // Absent text and numbers are written out with their defaults, but the two times are left out
  // when unset, so a missing date does not turn into 0.
  EXPECT_EQ(record.toJson().dump(),
            R"({"credentialId":"","rpId":"","rpName":"","userName":"","userDisplayName":"","userHandle":"",)"
            R"("algorithm":"Ed25519","coseAlgorithm":-8,"privateKeySeed":"","publicKey":"","signCount":0})");
  EXPECT_EQ(PasskeyCredential::algorithmLabelOf(Json::object()), QStringLiteral("Ed25519"));
}

TEST(PasskeyCredentialTest, FullRecordRoundTripsWithUnknownKeys) {
  // transports stands first here but is written after the known keys, which have a fixed order;
  // unknown keys keep their own order behind them.
  const Json stored = Json::parse(
      R"({"transports":["usb","nfc"],"credentialId":"Y3JlZA","rpId":"example.com","rpName":"Example",)"
      R"("userName":"ann","userDisplayName":"Ann","userHandle":"dXNlcg","algorithm":"ES256","coseAlgorithm":-7,)"
      R"("privateKeySeed":"c2VlZA","publicKey":"cHVi","signCount":4,"createdAt":1700000000000,)"
      R"("lastUsedAt":1700000001000,"backupState":true})");
  const PasskeyCredential record = read(stored.dump().c_str());
  EXPECT_EQ(record.rpId, QStringLiteral("example.com"));
  EXPECT_EQ(record.createdAt, 1700000000000);
  const Json written = record.toJson();
  EXPECT_EQ(written.dump(),
            R"({"credentialId":"Y3JlZA","rpId":"example.com","rpName":"Example","userName":"ann",)"
            R"("userDisplayName":"Ann","userHandle":"dXNlcg","algorithm":"ES256","coseAlgorithm":-7,)"
            R"("privateKeySeed":"c2VlZA","publicKey":"cHVi","signCount":4,"createdAt":1700000000000,)"
            R"("lastUsedAt":1700000001000,"transports":["usb","nfc"],"backupState":true})");
  EXPECT_EQ(PasskeyCredential::fromJson(written)->toJson(), written);
}

TEST(PasskeyCredentialTest, ConvertedValuesAreWrittenBackAsRead) {
  // A readable number may be normalised, as "7" and 7.9 both become 7. A value that cannot be read
  // keeps its stored form, so saving does not overwrite it with a default. The same holds for
  // times that are out of range, such as 7258118400001, one millisecond past the accepted end.
  struct Case {
    const char* stored;
    const char* key;
    const char* written;  // the value written back under key
  } cases[] = {
      {R"({"credentialId":12345})", "credentialId", "12345"},
      {R"({"signCount":"7"})", "signCount", "7"},
      {R"({"signCount":"abc"})", "signCount", R"("abc")"},
      {R"({"signCount":7.9})", "signCount", "7"},
      {R"({"coseAlgorithm":1e300})", "coseAlgorithm", "1e+300"},
      {R"({"createdAt":1700000000})", "createdAt", "1700000000"},
      {R"({"createdAt":"2024-01-02T03:04:05.678+01:00"})", "createdAt", R"("2024-01-02T03:04:05.678+01:00")"},
      {R"({"createdAt":0})", "createdAt", "0"},
      {R"({"createdAt":-5})", "createdAt", "-5"},
      {R"({"createdAt":true})", "createdAt", "true"},
      {R"({"createdAt":7258118400001})", "createdAt", "7258118400001"},
      {R"({"lastUsedAt":"soon"})", "lastUsedAt", R"("soon")"},
      {R"({"rpId":null})", "rpId", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(read(c.stored).toJson()[c.key].dump(), c.written);
  }
  EXPECT_EQ(read(R"({"credentialId":12345})").credentialId, QStringLiteral("12345"));
  // In memory the unreadable count works as 0, although the table above shows "abc" still being
  // written.
  EXPECT_EQ(read(R"({"signCount":"abc"})").signCount, 0);
  EXPECT_EQ(read(R"({"createdAt":true})").createdAt, std::nullopt);
}

// Saving reads the stored record and writes it again; a time in another form than whole milliseconds must not
// move on each save (a small number reads as seconds, and its milliseconds would read as seconds again).
TEST(PasskeyCredentialTest, TimesStayTheSameAcrossSaves) {
  // Covers each form a time may take: small integer, seconds, fraction, numeric text, ISO text,
  // and 99999999999, which gives no time at all.
  const char* stored[] = {R"({"createdAt":5})",           R"({"createdAt":1700000000})",
                          R"({"createdAt":1.5})",         R"({"createdAt":"99"})",
                          R"({"lastUsedAt":"1970-01-01T00:00:01Z"})", R"({"createdAt":99999999999})"};
  for (const char* json : stored) {
    SCOPED_TRACE(json);
    const PasskeyCredential first = read(json);
    const Json written = first.toJson();
    Json again = written;
    // Each round goes through text, as a real save would, so a drift that needs several saves to
    // appear is caught.
    for (int save = 0; save < 3; ++save) again = read(again.dump().c_str()).toJson();
    EXPECT_EQ(again, written);
    EXPECT_EQ(read(again.dump().c_str()).createdAt, first.createdAt);
    EXPECT_EQ(read(again.dump().c_str()).lastUsedAt, first.lastUsedAt);
  }
  // 5 is taken as seconds. Were the resulting 5000 written back, the next read would take it as
  // seconds too and give 5000000.
  EXPECT_EQ(read(R"({"createdAt":5})").createdAt, 5000);
}

TEST(PasskeyCredentialTest, ATimeSetAfterReadingIsWrittenAsMilliseconds) {
  PasskeyCredential record = read(R"({"createdAt":5,"lastUsedAt":"1970-01-01T00:00:01Z"})");
  // Setting a time drops its stored form, so the old 5 must not come back; resetting one removes
  // its key.
  record.createdAt = 1700000000000;
  record.lastUsedAt.reset();
  const Json written = record.toJson();
  EXPECT_EQ(written["createdAt"], Json(1700000000000));
  EXPECT_FALSE(written.contains("lastUsedAt"));
  EXPECT_EQ(read(written.dump().c_str()).createdAt, 1700000000000);
  // Unreadable values stay as written whatever the other time does.
  record = read(R"({"createdAt":true,"lastUsedAt":5})");
  record.lastUsedAt = 1700000000001;
  // createdAt was not changed after reading, so its stored true stays even though lastUsedAt is
  // rewritten.
  EXPECT_EQ(record.toJson()["createdAt"], Json(true));
  EXPECT_EQ(record.toJson()["lastUsedAt"], Json(1700000000001));
}

TEST(PasskeyCredentialTest, Timestamps) {
  // Numbers below 100000000000 are taken as seconds, the rest as milliseconds. The latest accepted
  // moment is the start of 2200, 7258118400000, inclusive. So 7258118399 is multiplied by 1000 and
  // fits, while 99999999999 still counts as seconds and lands far beyond the limit.
  struct Case {
    Json value;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {7258118399, 7258118399000},
      {99999999999, std::nullopt},
      {100000000000, 100000000000},
      {1.5, 1500},
      {"  1700000000  ", 1700000000000},
      {"1.7e12", 1700000000000},
      {"1970-01-01T00:00:01Z", 1000},
      {"2200-01-01T00:00:00Z", 7258118400000},
      {"2200-01-01T00:00:01Z", std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
      {false, std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {Json::array(), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(PasskeyCredential::parseTimestampMs(c.value), c.ms);
  }
}

TEST(PasskeyCredentialTest, ReadInt) {
  // Fractions are cut towards zero, so -7.9 gives -7. Values must fit a signed 64-bit integer,
  // whose maximum is about 9.22e18: 9.1e18 passes and 9.3e18 does not. The largest unsigned value
  // is refused as well, where a plain cast would wrap it to -1.
  struct Case {
    Json value;
    std::optional<std::int64_t> result;
  } cases[] = {
      {5, 5}, {-7.9, -7}, {" 12 ", 12}, {"3.9", 3}, {"9.3e18", std::nullopt}, {9.1e18, 9100000000000000000},
      {"x", std::nullopt}, {true, std::nullopt}, {18446744073709551615ULL, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(PasskeyCredential::readInt(c.value), c.result);
  }
}

TEST(PasskeyCredentialTest, AlgorithmLabel) {
  // A readable COSE number outranks the name, so -7 gives ES256 despite "ed25519". When the number
  // is junk the name decides, ignoring case and outer spaces. The Ed25519 default is for records
  // with neither key; a junk number alone gives no label.
  struct Case {
    const char* stored;
    std::optional<QString> label;
  } cases[] = {
      {R"({"coseAlgorithm":-7,"algorithm":"ed25519"})", QStringLiteral("ES256")},
      {R"({"algorithm":" EdDSA "})", QStringLiteral("Ed25519")},
      {R"({"algorithm":"es256","coseAlgorithm":"junk"})", QStringLiteral("ES256")},
      {R"({"coseAlgorithm":-257})", std::nullopt},
      {R"({"coseAlgorithm":"junk"})", std::nullopt},
      {R"({"algorithm":"RS256"})", std::nullopt},
      {R"({"coseAlgorithm":"-8"})", QStringLiteral("Ed25519")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(PasskeyCredential::algorithmLabelOf(Json::parse(c.stored)), c.label);
  }
}

TEST(PasskeyCredentialTest, RefusesValuesThatAreNotObjects) {
  // These must not pass for an empty record, which {} validly is.
  for (const Json& value : {Json(), Json("passkey"), Json::array({1, 2}), Json(3)}) {
    SCOPED_TRACE(value.dump());
    EXPECT_EQ(PasskeyCredential::fromJson(value), std::nullopt);
  }
}

}  // namespace
}  // namespace kv
