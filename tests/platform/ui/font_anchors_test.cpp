#include "platform/ui/font_anchors.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <initializer_list>

namespace kv::ui {
namespace {

QByteArray wordsOf(std::initializer_list<quint16> words) {
  QByteArray out;
  for (const quint16 word : words) {
    uchar b[2];
    qToBigEndian(word, b);
    out.append(reinterpret_cast<const char*>(b), 2);
  }
  return out;
}

quint16 wordAt(const QByteArray& table, int at) { return qFromBigEndian<quint16>(table.constData() + at); }

// A positioning table of two lookups: a cursive one whose two records share an outline-point anchor beside a
// coordinate anchor, and a mark-to-base one behind an extension, with an outline-point anchor on each side. The
// byte offsets of the anchors stand on the right.
QByteArray sampleGpos() {
  return wordsOf({
      1, 0, 0, 0, 10,            // header, lookup list at 10
      2, 6, 42,                  // lookup list: lookups at 16 and 52
      3, 0, 1, 8,                // cursive lookup, subtable at 24
      1, 0, 2, 14, 22, 14, 0,    // cursive subtable: (entry 38, exit 46), (entry 38, no exit)
      2, 100, 200, 7,            // 38: by outline point 7, design point (100, 200)
      1, 300, 400,               // 46: by coordinates
      9, 0, 1, 8,                // extension lookup, subtable at 60
      1, 4, 0, 8,                // extension of a mark-to-base subtable at 68
      1, 0, 0, 1, 12, 26,        // one mark class, marks at 80, bases at 94
      1, 0, 6,                   // one mark, anchor at 86
      2, 10, 20, 3,              // 86: by outline point
      1, 4,                      // one base, anchor at 98
      2, 30, 40, 5,              // 98: by outline point
  });
}

TEST(FontAnchorsTest, OutlinePointAnchorsAreReadByTheirCoordinates) {
  const QByteArray before = sampleGpos();
  int changed = -1;
  qint64 steps = -1;
  const QByteArray after = gposWithAnchorsByCoordinates(before, &changed, &steps);
  EXPECT_EQ(changed, 3);
  // Two lookup slots, one subtable slot each, four cursive anchor slots, one mark's and one base's.
  EXPECT_EQ(steps, 10);
  ASSERT_EQ(after.size(), before.size());
  // Each outline-point anchor, reached through either lookup, shared or not, now names its coordinates, which
  // stay as they were; no other byte of the table changes.
  for (const int anchor : {38, 86, 98}) EXPECT_EQ(wordAt(after, anchor), 1) << anchor;
  QByteArray expected = before;
  for (const int anchor : {38, 86, 98}) expected[anchor + 1] = 1;
  EXPECT_EQ(after, expected);
}

TEST(FontAnchorsTest, ATableWithNothingToTurnOrCutShortIsLeftAsItIs) {
  QByteArray plain = sampleGpos();
  for (const int anchor : {38, 86, 98}) plain[anchor + 1] = 1;
  const QByteArray cut = sampleGpos().left(104);  // the last anchor loses its outline point
  QByteArray wild = sampleGpos();
  wild[8] = char(0x7f);  // the lookup list far past the end
  const QByteArray cases[] = {plain, cut, wild, QByteArray(), sampleGpos().left(9)};
  for (const QByteArray& table : cases) {
    int changed = -1;
    EXPECT_EQ(gposWithAnchorsByCoordinates(table, &changed), table) << table.size();
    EXPECT_EQ(changed, 0) << table.size();
  }
}

// `lookups` lookup slots all naming one cursive lookup, whose `subtables` slots all name one subtable of
// `records` records, every entry and exit the same outline-point anchor, at the table's end.
QByteArray oneSubtableSharedByEveryLookup(int lookups, int subtables, int records) {
  QByteArray table = wordsOf({1, 0, 0, 0, 10, quint16(lookups)});
  for (int i = 0; i < lookups; ++i) table += wordsOf({quint16(2 + 2 * lookups)});
  table += wordsOf({3, 0, quint16(subtables)});
  for (int j = 0; j < subtables; ++j) table += wordsOf({quint16(6 + 2 * subtables)});
  table += wordsOf({1, 0, quint16(records)});
  for (int r = 0; r < 2 * records; ++r) table += wordsOf({quint16(6 + 4 * records)});
  return table + wordsOf({2, 100, 200, 7});
}

// Mark-to-base subtables, each of its own, whose base arrays start two bytes apart in one run of words: each array
// alone fits in the table, all of them together are hundreds of times its size.
QByteArray overlappingBaseArrays(int subtables, quint16 bases) {
  const int first = 20 + 2 * subtables;  // the first subtable, after the header, the lookup list and the lookup
  const int marks = first + 12 * subtables;
  const int run = marks + 14;
  QByteArray table = wordsOf({1, 0, 0, 0, 10, 1, 4, 4, 0, quint16(subtables)});
  for (int k = 0; k < subtables; ++k) table += wordsOf({quint16(6 + 2 * subtables + 12 * k)});
  for (int k = 0; k < subtables; ++k) {
    const int at = first + 12 * k;
    table += wordsOf({1, 0, 0, 1, quint16(marks - at), quint16(run + 2 * k - at)});
  }
  table += wordsOf({1, 0, 6, 2, 10, 20, 3});  // one mark, its anchor by outline point
  // Every word of the run is `bases`: a base count, and anchor offsets that land inside the run again.
  for (int w = 0; w < 2 * bases; ++w) table += wordsOf({bases});
  return table;
}

TEST(FontAnchorsTest, ASharedSubtableIsReadOnceAndNoTableTakesMoreStepsThanItsSize) {
  {
    SCOPED_TRACE("one subtable behind every lookup");
    const QByteArray table = oneSubtableSharedByEveryLookup(300, 300, 300);
    int changed = -1;
    qint64 steps = -1;
    const QByteArray after = gposWithAnchorsByCoordinates(table, &changed, &steps);
    // Each slot once: the lookup list's, the one lookup's and the one subtable's.
    EXPECT_EQ(steps, 300 + 300 + 2 * 300);
    EXPECT_LE(steps, table.size());
    EXPECT_EQ(changed, 1);
    QByteArray expected = table;
    expected[table.size() - 7] = 1;
    EXPECT_EQ(after, expected);
  }
  {
    SCOPED_TRACE("base arrays that overlap");
    const QByteArray table = overlappingBaseArrays(400, 1000);
    int changed = -1;
    qint64 steps = -1;
    EXPECT_EQ(gposWithAnchorsByCoordinates(table, &changed, &steps), table);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(steps, table.size());
  }
}

}  // namespace
}  // namespace kv::ui
