/*
 * Checks a guard that scans JSON text for depth, number of containers and number of commas before
 * a parser sees it. Small builders produce texts that sit exactly on a bound or one step past it.
 * The decode functions run the scan first and the parser second, so a test can tell by the
 * exception type which of them refused. The last tests compare UTF-8 bytes with text and fix the
 * exception hierarchy callers rely on.
 */
#include "app/models/json_guard.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Adds one container for each level, so nested(7) is both seven deep and seven containers.
QString nested(int depth) { return QString(depth, u'[') + QString(depth, u']'); }

// The outer array counts too: siblings(4095) holds 4096 containers, which is the sync bound, and
// siblings(4096) is one over.
QString siblings(int count) {
  QStringList parts;
  for (int i = 0; i < count; ++i) parts.append(QStringLiteral("[]"));
  return u'[' + parts.join(u',') + u']';
}

// The guard counts commas, one fewer than the values: numbers(65537) has 65536 commas and still
// passes.
QString numbers(int count) {
  QStringList parts;
  for (int i = 0; i < count; ++i) parts.append(QStringLiteral("1"));
  return u'[' + parts.join(u',') + u']';
}

// The bound the text breaks with the sync-envelope bounds, or "" when it passes.
QString syncFailure(const QString& text) {
  // Catches the bound exception alone; another kind of error escapes and fails the test instead of
  // passing as "".
  try {
    JsonGuard::check(text, JsonGuard::kSyncEnvelope);
    return QString();
  } catch (const JsonTooComplexException& e) {
    return e.message();
  }
}

TEST(JsonGuardTest, SyncBoundsAreInclusive) {
  struct Case {
    const char* name;
    QString text;
    const char* failure;
  } cases[] = {
      {"six levels", nested(6), ""},
      {"seven levels", nested(7), "JSON nested too deep"},
      {"4095 siblings", siblings(4095), ""},
      {"4096 siblings", siblings(4096), "JSON has too many objects or arrays"},
      {"65536 commas", numbers(65537), ""},
      {"65537 commas", numbers(65538), "JSON has too many values"},
      {"brackets in a string", QStringLiteral("[\"") + QString(1000, u'[') + QStringLiteral("\"]"), ""},
      {"escaped quote", QStringLiteral(R"(["a\"[[[[[[[[[[", 1])"), ""},
      {"escaped backslash ends the string", QStringLiteral(R"(["a\\", [[[[[[[]]]]]]]])"), "JSON nested too deep"},
      {"stray closers", QStringLiteral("]]]]]") + nested(6), ""},
      {"unclosed string", QStringLiteral("[\"abc"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(syncFailure(c.text), QString::fromLatin1(c.failure));
  }
}

TEST(JsonGuardTest, DepthIsCheckedBeforeContainers) {
  try {
    // The third bracket breaks both bounds at once, three against two, so the message shows which
    // is tested first.
    JsonGuard::check(QStringLiteral("[[["), 2, 2);
    FAIL() << "no exception";
  } catch (const JsonTooComplexException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("JSON nested too deep"));
  }
}

TEST(JsonGuardTest, CommasCountOnlyWithAValueBound) {
  // Without a fourth argument the 99 commas are ignored. With one, 98 is too few and 99 is just
  // enough.
  EXPECT_NO_THROW(JsonGuard::check(numbers(100), 10, 10));
  EXPECT_THROW(JsonGuard::check(numbers(100), 10, 10, 98), JsonTooComplexException);
  EXPECT_NO_THROW(JsonGuard::check(numbers(100), 10, 10, 99));
}

TEST(JsonGuardTest, DecodeRefusesBeforeParsingAndReportsParserErrors) {
  // Members come back in the order they were written, b before a, not sorted.
  EXPECT_EQ(JsonGuard::decodeSyncEnvelope(QStringLiteral(R"({"b":[1,2],"a":{}})")).dump(), R"({"b":[1,2],"a":{}})");
  // A text too deep is refused by the scan even though it is not JSON at all.
  EXPECT_THROW(JsonGuard::decodeSyncEnvelope(QString(100000, u'[')), JsonTooComplexException);
  // JsonTooComplexException is itself a FormatException, so its handler must come first, or a
  // refusal by the scan would pass for a parser error.
  try {
    JsonGuard::decodeSyncEnvelope(QStringLiteral("[\"abc"));
    FAIL() << "no exception";
  } catch (const JsonTooComplexException&) {
    FAIL() << "the scan refused a text within bounds";
  } catch (const FormatException& e) {
    EXPECT_FALSE(e.message().isEmpty());
  }
  EXPECT_NO_THROW(JsonGuard::decode(nested(64), JsonGuard::kImport));
  EXPECT_THROW(JsonGuard::decode(nested(65), JsonGuard::kImport), JsonTooComplexException);
}

// Reading UTF-8 straight from an export's bytes: the scan and the decoding answer as they do for the text.
TEST(JsonGuardTest, Utf8BytesAnswerAsTheirText) {
  // Mixes texts that decode, texts that break a bound and texts the parser refuses. Those with é
  // take two bytes where the text has one character, once right after a backslash, so a scan over
  // bytes must not lose track of the string there.
  const QString texts[] = {nested(6),
                           nested(7),
                           siblings(4095),
                           siblings(4096),
                           numbers(65537),
                           QString::fromUtf8(R"({"k\u00e9":"caf\u00e9 \" [[[[[[[ \\","x":[1]})"),
                           QString::fromUtf8("{\"\xC3\xA9\\\xC3\xA9[[[[[[[[\":1}"),
                           QStringLiteral("[\"open")};
  for (const QString& text : texts) {
    const QByteArray utf8 = text.toUtf8();
    QString viaText, viaBytes;
    try {
      viaText = QString::fromUtf8(dumpJson(JsonGuard::decode(text, JsonGuard::kSyncEnvelope)));
    } catch (const FormatException& e) {
      viaText = e.message();
    }
    try {
      viaBytes = QString::fromUtf8(dumpJson(JsonGuard::decodeUtf8(utf8, JsonGuard::kSyncEnvelope)));
    } catch (const FormatException& e) {
      viaBytes = e.message();
    }
    // Both sides hold either a dump or an error message; two empty strings would otherwise compare
    // equal and prove nothing.
    EXPECT_FALSE(viaText.isEmpty());
    EXPECT_EQ(viaBytes, viaText) << text.left(40).toStdString();
  }
}

TEST(JsonGuardTest, IsWithin) {
  // The default bounds agree with the sync ones on depth, six in and seven out. Being within them
  // does not mean the text is JSON.
  EXPECT_TRUE(JsonGuard::isWithin(nested(6)));
  EXPECT_FALSE(JsonGuard::isWithin(nested(7)));
  EXPECT_TRUE(JsonGuard::isWithin(QStringLiteral("not json")));
}

TEST(JsonGuardTest, TooComplexIsAFormatException) {
  try {
    // The first bound is for containers and the second for depth: three containers exceed one,
    // while three levels stay below ten.
    JsonGuard::check(nested(3), 1, 10);
    FAIL() << "no exception";
  } catch (const FormatException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("JSON has too many objects or arrays"));
  }
}

}  // namespace
}  // namespace kv
