/*
 * Holds two readers of backup text against the Json parser, which serves as the reference. A split
 * case goes through parsed and viaSplit, and the two must agree on whether the text is an object
 * and on its value. A plain case goes through readPlainObject, which may return none for a text
 * the parser would take, but what it does return must match the parser in value, number type and
 * member order. A last test covers keys whose text is handed over unchecked.
 */
#include "app/services/backup_text.h"

#include <gtest/gtest.h>

#include "app/models/format_exception.h"

namespace kv::test {
namespace {

// The Json parser's answer: the value, or none for a refused text.
std::optional<Json> parsed(std::string_view text) {
  // The bytes are copied with their explicit length, so a NUL inside the text reaches the parser
  // instead of cutting the copy short.
  try {
    return parseJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  } catch (const JsonParseException&) {
    return std::nullopt;
  }
}

// The object put together from splitObject's members the way the import reads them: each value parsed, the
// last of duplicate keys winning in the place of the first.
std::optional<Json> viaSplit(std::string_view text) {
  try {
    Json out = Json::object();
    for (const backup_text::Member& member : backup_text::splitObject(text)) {
      const std::string_view value = member.value;
      // The empty check comes first because front() on an empty view is undefined. For a list, any
      // difference from what splitArray finds in the same value returns none, which fails the
      // has_value check when the parser accepts the text as an object.
      if (!value.empty() && value.front() == '[') {
        // The elements found on the object's pass are those of the list's own.
        if (member.elements != backup_text::splitArray(value)) return std::nullopt;
        Json list = Json::array();
        for (const std::string_view element : *member.elements) list.push_back(backup_text::parseValue(element));
        // Assigning through the key overwrites an earlier member. DuplicateKeysLastWins thus goes
        // from items [1], version 2 to items [{"id":"z"}], version 3, with items still first.
        out[member.key] = std::move(list);
      } else {
        out[member.key] = backup_text::parseValue(value);
      }
    }
    return out;
  } catch (const FormatException&) {
    return std::nullopt;
  }
}

struct SplitCase {
  // Becomes the end of the test's name, so it has to be unique in its suite and made of letters,
  // digits or underscores.
  const char* name;
  std::string text;
};

class BackupTextSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(BackupTextSplitTest, AcceptsAndReadsWhatTheJsonParserDoes) {
  const std::string& text = GetParam().text;
  const std::optional<Json> expected = parsed(text);
  // The parser also accepts lists and scalars at the top, splitObject takes objects alone. So
  // [{"version":3}] parses, anObject is false, and viaSplit has to refuse it.
  const bool anObject = expected && expected->is_object();
  const std::optional<Json> split = viaSplit(text);
  ASSERT_EQ(split.has_value(), anObject) << text;
  if (anObject) {
    EXPECT_EQ(*split, *expected) << text;
  }
}

// NulAfterAValue needs its length of 22: 12 bytes up to the 3, the NUL, 7 for the quoted items,
// then x and the brace. Taken as a C string it would end after 12 bytes. In
// ByteOrderMarkBeforeAValue the literal is broken before the 3, since a hex escape takes in every
// hex digit that follows and \xBF3 would be a single escape.
INSTANTIATE_TEST_SUITE_P(
    Texts, BackupTextSplitTest,
    ::testing::Values(
        SplitCase{"Compact", R"({"version":3,"items":[{"id":"a","payload":"{\"title\":\"x\"}"},{"id":"b"}]})"},
        SplitCase{"Spaced", " \r\n{ \"items\" :\t[ {\"id\" : \"a\"} ,\n{ \"id\":\"b\" } ] , \"version\" : 3 }\n "},
        SplitCase{"ByteOrderMark", "\xEF\xBB\xBF{\"version\":3,\"items\":[]}"},
        SplitCase{"EscapedKeyAndQuotesInTexts",
                  R"({"it\u0065ms":[{"id":"a\\","note":"say \"]}\" ok","t":"\\\""}],"version":3})"},
        SplitCase{"NestedUnknownMember", R"({"extra":{"deep":[[1,{"x":[]}],"]"]},"version":3,"items":[[1,2],{}]})"},
        SplitCase{"DuplicateKeysLastWins", R"({"items":[1],"version":2,"items":[{"id":"z"}],"version":3})"},
        SplitCase{"ScalarsOfEveryKind", R"({"items":[true,false,null,-0,1.5e3,"s",-12],"version":3})"},
        SplitCase{"EmptyObject", "{}"},
        SplitCase{"EmptyList", R"({"items":[ ]})"},
        SplitCase{"TrailingCommaInList", R"({"items":[1,],"version":3})"},
        SplitCase{"TrailingCommaInObject", R"({"version":3,})"},
        SplitCase{"MissingComma", R"({"items":[1 2],"version":3})"},
        SplitCase{"MissingColon", R"({"version" 3})"},
        SplitCase{"TextAfterTheObject", R"({"version":3} x)"},
        SplitCase{"UnclosedList", R"({"items":[{"id":"a"})"},
        SplitCase{"UnclosedText", R"({"items":["abc})"},
        SplitCase{"MismatchedBrackets", R"({"items":[{"id":"a"]],"version":3})"},
        SplitCase{"BadElement", R"({"items":[{"id":}],"version":3})"},
        SplitCase{"BadUnknownMember", R"({"extra":[tru],"version":3,"items":[]})"},
        SplitCase{"ControlByteInText", std::string("{\"items\":[\"a\tb\"]}")},
        // The parser ends its input at a NUL and skips a byte order mark at its start: a value's own text has
        // neither end nor start of the file.
        SplitCase{"NulAfterAValue", std::string("{\"version\":3\0\"items\"x}", 22)},
        SplitCase{"ByteOrderMarkBeforeAValue", "{\"version\":\xEF\xBB\xBF" "3}"},
        SplitCase{"NotAnObject", R"([{"version":3}])"},
        SplitCase{"Empty", ""}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

struct PlainCase {
  const char* name;
  QString text;
  // Whether readPlainObject must return a value. False does not mean bad JSON: Fraction and Nested
  // are valid, TrailingComma is not, and all three must give none.
  bool plain;
};

class BackupTextPlainTest : public ::testing::TestWithParam<PlainCase> {};

// A plain text is read to the Json parser's value, typed alike; any other leaves the decision to the parser.
TEST_P(BackupTextPlainTest, ReadsOnlyPlainObjectsAndThenAsTheJsonParserDoes) {
  const PlainCase& c = GetParam();
  const std::optional<backup_text::PlainObject> plain = backup_text::readPlainObject(c.text);
  ASSERT_EQ(plain.has_value(), c.plain) << c.text.toStdString();
  if (!plain) return;
  EXPECT_TRUE(plain->views.empty());
  const Json* read = &plain->members;
  const Json expected = parseJson(c.text);
  EXPECT_EQ(*read, expected);
  for (auto it = expected.begin(); it != expected.end(); ++it) {
    // Json equality compares numbers across their types, so a signed 3 equals an unsigned 3. The
    // type is therefore compared for each member on its own.
    EXPECT_EQ(read->at(it.key()).type(), it->type()) << it.key();
    EXPECT_EQ(read->at(it.key()).is_number_unsigned(), it->is_number_unsigned()) << it.key();
  }
  EXPECT_EQ(dumpJson(*read), dumpJson(expected)) << "members keep their order";
}

// TooManyDigits has 19 digits; 1234567890123456789 would still fit a signed 64-bit integer, but
// the reader has to leave it to the parser. Zero expects -0 to be read as plain and with the
// parser's type.
INSTANTIATE_TEST_SUITE_P(
    Texts, BackupTextPlainTest,
    ::testing::Values(
        PlainCase{"Written", QStringLiteral(R"({"version":3,"kdf_iterations":600000,"salt":"c2FsdA==","ciphertext":"QUJD+/="})"), true},
        PlainCase{"Spaced", QStringLiteral(" {\n  \"b\" : -7 ,\t\"a\" : \"x y\" }\r\n"), true},
        PlainCase{"Empty", QStringLiteral("{ }"), true},
        PlainCase{"Zero", QStringLiteral(R"({"n":0,"m":-0})"), true},
        PlainCase{"EscapedSlash", QStringLiteral(R"({"ciphertext":"QUJD\/"})"), false},
        PlainCase{"NonAscii", QString::fromUtf8("{\"salt\":\"\xC3\xA9\"}"), false},
        PlainCase{"DuplicateKey", QStringLiteral(R"({"a":1,"a":2})"), false},
        PlainCase{"Fraction", QStringLiteral(R"({"a":1.0})"), false},
        PlainCase{"Exponent", QStringLiteral(R"({"a":1e3})"), false},
        PlainCase{"LeadingZero", QStringLiteral(R"({"a":01})"), false},
        PlainCase{"TooManyDigits", QStringLiteral(R"({"a":1234567890123456789})"), false},
        PlainCase{"Nested", QStringLiteral(R"({"a":{"b":1}})"), false},
        PlainCase{"Literal", QStringLiteral(R"({"a":true})"), false},
        PlainCase{"TrailingComma", QStringLiteral(R"({"a":1,})"), false},
        PlainCase{"TextAfter", QStringLiteral(R"({"a":1}x)"), false},
        PlainCase{"NotAnObject", QStringLiteral(R"(["a"])"), false},
        PlainCase{"Unclosed", QStringLiteral(R"({"a":"b)"), false}),
    [](const ::testing::TestParamInfo<PlainCase>& info) { return std::string(info.param.name); });

// An unchecked text is handed over as it stands, escapes and all, for the caller to judge; the same key checked
// makes the object no plain one.
TEST(BackupTextPlainObjectTest, UncheckedTextsAreGivenAsTheyStand) {
  const QString text = QStringLiteral(R"({"n":1,"ciphertext":"QU\/J","salt":"c2E="})");
  const std::optional<backup_text::PlainObject> plain = backup_text::readPlainObject(text, {"ciphertext"});
  ASSERT_TRUE(plain.has_value());
  ASSERT_EQ(plain->views.size(), 1u);
  EXPECT_EQ(plain->views[0].first, "ciphertext");
  // Five characters, backslash included: the escape has not been turned into a slash.
  EXPECT_EQ(plain->views[0].second, QStringLiteral(R"(QU\/J)"));
  EXPECT_EQ(plain->members, (Json{{"n", 1}, {"salt", "c2E="}}));
  EXPECT_FALSE(backup_text::readPlainObject(text).has_value());
  // Leaving a text unchecked does not lift the rule on duplicate keys.
  EXPECT_FALSE(backup_text::readPlainObject(QStringLiteral(R"({"ciphertext":"a","ciphertext":"b"})"), {"ciphertext"}));
}

}  // namespace
}  // namespace kv::test
