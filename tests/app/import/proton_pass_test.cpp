#include "app/services/import/proton_pass_source.h"

#include "tests/app/import/import_test_util.h"
#include "tests/app/import/zip_builder.h"

namespace kv {
namespace {

using test::kUntitled;
using test::parseFailure;
using test::zipOf;

const ProtonPassSource kProton;

const QByteArray kJson = R"({"version":"1.0","userId":"u","encrypted":"true","vaults":{"v1":{"name":"Personal","items":[
  {"data":{"type":"login","metadata":{"name":"Mail","note":" n "},
           "extraFields":[{"type":"totp","fieldName":"otp","data":{"content":"JBSWY3DPEHPK3PXP"}},
                          {"type":"hidden","fieldName":"pin","data":{"content":"42"}}],
           "content":{"itemUsername":" ","username":"","itemEmail":"ann@example.com",
                      "urls":["https://a.example","https://a.example"],"password":" pw ",
                      "totpUri":"otpauth://totp/x?secret=GEZDGNBVGY3TQOJQ"}},"state":1},
  {"data":{"type":"wifi","metadata":{"name":"Home"},"content":{"ssid":"net","password":"p","security":3}}},
  {"data":{"type":"identity","metadata":{"name":"Me"},
           "content":{"firstName":"Ann","lastName":"Lee","organization":" ","company":"ACME","nickname":"A",
                      "age":30,"extraPersonalDetails":[{"fieldName":"Hobby","type":"text","data":{"content":"chess"}}]}}},
  {"data":{"type":"custom","metadata":{"name":"Thing"},
           "content":{"sections":[{"sectionFields":[{"type":"text","fieldName":"k","data":{"content":"v"}}]}]}}},
  {"state":"2","data":{"type":"note","metadata":{"name":"Gone","note":"x"}}},
  {"data":{"type":"alias","metadata":{"name":"A"}}}
]}}})";

TEST(ProtonPassSourceTest, JsonExport) {
  const ImportParseResult r = kProton.parse(kJson, kUntitled);
  ASSERT_EQ(r.candidates.size(), 4);
  const ImportCandidate& login = r.candidates[0];
  EXPECT_EQ(login.username, "ann@example.com");
  EXPECT_EQ(login.folder, "Personal");
  EXPECT_EQ(login.totp, QStringLiteral("otpauth://totp/x?secret=GEZDGNBVGY3TQOJQ"));
  ASSERT_EQ(login.customFields.size(), 3);
  EXPECT_EQ(login.customFields[0].label, ImportFieldLabel::website);
  EXPECT_EQ(login.customFields[1].name, "TOTP");
  EXPECT_EQ(login.customFields[1].value, "JBSWY3DPEHPK3PXP");
  EXPECT_EQ(login.customFields[2].format, FieldFormat::password);
  EXPECT_EQ(r.candidates[1].field("security"), "");
  const ImportCandidate& identity = r.candidates[2];
  EXPECT_EQ(identity.field("fullName"), "Ann Lee");
  QStringList values;
  for (const ImportCustomField& f : identity.customFields) values.append(f.value);
  EXPECT_EQ(values, QStringList({"ACME", "A", "chess"}));
  EXPECT_EQ(r.candidates[3].kind, ImportItemKind::note);
  EXPECT_EQ(r.notCarried, QList<ImportNotCarried>({ImportNotCarried::unreadableValues}));
  EXPECT_EQ(test::reasons(r), QList<ImportSkipReason>({ImportSkipReason::inTrash, ImportSkipReason::unsupportedType}));
}

TEST(ProtonPassSourceTest, EncryptedForms) {
  EXPECT_EQ(parseFailure(kProton, "\n\n-----BEGIN PGP MESSAGE-----\nabc\n").error, ImportFormatError::encryptedExport);
  EXPECT_EQ(parseFailure(kProton, QByteArray("\x85\x01\x0c\x03\x81\x9d", 6)).error, ImportFormatError::encryptedExport);
  EXPECT_EQ(parseFailure(kProton, R"({"encrypted":true,"vaults":{}})").error, ImportFormatError::encryptedExport);
  EXPECT_EQ(parseFailure(kProton, zipOf({{"Proton Pass/data.PGP", "x"}})).error, ImportFormatError::encryptedExport);
}

// One archive policy: members other than the data file are passed over untested, up to 20,000 of them, and a .pgp
// elsewhere in the archive is an attachment, not an encrypted export.
TEST(ProtonPassSourceTest, ArchivePolicy) {
  test::ZipMember encryptedAttachment{"Proton Pass/files/scan.pgp", "x"};
  encryptedAttachment.flags = 1;
  QList<test::ZipMember> members = {{"Proton Pass/data.json", kJson}, encryptedAttachment};
  for (int i = 0; i < 150; ++i) members.append({QByteArray("Proton Pass/files/f") + QByteArray::number(i), "x", false});
  EXPECT_EQ(kProton.parse(test::buildZip(members), kUntitled).candidates.size(), 4);
  EXPECT_EQ(parseFailure(kProton, zipOf({{"a/data.json", kJson}, {"b/data.json", kJson}})).error,
            ImportFormatError::multiplePasswordFiles);
  EXPECT_EQ(parseFailure(kProton, zipOf({{"notes.txt", "x"}})).error, ImportFormatError::noPasswordFile);
}

TEST(ProtonPassSourceTest, CsvExport) {
  const ImportParseResult r = kProton.parse(
      "type,name,url,email,username,password,note,totp,createTime,modifyTime,vault,extra\n"
      "login,Mail,\"https://a.example, https://b.example\",ann@example.com,ann,pw,n,,1,2,Work,x\n"
      "note,Recipe,,,,,Salt,,,,Home,\n"
      "creditCard,Visa,,,,,,,,,,\n"
      "Login,Capital,,,,,,,,,,\n",
      kUntitled);
  ASSERT_EQ(r.candidates.size(), 2);
  EXPECT_EQ(r.candidates[0].customFields.size(), 2);
  EXPECT_EQ(r.candidates[0].folder, "Work");
  EXPECT_EQ(r.candidates[1].notes, "Salt");
  EXPECT_EQ(test::reasons(r), QList<ImportSkipReason>({ImportSkipReason::unsupportedType,
                                                       ImportSkipReason::unsupportedType}));
  EXPECT_EQ(r.ignoredColumns, QStringList({"extra"}));
  EXPECT_EQ(parseFailure(kProton, "name,url\nx,y\n").details, QStringList({"type", "password"}));
  EXPECT_EQ(parseFailure(kProton, R"({"items":[],"encrypted":false})").error, ImportFormatError::otherSource);
}

}  // namespace
}  // namespace kv
