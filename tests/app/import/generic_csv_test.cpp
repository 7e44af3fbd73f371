/*
 * Checks the reader for CSV files of unknown origin, from guessing the columns to reading the
 * rows. A guess or a user's choice is held in a column mapping, a value whose changes return a new
 * mapping; inspection proposes one together with sample rows, and the source parses with it. A
 * source built without a mapping works from the header words itself. The last tests cover files
 * whose first row is data, and the errors for unusable mappings, archives, empty files and too
 * many rows.
 */
#include "app/services/import/generic_csv_source.h"

#include "tests/app/import/import_test_util.h"
#include "tests/app/import/zip_builder.h"

#include <QSet>

namespace kv {
namespace {

using F = ImportCsvField;
using test::kUntitled;

TEST(CsvColumnMappingTest, GuessesFromHeaderWordsInSeveralLanguages) {
  const auto m = GenericCsvSource::guess({"Name", "Login", "Password", "Website"}, u',');
  EXPECT_EQ(m[F::title], 0);
  EXPECT_EQ(m[F::username], 1);
  EXPECT_EQ(m[F::password], 2);
  EXPECT_EQ(m[F::url], 3);
  const auto de = GenericCsvSource::guess({"Passwort", "Benutzername", "Webseite", "Notizen"}, u';');
  EXPECT_EQ(de[F::password], 0);
  EXPECT_EQ(de[F::username], 1);
  EXPECT_EQ(de[F::url], 2);
  EXPECT_EQ(de[F::notes], 3);
  // Capitals, the non-ASCII letters, underscore and hyphen must all be normalized before the words
  // can match.
  const auto tr = GenericCsvSource::guess({QString::fromUtf8("Şifre"), QString::fromUtf8("Kullanıcı_Adı"),
                                           QStringLiteral("Web-Sitesi")},
                                          u',');
  EXPECT_EQ(tr[F::password], 0);
  EXPECT_EQ(tr[F::username], 1);
  EXPECT_EQ(tr[F::url], 2);
  // Outer blanks are trimmed, a run of underscores becomes one space, and letters are lowered.
  EXPECT_EQ(GenericCsvSource::_normalize("  Login__URI "), "login uri");
  EXPECT_EQ(GenericCsvSource::_normalize("E-Mail"), "e mail");
}

TEST(CsvColumnMappingTest, ValueOperations) {
  const CsvColumnMapping m(u',', {{F::url, 1}, {F::notes, 3}, {F::password, 0}}, true);
  // A column holds one field and a field has one column: moving url from 1 to 3 also pushes notes
  // out of column 3. Calling withColumn without a field just clears the column.
  const auto moved = m.withColumn(3, F::url);
  EXPECT_EQ(moved[F::url], 3);
  EXPECT_EQ(moved[F::notes], std::nullopt);
  EXPECT_EQ(m.withColumn(3)[F::notes], std::nullopt);
  EXPECT_EQ(m.withColumn(3)[F::url], 1);
  // The order in which the pairs are given must not matter, neither for equality nor for the hash,
  // while the header flag does count.
  const CsvColumnMapping reordered(u',', {{F::password, 0}, {F::notes, 3}, {F::url, 1}}, true);
  EXPECT_EQ(m, reordered);
  EXPECT_EQ(qHash(m), qHash(reordered));
  EXPECT_FALSE(m == m.withHeader(false));
  // A mapping needs a password and either a url or a username. If both of the latter are absent,
  // missing() names only url for the pair.
  EXPECT_TRUE(CsvColumnMapping(u',', {{F::username, 0}, {F::password, 1}}, true).isUsable());
  EXPECT_EQ(CsvColumnMapping(u',', {{F::username, 0}, {F::url, 1}}, true).missing(), QList<F>({F::password}));
  EXPECT_EQ(CsvColumnMapping().missing(), QList<F>({F::password, F::url}));
}

TEST(GenericCsvSourceTest, InspectsAndReads) {
  // The last record has a line break inside quotes and must stay one record of six cells, five of
  // them empty. It has a title but no credentials, so it is skipped.
  const QByteArray csv =
      "Title;Username;Password;Password;Tags;Extra\n"
      "Mail;ann;pw;other;work, Home;x\n"
      "\"Multi\nline\";;;;;\n";
  const CsvInspection inspection = GenericCsvSource::inspect(csv);
  EXPECT_EQ(inspection.mapping.delimiter(), QChar(u';'));
  // The header is not counted as a row.
  EXPECT_EQ(inspection.rowCount, 2);
  ASSERT_EQ(inspection.sampleRows.size(), 2);
  EXPECT_EQ(inspection.sampleRows[1].size(), 6);
  const ImportParseResult r = GenericCsvSource().parse(csv, kUntitled);
  ASSERT_EQ(r.candidates.size(), 1);
  // The tags cell is split at commas and each part is trimmed.
  EXPECT_EQ(r.candidates[0].tags, QStringList({"work", "Home"}));
  // "Extra" is a notes word; the second password column is left over.
  EXPECT_EQ(r.ignoredColumns, QStringList({"Password"}));
  EXPECT_EQ(r.candidates[0].notes, "x");
  EXPECT_EQ(test::reasons(r), QList<ImportSkipReason>({ImportSkipReason::emptyCredentials}));
  // The number counts the header as 1, so the second data row is 3.
  EXPECT_EQ(r.skipped[0].number, 3);
}

TEST(GenericCsvSourceTest, HeaderThatLooksLikeData) {
  const QByteArray csv = "mail.example.com,ann@example.com,pw1\nshop.example,bob,pw2\n";
  const CsvInspection inspection = GenericCsvSource::inspect(csv);
  EXPECT_TRUE(inspection.headerLooksLikeData);
  EXPECT_FALSE(inspection.mapping.hasHeader());
  EXPECT_TRUE(inspection.mapping.columns().isEmpty());
  // Column choices keep the flag that there is no header, so the first line is read as an entry
  // and both rows become candidates.
  const CsvColumnMapping chosen = inspection.mapping.withColumn(0, F::url).withColumn(2, F::password);
  const ImportParseResult r = GenericCsvSource(chosen).parse(csv, kUntitled);
  EXPECT_EQ(r.candidates.size(), 2);
  // A column without a header name is reported by its position counted from one: index 1 is #2.
  EXPECT_EQ(r.ignoredColumns, QStringList({"#2"}));
  // Length alone makes a cell look like a value, while an empty cell does not.
  EXPECT_TRUE(GenericCsvSource::_looksLikeValue(QString(600, u'a')));
  EXPECT_FALSE(GenericCsvSource::_looksLikeValue(""));
}

TEST(GenericCsvSourceTest, Failures) {
  // Column 7 does not exist in a file of five columns. The details list both requirements, even
  // though url points at an existing column.
  const CsvColumnMapping beyond(u',', {{F::password, 7}, {F::url, 0}}, true);
  auto e = test::parseFailure(GenericCsvSource(beyond), "a,b,c,d,e\n1,2,3,4,5\n");
  EXPECT_EQ(e.error, ImportFormatError::missingColumns);
  EXPECT_EQ(e.details, QStringList({"password", "url / username"}));
  EXPECT_EQ(e.source, ImportSourceId::genericCsv);
  EXPECT_EQ(test::parseFailure(GenericCsvSource(), test::zipOf({{"x.txt", "y"}})).error,
            ImportFormatError::invalidStructure);
  EXPECT_EQ(test::parseFailure(GenericCsvSource(), "url,password\n").error, ImportFormatError::empty);
  QByteArray rows;
  // One row more than the 10000 allowed. The second source takes the first row as a header, which
  // leaves exactly 10000 and shows that the limit is inclusive.
  for (int i = 0; i < 10001; ++i) rows += "u" + QByteArray::number(i) + ",p\n";
  const CsvColumnMapping noHeader(u',', {{F::username, 0}, {F::password, 1}}, false);
  EXPECT_EQ(test::parseFailure(GenericCsvSource(noHeader), rows).error, ImportFormatError::tooManyRows);
  EXPECT_EQ(GenericCsvSource(noHeader.withHeader(true)).parse(rows, kUntitled).candidates.size(), 10000);
}

}  // namespace
}  // namespace kv
