/*
 * Runs Proton Pass exports through one parse() call in each form it takes: JSON, an archive around
 * that JSON, CSV and encrypted files. The JSON documents are shared constants whose items each aim
 * at a special case, and the tests compare the resulting candidates, skip reasons and lost values
 * with them. Encrypted, ambiguous or foreign input must end in a specific error, read through
 * parseFailure().
 */
#include "app/services/import/proton_pass_source.h"

#include "tests/app/import/import_test_util.h"
#include "tests/app/import/zip_builder.h"

namespace kv {
namespace {

using test::kUntitled;
using test::parseFailure;
using test::zipOf;

const ProtonPassSource kProton;

// Four of the six items become candidates; the last two are skipped. The "encrypted" mark is the
// text "true" here and does not stop the reading, unlike the boolean true in EncryptedForms.
const QByteArray kJson = R"({"version":"1.0","userId":"u","encrypted":"true","vaults":{"v1":{"name":"Personal","items":[
  {"data":{"type":"login","metadata":{"name":"Mail","note":" n "},
           "extraFields":[{"type":"totp","fieldName":"otp","data":{"content":"JBFHX9CSUMMI2IFV"}},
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
  // Both username fields are blank or empty, so the email address takes their place.
  EXPECT_EQ(login.username, "ann@example.com");
  EXPECT_EQ(login.folder, "Personal");
  EXPECT_EQ(login.totp, QStringLiteral("otpauth://totp/x?secret=GEZDGNBVGY3TQOJQ"));
  // The second address is carried as a website field although it repeats the first. The extra code
  // "otp" is renamed "TOTP" because the login already has a code of its own, and the hidden pin
  // gets the password format.
  ASSERT_EQ(login.customFields.size(), 3);
  EXPECT_EQ(login.customFields[0].label, ImportFieldLabel::website);
  EXPECT_EQ(login.customFields[1].name, "TOTP");
  EXPECT_EQ(login.customFields[1].value, "JBFHX9CSUMMI2IFV");
  EXPECT_EQ(login.customFields[2].format, FieldFormat::password);
  // The export gives a number here, not text, and the field stays empty.
  EXPECT_EQ(r.candidates[1].field("security"), "");
  const ImportCandidate& identity = r.candidates[2];
  // The full name is put together from the first and last name.
  EXPECT_EQ(identity.field("fullName"), "Ann Lee");
  QStringList values;
  for (const ImportCustomField& f : identity.customFields) values.append(f.value);
  // The blank organization leaves no field behind, and the numeric age is not carried either. The
  // extra personal detail comes after the built-in values.
  EXPECT_EQ(values, QStringList({"ACME", "A", "chess"}));
  EXPECT_EQ(r.candidates[3].kind, ImportItemKind::note);
  EXPECT_EQ(r.notCarried, QList<ImportNotCarried>({ImportNotCarried::unreadableValues}));
  // The state is the text "2" in this item and still counts as trash.
  EXPECT_EQ(test::reasons(r), QList<ImportSkipReason>({ImportSkipReason::inTrash, ImportSkipReason::unsupportedType}));
}

// Extra one-time-code fields written with their seed under "totpUri" and an empty or missing "content".
const QByteArray kTotpUriFields = R"({"version":"1.6","userId":"u","encrypted":false,"vaults":{"v1":{"name":"Personal","items":[
  {"data":{"type":"login","metadata":{"name":"Bank"},
           "extraFields":[{"type":"totp","fieldName":"Backup 2FA","data":{"totpUri":"otpauth://totp/b?secret=KRSXG5CTMVRXEZLU"}},
                          {"type":"totp","fieldName":"Recovery","data":{"totpUri":"otpauth://totp/c?secret=MFRGGZDFMZTWQ2LK"}}],
           "content":{"itemUsername":"ann","password":"pw","urls":["https://bank.example"],
                      "totpUri":"otpauth://totp/a?secret=JBFHX9CSUMMI2IFV"}}},
  {"data":{"type":"login","metadata":{"name":"Shop"},
           "extraFields":[{"type":"totp","fieldName":"2FA","data":{"content":"","totpUri":"GEZDGNBVGY3TQOJQ"}}],
           "content":{"itemUsername":"ann","password":"pw","urls":["https://shop.example"],"totpUri":""}}},
  {"data":{"type":"login","metadata":{"name":"Forum"},
           "extraFields":[{"type":"totp","fieldName":"Code","data":{"totpUri":"otpauth://totp/forum"}}],
           "content":{"itemUsername":"ann","password":"pw","urls":["https://forum.example"],"totpUri":""}}},
  {"data":{"type":"note","metadata":{"name":"Keys","note":"n"},
           "extraFields":[{"type":"totp","fieldName":"Code","data":{"totpUri":{"secret":"JBFHX9CSUMMI2IFV"}}}]}}
]}}})";

TEST(ProtonPassSourceTest, ExtraOneTimeCodesWrittenAsTotpUri) {
  const ImportParseResult r = kProton.parse(kTotpUriFields, kUntitled);
  ASSERT_EQ(r.candidates.size(), 4);
  // Beside the login's own code, the backup code is carried as the hidden one-time-code field "TOTP".
  const ImportCandidate& bank = r.candidates[0];
  EXPECT_EQ(bank.totp, QStringLiteral("otpauth://totp/a?secret=JBFHX9CSUMMI2IFV"));
  EXPECT_FALSE(bank.totpDropped);
  // Only the first extra code takes the name "TOTP"; the next one keeps the name from the export,
  // so the two stay distinguishable.
  ASSERT_EQ(bank.customFields.size(), 2);
  EXPECT_EQ(bank.customFields[0].name, "TOTP");
  EXPECT_EQ(bank.customFields[0].value, "otpauth://totp/b?secret=KRSXG5CTMVRXEZLU");
  EXPECT_EQ(bank.customFields[1].name, "Recovery");
  EXPECT_EQ(bank.customFields[1].value, "otpauth://totp/c?secret=MFRGGZDFMZTWQ2LK");
  for (const ImportCustomField& f : bank.customFields) {
    EXPECT_TRUE(f.hidden);
    EXPECT_EQ(f.format, FieldFormat::totp);
  }
  // The only code of the item, read from "totpUri" when "content" is empty, becomes the item's code.
  const ImportCandidate& shop = r.candidates[1];
  // A bare seed is kept as it is and not turned into an address. As the code moved to the item, no
  // custom field repeats it.
  EXPECT_EQ(shop.totp, QStringLiteral("GEZDGNBVGY3TQOJQ"));
  EXPECT_TRUE(shop.customFields.isEmpty());
  // A value that is no usable code is marked dropped and still carried.
  const ImportCandidate& forum = r.candidates[2];
  // The address has no secret, so no code can be made from it.
  EXPECT_EQ(forum.totp, std::nullopt);
  EXPECT_TRUE(forum.totpDropped);
  ASSERT_EQ(forum.customFields.size(), 1);
  EXPECT_EQ(forum.customFields[0].value, "otpauth://totp/forum");
  // One that is not text at all cannot be carried: the code is marked dropped and the value reported unreadable.
  EXPECT_TRUE(r.candidates[3].totpDropped);
  EXPECT_TRUE(r.candidates[3].customFields.isEmpty());
  EXPECT_EQ(r.notCarried, QList<ImportNotCarried>({ImportNotCarried::unreadableValues}));
  // Forum and Keys each lost their code. Bank is not counted, because its extra codes were carried
  // as fields.
  EXPECT_EQ(r.totpDropped(), 2);
}

TEST(ProtonPassSourceTest, EncryptedForms) {
  // Empty lines before the message header must not hide it.
  EXPECT_EQ(parseFailure(kProton, "\n\n-----BEGIN PGP MESSAGE-----\nabc\n").error, ImportFormatError::encryptedExport);
  // The binary form has no readable header, so it has to be recognised by its bytes.
  EXPECT_EQ(parseFailure(kProton, QByteArray("\x85\x01\x0c\x03\x81\x9d", 6)).error, ImportFormatError::encryptedExport);
  // The boolean mark alone is enough, even though there are no vaults to read.
  EXPECT_EQ(parseFailure(kProton, R"({"encrypted":true,"vaults":{}})").error, ImportFormatError::encryptedExport);
  // The member's ending is matched in any letter case and decides by itself, since "x" is no
  // encrypted message.
  EXPECT_EQ(parseFailure(kProton, zipOf({{"Proton Pass/data.PGP", "x"}})).error, ImportFormatError::encryptedExport);
}

// One archive policy: members other than the data file are passed over untested, up to 20,000 of them, and a .pgp
// elsewhere in the archive is an attachment, not an encrypted export.
TEST(ProtonPassSourceTest, ArchivePolicy) {
  test::ZipMember encryptedAttachment{"Proton Pass/files/scan.pgp", "x"};
  encryptedAttachment.flags = 1;
  QList<test::ZipMember> members = {{"Proton Pass/data.json", kJson}, encryptedAttachment};
  // With the data file and the attachment this makes 152 members, and the reading still gives the
  // same four candidates as the plain JSON.
  for (int i = 0; i < 150; ++i) members.append({QByteArray("Proton Pass/files/f") + QByteArray::number(i), "x", false});
  EXPECT_EQ(kProton.parse(test::buildZip(members), kUntitled).candidates.size(), 4);
  // The data file is accepted inside a folder, so two folders with one each are ambiguous and
  // refused.
  EXPECT_EQ(parseFailure(kProton, zipOf({{"a/data.json", kJson}, {"b/data.json", kJson}})).error,
            ImportFormatError::multiplePasswordFiles);
  EXPECT_EQ(parseFailure(kProton, zipOf({{"notes.txt", "x"}})).error, ImportFormatError::noPasswordFile);
}

TEST(ProtonPassSourceTest, CsvExport) {
  // One cell may hold several addresses separated by commas. The last row is written "Login" with
  // a capital and is refused, so the type must match exactly.
  const ImportParseResult r = kProton.parse(
      "type,name,url,email,username,password,note,totp,createTime,modifyTime,vault,extra\n"
      "login,Mail,\"https://a.example, https://b.example\",ann@example.com,ann,pw,n,,1,2,Work,x\n"
      "note,Recipe,,,,,Salt,,,,Home,\n"
      "creditCard,Visa,,,,,,,,,,\n"
      "Login,Capital,,,,,,,,,,\n",
      kUntitled);
  ASSERT_EQ(r.candidates.size(), 2);
  // The second address and the email, which is not needed as the username here, are carried as
  // custom fields.
  EXPECT_EQ(r.candidates[0].customFields.size(), 2);
  EXPECT_EQ(r.candidates[0].folder, "Work");
  EXPECT_EQ(r.candidates[1].notes, "Salt");
  // The "Login" row has no credentials either, yet its reason is the type, which is therefore
  // judged first.
  EXPECT_EQ(test::reasons(r), QList<ImportSkipReason>({ImportSkipReason::unsupportedType,
                                                       ImportSkipReason::unsupportedType}));
  // The two time columns are not imported, but they are known and so not reported; only the
  // foreign column is.
  EXPECT_EQ(r.ignoredColumns, QStringList({"extra"}));
  EXPECT_EQ(parseFailure(kProton, "name,url\nx,y\n").details, QStringList({"type", "password"}));
  // A top-level "items" list without "vaults" belongs to another source's export.
  EXPECT_EQ(parseFailure(kProton, R"({"items":[],"encrypted":false})").error, ImportFormatError::otherSource);
}

}  // namespace
}  // namespace kv
