#include <gtest/gtest.h>

#include "app/features/vault/tag_facets.h"
#include "app/state/vault_filter_state.h"

namespace kv {
namespace {

// a: work, travel; b: work; c: travel, games; d: no tags; "ghost" is missing from the map.
struct Vault {
  QStringList ids = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"),
                     QStringLiteral("ghost")};
  QHash<QString, QSet<QString>> tags = {
      {QStringLiteral("a"), {QStringLiteral("work"), QStringLiteral("travel")}},
      {QStringLiteral("b"), {QStringLiteral("work")}},
      {QStringLiteral("c"), {QStringLiteral("travel"), QStringLiteral("games")}},
      {QStringLiteral("d"), {}},
  };
};

TEST(TagFacets, NoSelectionMatchesEveryItemAndCountsEachTag) {
  Vault v;
  const TagFacets f = TagFacets::compute(v.ids, v.tags, {});
  EXPECT_EQ(f.matchingIds(), v.ids);
  EXPECT_EQ(f.countFor(QStringLiteral("work")), 2);
  EXPECT_EQ(f.countFor(QStringLiteral("travel")), 2);
  EXPECT_EQ(f.countFor(QStringLiteral("games")), 1);
  EXPECT_FALSE(f.counts().contains(QStringLiteral("family")));
  EXPECT_FALSE(f.isEnabled(QStringLiteral("family")));
  EXPECT_TRUE(f.isEnabled(QStringLiteral("games")));
}

TEST(TagFacets, SelectionNarrowsToItemsCarryingEveryTagInGivenOrder) {
  Vault v;
  const TagFacets work = TagFacets::compute(v.ids, v.tags, {QStringLiteral("work")});
  EXPECT_EQ(work.matchingIds(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  // Travel with work: only a carries both.
  EXPECT_EQ(work.countFor(QStringLiteral("travel")), 1);
  // Games with work: nothing; it cannot be added.
  EXPECT_EQ(work.countFor(QStringLiteral("games")), 0);
  EXPECT_FALSE(work.isEnabled(QStringLiteral("games")));
  // The selected tag counts the whole match.
  EXPECT_EQ(work.countFor(QStringLiteral("work")), 2);

  const TagFacets both = TagFacets::compute(v.ids, v.tags, {QStringLiteral("work"), QStringLiteral("travel")});
  EXPECT_EQ(both.matchingIds(), QStringList{QStringLiteral("a")});
}

TEST(TagFacets, SelectedTagStaysEnabledWhenNothingMatches) {
  Vault v;
  // The searched items are only b and d now; the selection games matches none of them.
  const TagFacets f = TagFacets::compute({QStringLiteral("b"), QStringLiteral("d")}, v.tags, {QStringLiteral("games")});
  EXPECT_TRUE(f.matchingIds().isEmpty());
  EXPECT_TRUE(f.isEnabled(QStringLiteral("games")));
  EXPECT_EQ(f.countFor(QStringLiteral("games")), 0);
  EXPECT_FALSE(f.isEnabled(QStringLiteral("work")));
}

TEST(TagFacets, IdMissingFromMapMatchesOnlyWithoutSelection) {
  Vault v;
  EXPECT_TRUE(TagFacets::compute({QStringLiteral("ghost")}, v.tags, {}).matchingIds().contains(QStringLiteral("ghost")));
  EXPECT_TRUE(TagFacets::compute({QStringLiteral("ghost")}, v.tags, {QStringLiteral("work")}).matchingIds().isEmpty());
}

TEST(VaultFilterState, TagToggleKeepsChoiceOrderAndSortStartsAscending) {
  VaultTagFilterNotifier filter;
  filter.toggle(QStringLiteral("work"));
  filter.toggle(QStringLiteral("travel"));
  filter.toggle(QStringLiteral("games"));
  filter.toggle(QStringLiteral("travel"));
  EXPECT_EQ(filter.state(), (QStringList{QStringLiteral("work"), QStringLiteral("games")}));
  filter.set({QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("b")});
  EXPECT_EQ(filter.state(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));

  VaultSortNotifier sort;
  EXPECT_EQ(sort.state(), QStringLiteral("title_asc"));
  VaultRefreshNotifier refresh;
  refresh.bump();
  refresh.bump();
  EXPECT_EQ(refresh.state(), 2);
}

}  // namespace
}  // namespace kv
