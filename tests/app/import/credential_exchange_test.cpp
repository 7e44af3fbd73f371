#include "app/services/import/credential_exchange_source.h"
#include "app/services/import/import_source.h"

#include "tests/app/import/import_test_util.h"

namespace kv {
namespace {

using test::kUntitled;
using test::parseFailure;

const ImportSource& cxf() { return ImportSources::byId(ImportSourceId::credentialExchange); }

ImportParseResult read(const QByteArray& accountsBody) {
  return cxf().parse(R"({"version":{"major":1,"minor":0},"accounts":[)" + accountsBody + "]}", kUntitled);
}

TEST(CredentialExchangeSourceTest, LoginsCardsWifiAndNotes) {
  const ImportParseResult r = read(R"({"collections":[{"id":"c"}],"items":[
    {"title":"Mail","scope":{"urls":["https://mail.example"]},"tags":["t"],"credentials":[
      {"type":"basic-auth","username":{"value":" ann "},"password":"p1","urls":["https://mail.example","https://m2.example"]},
      {"type":"basic_auth","userName":"bob","password":"p2"},
      {"type":"totp","secret":"jbswy3dpehpk3pxp"},
      {"type":"totp","secret":"GEZDGNBVGY3TQOJQ","algorithm":"sha256"},
      {"type":"totp","secret":"MFRGGZDFMZTWQ2LK","digits":9},
      {"type":"note","content":"first"},{"type":"note","content":{"value":"second"}},
      {"type":"custom-fields","label":"Group","fields":[{"value":"secret","fieldType":"concealed-string"},
                                                       {"label":"Born","value":"1990-05-06T00:00:00","fieldType":"date"}]},
      {"type":"credit-card","number":"4111 1111 1111 1111","expiryDate":"2027-03","fullName":"Ann","cardType":"Visa"},
      {"type":"wifi","ssid":"net","passphrase":"pp","networkSecurityType":"WPA2-Personal"},
      {"type":"passkey"},{"type":"address"},"junk"]},
    {"title":"","credentials":[{"type":"passkey"}]},
    {"title":"Files","credentials":[{"type":"file"}]},
    {"title":"Code","credentials":[{"type":"totp","secret":"JBSWY3DPEHPK3PXP","username":"carol"}]}
  ]})");
  ASSERT_EQ(r.candidates.size(), 5);
  const ImportCandidate& first = r.candidates[0];
  EXPECT_EQ(first.username, "ann");
  EXPECT_EQ(first.totp, QStringLiteral("JBSWY3DPEHPK3PXP"));
  EXPECT_TRUE(first.totpDropped);
  EXPECT_EQ(first.notes, "first\n\nsecond");
  EXPECT_EQ(first.order, 0);
  ASSERT_EQ(first.customFields.size(), 3);
  EXPECT_EQ(first.customFields[0].value, "https://m2.example");
  EXPECT_EQ(first.customFields[1].name, "Group");
  EXPECT_TRUE(first.customFields[1].hidden);
  EXPECT_EQ(first.customFields[2].value, "1990-05-06");
  EXPECT_EQ(first.customFields[2].format, FieldFormat::date);
  const ImportCandidate& second = r.candidates[1];
  EXPECT_EQ(second.username, "bob");
  EXPECT_TRUE(second.totp->startsWith(u"otpauth://totp/"));
  EXPECT_TRUE(second.totp->contains(u"algorithm=SHA256&digits=6&period=30"));
  EXPECT_FALSE(second.totpDropped);
  EXPECT_TRUE(second.notes.isEmpty());
  EXPECT_EQ(r.candidates[2].field("cardNumber"), "4111111111111111");
  EXPECT_EQ(r.candidates[2].field("expiryDate"), "03/27");
  EXPECT_EQ(r.candidates[3].field("security"), "WPA2");
  EXPECT_EQ(r.candidates[4].username, "carol");
  EXPECT_EQ(r.candidates[4].number, 4);
  EXPECT_EQ(r.passkeysSkipped, 2);
  EXPECT_EQ(r.unsupportedCredentials, 2);
  EXPECT_EQ(r.notCarried, QList<ImportNotCarried>({ImportNotCarried::folders, ImportNotCarried::attachments}));
  EXPECT_EQ(test::reasons(r), QList<ImportSkipReason>({ImportSkipReason::unsupportedType}));
  EXPECT_EQ(r.skipped[0].number, 3);
}

TEST(CredentialExchangeSourceTest, VersionsAndErrorsCarryTheSource) {
  EXPECT_EQ(cxf().parse(R"({"accounts":[]})", kUntitled).notCarried,
            QList<ImportNotCarried>({ImportNotCarried::passkeys}));
  auto e = parseFailure(cxf(), R"({"version":{"major":2},"accounts":[]})");
  EXPECT_EQ(e.error, ImportFormatError::unsupportedVersion);
  EXPECT_EQ(e.source, ImportSourceId::credentialExchange);
  EXPECT_EQ(parseFailure(cxf(), R"({"version":1,"accounts":[]})").error, ImportFormatError::invalidStructure);
  EXPECT_EQ(parseFailure(cxf(), "  ").error, ImportFormatError::empty);
  EXPECT_EQ(parseFailure(cxf(), "{").source, ImportSourceId::credentialExchange);
  QByteArray many = R"({"accounts":[{"items":[)";
  for (int i = 0; i < 10001; ++i) many += (i ? ",1" : "1");
  e = parseFailure(cxf(), many + "]}]}");
  EXPECT_EQ(e.error, ImportFormatError::tooManyRows);
  EXPECT_EQ(e.source, ImportSourceId::credentialExchange);
}

TEST(CredentialExchangeSourceTest, Secrets) {
  EXPECT_EQ(CredentialExchangeSource::totpSecret("jbsw y3dp"), QStringLiteral("JBSWY3DP"));
  // Twenty bytes of Base64 become 32 Base32 characters; more than 160 bytes are refused.
  EXPECT_EQ(CredentialExchangeSource::totpSecret("AAECAwQFBgcICQoLDA0ODxAREhM=")->size(), 32);
  EXPECT_EQ(CredentialExchangeSource::totpSecret(QString(216, u'A') + "Ab"), std::nullopt);
  EXPECT_EQ(CredentialExchangeSource::totpSecret("not*valid"), std::nullopt);
  EXPECT_EQ(CredentialExchangeSource::_base32(QByteArray("f")), "MY");
  EXPECT_EQ(CredentialExchangeSource::_base32(QByteArray("foobar")), "MZXW6YTBOI");
  EXPECT_EQ(CredentialExchangeSource::wifiSecurity(" Enterprise "), "Enterprise");
}

}  // namespace
}  // namespace kv
