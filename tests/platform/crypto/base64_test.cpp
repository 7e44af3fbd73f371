#include "platform/crypto/base64.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/crypto/random.h"

namespace kv::crypto {
namespace {

using namespace Qt::StringLiterals;

struct Encoded {
  QByteArray bytes;
  const char* standard;
  const char* url;
};

// RFC 4648 §10 test vectors, plus the two bytes whose sextets are 62 and 63 in both alphabets.
const Encoded kEncoded[] = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {QByteArray("\xfb\xff", 2), "+/8=", "-_8"},
    {QByteArray(
         "\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97\x61\x96\x9b\x71\xd7"
         "\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf\xc3\x1c\xb3\xd3\x5d\xb7\xe3\x9e\xbb\xf3\xdf"
         "\xbf",
         48),
     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"},
};

TEST(Base64Test, EncodesAndDecodesKnownValues) {
  for (const auto& e : kEncoded) {
    SCOPED_TRACE(e.standard);
    EXPECT_EQ(toBase64(byteView(e.bytes)), QLatin1String(e.standard));
    EXPECT_EQ(toBase64Url(byteView(e.bytes)), QLatin1String(e.url));
    const auto fromText = fromBase64(QString::fromLatin1(e.standard));
    const auto fromBytes = fromBase64(QByteArrayView(e.standard));
    const auto fromUrlText = fromBase64Url(QString::fromLatin1(e.url));
    const auto fromUrlBytes = fromBase64Url(QByteArrayView(e.url));
    ASSERT_TRUE(fromText && fromBytes && fromUrlText && fromUrlBytes);
    EXPECT_EQ(fromText->toByteArray(), e.bytes);
    EXPECT_EQ(fromBytes->toByteArray(), e.bytes);
    EXPECT_EQ(fromUrlText->toByteArray(), e.bytes);
    EXPECT_EQ(fromUrlBytes->toByteArray(), e.bytes);
    // Decoded in place: the size from the text alone, then the bytes into a buffer of exactly that size.
    const QByteArrayView standard(e.standard);
    ASSERT_EQ(base64DecodedSize(standard), static_cast<size_t>(e.bytes.size()));
    QByteArray into(e.bytes.size() + 1, '\x5a');
    ASSERT_TRUE(fromBase64Into(standard, std::span(reinterpret_cast<uint8_t*>(into.data()), size_t(e.bytes.size()))));
    EXPECT_EQ(into.first(e.bytes.size()), e.bytes);
    // Nothing is written past it.
    EXPECT_EQ(into.back(), '\x5a');
    // A buffer of any other size is refused.
    QByteArray wrong(e.bytes.size() + 1, '\0');
    EXPECT_FALSE(fromBase64Into(standard, std::span(reinterpret_cast<uint8_t*>(wrong.data()), size_t(wrong.size()))));
    if (!e.bytes.isEmpty()) {
      EXPECT_FALSE(fromBase64Into(standard, std::span(reinterpret_cast<uint8_t*>(wrong.data()), size_t(e.bytes.size() - 1))));
    }
  }
}

TEST(Base64Test, AgreesWithQtOnRandomInput) {
  for (size_t length = 0; length < 70; ++length) {
    SCOPED_TRACE(length);
    const QByteArray bytes = randomBytes(length).toByteArray();
    const QString standard = toBase64(byteView(bytes));
    const QString url = toBase64Url(byteView(bytes));
    EXPECT_EQ(standard, QString::fromLatin1(bytes.toBase64()));
    EXPECT_EQ(url, QString::fromLatin1(
                       bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
    EXPECT_EQ(fromBase64(standard)->toByteArray(), bytes);
    EXPECT_EQ(fromBase64Url(url)->toByteArray(), bytes);
    EXPECT_EQ(fromBase64(QByteArrayView(standard.toLatin1()))->toByteArray(), bytes);
    EXPECT_EQ(fromBase64Url(QByteArrayView(url.toLatin1()))->toByteArray(), bytes);
    const QByteArray latin = standard.toLatin1();
    ASSERT_TRUE(base64DecodedSize(latin).has_value());
    std::vector<uint8_t> into(*base64DecodedSize(latin));
    ASSERT_TRUE(fromBase64Into(latin, into));
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(into.data()), qsizetype(into.size())), bytes);
  }
}

// The encoder writes sixteen characters at a time where it can: every character of each alphabet, turned
// through all 64 places of the text, comes back from its bytes.
TEST(Base64Test, EncodesEverySextetAtEveryPlaceOfAVector) {
  const QString standard = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"_s;
  QString url = standard;
  url.replace(u'+', u'-').replace(u'/', u'_');
  for (int turn = 0; turn < 64; ++turn) {
    SCOPED_TRACE(turn);
    const QString text = standard.mid(turn) + standard.left(turn);
    const QString urlText = url.mid(turn) + url.left(turn);
    const std::optional<SecureBytes> bytes = fromBase64(text);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(toBase64(*bytes), text);
    EXPECT_EQ(toBase64Url(*bytes), urlText);
  }
}

// The decoder takes sixteen characters at a time where it can: a foreign character must be caught at every
// place of a long text, in both the text and the byte form.
TEST(Base64Test, RefusesAForeignCharacterAtEveryPosition) {
  QByteArray raw = randomBytes(60).toByteArray();
  // A "=" put last reads as padding; with the top bits of the last byte set, the spare bits it leaves are not
  // zero, so that text is refused too.
  raw[59] = static_cast<char>(raw[59] | 0xC0);
  const QString good = toBase64(byteView(raw));
  ASSERT_EQ(good.size(), 80);
  const QChar foreign[] = {QChar(u'='), QChar(u' '), QChar(u'-'), QChar(u'@'), QChar(u'['), QChar(u'`'),
                           QChar(u'{'), QChar(0),    QChar(0x0141), QChar(0x8041), QChar(0xFFFF)};
  for (const QChar c : foreign) {
    for (qsizetype at = 0; at < good.size(); ++at) {
      SCOPED_TRACE(testing::Message() << "U+" << std::hex << int{c.unicode()} << " at " << std::dec << at);
      QString text = good;
      text[at] = c;
      EXPECT_FALSE(fromBase64(text).has_value());
      if (c.unicode() < 0x80) {
        EXPECT_FALSE(fromBase64(QByteArrayView(text.toLatin1())).has_value());
      }
    }
  }
  // Bytes with the top bit set, among them letters and signs of the alphabet with that bit added.
  for (const unsigned char byte : {0x80, 0xAB, 0xAF, 0xC1, 0xE1, 0xFF}) {
    for (qsizetype at = 0; at < good.size(); ++at) {
      SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int{byte} << " at " << std::dec << at);
      QByteArray bytes = good.toLatin1();
      bytes[at] = static_cast<char>(byte);
      EXPECT_FALSE(fromBase64(QByteArrayView(bytes)).has_value());
    }
  }
}

struct Malformed {
  const char* why;
  QString text;
};

TEST(Base64Test, StandardRefusesEveryOtherSpelling) {
  const Malformed cases[] = {
      {"padding missing", u"Zg"_s},
      {"padding short", u"Zg="_s},
      {"padding extra", u"Zg==="_s},
      {"three padding characters", u"Z==="_s},
      {"padding only", u"===="_s},
      {"a padded group of padding", u"Zm9v===="_s},
      {"padding inside", u"Zm=v"_s},
      {"padding before more data", u"Zg==Zg=="_s},
      {"line break", u"Zm9v\nZm9v"_s},
      {"line break making a multiple of four", u"Zm\n9"_s},
      {"inner space", u"Zm 9"_s},
      {"leading space", u" Zm9v"_s},
      {"trailing CRLF", u"Zm9v\r\n"_s},
      {"base64url characters", u"-_8="_s},
      {"not canonical: 'h' leaves bits after one byte", u"Zh=="_s},
      {"not canonical: '9' leaves bits after two bytes", u"Zm9="_s},
      {"NUL character", QString(QChar(0)) + u"AAA"_s},
      {"non-ASCII letter", u"Zm9ü"_s},
      {"U+0141 whose low byte is 'A'", QString(4, QChar(0x0141))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(fromBase64(c.text).has_value());
    const QByteArray utf8 = c.text.toUtf8();
    EXPECT_FALSE(fromBase64(QByteArrayView(utf8)).has_value());
    // The in-place decoding refuses it too, whatever size its buffer has.
    const std::optional<size_t> size = base64DecodedSize(utf8);
    std::vector<uint8_t> out(size.value_or(0));
    EXPECT_FALSE(fromBase64Into(utf8, out));
  }
}

TEST(Base64Test, UrlRefusesEveryOtherSpelling) {
  const Malformed cases[] = {
      {"padded", u"Zg=="_s},
      {"single padding", u"Zm8="_s},
      {"one character", u"Z"_s},
      {"one character past a group", u"Zm9vY"_s},
      {"standard characters", u"+/8"_s},
      {"not canonical after one byte", u"Zh"_s},
      {"not canonical after two bytes", u"Zm9"_s},
      {"inner space", u"Zm 9v"_s},
      {"trailing line break", u"Zm9v\n"_s},
      {"U+0141 whose low byte is 'A'", QString(4, QChar(0x0141))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(fromBase64Url(c.text).has_value());
    EXPECT_FALSE(fromBase64Url(QByteArrayView(c.text.toUtf8())).has_value());
  }
}

}  // namespace
}  // namespace kv::crypto
