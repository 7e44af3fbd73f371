/*
 * Checks how a Dashlane export becomes import candidates, both as a zip of several CSV files and
 * as one CSV on its own. The sample tables at the top feed a shared source object, and the tests
 * compare the parse result: candidates, skipped rows and ignored columns. Rows are numbered across
 * the files of an archive, so the assertions by index depend on the reading order credentials,
 * notes, payments, ids. Failures are compared by error code.
 */
#include "app/services/import/dashlane_source.h"

#include "tests/app/import/import_test_util.h"
#include "tests/app/import/zip_builder.h"

namespace kv {
namespace {

using test::kUntitled;
using test::parseFailure;
using test::zipOf;

const DashlaneSource kDashlane;

// The first row fills username2 but not username3, so it yields one extra user name field. The
// second has no title and an otpSecret that is not base32, which exercises the title taken from
// the URL and the dropped code.
const QByteArray kCredentials =
    "Username,Title,Password,URL,username2,username3,note,category,otpSecret,otpUrl,extra\n"
    "ann,Mail,pw,https://mail.example,alt,,n,Work,JBSWY3DPEHPK3PXP,,x\n"
    "bob,,pw2,https://shop.example,,,,,not base32!,,\n";
// Five rows give three candidates: the card, the bank account, and the row without a type, which
// still counts as a bank account. The paypal row has an unsupported type, and the last row has a
// type but no content.
const QByteArray kPayments =
    "type,account_name,account_holder,cc_number,code,expiration_month,expiration_year,routing_number,"
    "account_number,country,issuing_bank\n"
    "payment_card,Visa,Ann,4111 1111 1111 1111,123,3,2027,,,NO,DNB\n"
    "bank,Savings,Ann,,,,,999,de89 3704 0044 0532 0130 00,DE,Bank\n"
    ",Old account,,,,,,,12-34,,\n"
    "paypal,PP,,,,,,,,,\n"
    "payment_card,,,,,,,,,,\n";
const QByteArray kIds =
    "type,number,name,issue_date,expiration_date,place_of_issue,state\n"
    "passport,P123,Ann Lee,2020-01-02,2030-01-02T00:00:00,Oslo,Viken\n";

TEST(DashlaneSourceTest, ArchiveOfAllFiles) {
  const QByteArray zip = zipOf({{"export/securenotes.csv", "title,note,category\nRecipe,Salt,\n"},
                                {"credentials.csv", kCredentials},
                                {"payments.csv", kPayments},
                                {"ids.csv", kIds},
                                {"personalInfo.csv", "x"}});
  const ImportParseResult r = kDashlane.parse(zip, kUntitled);
  // Two credentials, one note, three payments and one id make 7; personalInfo.csv adds neither a
  // candidate nor a skipped entry.
  ASSERT_EQ(r.candidates.size(), 7);
  const ImportCandidate& mail = r.candidates[0];
  EXPECT_EQ(mail.part, QStringLiteral("credentials.csv"));
  EXPECT_EQ(mail.order, 0);
  EXPECT_EQ(mail.totp, QStringLiteral("JBSWY3DPEHPK3PXP"));
  EXPECT_EQ(mail.customFields.size(), 1);
  EXPECT_EQ(mail.customFields[0].label, ImportFieldLabel::username);
  EXPECT_EQ(mail.folder, "Work");
  EXPECT_TRUE(r.candidates[1].totpDropped);
  EXPECT_EQ(r.candidates[1].title, "shop.example");
  // The secure notes are read second although the archive lists them first; the order runs on.
  EXPECT_EQ(r.candidates[2].kind, ImportItemKind::note);
  EXPECT_EQ(r.candidates[2].order, 2);
  EXPECT_EQ(r.candidates[3].kind, ImportItemKind::card);
  // Month 3 and year 2027 are padded and shortened to 03/27.
  EXPECT_EQ(r.candidates[3].field("expiryDate"), "03/27");
  EXPECT_EQ(r.candidates[4].kind, ImportItemKind::bankAccount);
  // The IBAN loses its spaces and its country code is put in capitals, whereas 12-34 in the next
  // row is kept as a plain account number.
  EXPECT_EQ(r.candidates[4].field("iban"), "DE89370400440532013000");
  EXPECT_EQ(r.candidates[5].field("accountNo"), "12-34");
  const ImportCandidate& id = r.candidates[6];
  EXPECT_EQ(id.kind, ImportItemKind::identity);
  // The time part after the T is cut off. Place of issue and state are joined into one custom
  // field below.
  EXPECT_EQ(id.field("dateOfExpiry"), "2030-01-02");
  EXPECT_EQ(id.customFields[1].value, "Oslo, Viken");
  EXPECT_EQ(test::reasons(r), QList<ImportSkipReason>({ImportSkipReason::unsupportedType, ImportSkipReason::emptyItem}));
  EXPECT_EQ(r.skipped[0].part, QStringLiteral("payments.csv"));
  EXPECT_EQ(r.ignoredColumns, QStringList({"credentials.csv: extra"}));
}

TEST(DashlaneSourceTest, SingleFiles) {
  const ImportParseResult one = kDashlane.parse(kCredentials, kUntitled);
  EXPECT_EQ(one.candidates.size(), 2);
  // Without an archive there is no member name, so part is unset and the ignored column has no
  // file prefix.
  EXPECT_EQ(one.candidates[0].part, std::nullopt);
  EXPECT_EQ(one.ignoredColumns, QStringList({"extra"}));
  EXPECT_EQ(kDashlane.parse("type,number,name\npassport,1,Ann\n", kUntitled).candidates[0].kind,
            ImportItemKind::identity);
  const auto e = parseFailure(kDashlane, "alpha,beta\n1,2\n");
  EXPECT_EQ(e.error, ImportFormatError::missingColumns);
  EXPECT_EQ(e.details, QStringList({"username", "title", "password", "url"}));
  EXPECT_EQ(parseFailure(kDashlane, "name,url,username,password\nx,y,z,w\n").error, ImportFormatError::otherSource);
  // The header alone identifies a secure notes file, so the error is about the absent rows and not
  // about missing columns.
  EXPECT_EQ(parseFailure(kDashlane, "title,note\n").error, ImportFormatError::empty);
}

TEST(DashlaneSourceTest, ArchiveFailures) {
  EXPECT_EQ(parseFailure(kDashlane, zipOf({{"a/credentials.csv", kCredentials}, {"b/credentials.csv", kCredentials}}))
                .error,
            ImportFormatError::multiplePasswordFiles);
  // An archive without a known member, a known member holding only blanks, and a member name
  // belonging to another source give three different errors.
  EXPECT_EQ(parseFailure(kDashlane, zipOf({{"notes.txt", "x"}})).error, ImportFormatError::noPasswordFile);
  EXPECT_EQ(parseFailure(kDashlane, zipOf({{"credentials.csv", "  "}})).error, ImportFormatError::empty);
  EXPECT_EQ(parseFailure(kDashlane, zipOf({{"passwords.csv", "x"}})).error, ImportFormatError::otherSource);
  // Members the reader does not read are not tested, so an encrypted attachment does not refuse the export.
  test::ZipMember attachment{"attachments/scan.pdf", "x"};
  // Bit 0 of the zip flags marks a member as encrypted.
  attachment.flags = 1;
  EXPECT_EQ(kDashlane.parse(test::buildZip({{"credentials.csv", kCredentials}, attachment}), kUntitled)
                .candidates.size(),
            2);
}

}  // namespace
}  // namespace kv
