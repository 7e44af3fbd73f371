/*
 * Checks the JSON helpers from text to value and back: UTF-8 conversion, parsing with its refusals
 * and depth limit, dumping, typed reads, and the reserving of object keys. Many cases are round
 * trips, where a value is dumped, parsed and read again, so an error in either direction shows.
 * Typed reads report a missing member and one of the wrong type in the same way, as an empty
 * optional, while parse errors arrive as JsonParseException.
 */
#include "platform/json/json.h"
#include "platform/json/json_wipe.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kv {
namespace {

TEST(JsonText, Utf8PairRoundTrips) {
  // The cases include a null string, a character outside the basic plane, which QString holds as
  // two UTF-16 units, and a zero character in the middle of the text.
  const QString cases[] = {
      QString(),
      QStringLiteral("plain"),
      QStringLiteral("İstanbul ğüşöç"),
      QStringLiteral("key \U0001F511 end"),
      QString(QStringLiteral("a%1b")).arg(QChar(u'\0')),
  };
  for (const QString& text : cases) {
    SCOPED_TRACE(text.toStdString());
    const std::string utf8 = toUtf8(text);
    // The size is passed explicitly because a std::string built from the pointer alone would stop
    // at the embedded zero.
    EXPECT_EQ(utf8, std::string(text.toUtf8().constData(), static_cast<size_t>(text.toUtf8().size())));
    EXPECT_EQ(fromUtf8(utf8), text);
  }
}

TEST(JsonParse, KeepsKeyOrderAndDumpsCompactUtf8) {
  const QByteArray text = R"({"zeta":1,"alpha":[true,null,-2.5],"mid":{"y":"ü🔑","b":{}}})";
  Json value = parseJson(text);
  EXPECT_EQ(dumpJson(value), text);

  // A new key goes to the end although "aaa" would sort first, and an assignment to an existing
  // key keeps its place.
  value["aaa"] = 1;
  value["zeta"] = 2;
  EXPECT_EQ(dumpJson(value), R"({"zeta":2,"alpha":[true,null,-2.5],"mid":{"y":"ü🔑","b":{}},"aaa":1})");
  EXPECT_EQ(parseJson(QStringLiteral("[\"ü\"]")), parseJson(QByteArray("[\"\\u00fc\"]")));
}

TEST(JsonParse, RefusesInvalidInput) {
  // One level more than the limit. The matching closing brackets are added below, so depth is the
  // only thing wrong with that case.
  const std::string deep(kMaxJsonDepth + 1, '[');
  const QByteArray cases[] = {
      "",
      "   ",
      "{",
      R"({"a":1,})",
      "[1] [2]",
      "nul",
      "{'a':1}",
      "// note\n{}",
      "{\"a\":\"\xff\"}",
      "\"\\ud800\"",
      QByteArray::fromStdString(deep + std::string(kMaxJsonDepth + 1, ']')),
      // A raw NUL ends the underlying parser's input: what follows it must not be ignored.
      QByteArray("600\0\"category\"mr", 16),
      QByteArray("{\"a\":1}\0{", 9),
      QByteArray("\"a\0b\"", 5),
  };
  for (const QByteArray& text : cases) {
    SCOPED_TRACE(text.left(40).toStdString());
    try {
      parseJson(text);
      ADD_FAILURE() << "parsed";
    } catch (const JsonParseException& e) {
      // rfind with position 0 can match only at the start, so this tests for a prefix.
      EXPECT_EQ(std::string(e.what()).rfind("JsonParseException: ", 0), 0u);
    }
  }
}

TEST(JsonParse, DepthLimitCountsOnlyContainers) {
  const std::string atLimit = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
  EXPECT_TRUE(parseJson(QByteArray::fromStdString(atLimit)).is_array());
  // Brackets and escaped quotes inside strings are text, not nesting.
  const std::string inString = "[\"\\\"" + std::string(2 * kMaxJsonDepth, '[') + "\"]";
  // The string holds one unescaped quote and 2 * kMaxJsonDepth brackets, hence the added 1.
  EXPECT_EQ(jsonStringList(parseJson(QByteArray::fromStdString(inString)))->first().size(),
            1 + 2 * kMaxJsonDepth);
  // The second argument replaces the default limit: three nested arrays fail at 2 and pass at 3,
  // so the limit itself is still allowed.
  EXPECT_THROW(parseJson(QByteArray("[[[]]]"), 2), JsonParseException);
  EXPECT_NO_THROW(parseJson(QByteArray("[[[]]]"), 3));
}

TEST(JsonDump, InvalidUtf8InAValueDoesNotThrow) {
  // The byte 0xFF cannot occur in UTF-8. The dump puts U+FFFD in its place, which is EF BF BD in
  // UTF-8.
  const Json value = std::string("a\xff");
  EXPECT_EQ(dumpJson(value), "\"a\xEF\xBF\xBD\"");
}

TEST(JsonTypedRead, WrongTypeIsAbsent) {
  const Json object = parseJson(QByteArray(R"({
      "b": false, "i": -5, "max": 9223372036854775807, "over": 9223372036854775808,
      "d": 2.5, "whole": 2.0, "s": "ğ", "l": ["a", "ü"], "empty": [], "mixed": ["a", 1],
      "n": null, "o": {"s": "x"}})"));
  struct Case {
    const char* key;
    bool isBool, isInt, isDouble, isString, isList;
  };
  // "over" is 2^63, one above the largest qint64, so it reads as a double but not as an integer.
  // "whole" is written 2.0 and stays a double, while integers can be read both ways. One number in
  // "mixed" makes the entire list absent instead of being skipped.
  const Case cases[] = {
      {"b", true, false, false, false, false},     {"i", false, true, true, false, false},
      {"max", false, true, true, false, false},    {"over", false, false, true, false, false},
      {"d", false, false, true, false, false},     {"whole", false, false, true, false, false},
      {"s", false, false, false, true, false},     {"l", false, false, false, false, true},
      {"empty", false, false, false, false, true}, {"mixed", false, false, false, false, false},
      {"n", false, false, false, false, false},    {"o", false, false, false, false, false},
      {"missing", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(jsonBool(object, c.key).has_value(), c.isBool);
    EXPECT_EQ(jsonInt(object, c.key).has_value(), c.isInt);
    EXPECT_EQ(jsonDouble(object, c.key).has_value(), c.isDouble);
    EXPECT_EQ(jsonString(object, c.key).has_value(), c.isString);
    EXPECT_EQ(jsonStringList(object, c.key).has_value(), c.isList);
  }
  EXPECT_EQ(jsonBool(object, "b"), false);
  EXPECT_EQ(jsonInt(object, "i"), -5);
  EXPECT_EQ(jsonInt(object, "max"), std::numeric_limits<qint64>::max());
  EXPECT_EQ(jsonDouble(object, "i"), -5.0);
  EXPECT_EQ(jsonDouble(object, "d"), 2.5);
  EXPECT_EQ(jsonString(object, "s"), QStringLiteral("ğ"));
  EXPECT_EQ(jsonStringList(object, "l"), (QStringList{QStringLiteral("a"), QStringLiteral("ü")}));
  EXPECT_EQ(jsonStringList(object, "empty"), QStringList());
  // A member read on a value that is not an object.
  EXPECT_FALSE(jsonString(object["l"], "s").has_value());
  EXPECT_EQ(jsonString(object["o"], "s"), QStringLiteral("x"));
}

TEST(JsonTypedRead, TextAndListsRoundTrip) {
  // An empty list and a list holding one empty string must stay distinct through the round trip.
  const QStringList lists[] = {{}, {QString()}, {QStringLiteral("ä"), QStringLiteral("\U0001F511"), QString()}};
  for (const QStringList& list : lists) {
    SCOPED_TRACE(list.join(u'|').toStdString());
    EXPECT_EQ(jsonStringList(parseJson(dumpJson(toJson(list)))), list);
  }
  EXPECT_EQ(jsonString(parseJson(dumpJson(toJson(QStringLiteral("\"q\" \\ ş"))))), QStringLiteral("\"q\" \\ ş"));
}

// Room made for more keys moves the values: the keys added after it leave every value in its own buffer.
TEST(JsonWipe, RoomForMoreKeysKeepsTheValuesInTheirBuffers) {
  Json object = Json::object();
  // The text has to be too long for the string's inline storage. A short one would sit inside the
  // string object and change its address whenever the object moves.
  object["secret"] = "a value longer than a short text";
  // Taken before the reserve, so the check covers the move that the reserve makes as well as the
  // eight insertions after it.
  const char* held = object["secret"].get_ref<const std::string&>().data();
  reserveObjectKeys(object, 8);
  for (int i = 0; i < 8; ++i) object[std::to_string(i)] = i;
  EXPECT_EQ(object["secret"].get_ref<const std::string&>().data(), held);
  EXPECT_EQ(object["secret"], "a value longer than a short text");
  EXPECT_EQ(object.size(), 9u);
}

}  // namespace
}  // namespace kv
