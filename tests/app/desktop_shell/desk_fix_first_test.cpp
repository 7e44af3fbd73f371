// The security view's fix-first list: its three parts in the vault's own order, each item once with its first
// reason, old items left out, ids without an item skipped, at most 30 entries; and the score's colour steps.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/features/desktop_shell/desk_security_view.h"

namespace kv::test {
namespace {

QList<VaultItem> itemsNamed(const QStringList& ids) {
  QList<VaultItem> items;
  for (const QString& id : ids) {
    VaultItem item;
    item.id = id;
    item.title = id;
    items.append(item);
  }
  return items;
}

QStringList idsOf(const QList<DeskFixEntry>& entries) {
  QStringList out;
  for (const DeskFixEntry& e : entries) out.append(e.item.id);
  return out;
}

TEST(DeskFixFirst, PartsFollowTheVaultOrderWithTheFirstReason) {
  // Names whose hash order differs from this order.
  const QStringList order{"zeta", "alpha", "mike", "bravo", "yankee", "charlie", "xray", "delta", "oscar", "echo"};
  DeskHealth health;
  health.ready = true;
  health.total = int(order.size());
  for (const char* id : {"echo", "mike", "zeta"}) health.breached.insert(id, {1, 3});
  for (const char* id : {"delta", "alpha", "zeta", "yankee"}) health.reused.insert(id);
  for (const char* id : {"oscar", "alpha", "bravo", "mike", "ghost"}) health.weak.insert(id);
  health.old.insert("charlie");
  health.old.insert("xray");

  const QList<DeskFixEntry> fix = deskFixFirst(itemsNamed(order), health);
  EXPECT_EQ(idsOf(fix), (QStringList{"zeta", "mike", "echo", "alpha", "yankee", "delta", "bravo", "oscar"}));
  const QList<DeskFixReason> reasons{DeskFixReason::breached, DeskFixReason::breached, DeskFixReason::breached,
                                     DeskFixReason::reused,   DeskFixReason::reused,   DeskFixReason::reused,
                                     DeskFixReason::weak,     DeskFixReason::weak};
  ASSERT_EQ(fix.size(), reasons.size());
  for (qsizetype i = 0; i < fix.size(); ++i) EXPECT_EQ(fix[i].reason, reasons[i]) << fix[i].item.id.toStdString();

  // The same index over the items in another order lists them in that order.
  QStringList reversed = order;
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(idsOf(deskFixFirst(itemsNamed(reversed), health)),
            (QStringList{"echo", "mike", "zeta", "delta", "yankee", "alpha", "oscar", "bravo"}));
}

TEST(DeskFixFirst, AtMostThirtyAndNothingWhenAllIsWell) {
  QStringList ids;
  DeskHealth health;
  for (int i = 0; i < 40; ++i) {
    ids.append(QStringLiteral("item-%1").arg(i, 2, 10, QLatin1Char('0')));
    health.weak.insert(ids.last());
  }
  const QList<DeskFixEntry> fix = deskFixFirst(itemsNamed(ids), health);
  ASSERT_EQ(fix.size(), 30);
  EXPECT_EQ(idsOf(fix), ids.mid(0, 30));

  DeskHealth clean;
  clean.old.insert("item-00");
  EXPECT_TRUE(deskFixFirst(itemsNamed(ids), clean).isEmpty());
}

TEST(DeskScoreColor, StepsAtEightyAndFifty) {
  const DeskPalette pal;
  struct Case {
    int score;
    QColor want;
  };
  for (const Case& c : {Case{100, pal.success()}, Case{80, pal.success()}, Case{79, pal.warning()},
                        Case{50, pal.warning()}, Case{49, pal.danger()}, Case{0, pal.danger()}}) {
    EXPECT_EQ(deskScoreColor(c.score, pal), c.want) << c.score;
  }
  DeskHealth none;
  EXPECT_EQ(none.score(), 100);
}

}  // namespace
}  // namespace kv::test
