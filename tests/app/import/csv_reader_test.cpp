#include "app/services/import/csv_reader.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

ImportFormatError decodeError(const QByteArray& bytes) {
  try {
    CsvReader::decodeText(bytes);
  } catch (const ImportFormatException& e) {
    return e.error;
  }
  ADD_FAILURE() << "decoded";
  return ImportFormatError::empty;
}

QByteArray utf16le(const QString& text, bool bom) {
  QByteArray out = bom ? QByteArray("\xFF\xFE", 2) : QByteArray();
  for (const QChar c : text) {
    out.append(char(c.unicode() & 0xFF));
    out.append(char(c.unicode() >> 8));
  }
  return out;
}

TEST(CsvDecodeTest, EncodingsAndTheirFailures) {
  EXPECT_EQ(CsvReader::decodeText(QByteArray("\xEF\xBB\xBFname\xC3\xA9")), QString::fromUtf8("name\xC3\xA9"));
  // With the mark, malformed UTF-8 never falls back to another code page.
  EXPECT_EQ(decodeError(QByteArray("\xEF\xBB\xBF" "a,\xFD" "b")), ImportFormatError::notUtf8);
  // Without it, the same bytes are Windows-1254 text: FD is the dotless i.
  EXPECT_EQ(CsvReader::decodeText(QByteArray("a,\xFD" "b")), QString::fromUtf8("a,\xC4\xB1" "b"));
  EXPECT_EQ(CsvReader::decodeText(QByteArray("\x80,\xD0\xDD\xDE\xF0\xFE")), QString::fromUtf8("€,ĞİŞğş"));
  EXPECT_EQ(decodeError(QByteArray("a,\x81" "b")), ImportFormatError::notUtf8);
  EXPECT_EQ(CsvReader::decodeText(utf16le("a,b", false)), QStringLiteral("a,b"));
  EXPECT_EQ(CsvReader::decodeText(utf16le(QString::fromUtf8("ü;x"), true)), QString::fromUtf8("ü;x"));
  // Plain words pass as UTF-8 unchecked, but as UTF-16 they fail the plausibility check.
  EXPECT_EQ(CsvReader::decodeText(QByteArray("hello")), QStringLiteral("hello"));
  EXPECT_EQ(decodeError(utf16le("hello", true)), ImportFormatError::notUtf8);
  // A lone surrogate, and an end-of-file mark that is dropped before the check.
  EXPECT_EQ(decodeError(QByteArray("\xFF\xFE\x00\xD8" ",\x00", 6)), ImportFormatError::notUtf8);
  EXPECT_EQ(CsvReader::decodeText(utf16le(QStringLiteral("a,b") + QChar(0x1A), true)), QStringLiteral("a,b"));
  EXPECT_EQ(decodeError(QByteArray(CsvReader::kMaxFileBytes + 1, 'a')), ImportFormatError::tooLarge);
  EXPECT_EQ(CsvReader::decodeText(QByteArray(CsvReader::kMaxFileBytes, 'a')).size(), CsvReader::kMaxFileBytes);
}

TEST(CsvDecodeTest, GuessesTheDelimiterFromTheFirstLineOutsideQuotes) {
  EXPECT_EQ(CsvReader::guessDelimiter(u"a,b;c"), u',');
  EXPECT_EQ(CsvReader::guessDelimiter(u"a;b;c\td\te"), u';');
  EXPECT_EQ(CsvReader::guessDelimiter(u"a\tb\tc"), u'\t');
  EXPECT_EQ(CsvReader::guessDelimiter(u"\"a;b;c\",d\n;;;;"), u',');
}

TEST(CsvParseTest, RecordsLinesAndBlankLines) {
  const auto records = CsvReader::parse(u"\xFEFF" "a,\"b\"\"c\"\r\n\r\n\"x\ny\",z\n,\n\"\"\nlast");
  ASSERT_EQ(records.size(), 4);
  EXPECT_EQ(records[0].line, 1);
  EXPECT_EQ(records[0].fields, QStringList({"a", "b\"c"}));
  EXPECT_EQ(records[1].line, 3);
  EXPECT_EQ(records[1].fields, QStringList({"x\ny", "z"}));
  EXPECT_EQ(records[2].line, 5);
  EXPECT_EQ(records[2].fields, QStringList({"", ""}));
  EXPECT_EQ(records[3].line, 7);
  EXPECT_EQ(records[3].fields, QStringList({"last"}));
  EXPECT_TRUE(CsvReader::parse(u"\n\r\n\r").isEmpty());
  // A quoted part and what follows it join; a quote inside a field is ordinary.
  EXPECT_EQ(CsvReader::parse(u"\"ab\"cd,e\"f").front().fields, QStringList({"abcd", "e\"f"}));
  EXPECT_EQ(CsvReader::parse(u"a;b", u';').front().fields, QStringList({"a", "b"}));
  EXPECT_EQ(records[0].valueAt(5), QString());
  EXPECT_EQ(records[0].valueAt(std::nullopt), QString());
}

TEST(CsvParseTest, Limits) {
  const QString thousand = QStringLiteral(",").repeated(999);
  EXPECT_EQ(CsvReader::parse(thousand).front().fields.size(), 1000);
  try {
    CsvReader::parse(thousand + QStringLiteral(","));
    FAIL();
  } catch (const ImportFormatException& e) {
    EXPECT_EQ(e.error, ImportFormatError::invalidStructure);
  }
  EXPECT_EQ(CsvReader::parse(u"a\nb\n\nc\n", u',', 3).size(), 3);
  try {
    CsvReader::parse(u"a\nb\nc\nd", u',', 3);
    FAIL();
  } catch (const ImportFormatException& e) {
    EXPECT_EQ(e.error, ImportFormatError::tooManyRows);
  }
  try {
    CsvReader::parse(u"a\nb\n\"open,\nmore");
    FAIL();
  } catch (const ImportFormatException& e) {
    EXPECT_EQ(e.error, ImportFormatError::unterminatedQuote);
    EXPECT_EQ(e.row, 3);
    EXPECT_EQ(e.toString(), QStringLiteral("ImportFormatException(unterminatedQuote, row 3)"));
  }
  const auto first = CsvReader::parse(u"h1,h2\n\"open", u',', std::nullopt, 1);
  ASSERT_EQ(first.size(), 1);
  EXPECT_EQ(first.front().fields, QStringList({"h1", "h2"}));
}

TEST(CsvFormulaGuardTest, RestoreUndoesExactlyWhatTheExportAdds) {
  struct Case {
    const char16_t* cell;
    const char16_t* restored;
    bool needsPrefix;
  };
  const Case cases[] = {
      {u"'=SUM(A1)", u"=SUM(A1)", true}, {u"''=x", u"'=x", true}, {u"'plain", u"'plain", false},
      {u"'", u"'", false},               {u"-5", u"-5", true},    {u"@x", u"@x", true},
      {u"\tx", u"\tx", true},            {u"", u"", false},       {u"text", u"text", false},
  };
  for (const Case& c : cases) {
    const QString cell = QString::fromUtf16(c.cell);
    EXPECT_EQ(CsvFormulaGuard::restore(cell), QString::fromUtf16(c.restored)) << cell.toStdString();
    EXPECT_EQ(CsvFormulaGuard::_needsPrefix(cell), c.needsPrefix) << cell.toStdString();
    if (c.needsPrefix) {
      EXPECT_EQ(CsvFormulaGuard::restore(u'\'' + cell), cell);
    }
  }
}

}  // namespace
}  // namespace kv
