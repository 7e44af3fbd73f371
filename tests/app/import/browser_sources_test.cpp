#include "app/services/import/browser_csv_sources.h"

#include "tests/app/import/import_test_util.h"
#include "tests/app/import/zip_builder.h"

namespace kv {
namespace {

using test::kUntitled;
using test::parseFailure;
using test::zipOf;

const ApplePasswordsSource kApple;
const GoogleChromeCsvSource kChrome;
const FirefoxCsvSource kFirefox;
const LastPassCsvSource kLastPass;

const QByteArray kAppleCsv =
    "Title,URL,Username,Password,Notes,OTPAuth,Tags\n"
    "Mail,https://mail.example.com,ann,secret,note,otpauth://totp/x?secret=JBSWY3DPEHPK3PXP,t\n"
    ",https://www.shop.example,bob,  ,,JBSWY3DPEHPK3PXP,\n"
    ",,,,,otpauth://totp/y?secret=JBSWY3DPEHPK3PXP,\n"
    ",https://x.example,,,,otpauth://hotp/bad?secret=A,\n";

TEST(AppleSourceTest, ReadsTheDocumentedShape) {
  const ImportParseResult r = kApple.parse(kAppleCsv, kUntitled);
  ASSERT_EQ(r.candidates.size(), 3);
  EXPECT_EQ(r.ignoredColumns, QStringList({"Tags"}));
  const ImportCandidate& mail = r.candidates[0];
  EXPECT_EQ(mail.number, 2);
  EXPECT_EQ(mail.title, "Mail");
  EXPECT_EQ(mail.totp, QStringLiteral("otpauth://totp/x?secret=JBSWY3DPEHPK3PXP"));
  // A bare secret is not carried, and a password of spaces stays as written.
  EXPECT_EQ(r.candidates[1].title, "shop.example");
  EXPECT_EQ(r.candidates[1].password, "  ");
  EXPECT_TRUE(r.candidates[1].totpDropped);
  EXPECT_EQ(r.candidates[2].username, "");
  EXPECT_EQ(r.candidates[2].title, kUntitled);
  ASSERT_EQ(r.skipped.size(), 1);
  EXPECT_EQ(r.skipped[0].number, 5);
  EXPECT_EQ(r.skipped[0].reason, ImportSkipReason::emptyCredentials);
}

TEST(AppleSourceTest, MissingColumnsAndEmpty) {
  auto e = parseFailure(kApple, "Title,Notes\nx,y\n");
  EXPECT_EQ(e.error, ImportFormatError::missingColumns);
  EXPECT_EQ(e.details, QStringList({"Password", "URL / Username"}));
  EXPECT_EQ(e.source, std::nullopt);
  EXPECT_EQ(parseFailure(kApple, "URL,Username\nx,y\n").details, QStringList({"Password"}));
  EXPECT_EQ(parseFailure(kApple, "Title,URL,Username,Password\n\n\n").error, ImportFormatError::empty);
  EXPECT_EQ(parseFailure(kApple, "").error, ImportFormatError::empty);
  EXPECT_EQ(parseFailure(kApple, QByteArray("a,\x81", 3)).error, ImportFormatError::notUtf8);
}

// Apple rows once bypassed the collector, so values of any length reached the vault.
TEST(AppleSourceTest, RowsPassTheSizeLimitsLikeEveryReader) {
  const QByteArray longName(70000, 'u');
  const QByteArray csv = "Title,URL,Username,Password\nx,https://a.example," + longName + ",p\n";
  const ImportParseResult apple = kApple.parse(csv, kUntitled);
  EXPECT_TRUE(apple.candidates.isEmpty());
  EXPECT_EQ(test::reasons(apple), QList<ImportSkipReason>({ImportSkipReason::tooLong}));
  const QByteArray chrome = "name,url,username,password\nx,https://a.example," + longName + ",p\n";
  EXPECT_EQ(test::reasons(kChrome.parse(chrome, kUntitled)), QList<ImportSkipReason>({ImportSkipReason::tooLong}));
}

TEST(AppleSourceTest, Archives) {
  const ImportParseResult r = kApple.parse(zipOf({{"Passwörter.csv", kAppleCsv}, {"readme.txt", "x"}}), kUntitled);
  EXPECT_EQ(r.candidates.size(), 3);
  EXPECT_EQ(parseFailure(kApple, zipOf({{"a.csv", kAppleCsv}, {"b.csv", "Title,URL,Username,Password\n"}})).error,
            ImportFormatError::multiplePasswordFiles);
  EXPECT_EQ(parseFailure(kApple, zipOf({{"a.csv", "Title,Notes\nx,y\n"}})).error, ImportFormatError::noPasswordFile);
  EXPECT_EQ(parseFailure(kApple, zipOf({{"a.csv", "Title,URL,Username,Password\n"}})).error, ImportFormatError::empty);
  test::ZipMember encrypted{"Passwords.csv", kAppleCsv};
  encrypted.flags = 1;
  EXPECT_EQ(parseFailure(kApple, test::buildZip({encrypted})).error, ImportFormatError::archiveEncrypted);
  QByteArray damaged = zipOf({{"Passwords.csv", kAppleCsv}});
  damaged.chop(4);
  EXPECT_EQ(parseFailure(kApple, damaged).error, ImportFormatError::archiveDamaged);
  QList<test::ZipMember> many;
  for (int i = 0; i < 20001; ++i) many.append({QByteArray("f") + QByteArray::number(i), "", false});
  EXPECT_EQ(parseFailure(kApple, test::buildZip(many)).error, ImportFormatError::archiveUnsupported);
}

TEST(ChromeSourceTest, ColumnsByPreference) {
  const ImportParseResult r =
      kChrome.parse("title,name,origin,username,password,note\nT,N,https://www.site.example/a,u,p,n\n", kUntitled);
  ASSERT_EQ(r.candidates.size(), 1);
  EXPECT_EQ(r.candidates[0].title, "N");
  EXPECT_EQ(r.candidates[0].url, "https://www.site.example/a");
  EXPECT_EQ(r.candidates[0].notes, "n");
  const auto e = parseFailure(kChrome, "name,note\nx,y\n");
  EXPECT_EQ(e.details, QStringList({"password", "url / username"}));
  EXPECT_EQ(e.source, ImportSourceId::googleChrome);
  EXPECT_EQ(parseFailure(kChrome, zipOf({{"a.txt", "x"}})).error, ImportFormatError::invalidStructure);
  const auto other = parseFailure(kChrome, zipOf({{"credentials.csv", "x"}}));
  EXPECT_EQ(other.error, ImportFormatError::otherSource);
  EXPECT_EQ(other.detected, ImportSourceId::dashlane);
}

TEST(FirefoxSourceTest, ReadsAndRefusesOtherSources) {
  const ImportParseResult r = kFirefox.parse(
      "url,username,password,httpRealm,formActionOrigin,guid,timeCreated,timeLastUsed,timePasswordChanged,extra\n"
      "https://a.example,ann,pw,,,{1},1,2,3,x\n"
      ",,pw,,,,,,,\n",
      kUntitled);
  ASSERT_EQ(r.candidates.size(), 2);
  EXPECT_EQ(r.candidates[0].title, "a.example");
  EXPECT_EQ(r.candidates[1].title, kUntitled);
  EXPECT_EQ(r.ignoredColumns, QStringList({"extra"}));
  const auto e = parseFailure(kFirefox, "name,login_uri,login_username,login_password\nx,y,z,w\n");
  EXPECT_EQ(e.error, ImportFormatError::otherSource);
  EXPECT_EQ(e.detected, ImportSourceId::bitwarden);
  EXPECT_EQ(parseFailure(kFirefox, "url,username,password\n").error, ImportFormatError::empty);
  EXPECT_EQ(kFirefox.parse("alpha,url,password\nq,https://b.example,pw\n", kUntitled).candidates.size(), 1);
}

TEST(LastPassSourceTest, LoginsNotesAndFolders) {
  const ImportParseResult r = kLastPass.parse(
      "url,username,password,totp,extra,name,grouping,fav\n"
      "HTTP://SN,,,,secret note text,My note,Personal\t\tStuff,0\n"
      "https://,bob,pw,JBSWY3DPEHPK3PXP,extra,Named,Work,1\n"
      "https://c.example,,,,,,,0\n",
      kUntitled);
  ASSERT_EQ(r.candidates.size(), 2);
  EXPECT_EQ(r.candidates[0].kind, ImportItemKind::note);
  EXPECT_EQ(r.candidates[0].notes, "secret note text");
  EXPECT_EQ(r.candidates[0].folder, "Personal Stuff");
  EXPECT_EQ(r.candidates[1].url, "");
  EXPECT_EQ(r.candidates[1].title, "Named");
  EXPECT_EQ(r.candidates[1].totp, QStringLiteral("JBSWY3DPEHPK3PXP"));
  EXPECT_EQ(test::reasons(r), QList<ImportSkipReason>({ImportSkipReason::emptyCredentials}));
  EXPECT_EQ(parseFailure(kLastPass, "url,password\nx,y\n").details, QStringList({"name"}));
}

}  // namespace
}  // namespace kv
