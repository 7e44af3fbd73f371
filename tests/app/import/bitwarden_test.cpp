#include "app/services/import/bitwarden_source.h"

#include "tests/app/import/import_test_util.h"

namespace kv {
namespace {

using test::kUntitled;
using test::parseFailure;

const BitwardenSource kBitwarden;

const QByteArray kJson = R"({
  "encrypted": false,
  "folders": [{"id": "f1", "name": "Work\nStuff"}],
  "collections": [{"id": "c1", "name": ""}, {"id": "c2", "name": "Shared"}],
  "items": [
    {"type": "1", "name": "Mail", "folderId": "f1", "reprompt": 1, "notes": " n ",
     "login": {"uris": [{"uri": "https://a.example"}, {"uri": " "}, {"uri": "https://b.example"}],
               "username": " ann ", "password": " pw ", "totp": "JBSWY3DPEHPK3PXP"},
     "fields": [{"type": 1, "name": "pin", "value": "1234"}, {"type": 3, "name": "linked", "value": "x"},
                {"type": 0, "name": "", "value": ""}, {"name": "plain", "value": "v"}]},
    {"type": 1.0, "name": "", "folderId": null, "collectionIds": ["c1", "c2"], "reprompt": 1},
    {"type": 3, "name": "Visa", "card": {"brand": "Visa", "cardholderName": "Ann", "number": "4111 1111 1111 1111",
                                         "expMonth": "3", "expYear": "2027", "code": "123"}},
    {"type": 4, "name": "", "identity": {"middleName": "Q", "email": "a@b.c", "city": "Oslo", "country": "NO"}},
    {"type": 5, "name": "Key", "sshKey": {"privateKey": "-----BEGIN-----\n", "publicKey": "ssh-ed25519 AAA",
                                           "keyFingerprint": "SHA256:x"}},
    {"type": 2, "name": "Gone", "deletedDate": "2024-01-01", "notes": "x"},
    {"type": 9, "name": "Odd"},
    "not an object"
  ]
})";

TEST(BitwardenSourceTest, JsonExport) {
  const ImportParseResult r = kBitwarden.parse(kJson, kUntitled);
  ASSERT_EQ(r.candidates.size(), 4);
  const ImportCandidate& mail = r.candidates[0];
  EXPECT_EQ(mail.unit, ImportRowUnit::item);
  EXPECT_EQ(mail.number, 1);
  EXPECT_EQ(mail.folder, "Work Stuff");
  EXPECT_EQ(mail.username, "ann");
  EXPECT_EQ(mail.password, " pw ");
  EXPECT_EQ(mail.notes, "n");
  ASSERT_EQ(mail.customFields.size(), 3);
  EXPECT_EQ(mail.customFields[0].label, ImportFieldLabel::website);
  EXPECT_EQ(mail.customFields[0].value, "https://b.example");
  EXPECT_TRUE(mail.customFields[1].hidden);
  EXPECT_EQ(mail.customFields[1].format, FieldFormat::password);
  EXPECT_FALSE(mail.customFields[2].hidden);
  const ImportCandidate& card = r.candidates[1];
  EXPECT_EQ(card.kind, ImportItemKind::card);
  EXPECT_EQ(card.field("cardNumber"), "4111111111111111");
  EXPECT_EQ(card.field("expiryDate"), "03/27");
  EXPECT_EQ(card.customFields.front().label, ImportFieldLabel::cardBrand);
  const ImportCandidate& identity = r.candidates[2];
  EXPECT_EQ(identity.field("fullName"), "Q");
  EXPECT_EQ(identity.title, "Q");
  EXPECT_EQ(identity.customFields[1].value, "Oslo, NO");
  const ImportCandidate& key = r.candidates[3];
  EXPECT_EQ(key.kind, ImportItemKind::note);
  EXPECT_TRUE(key.customFields[0].hidden);
  EXPECT_EQ(r.notCarried, QList<ImportNotCarried>({ImportNotCarried::masterPasswordReprompt}));
  EXPECT_EQ(test::reasons(r),
            QList<ImportSkipReason>({ImportSkipReason::emptyCredentials, ImportSkipReason::inTrash,
                                     ImportSkipReason::unsupportedType, ImportSkipReason::unsupportedType}));
  EXPECT_EQ(r.skipped[0].number, 2);
}

TEST(BitwardenSourceTest, EncryptedAndMalformedJson) {
  EXPECT_EQ(parseFailure(kBitwarden, R"({"encrypted":false,"passwordProtected":true,"items":[]})").error,
            ImportFormatError::encryptedExport);
  EXPECT_EQ(parseFailure(kBitwarden, R"({"encKeyValidation_DO_NOT_EDIT":"x","items":[]})").error,
            ImportFormatError::encryptedExport);
  EXPECT_EQ(parseFailure(kBitwarden,
                         R"({"items":[{"type":2,"name":"x"},{"type":1,"name":"2.AAAAAAAAAAAA|BBBBBBBBBBBB"}]})")
                .error,
            ImportFormatError::encryptedExport);
  EXPECT_EQ(parseFailure(kBitwarden, "{\"items\": [").error, ImportFormatError::invalidStructure);
  EXPECT_EQ(parseFailure(kBitwarden, R"({"folders":{}})").error, ImportFormatError::invalidStructure);
  const auto other = parseFailure(kBitwarden, R"({"vaults":{},"version":"1"})");
  EXPECT_EQ(other.error, ImportFormatError::otherSource);
  EXPECT_EQ(other.detected, ImportSourceId::protonPass);
  QByteArray many = "{\"items\":[";
  for (int i = 0; i < 10001; ++i) many += (i ? ",1" : "1");
  EXPECT_EQ(parseFailure(kBitwarden, many + "]}").error, ImportFormatError::tooManyRows);
}

TEST(BitwardenSourceTest, CsvExportAndTheVaultsOwnExport) {
  const QByteArray csv =
      "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp,collections\n"
      "'=Work,1,login,'-Bank,'@note,\"pin: 12\nline two\n\nTags: Work, Home\",1,\"https://a.example, https://b.example\","
      "'+ann,'=pw,,Shared\n"
      ",,note,Recipe,Salt,\"just text\",0,,,,,\n"
      ",,card,Visa,,,,,,,,\n";
  const ImportParseResult r = kBitwarden.parse(csv, kUntitled);
  ASSERT_EQ(r.candidates.size(), 2);
  const ImportCandidate& login = r.candidates[0];
  EXPECT_EQ(login.folder, "=Work");
  EXPECT_EQ(login.title, "-Bank");
  EXPECT_EQ(login.notes, "@note");
  EXPECT_EQ(login.username, "+ann");
  EXPECT_EQ(login.password, "'=pw");
  EXPECT_EQ(login.tags, QStringList({"Work", "Home"}));
  ASSERT_EQ(login.customFields.size(), 2);
  EXPECT_EQ(login.customFields[0].label, ImportFieldLabel::website);
  EXPECT_EQ(login.customFields[1].name, "pin");
  EXPECT_EQ(login.customFields[1].value, "12\nline two");
  EXPECT_TRUE(login.customFields[1].hidden);
  EXPECT_EQ(r.candidates[1].customFields.front().name, "");
  EXPECT_EQ(r.notCarried, QList<ImportNotCarried>({ImportNotCarried::masterPasswordReprompt}));
  EXPECT_EQ(test::reasons(r), QList<ImportSkipReason>({ImportSkipReason::unsupportedType}));
  // The login's quoted cell spans four lines, so the card row starts on line 7.
  EXPECT_EQ(r.skipped[0].number, 7);
  const auto e = parseFailure(kBitwarden, "name,notes\nx,y\n");
  EXPECT_EQ(e.details, QStringList({"type", "login_password"}));
  EXPECT_EQ(e.source, ImportSourceId::bitwarden);
}

TEST(BitwardenSourceTest, FieldsCellKeepsBlankLinesInsideValues) {
  const auto fields = BitwardenSource::_csvFields("a: 1\nmore\n\nlast\r\nb: 2");
  ASSERT_EQ(fields.size(), 2);
  EXPECT_EQ(fields[0].value, "1\nmore\n\nlast");
  EXPECT_EQ(fields[1].value, "2");
}

}  // namespace
}  // namespace kv
