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

// The records of the decoded text, or the error they end in.
struct Parsed {
  QList<QStringList> fields;
  QList<int> lines;
  std::optional<ImportFormatError> error;
  std::optional<int> errorRow;
  bool operator==(const Parsed&) const = default;
};

template <typename Input>
Parsed parsedOf(const Input& input, QChar delimiter, std::optional<int> maxRecords, std::optional<int> stopAfter) {
  Parsed out;
  try {
    for (const CsvRecord& r : CsvReader::parse(input, delimiter, maxRecords, stopAfter)) {
      out.fields.append(r.fields);
      out.lines.append(r.line);
    }
  } catch (const ImportFormatException& e) {
    out.error = e.error;
    out.errorRow = e.row;
  }
  return out;
}

TEST(CsvTextTest, Utf8BytesReadExactlyAsTheirDecodedText) {
  const QByteArray longLine = QByteArray("\xC3\xA9").repeated(40000) + ";a;b\n";
  struct Case {
    QByteArray bytes;
    std::optional<int> maxRecords;
    std::optional<int> stopAfter;
  };
  const Case cases[] = {
      {"name,url\r\n\"p\xC3\xA4ss,\"\"w\"\"\",\xE2\x82\xAC\n", {}, {}},
      {"\xEF\xBB\xBF" "a,b\n\"x\r\ny\",\xF0\x9F\x94\x91\n", {}, {}},
      // A second mark after the first is text, and the reader drops it as the text path does.
      {"\xEF\xBB\xBF\xEF\xBB\xBF" "a,b\n", {}, {}},
      {"\"\xE6\x97\xA5\xE6\x9C\xAC\"\"\xE8\xAA\x9E\"tail,\xCE\xB1\"\xCE\xB2\n\n\n,\n", {}, {}},
      {"a\nb\nc\nd\n", 3, {}},
      {"h1,h2\n\"open", {}, 1},
      {"h1,h2\nx,\"open\nmore", {}, {}},
      {QByteArray("\xC3\xA9,").repeated(999) + "x\n", {}, {}},
      {QByteArray("\xC3\xA9,").repeated(1000) + "x\n", {}, {}},
      // Separators count within the first 65,536 UTF-16 units of the first line, however many bytes those are.
      {longLine, {}, {}},
      {QByteArray("\xF0\x9F\x94\x91").repeated(32767) + "x;;\n", {}, {}},
      {QByteArray("\xF0\x9F\x94\x91").repeated(32768) + "x;;\n", {}, {}},
  };
  for (const Case& c : cases) {
    const QString decoded = CsvReader::decodeText(c.bytes);
    const CsvText text = CsvText::decode(c.bytes);
    ASSERT_TRUE(text.isUtf8()) << c.bytes.left(40).toStdString();
    EXPECT_EQ(text.toString(), decoded);
    const QChar delimiter = CsvReader::guessDelimiter(decoded);
    EXPECT_EQ(CsvReader::guessDelimiter(text), delimiter) << c.bytes.left(40).toStdString();
    EXPECT_EQ(parsedOf(text, delimiter, c.maxRecords, c.stopAfter),
              parsedOf(QStringView(decoded), delimiter, c.maxRecords, c.stopAfter))
        << c.bytes.left(40).toStdString();
  }
  // 80,000 bytes but 40,000 units: the separators after them still count.
  EXPECT_EQ(CsvReader::guessDelimiter(CsvText::decode(longLine)), u';');
  EXPECT_EQ(CsvReader::guessDelimiter(CsvText::decode(QByteArray("\xF0\x9F\x94\x91").repeated(32767) + "x;;\n")),
            u';');
}

TEST(CsvTextTest, OtherEncodingsAreDecodedAndFailuresMatchDecodeText) {
  // UTF-16 (with or without its mark) and Windows-1254 are held as decoded text.
  for (const QByteArray& bytes : {utf16le("a,b", false), utf16le(QString::fromUtf8("\xC3\xBC;x"), true),
                                  QByteArray("a,\xFD" "b")}) {
    const CsvText text = CsvText::decode(bytes);
    EXPECT_FALSE(text.isUtf8());
    EXPECT_EQ(text.text(), CsvReader::decodeText(bytes));
  }
  // Malformed UTF-8 fails where a piece of the check ends too: 65,536 bytes in, a character split across it.
  QByteArray split = QByteArray(65535, 'a') + "\xE2\x82\xAC" + QByteArray(10, 'b') + ",c";
  EXPECT_TRUE(CsvText::decode(split).isUtf8());
  split[65536] = 'x';
  EXPECT_FALSE(CsvText::decode(split).isUtf8());
  QByteArray bomSplit = "\xEF\xBB\xBF" + split;
  for (const QByteArray& bytes : {QByteArray("\xEF\xBB\xBF" "a,\xFD" "b"), QByteArray("a,\x81" "b"), bomSplit,
                                  QByteArray(CsvReader::kMaxFileBytes + 1, 'a')}) {
    std::optional<ImportFormatError> viaText, viaBytes;
    try {
      CsvReader::decodeText(bytes);
    } catch (const ImportFormatException& e) {
      viaText = e.error;
    }
    try {
      CsvText::decode(bytes);
    } catch (const ImportFormatException& e) {
      viaBytes = e.error;
    }
    ASSERT_TRUE(viaText.has_value());
    EXPECT_EQ(viaBytes, viaText);
  }
}

// U+0000 separates the parts of the identity keys, so no decoded text may hold it.
TEST(CsvDecodeTest, Utf8TextDropsNulCharacters) {
  const QByteArray cases[] = {QByteArray("na\0me,url\n\0a,b\0\n", 16), QByteArray("\xEF\xBB\xBF" "na\0me,url\n\0a,b\0\n", 19)};
  for (const QByteArray& bytes : cases) {
    EXPECT_EQ(CsvReader::decodeText(bytes), QStringLiteral("name,url\na,b\n"));
    const CsvText text = CsvText::decode(bytes);
    ASSERT_TRUE(text.isUtf8());
    EXPECT_EQ(text.toString(), QStringLiteral("name,url\na,b\n"));
    const auto records = CsvReader::parse(text);
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].fields, QStringList({"name", "url"}));
    EXPECT_EQ(records[1].fields, QStringList({"a", "b"}));
  }
  // The head of a text that opens with NUL characters.
  EXPECT_EQ(CsvText::decode(QByteArray("\0\0{\"a\":1}", 9)).head(4), QStringLiteral("{\"a\""));
}

// Detection reads the start of any picked file, however much white space comes first.
TEST(CsvTextTest, HeadSkipsLeadingWhiteSpaceAndHoldsOnlyWhatFollows) {
  // Spaces of one to three bytes, so the pieces the head decodes end inside a character.
  const QByteArray lead = QByteArray(" \t\r\n\xC2\xA0\xE3\x80\x80\xE2\x80\xA8").repeated(30000);
  const QByteArray csv = "name,url,username,password,note\nMail,https://mail.example,ann,pw,\n";
  const QByteArray file = lead + csv;
  const CsvText bytes = CsvText::decode(file);
  ASSERT_TRUE(bytes.isUtf8());
  const QString decoded = CsvReader::decodeText(file);
  const CsvText text(decoded);
  for (const CsvText* t : {&bytes, &text}) {
    EXPECT_EQ(t->head(32), QString::fromLatin1(csv.left(32)));
    EXPECT_EQ(t->head(1000), QString::fromLatin1(csv));
  }
  EXPECT_EQ(CsvText::decode(lead).head(32), QString());
  EXPECT_EQ(CsvText::decode(lead + "\xE2\x82\xAC" "ab").head(2), QString::fromUtf8("\xE2\x82\xAC" "a"));
}

// Blank lines give no records but count as lines, in any number and mix of line ends.
TEST(CsvParseTest, LongRunsOfBlankLines) {
  const QByteArray blank = QByteArray("\r\n\n\r").repeated(50000);
  const QByteArray bytes = blank + "a,b\r\n" + blank + "\"x\ny\"\n" + blank;
  const QString decoded = CsvReader::decodeText(bytes);
  for (const auto& records : {CsvReader::parse(QStringView(decoded)), CsvReader::parse(CsvText::decode(bytes))}) {
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].line, 150001);
    EXPECT_EQ(records[0].fields, QStringList({"a", "b"}));
    EXPECT_EQ(records[1].line, 300002);
    EXPECT_EQ(records[1].fields, QStringList({"x\ny"}));
  }
  EXPECT_EQ(CsvReader::parse(CsvText::decode(bytes), u',', std::nullopt, 1).size(), 1);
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
