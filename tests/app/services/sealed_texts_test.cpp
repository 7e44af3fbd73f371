#include "app/services/sealed_texts.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include <cstring>

#include "platform/crypto/base64.h"
#include "platform/crypto/random.h"

namespace kv {
namespace {

QString sealedOf(std::size_t bytes) { return crypto::toBase64(crypto::randomBytes(bytes).span()); }

// Places `text` (strict Base64) for `id` as a decoding read does: room of its decoded size, filled, then kept.
void placeDecoded(SealedTexts& texts, const QString& id, const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  const std::span<uint8_t> room = texts.place(*crypto::base64DecodedSize(utf8));
  ASSERT_TRUE(crypto::fromBase64Into(utf8, room));
  texts.keepPlaced(id);
}

// Every text comes back exactly as it was given, whether it was kept as its bytes or as it is.
TEST(SealedTexts, GivesBackEveryTextExactly) {
  const struct {
    const char* why;
    QByteArray text;
  } cases[] = {
      {"an envelope", sealedOf(61).toUtf8()},
      {"one padding character", sealedOf(2).toUtf8()},
      {"two padding characters", sealedOf(1).toUtf8()},
      {"empty", QByteArray()},
      {"not Base64, with UTF-8", QByteArray("sealed \xc3\xa9 text")},
      {"Base64 with bits left over", QByteArray("Zh==")},
      {"Base64 with a line break", QByteArray("Zm9v\nZm9v")},
      {"an impossible length", QByteArray("Zm9vY")},
  };
  SealedTexts texts;
  for (const auto& c : cases) texts.add(QString::fromLatin1(c.why), c.text);
  ASSERT_EQ(texts.size(), qsizetype(std::size(cases)));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(texts.textOf(QString::fromLatin1(c.why)), QString::fromUtf8(c.text));
  }
  EXPECT_FALSE(texts.textOf(QStringLiteral("unknown")).has_value());
  // A second text for an id replaces the first.
  texts.add(QStringLiteral("empty"), QByteArray("Zm9v"));
  EXPECT_EQ(texts.textOf(QStringLiteral("empty")), QStringLiteral("Zm9v"));
  EXPECT_EQ(texts.size(), qsizetype(std::size(cases)));
}

// Rows of a block lie side by side; room placed but not kept is the next row's, and a row that does not fit
// starts a block of its own without moving those before it.
TEST(SealedTexts, RowsOfABlockKeepTheirOwnBytes) {
  std::vector<QString> stored;
  for (int i = 0; i < 40; ++i) stored.push_back(sealedOf(std::size_t(29 + i * 7)));
  std::size_t bytes = 0;
  for (int i = 0; i < 30; ++i) bytes += *crypto::base64DecodedSize(stored[std::size_t(i)].toUtf8());
  SealedTexts texts;
  texts.startBlock(bytes);
  for (int i = 0; i < 40; ++i) {
    const QString id = QStringLiteral("row-%1").arg(i);
    // Every third row is left unkept, as a row in the trash or one that does not open is.
    if (i % 3 == 1) {
      const std::span<uint8_t> room = texts.place(*crypto::base64DecodedSize(stored[std::size_t(i)].toUtf8()));
      std::memset(room.data(), 0xEE, room.size());
      continue;
    }
    placeDecoded(texts, id, stored[std::size_t(i)]);
  }
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    const std::optional<QString> text = texts.textOf(QStringLiteral("row-%1").arg(i));
    if (i % 3 == 1) {
      EXPECT_FALSE(text.has_value());
    } else {
      EXPECT_EQ(text, stored[std::size_t(i)]);
    }
  }
}

// Texts taken from other sets point into the blocks they came with; an id both hold keeps the one taken last;
// a removed id is gone and the others stay.
TEST(SealedTexts, TakingOtherSetsKeepsEachTextWithItsBlock) {
  SealedTexts all;
  std::vector<std::pair<QString, QString>> expected;
  for (int group = 0; group < 4; ++group) {
    SealedTexts one;
    one.startBlock(0);
    for (int i = 0; i < 5; ++i) {
      const QString id = QStringLiteral("g%1-%2").arg(group).arg(i);
      const QString text = sealedOf(std::size_t(40 + group * 5 + i));
      placeDecoded(one, id, text);
      expected.emplace_back(id, text);
    }
    all.take(std::move(one));
    EXPECT_TRUE(one.isEmpty());
  }
  SealedTexts again;
  const QString newer = sealedOf(33);
  again.add(QStringLiteral("g0-0"), newer.toUtf8());
  all.take(std::move(again));
  expected[0].second = newer;
  // Room placed after taking leaves every text taken as it was.
  const QString later = sealedOf(90);
  placeDecoded(all, QStringLiteral("later"), later);
  expected.emplace_back(QStringLiteral("later"), later);
  all.remove(QStringLiteral("g2-3"));
  ASSERT_EQ(all.size(), qsizetype(expected.size()) - 1);
  for (const auto& [id, text] : expected) {
    SCOPED_TRACE(id.toStdString());
    if (id == QLatin1String("g2-3")) {
      EXPECT_FALSE(all.contains(id));
    } else {
      EXPECT_EQ(all.textOf(id), text);
    }
  }
  all.clear();
  EXPECT_TRUE(all.isEmpty());
  EXPECT_FALSE(all.textOf(QStringLiteral("g1-1")).has_value());
}

}  // namespace
}  // namespace kv
