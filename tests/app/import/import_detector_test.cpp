/*
 * Checks how the kind of an export is recognised from its bytes, with the file name as a further
 * hint. Archives are judged by their member names and, failing that, by the header of a CSV
 * inside; texts by a PGP marker, by the keys of a JSON object or by the CSV header. The result is
 * a source with an encrypted flag, or none. The last tests cover the check that refuses a file
 * belonging to another named source, and the test of the first PGP byte.
 */
#include "app/services/import/import_detector.h"

#include "tests/app/import/zip_builder.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

using test::zipOf;

// Detects an archive built from name and content pairs; without a name only the members count.
ImportDetection zip(const QList<std::pair<QByteArray, QByteArray>>& files, const QString& name = QString()) {
  return ImportDetector::detect(zipOf(files), name);
}

ImportDetection of(ImportSourceId id, bool encrypted = false) { return ImportDetection::of(id, encrypted); }

TEST(ImportDetectorTest, Archives) {
  // The .1pux extension outranks the member name, which alone would mean Apple Passwords, as the
  // next check shows.
  EXPECT_EQ(zip({{"passwords.csv", "x"}}, "C:\\Users\\me\\export.1pux"), of(ImportSourceId::onePassword));
  EXPECT_EQ(zip({{"passwords.csv", "x"}}), of(ImportSourceId::applePasswords));
  EXPECT_EQ(zip({{"export.data", "{}"}}), of(ImportSourceId::onePassword));
  EXPECT_EQ(zip({{"Proton Pass/data.json", "{}"}}), of(ImportSourceId::protonPass));
  EXPECT_EQ(zip({{"Proton Pass/data.pgp", "x"}}), of(ImportSourceId::protonPass, true));
  EXPECT_EQ(zip({{"credentials.csv", "x"}, {"personalInfo.csv", "x"}}), of(ImportSourceId::dashlane));
  // personalInfo.csv accompanies a Dashlane export but does not identify one by itself.
  EXPECT_EQ(zip({{"personalinfo.csv", "x"}}), ImportDetection::none());
  // The zip signature is present but the directory is not: detection answers none and does not
  // throw.
  EXPECT_EQ(ImportDetector::detect(QByteArray("PK\x03\x04garbage", 11)), ImportDetection::none());
}

// One archive policy: a Dashlane export is recognised by one known member whatever else it holds, and only a .pgp
// in the data file's place makes a Proton Pass export encrypted.
TEST(ImportDetectorTest, ArchivePolicyIsTheSameForEveryReader) {
  EXPECT_EQ(zip({{"credentials.csv", "x"}, {"notes.txt", "x"}}), of(ImportSourceId::dashlane));
  EXPECT_EQ(zip({{"Proton Pass/data.json", "{}"}, {"Proton Pass/attachment.pgp", "x"}}),
            of(ImportSourceId::protonPass));
  EXPECT_EQ(zip({{"notes.pgp", "x"}}), ImportDetection::none());
}

// Apple exports name their CSV in the user's language; the header tells the file apart.
TEST(ImportDetectorTest, AppleArchiveByHeader) {
  EXPECT_EQ(zip({{"Passwörter.csv", "Title,URL,Username,Password,Notes,OTPAuth\nx,https://a.com,u,p,,\n"}}),
            of(ImportSourceId::applePasswords));
  // With an unknown member name and an unknown header nothing is left to go by. The generic CSV
  // fallback applies to plain texts, not to archives.
  EXPECT_EQ(zip({{"Mots de passe.csv", "a,b\n1,2\n"}}), ImportDetection::none());
}

TEST(ImportDetectorTest, Texts) {
  EXPECT_EQ(ImportDetector::detectText("  \n-----BEGIN PGP MESSAGE-----\nxx"), of(ImportSourceId::protonPass, true));
  // 0xC1 is a new-format PGP header with tag 1, a session key encrypted to a public key, so a
  // binary message is recognised without the text marker.
  EXPECT_EQ(ImportDetector::detect(QByteArray("\xC1\x80\x81\x82", 4)), of(ImportSourceId::protonPass, true));
  // Chrome is recognised only by its exact header: a semicolon as delimiter or one additional
  // column makes the file generic.
  EXPECT_EQ(ImportDetector::detectText("name;url;username;password\n"), of(ImportSourceId::genericCsv));
  EXPECT_EQ(ImportDetector::detectText("name,url,username,password\n"), of(ImportSourceId::googleChrome));
  EXPECT_EQ(ImportDetector::detectText("name,url,username,password,extra1\n"), of(ImportSourceId::genericCsv));
  // A single name is not enough for a CSV header, while two unknown names are.
  EXPECT_EQ(ImportDetector::detectText("word\n"), ImportDetection::none());
  EXPECT_EQ(ImportDetector::detectText("alpha,beta\n"), of(ImportSourceId::genericCsv));
  // The columns title and note are too common to decide, so the file name is what points to
  // Dashlane.
  EXPECT_EQ(ImportDetector::detectText("title,note\n", "securenotes.csv"), of(ImportSourceId::dashlane));
  EXPECT_EQ(ImportDetector::detectText("folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,"
                                       "login_password,login_totp\n"),
            of(ImportSourceId::bitwarden));
  EXPECT_EQ(ImportDetector::detectText("   "), ImportDetection::none());
}

TEST(ImportDetectorTest, ExportsAfterLongLeadingWhiteSpace) {
  // 200000 line ends make 400,000 bytes, as many as the spaces. Detection that looked only at a
  // short head of the file would see nothing but white space.
  const QByteArray blankLines = QByteArray("\r\n").repeated(200000);
  const QByteArray spaces(400000, ' ');
  EXPECT_EQ(ImportDetector::detect(blankLines + "name,url,username,password,note\nMail,https://mail.example,ann,pw,\n"),
            of(ImportSourceId::googleChrome));
  EXPECT_EQ(ImportDetector::detect(spaces + "-----BEGIN PGP MESSAGE-----\nxx\n"), of(ImportSourceId::protonPass, true));
  EXPECT_EQ(ImportDetector::detect(spaces + "{\"encrypted\":false,\"items\":[]}"), of(ImportSourceId::bitwarden));
  EXPECT_EQ(ImportDetector::detect(blankLines + spaces), ImportDetection::none());
}

TEST(ImportDetectorTest, JsonDocuments) {
  EXPECT_EQ(ImportDetector::detectText(R"({"encrypted":true,"passwordProtected":false,"items":[]})"),
            of(ImportSourceId::bitwarden, true));
  // The encrypted key alone does not make a Bitwarden export; it needs folders or items beside it,
  // as the next check shows.
  EXPECT_EQ(ImportDetector::detectText(R"({"encrypted":false,"folders":[]})"), of(ImportSourceId::bitwarden));
  EXPECT_EQ(ImportDetector::detectText(R"({"encrypted":false})"), ImportDetection::none());
  EXPECT_EQ(ImportDetector::detectText(R"({"vaults":{},"version":"1.0","encrypted":true})"),
            of(ImportSourceId::protonPass, true));
  // An entry in accounts must have the 1Password shape, here attrs and vaults; the key accounts by
  // itself proves nothing.
  EXPECT_EQ(ImportDetector::detectText(R"({"accounts":[{"attrs":{},"vaults":[]}]})"), of(ImportSourceId::onePassword));
  // An array is not read as JSON: its first line is a CSV header of two names.
  EXPECT_EQ(ImportDetector::detectText("[1,2]"), of(ImportSourceId::genericCsv));
  // Text that starts like an object but does not parse gives none.
  EXPECT_EQ(ImportDetector::detectText("{broken"), ImportDetection::none());
}

// A credential-exchange document also has a top-level "accounts" list; it is not a 1Password export.
TEST(ImportDetectorTest, CredentialExchangeIsNeverTakenForOnePassword) {
  EXPECT_EQ(ImportDetector::detectText(R"({"version":{"major":1,"minor":0},"exporterRpId":"x.example",)"
                                       R"("accounts":[{"id":"a","items":[]}]})"),
            ImportDetection::none());
  // The same holds without the exporterRpId key: accounts holding items directly, with no vaults,
  // are not taken for 1Password.
  EXPECT_EQ(ImportDetector::detectText(R"({"accounts":[{"id":"a","items":[{"title":"t"}]}]})"),
            ImportDetection::none());
}

TEST(ImportDetectorTest, RejectsOtherNamedSources) {
  try {
    ImportDetector::rejectOtherText("name,login_uri,login_username,login_password\n", ImportSourceId::firefox);
    // Reached only if nothing was thrown; without it the test would pass silently.
    FAIL();
  } catch (const ImportFormatException& e) {
    EXPECT_EQ(e.error, ImportFormatError::otherSource);
    EXPECT_EQ(e.detected, ImportSourceId::bitwarden);
  }
  // A generic header names no other source, so the reader is left to judge the file itself. The
  // header of the expected source passes as well.
  EXPECT_NO_THROW(ImportDetector::rejectOtherText("a,b\n", ImportSourceId::firefox));
  EXPECT_NO_THROW(ImportDetector::rejectOtherText("url,username,password,httprealm,formactionorigin\n",
                                                  ImportSourceId::firefox));
}

TEST(ImportDetectorTest, PgpTests) {
  // Bit 7 is set in a PGP header byte and bit 6 selects the format. The old format keeps the tag
  // in bits 2 to 5, so 0x85 gives 1 and 0x8C gives 3; the new one uses the low six bits, so 0xC3
  // gives 3. Only tags 1 and 3, the session key packets that open an encrypted message, are
  // accepted here.
  EXPECT_TRUE(looksLikePgpBinary(QByteArray("\x85", 1)));   // old format, tag 1
  EXPECT_TRUE(looksLikePgpBinary(QByteArray("\x8C", 1)));   // old format, tag 3
  EXPECT_TRUE(looksLikePgpBinary(QByteArray("\xC3", 1)));   // new format, tag 3
  EXPECT_FALSE(looksLikePgpBinary(QByteArray("\xC2", 1)));  // a signature packet
  // The letter A is 0x41 with bit 7 clear, so ordinary text is not mistaken for PGP.
  EXPECT_FALSE(looksLikePgpBinary(QByteArray("A", 1)));
  EXPECT_FALSE(looksLikePgpBinary(QByteArray()));
}

}  // namespace
}  // namespace kv
