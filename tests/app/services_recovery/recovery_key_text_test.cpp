#include "app/services/recovery_key_text.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <array>
#include <vector>

#include "platform/crypto/random.h"

namespace kv {
namespace {

// Bytes 00 01 … 0F and a key with no 0/1 ambiguity, written out by hand from their 128-bit values.
constexpr const char16_t* kSequentialDisplay = u"00041-06105-0R3GG-28A1C-60T3GF";
constexpr const char16_t* kSequentialCompact = u"00041061050R3GG28A1C60T3GF";
constexpr const char16_t* kSampleCompact = u"6YNPZEY0938NKRKAYDXZZDSEMR";

std::vector<uint8_t> bytesOf(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Reads a compact form back into 16 bytes (big-endian multiply-add); fails the test on a symbol outside the
// alphabet or a value above 128 bits.
std::array<uint8_t, 16> decodeCompact(const QString& compact) {
  std::array<unsigned, 17> value{};  // one spare byte catches the two bits above 128
  for (QChar c : compact) {
    const int digit = QStringView(RecoveryKeyFormat::kAlphabet).indexOf(c);
    EXPECT_GE(digit, 0) << qPrintable(compact);
    unsigned carry = static_cast<unsigned>(digit);
    for (int i = 16; i >= 0; --i) {
      const unsigned v = value[i] * 32 + carry;
      value[i] = v & 0xFF;
      carry = v >> 8;
    }
  }
  EXPECT_EQ(value[0], 0u);
  std::array<uint8_t, 16> out{};
  for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(value[i + 1]);
  return out;
}

TEST(RecoveryKeyFormatTest, EncodesKnownValuesInDisplayGrouping) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char16_t* display;
  };
  const Case cases[] = {
      {std::vector<uint8_t>(16, 0x00), u"00000-00000-00000-00000-000000"},
      {std::vector<uint8_t>(16, 0xFF), u"7ZZZZ-ZZZZZ-ZZZZZ-ZZZZZ-ZZZZZZ"},
      {bytesOf({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), u"40000-00000-00000-00000-000000"},
      {bytesOf({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}), u"00000-00000-00000-00000-000001"},
      {bytesOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}), kSequentialDisplay},
      {bytesOf({0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98}),
       u"6YNPZ-EY093-8NKRK-AYDXZ-ZDSEMR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromUtf16(c.display).toStdString());
    EXPECT_EQ(RecoveryKeyFormat::encode(c.bytes), QString::fromUtf16(c.display));
  }
}

TEST(RecoveryKeyFormatTest, RefusesAnyLengthButSixteen) {
  for (size_t length : {size_t{0}, size_t{15}, size_t{17}, size_t{32}}) {
    SCOPED_TRACE(length);
    const std::vector<uint8_t> bytes(length, 0x42);
    try {
      RecoveryKeyFormat::encode(bytes);
      ADD_FAILURE() << "accepted " << length << " bytes";
    } catch (const RecoveryKeyArgumentError& e) {
      EXPECT_EQ(e.name(), QStringLiteral("bytes"));
      EXPECT_EQ(e.message(), QStringLiteral("must be 16 bytes"));
      EXPECT_EQ(e.value(), static_cast<int64_t>(length));
    }
  }
}

TEST(RecoveryKeyFormatTest, RandomKeysRoundTripThroughEveryForm) {
  const QRegularExpression shape(QStringLiteral("^[0-7][0-9A-HJKMNP-TV-Z]{4}(-[0-9A-HJKMNP-TV-Z]{5}){3}"
                                                "-[0-9A-HJKMNP-TV-Z]{6}$"));
  for (int round = 0; round < 200; ++round) {
    const SecureBytes raw = crypto::randomBytes(16);
    const QString display = RecoveryKeyFormat::encode(raw);
    SCOPED_TRACE(display.toStdString());
    ASSERT_TRUE(shape.match(display).hasMatch());

    QString compact = display;
    compact.remove(u'-');
    EXPECT_TRUE(RecoveryKeyFormat::isCurrentCompact(compact));
    EXPECT_EQ(RecoveryKeyFormat::group(compact), display);
    EXPECT_EQ(RecoveryKeyFormat::kekInputOf(display), compact);

    const std::array<uint8_t, 16> back = decodeCompact(compact);
    EXPECT_TRUE(std::equal(back.begin(), back.end(), raw.data()));

    // As a user might type it back: lower case, spaced groups.
    QString typed = display.toLower();
    typed.replace(u'-', QStringLiteral("  "));
    EXPECT_EQ(RecoveryKeyFormat::kekInputs(typed), QStringList{compact});
  }
}

// Every spelling of a current key gives exactly one candidate: its compact form.
TEST(RecoveryKeyFormatTest, AcceptsEverySpellingOfACurrentKey) {
  struct Case {
    const char* what;
    QString typed;
    const char16_t* compact;
  };
  const QString s = QString::fromUtf16(kSampleCompact);
  const auto grouped = [&s](const char16_t* separator) {
    const QString sep = QString::fromUtf16(separator);
    return s.mid(0, 5) + sep + s.mid(5, 5) + sep + s.mid(10, 5) + sep + s.mid(15, 5) + sep + s.mid(20);
  };
  const Case cases[] = {
      {"display form", grouped(u"-"), kSampleCompact},
      {"compact form", s, kSampleCompact},
      {"lower case", grouped(u"-").toLower(), kSampleCompact},
      {"spaces", grouped(u" "), kSampleCompact},
      {"dots", grouped(u"."), kSampleCompact},
      {"underscores", grouped(u"_"), kSampleCompact},
      {"en dash", grouped(u"\u2013"), kSampleCompact},
      {"em dash", grouped(u"\u2014"), kSampleCompact},
      {"hyphen and non-breaking hyphen", grouped(u"\u2010\u2011"), kSampleCompact},
      {"figure dash and horizontal bar", grouped(u"\u2012\u2015"), kSampleCompact},
      {"minus sign", grouped(u"\u2212"), kSampleCompact},
      {"no-break space", grouped(u"\u00A0"), kSampleCompact},
      {"typographic and zero-width spaces", grouped(u"\u2000\u2009\u200A\u200B"), kSampleCompact},
      {"narrow no-break and math spaces", grouped(u"\u202F\u205F"), kSampleCompact},
      {"ideographic space", grouped(u"\u3000"), kSampleCompact},
      {"byte-order mark and line separator", grouped(u"\uFEFF\u2028"), kSampleCompact},
      {"tabs and line breaks", grouped(u"\t\r\n"), kSampleCompact},
      {"separators inside groups", QStringLiteral("6Y NP.Z-EY_093 8N\u2013KRK AY DX Z ZDS EMR"), kSampleCompact},
      {"surrounding white space", QStringLiteral("\n  ") + grouped(u"-") + QStringLiteral(" \t"), kSampleCompact},
      {"letters o, i and l for 0 and 1", QStringLiteral("oO04I-o6io5-0r3gg-28aLc-6ot3gf"), kSequentialCompact},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RecoveryKeyFormat::currentCompact(c.typed), QString::fromUtf16(c.compact));
    EXPECT_EQ(RecoveryKeyFormat::kekInputs(c.typed), QStringList{QString::fromUtf16(c.compact)});
  }
}

// Texts that are not a current key fall through to the legacy forms, in order and without repeats.
TEST(RecoveryKeyFormatTest, OtherTextsGiveTheLegacyCandidatesInOrder) {
  struct Case {
    const char* what;
    QString typed;
    QStringList expected;
  };
  const Case cases[] = {
      {"letter U is not mapped", QStringLiteral("6YNPZ-EY093-8NKRK-AYDXZ-ZDSEMU"),
       {QStringLiteral("6YNPZ-EY093-8NKRK-AYDXZ-ZDSEMU"), QStringLiteral("6YNPZEY0938NKRKAYDXZZDSEMU")}},
      {"first symbol worth 8", QStringLiteral("8zzzz-zzzzz-zzzzz-zzzzz-zzzzzz"),
       {QStringLiteral("8zzzz-zzzzz-zzzzz-zzzzz-zzzzzz"), QStringLiteral("8ZZZZZZZZZZZZZZZZZZZZZZZZZ")}},
      {"one symbol short", QStringLiteral("6YNPZ-EY093-8NKRK-AYDXZ-ZDSEM"),
       {QStringLiteral("6YNPZ-EY093-8NKRK-AYDXZ-ZDSEM"), QStringLiteral("6YNPZEY0938NKRKAYDXZZDSEM")}},
      {"one symbol too many", QStringLiteral("6YNPZEY0938NKRKAYDXZZDSEMR0"),
       {QStringLiteral("6YNPZEY0938NKRKAYDXZZDSEMR0")}},
      {"unknown separator", QStringLiteral("6YNPZ/EY093/8NKRK/AYDXZ/ZDSEMR"),
       {QStringLiteral("6YNPZ/EY093/8NKRK/AYDXZ/ZDSEMR")}},
      {"legacy lower case with spaces and hyphens", QStringLiteral("  abcd -efgh -ijkl -mnop "),
       {QStringLiteral("abcd -efgh -ijkl -mnop"), QStringLiteral("ABCDEFGHIJKLMNOP"),
        QStringLiteral("ABCD-EFGH-IJKL-MNOP")}},
      {"legacy already grouped", QStringLiteral("ABCD-EFGH-IJKL-MNOP"),
       {QStringLiteral("ABCD-EFGH-IJKL-MNOP"), QStringLiteral("ABCDEFGHIJKLMNOP")}},
      {"legacy compact", QStringLiteral("ABCDEFGHIJKLMNOP"),
       {QStringLiteral("ABCDEFGHIJKLMNOP"), QStringLiteral("ABCD-EFGH-IJKL-MNOP")}},
      // Only spaces and hyphens leave U; the underscores keep it at 19 characters, so no grouping.
      {"legacy with underscores", QStringLiteral("abcd_efgh_ijkl_mnop"),
       {QStringLiteral("abcd_efgh_ijkl_mnop"), QStringLiteral("ABCD_EFGH_IJKL_MNOP")}},
      {"empty", QString(), {}},
      {"white space only", QStringLiteral(" \t\n\u3000\u00A0 "), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(RecoveryKeyFormat::currentCompact(c.typed).has_value());
    EXPECT_EQ(RecoveryKeyFormat::kekInputs(c.typed), c.expected);
  }
}

TEST(RecoveryKeyFormatTest, CompactFormIsStrict) {
  struct Case {
    const char* what;
    QString text;
    bool accepted;
  };
  const QString s = QString::fromUtf16(kSampleCompact);
  const Case cases[] = {
      {"valid", s, true},
      {"highest first symbol", QStringLiteral("7ZZZZZZZZZZZZZZZZZZZZZZZZZ"), true},
      {"first symbol 8", QStringLiteral("8ZZZZZZZZZZZZZZZZZZZZZZZZZ"), false},
      {"lower case", s.toLower(), false},
      {"grouped", RecoveryKeyFormat::group(s), false},
      {"letter I", QStringLiteral("6YNPZEY0938NKRKAYDXZZDSEMI"), false},
      {"letter O", QStringLiteral("6YNPZEY0938NKRKAYDXZZDSEMO"), false},
      {"too short", s.left(25), false},
      {"empty", QString(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RecoveryKeyFormat::isCurrentCompact(c.text), c.accepted);
  }
}

TEST(RecoveryKeyFormatTest, KekInputOfRefusesATextWithNoInput) {
  EXPECT_THROW(RecoveryKeyFormat::kekInputOf(u"   "), RecoveryKeyArgumentError);
}

}  // namespace
}  // namespace kv
