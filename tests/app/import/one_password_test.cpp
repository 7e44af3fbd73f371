/*
 * Gives the 1Password source whole exports in memory and checks the candidates, skipped rows and
 * errors that come out. One JSON document is read both from inside an archive and as plain bytes,
 * and CSV text goes through the same parse() call. Inputs that must be refused go through
 * parseFailure(), which hands back the exception so that its error, details and source can be
 * compared.
 */
#include "app/services/import/one_password_source.h"

#include "tests/app/import/import_test_util.h"
#include "tests/app/import/zip_builder.h"

namespace kv {
namespace {

using test::kUntitled;
using test::parseFailure;
using test::zipOf;

const OnePasswordSource kOnePassword;

// Of the six entries three become candidates: the archived login, the card and the router. The
// entry of category 006, the deleted one and the bare 7 are skipped, in that order.
const QByteArray kExportData = R"({"accounts":[{"attrs":{"name":"me"},"vaults":[{"attrs":{"name":"Private"},"items":[
  {"categoryUuid":"001","state":"ARCHIVED",
   "overview":{"title":"","url":"https://www.mail.example","urls":[{"url":"https://www.mail.example"},
               {"url":"https://alt.example"}],"tags":["Work","Home"]},
   "details":{"notesPlain":" n ","loginFields":[{"designation":"username","value":" ann "},
               {"designation":"password","value":" pw "},{"name":"remember","value":"1","fieldType":"C"},
               {"name":"pin","value":"42","fieldType":"P"}],
              "sections":[{"fields":[
                 {"id":"otp1","title":"One-time","value":{"totp":"not usable!"}},
                 {"id":"otp2","title":"Second","value":{"totp":"JBSWY3DPEHPK3PXP"}},
                 {"id":"when","title":"","value":{"date":253402300800}},
                 {"id":"made","title":"Made","value":{"date":253402300799}},
                 {"id":"doc","title":"Doc","value":{"file":{"name":"x"}}}]}]}},
  {"categoryUuid":"002","overview":{"title":"Visa"},"details":{"sections":[{"fields":[
     {"id":"ccnum","value":{"creditCardNumber":"4111 1111 1111 1111"}},
     {"id":"expiry","value":{"monthYear":"2027-03"}},{"id":"cvv","value":{"concealed":"123"}},
     {"id":"bank","title":"Bank","value":{"string":"DNB"}}]}]}},
  {"categoryUuid":"006","overview":{"title":"Doc"}},
  {"categoryUuid":"001","state":"deleted","overview":{"title":"Gone"}},
  {"categoryUuid":"110","overview":{"title":"Router","url":"http://192.168.1.1"},
   "details":{"loginFields":[{"name":"admin","value":"root","fieldType":"T"}]}},
  7
]}]}]})";

TEST(OnePasswordSourceTest, ExportDocumentInA1pux) {
  // The data member is found in any letter case, and the other members do not disturb the reading.
  const ImportParseResult r =
      kOnePassword.parse(zipOf({{"export.attributes", "{}"}, {"EXPORT.DATA", kExportData}, {"files/a.bin", "x"}}),
                         kUntitled);
  ASSERT_EQ(r.candidates.size(), 3);
  const ImportCandidate& login = r.candidates[0];
  EXPECT_EQ(login.title, "mail.example");
  // Blanks around a username are removed, but those around a password may belong to it and are
  // kept.
  EXPECT_EQ(login.username, "ann");
  EXPECT_EQ(login.password, " pw ");
  // The first tag becomes the folder, ahead of the vault's name "Private".
  EXPECT_EQ(login.folder, "Work");
  // The first code is unusable and marks the login. The second one does not take its place but is
  // carried as a custom field below.
  EXPECT_EQ(login.totp, std::nullopt);
  EXPECT_TRUE(login.totpDropped);
  // The alternative address, the pin, the second code and the "Made" date remain. The field of
  // type C and the file value are not among them.
  ASSERT_EQ(login.customFields.size(), 4);
  EXPECT_EQ(login.customFields[0].value, "https://alt.example");
  EXPECT_EQ(login.customFields[1].name, "pin");
  EXPECT_TRUE(login.customFields[1].hidden);
  EXPECT_EQ(login.customFields[2].format, FieldFormat::totp);
  EXPECT_EQ(login.customFields[2].value, "JBSWY3DPEHPK3PXP");
  // 253402300799 is the last second of the year 9999 in UTC. The "when" field is one second later,
  // falls in the year 10000 and is not carried.
  EXPECT_EQ(login.customFields[3].value, "9999-12-31");
  const ImportCandidate& card = r.candidates[1];
  EXPECT_EQ(card.field("cardNumber"), "4111111111111111");
  EXPECT_EQ(card.field("expiryDate"), "03/27");
  EXPECT_EQ(card.field("cvv"), "123");
  // Number, expiry and cvv went to the card's own fields, which leaves only "Bank".
  EXPECT_EQ(card.customFields.size(), 1);
  EXPECT_EQ(r.candidates[2].kind, ImportItemKind::note);
  EXPECT_EQ(r.candidates[2].customFields.size(), 2);
  EXPECT_EQ(r.notCarried, QList<ImportNotCarried>({ImportNotCarried::unreadableValues}));
  EXPECT_EQ(test::reasons(r), QList<ImportSkipReason>({ImportSkipReason::unsupportedType, ImportSkipReason::inTrash,
                                                       ImportSkipReason::unsupportedType}));
  // The same document given on its own reads the same.
  EXPECT_EQ(kOnePassword.parse("  " + kExportData, kUntitled).candidates.size(), 3);
}

TEST(OnePasswordSourceTest, ArchiveFailures) {
  // The two names differ only in case and both match, so the reading stops instead of choosing
  // one.
  EXPECT_EQ(parseFailure(kOnePassword, zipOf({{"export.data", kExportData}, {"Export.Data", kExportData}})).error,
            ImportFormatError::multiplePasswordFiles);
  // The data file counts only at the top of the archive, not in a folder.
  EXPECT_EQ(parseFailure(kOnePassword, zipOf({{"sub/export.data", kExportData}})).error,
            ImportFormatError::noPasswordFile);
  EXPECT_EQ(parseFailure(kOnePassword, zipOf({{"data.json", "{}"}})).error, ImportFormatError::otherSource);
  // The unusual method and flag are on a member that is not needed, so they must not fail the
  // archive.
  test::ZipMember odd{"files/x.bin", "x"};
  odd.method = 14;
  odd.flags = 1;
  EXPECT_EQ(kOnePassword.parse(test::buildZip({{"export.data", kExportData}, odd}), kUntitled).candidates.size(), 3);
  // The bytes hold no document at all, so this error shows that the size is judged before the
  // content.
  EXPECT_EQ(parseFailure(kOnePassword, QByteArray(OnePasswordSource::kMaxFileBytes + 1, ' ')).error,
            ImportFormatError::tooLarge);
  QByteArray many = R"({"accounts":[{"vaults":[{"items":[)";
  // Entries are counted whether or not they are usable items: 10001 bare numbers are one over the
  // limit.
  for (int i = 0; i < 10001; ++i) many += (i ? ",1" : "1");
  EXPECT_EQ(parseFailure(kOnePassword, many + "]}]}]}").error, ImportFormatError::tooManyRows);
}

// A credential-exchange document has an "accounts" list too; read as 1Password it would give nothing, silently.
TEST(OnePasswordSourceTest, RefusesACredentialExchangeDocument) {
  const auto e = parseFailure(kOnePassword, R"({"version":{"major":1},"accounts":[{"items":[{"title":"x"}]}]})");
  EXPECT_EQ(e.error, ImportFormatError::invalidStructure);
}

TEST(OnePasswordSourceTest, CsvExport) {
  const ImportParseResult r = kOnePassword.parse(
      "Title,Url,Username,Password,Notes,OTPAuth\n"
      "Mail,https://mail.example,ann,pw,,\n",
      kUntitled);
  EXPECT_EQ(r.candidates.size(), 1);
  // Other header spellings are accepted, and an archived row is still imported. The first tag
  // becomes the folder, and no tags are left on the item.
  const ImportParseResult tags = kOnePassword.parse(
      "title,website,login username,login password,tags,archived\nA,https://a.example,u,p,\"Work,Personal\",1\n",
      kUntitled);
  ASSERT_EQ(tags.candidates.size(), 1);
  EXPECT_EQ(tags.candidates[0].folder, "Work");
  EXPECT_TRUE(tags.candidates[0].tags.isEmpty());
  const auto e = parseFailure(kOnePassword, "title,notes\nx,y\n");
  // The address and username columns are reported together as one entry.
  EXPECT_EQ(e.details, QStringList({"Password", "Url / Username"}));
  EXPECT_EQ(e.source, ImportSourceId::onePassword);
  // The header alone gives the other source away; there is no data row.
  EXPECT_EQ(parseFailure(kOnePassword, "url,username,password,httprealm,formactionorigin\n").error,
            ImportFormatError::otherSource);
}

}  // namespace
}  // namespace kv
