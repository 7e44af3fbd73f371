/*
 * Checks the shared import helpers on their own, without a real export. Skip rules are tested by
 * passing a hand-built candidate through reasonOf(), which makes a new collector for each call, so
 * no check depends on an earlier one. The value, JSON and CSV helpers are called directly and
 * compared with exact output. Size limits are probed on both sides: the largest accepted value,
 * then one more.
 */
#include "app/services/import/import_identity.h"
#include "app/services/import/import_support.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace kv {
namespace {

ImportCandidate login(const QString& user, const QString& password) {
  ImportCandidate c;
  c.number = 2;
  c.username = user;
  c.password = password;
  return c;
}

// An empty result means the collector kept the candidate. Reading just the first skipped row is
// enough, because one candidate goes into a new collector.
std::optional<ImportSkipReason> reasonOf(const ImportCandidate& c) {
  ImportCollector collector;
  collector.add(c);
  if (collector.skipped.isEmpty()) return std::nullopt;
  return collector.skipped.front().reason;
}

TEST(ImportCollectorTest, SkipsByTheRulesInOrder) {
  // A username of blanks counts as empty, but a password of one blank is a value, so the second
  // row is kept.
  EXPECT_EQ(reasonOf(login("  ", "")), ImportSkipReason::emptyCredentials);
  EXPECT_EQ(reasonOf(login("", " ")), std::nullopt);
  ImportCandidate card;
  card.kind = ImportItemKind::card;
  // A title alone does not make an item worth importing; the one custom field added below is
  // enough to keep it.
  card.title = "Only a title";
  EXPECT_EQ(reasonOf(card), ImportSkipReason::emptyItem);
  card.customFields.append({"pin", std::nullopt, "1"});
  EXPECT_EQ(reasonOf(card), std::nullopt);
  ImportCandidate many = login("u", "p");
  // The loop stops exactly at the limit of 200 fields. The one appended after it makes 201 and the
  // whole row is skipped, not shortened.
  for (int i = 0; i < 200; ++i) many.customFields.append({"f", std::nullopt, "v"});
  EXPECT_EQ(reasonOf(many), std::nullopt);
  many.customFields.append({"f", std::nullopt, "v"});
  EXPECT_EQ(reasonOf(many), ImportSkipReason::tooLong);
  ImportCandidate notes = login("u", "p");
  // 262144 characters (256 * 1024) are still accepted; the single character appended next is the
  // first that is too many.
  notes.notes = QString(262144, u'x');
  EXPECT_EQ(reasonOf(notes), std::nullopt);
  notes.notes.append(u'x');
  EXPECT_EQ(reasonOf(notes), ImportSkipReason::tooLong);
}

TEST(ImportCollectorTest, TagsAreCappedLikeCustomFields) {
  QStringList names;
  // The names all differ, so removing repeats cannot bring the count down and only the cap can
  // stop the split.
  for (int i = 0; i < 5000; ++i) names.append(QStringLiteral("t%1").arg(i));
  const QStringList tags = ImportValues::tags(names.join(u','));
  // The split stops just past the cap, whatever the cell holds.
  EXPECT_EQ(tags.size(), ImportChecks::kMaxTags + 1);
  // The one extra name is what lets the collector notice the overflow. A list cut exactly to the
  // cap would look like a row within the limit and lose tags silently.
  ImportCandidate c = login("u", "p");
  c.tags = tags;
  EXPECT_EQ(reasonOf(c), ImportSkipReason::tooLong);
  c.tags = tags.mid(0, 200);
  EXPECT_EQ(reasonOf(c), std::nullopt);
  // Repeats of one name in any case count once.
  EXPECT_EQ(ImportValues::tags(QStringLiteral("Work,work;").repeated(10000) + QStringLiteral("Home")), QStringList({"Work", "Home"}));
}

TEST(ImportValuesTest, TextForms) {
  EXPECT_EQ(ImportValues::tags(QStringLiteral("Work; work ,Home")), QStringList({"Work", "Home"}));
  // The inner whitespace run becomes one blank, so "a b" and 100 letters make 103 characters, cut
  // to 64.
  EXPECT_EQ(ImportValues::folder(QStringLiteral("a\r\n\tb") + QString(100, QChar(u'c'))).size(), 64);
  EXPECT_EQ(ImportValues::folder(QStringLiteral(" a\r\n\tb ")), QStringLiteral("a b"));
  // The cut at 64 characters would end on the blank; that is trimmed as well, which leaves 63.
  EXPECT_EQ(ImportValues::folder(QString(63, u'c') + QStringLiteral(" dd")), QString(63, u'c'));
  // Thirteen parts give ten names: T2, the second t9 and T10 are repeats, and the first spelling
  // and position win.
  EXPECT_EQ(ImportValues::tags(QStringLiteral("t1,t2;t3,t4,t5,t6,t7,t8, t9,T2 ,t9;t10,T10")),
            QStringList({"t1", "t2", "t3", "t4", "t5", "t6", "t7", "t8", "t9", "t10"}));
  EXPECT_EQ(ImportValues::title(" ", "Imported login", "https://www.Example.com./x", "bob"), "example.com");
  EXPECT_EQ(ImportValues::title(" ", "Imported login", "", " bob "), "bob");
  EXPECT_EQ(ImportValues::title("", "Imported login"), "Imported login");
  EXPECT_EQ(ImportValues::join({" a ", "", "b"}, ", "), "a, b");
  // Unlike tags(), which drops empty parts, one empty part here means that the text is no tag line
  // at all.
  EXPECT_EQ(ImportValues::tagLineNames("Work,,Home"), std::nullopt);
  EXPECT_EQ(ImportValues::tagLineNames("Work, Home"), QStringList({"Work", "Home"}));
}

// Lines and tag-line parts are cut where a regular expression's split cuts them: every break of each kind, empty
// parts kept at the ends and between separators.
TEST(ImportValuesTest, LinesAndTagPartsAreCutAsBefore) {
  // The pair must come first in the pattern; otherwise "\r\n" would be cut twice, with an empty
  // line in between.
  const QRegularExpression breaks(QStringLiteral("\r\n|\r|\n"));
  for (const QString& text : {QString(), QStringLiteral("one"), QStringLiteral("a\r\nb\rc\nd"), QStringLiteral("\n"),
                              QStringLiteral("\r\r\n\n\r"), QStringLiteral("end\r"), QStringLiteral("\r\nstart"),
                              QStringLiteral("x\n\ny")}) {
    EXPECT_EQ(ImportValues::lines(text), text.split(breaks)) << text.toStdString();
  }
  EXPECT_EQ(ImportValues::tagLineNames("Work;Home, Travel"), QStringList({"Work", "Home", "Travel"}));
  EXPECT_EQ(ImportValues::tagLineNames("Work;;Home"), std::nullopt);
  EXPECT_EQ(ImportValues::tagLineNames("Work;"), std::nullopt);
  EXPECT_EQ(ImportValues::tagLineNames(",Work"), std::nullopt);
  EXPECT_EQ(ImportValues::tagLineNames(""), std::nullopt);
  // One part of 65 characters is enough to refuse the whole line.
  EXPECT_EQ(ImportValues::tagLineNames("Work; " + QString(65, u'x')), std::nullopt);
}

TEST(ImportValuesTest, OneTimeCodes) {
  const ImportTotp bare = ImportValues::totp("jbsw y3dp ehpk 3pxp");
  EXPECT_FALSE(bare.dropped);
  EXPECT_EQ(bare.seed, QStringLiteral("JBFHX9CSUMMI2IFV"));
  // The secret itself is well formed; the counter-based "hotp" type is what makes the code
  // unusable.
  const ImportTotp badUri = ImportValues::totp("otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV&counter=1");
  EXPECT_TRUE(badUri.dropped);
  EXPECT_EQ(badUri.seed, std::nullopt);
  // Blank input is not a loss, so dropped stays false; it is true only where a value was present
  // and could not be used.
  const ImportTotp none = ImportValues::totp("   ");
  EXPECT_FALSE(none.dropped);
  EXPECT_EQ(none.seed, std::nullopt);
  EXPECT_TRUE(ImportValues::totp("not a secret!").dropped);
}

TEST(ImportValuesTest, CardDateAndBankForms) {
  EXPECT_EQ(ImportValues::expiry("1", "2027"), "01/27");
  // An impossible month is passed on as written, so the user's value is not lost.
  EXPECT_EQ(ImportValues::expiry("13", "27"), "13/27");
  EXPECT_EQ(ImportValues::expiry("", "2027"), "2027");
  EXPECT_EQ(ImportValues::expiry("", ""), "");
  EXPECT_EQ(ImportValues::expiryText("2027-03"), "03/27");
  EXPECT_EQ(ImportValues::expiryText("12345678901234567"), "12345678901234567");
  // The time is cut off, but the day is not checked against the calendar, so 31 February stays.
  EXPECT_EQ(ImportValues::dateText("2024-02-31T10:00:00Z"), "2024-02-31");
  EXPECT_EQ(ImportValues::dateText("2024-13-01"), "2024-13-01");
  EXPECT_EQ(ImportValues::isoDate(5, 1, 2), "0005-01-02");
  EXPECT_TRUE(ImportValues::looksLikeIban("de89 3704 0044 0532 0130 00"));
  EXPECT_EQ(ImportValues::iban("de89 3704 0044 0532 0130 00"), "DE89370400440532013000");
  EXPECT_EQ(ImportValues::iban(" 12345 "), "12345");
  EXPECT_EQ(ImportValues::cardNumber("4111 1111-1111 1111"), "4111111111111111");
}

TEST(ImportJsonTest, TolerantReads) {
  const Json doc = ImportJson::decodeText(R"({"a":3.0,"b":3.5,"c":" 42 ","d":1e15,"e":true,"f":"0x1F","g":null})");
  // A number counts when it is whole, and text when it reads as one after trimming, also in
  // hexadecimal: 0x1F is 16 + 15 = 31. 1e15 is whole but still refused.
  EXPECT_EQ(ImportJson::integer(doc["a"]), 3);
  EXPECT_EQ(ImportJson::integer(doc["b"]), std::nullopt);
  EXPECT_EQ(ImportJson::integer(doc["c"]), 42);
  EXPECT_EQ(ImportJson::integer(doc["d"]), std::nullopt);
  EXPECT_EQ(ImportJson::integer(doc["f"]), 31);
  EXPECT_EQ(ImportJson::str(doc["a"]), "3.0");
  EXPECT_EQ(ImportJson::str(doc["e"]), "true");
  EXPECT_EQ(ImportJson::str(doc["g"]), "");
  try {
    ImportJson::decodeText("{\"a\":");
    FAIL();
  } catch (const ImportFormatException& e) {
    EXPECT_EQ(e.error, ImportFormatError::invalidStructure);
  }
}

TEST(CsvTableTest, ColumnsAndUnknownNames) {
  const CsvTable table = CsvTable::read(QStringLiteral("Title, Name ,name,Extra,,Extra\nx"));
  // The wanted names are tried in the order given, so "name" wins over "title" although Title
  // stands first. Headers match trimmed and in any case, and the first of two equal columns is
  // taken.
  EXPECT_EQ(table.column({"name", "title"}), 1);
  EXPECT_EQ(table.column({"missing"}), std::nullopt);
  // Both Extra columns are reported, while the unnamed column is left out here but stays in
  // names().
  EXPECT_EQ(table.unknownColumns({"title", "name"}), QStringList({"Extra", "Extra"}));
  EXPECT_TRUE(table.names().contains(QString()));
  ASSERT_EQ(table.rows.size(), 1);
  try {
    CsvTable::read(QStringLiteral("\n\n"));
    FAIL();
  } catch (const ImportFormatException& e) {
    EXPECT_EQ(e.error, ImportFormatError::empty);
  }
}

TEST(ImportRecordsTest, DerivedValuesAndTextForms) {
  ImportParseResult result;
  EXPECT_TRUE(result.kindCounts().isEmpty());
  result.notCarried = {ImportNotCarried::passkeys, ImportNotCarried::folders};
  // Passkeys stand in both lists and must come out once. The comparison also fixes the order.
  EXPECT_EQ(result.notCarriedWith({ImportNotCarried::attachments, ImportNotCarried::passkeys}),
            QList<ImportNotCarried>({ImportNotCarried::attachments, ImportNotCarried::passkeys,
                                     ImportNotCarried::folders}));
  ImportCandidate c;
  c.number = 7;
  // No order was set, so the row number stands in for it.
  EXPECT_EQ(c.effectiveOrder(), 7);
  EXPECT_EQ(c.field("cardNumber"), "");
  EXPECT_EQ(ImportFormatException(ImportFormatError::tooLarge).toString(), "ImportFormatException(tooLarge)");
  EXPECT_EQ(ImportDetection::of(ImportSourceId::bitwarden, true).toString(), "ImportDetection(bitwarden, encrypted)");
  EXPECT_EQ(ImportDetection::none().toString(), "ImportDetection(null)");
  EXPECT_EQ(enumText(ImportItemKind::bankAccount), "ImportItemKind.bankAccount");
}

}  // namespace
}  // namespace kv
