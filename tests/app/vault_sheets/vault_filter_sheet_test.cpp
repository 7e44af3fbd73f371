// The filter and sort sheet edits the list's search text, sort order and tag selection, and counts by facets.
#include "app/features/vault/vault_filter_sheet.h"

#include <QVariantAnimation>

#include <cmath>
#include <functional>

#include "app/ui/theme/semantic_colors.h"
#include "platform/ui/reduce_motion.h"

#include "tests/app/vault_sheets/vault_sheet_fixture.h"

namespace kv::test {
namespace {

// Runs the sheet without the list screen. query, selecting and the two counters take the place of
// the screen's state and are reached through the host's callbacks, while filter and sort are
// shared with the sheet, so a test can change them or read them back directly.
class VaultFilterSheetTest : public VaultSheetTest {
 protected:
  void SetUp() override {
    VaultSheetTest::SetUp();
    // New notifiers for each test, so no tag selection or sort order carries over.
    filter = std::make_shared<VaultTagFilterNotifier>();
    sort = std::make_shared<VaultSortNotifier>();
  }

  void loadDefault() {
    // Work is on two items, Travel and Personal on one each, and Notes has no tags. Only Mail has
    // a user name, so "ann" finds it alone.
    load({
        {"a", "Mail", tagged({"Work", "Travel"}, R"({"username":"ann"})")},
        {"b", "Bank", tagged({"Work"})},
        {"c", "Gym", tagged({"Personal"})},
        {"d", "Notes", Json::object()},
    });
  }

  void open() {
    VaultFilterSheetHost host;
    host.list = list.get();
    host.searchQuery = [this] { return query; };
    host.setSearchQuery = [this](const QString& q) { query = q; };
    host.selecting = [this] { return selecting; };
    host.startSelection = [this] {
      // Looks for the sheet at the very moment of the callback, which shows whether it had closed
      // before the action.
      sheetShownAtAction = find(QStringLiteral("vault_filter_sheet")) != nullptr;
      ++selectionStarts;
    };
    host.openHealth = [this] {
      sheetShownAtAction = find(QStringLiteral("vault_filter_sheet")) != nullptr;
      ++healthOpens;
    };
    host.tagFilter = filter;
    host.sort = sort;
    // A test may open the sheet more than once, so the result of the last run is cleared.
    closed = false;
    // Not awaited: the call returns when the sheet first waits, and the rest of run() sets closed
    // once the sheet has ended.
    run(std::move(host));
    settle();
    ASSERT_NE(sheet(), nullptr);
  }
  // Takes the host by value, because the coroutine is still waiting after open() and its local
  // variables are gone.
  QCoro::Task<> run(VaultFilterSheetHost host) {
    co_await showVaultFilterSheet(home, std::move(host));
    closed = true;
  }

  VaultFilterSheet* sheet() { return find<VaultFilterSheet>(QStringLiteral("vault_filter_sheet")); }
  TagFilterTile* tile(const char* key) {
    return find<TagFilterTile>(QStringLiteral("vault_filter_tag_") + QString::fromLatin1(key));
  }
  VaultFilterTile* row(const char* name) { return find<VaultFilterTile>(QString::fromLatin1(name)); }
  void typeSearch(const QString& text) {
    QLineEdit* field = find<QLineEdit>(QStringLiteral("vault_filter_search"));
    ASSERT_NE(field, nullptr);
    // The keys go in after the text already there, so "il" typed after "ma" searches for "mail".
    field->setFocus();
    QTest::keyClicks(field, text);
    settle();
  }

  // (enabled, count) of a tag's row; (-1, -1) without a row.
  std::pair<int, int> state(const char* key) {
    TagFilterTile* t = tile(key);
    if (!t) return {-1, -1};
    // A disabled row reports 0 whatever its own count says, so (1, 0) stands for a row that can be
    // clicked but matches nothing.
    return {t->isEnabled() ? 1 : 0, t->isEnabled() ? t->count() : 0};
  }

  std::shared_ptr<VaultTagFilterNotifier> filter;
  std::shared_ptr<VaultSortNotifier> sort;
  QString query;
  bool selecting = false;
  bool closed = false;
  // Starts as true, so only a callback that ran without the sheet can turn it false.
  bool sheetShownAtAction = true;
  int selectionStarts = 0;
  int healthOpens = 0;
};

TEST_F(VaultFilterSheetTest, TagRowsCountTheItemsTheListWouldShowAndTapsEditTheSelection) {
  loadDefault();
  open();
  // No tag chosen: each count is the number of searched items carrying the tag.
  EXPECT_EQ(state("work"), std::make_pair(1, 2));
  EXPECT_EQ(state("travel"), std::make_pair(1, 1));
  EXPECT_EQ(state("personal"), std::make_pair(1, 1));
  // Notes, the item without tags, is counted under general.
  EXPECT_EQ(state("general"), std::make_pair(1, 1));
  // No item carries finance; it has a row all the same, but a disabled one.
  EXPECT_EQ(state("finance"), std::make_pair(0, 0));
  EXPECT_TRUE(row("vault_filter_all_items")->selected());

  click(tile("work"));
  EXPECT_EQ(filter->state(), QStringList{"work"});
  EXPECT_FALSE(closed);
  EXPECT_FALSE(row("vault_filter_all_items")->selected());
  // A selected tag shows the number of matching items; another the number with it added.
  EXPECT_TRUE(tile("work")->selected());
  EXPECT_EQ(state("work"), std::make_pair(1, 2));
  // Mail is the only item with both Work and Travel.
  EXPECT_EQ(state("travel"), std::make_pair(1, 1));
  // Gym has Personal but not Work, so adding the tag would leave an empty list.
  EXPECT_EQ(state("personal"), std::make_pair(0, 0));

  // A disabled tag cannot be added.
  click(tile("personal"));
  EXPECT_EQ(filter->state(), QStringList{"work"});

  click(tile("travel"));
  // The selection keeps the order of the clicks.
  EXPECT_EQ(filter->state(), (QStringList{"work", "travel"}));
  click(tile("work"));
  EXPECT_EQ(filter->state(), QStringList{"travel"});
  // This row empties the tag selection and leaves the sheet open.
  click(row("vault_filter_all_items"));
  EXPECT_TRUE(filter->state().isEmpty());
  EXPECT_FALSE(closed);
}

TEST_F(VaultFilterSheetTest, SearchTextSetsTheListQueryAndTheCountsAtOnce) {
  loadDefault();
  query = QStringLiteral("ba");
  open();
  QLineEdit* field = find<QLineEdit>(QStringLiteral("vault_filter_search"));
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), QStringLiteral("ba"));
  // The cursor stands behind the text, so typing continues it.
  EXPECT_EQ(field->cursorPosition(), 2);
  EXPECT_EQ(labelText(QStringLiteral("vault_filter_title")), QStringLiteral("Filter and sort"));
  ASSERT_NE(find(QStringLiteral("vault_filter_search_clear")), nullptr);
  // Only Bank contains "ba": Work falls from 2 to 1 and Travel to 0.
  EXPECT_EQ(state("work"), std::make_pair(1, 1));
  EXPECT_EQ(state("travel"), std::make_pair(0, 0));

  click(find(QStringLiteral("vault_filter_search_clear")));
  EXPECT_EQ(query, QString());
  // The clear button exists only while there is text to clear.
  EXPECT_EQ(find(QStringLiteral("vault_filter_search_clear")), nullptr);
  EXPECT_EQ(state("travel"), std::make_pair(1, 1));

  typeSearch(QStringLiteral("ann"));
  EXPECT_EQ(query, QStringLiteral("ann"));
  EXPECT_EQ(state("work"), std::make_pair(1, 1));
  EXPECT_EQ(state("personal"), std::make_pair(0, 0));

  // Return closes the sheet; the query was already passed on with each change of the text.
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  EXPECT_TRUE(closed);
}

TEST_F(VaultFilterSheetTest, TheSearchHighlightMovesOver180MsAsTheTextTurnsNonBlankAndBack) {
  // Turns animation on for this test, whatever the system's own setting is.
  ui::ScopedReduceMotion motion(false);
  loadDefault();
  query = QStringLiteral("ba");
  open();
  VaultFilterSheet* s = sheet();
  QVariantAnimation* animation = s->searchHighlightAnimation();
  ASSERT_NE(animation, nullptr);
  EXPECT_EQ(animation->duration(), 180);
  EXPECT_EQ(animation->easingCurve().type(), QEasingCurve::Linear);
  QWidget* icon = find(QStringLiteral("vault_filter_search_icon"));
  ASSERT_NE(icon, nullptr);
  const KvSemanticColors kv = KvThemeBuildContext::kv(s);
  // The icon tile's fill, above its glyph.
  auto fill = [icon] { return icon->grab().toImage().pixelColor(icon->width() / 2, 3); };
  // Allows each colour channel to differ by 3.
  auto near = [](const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3;
  };

  // Opened with a search text: highlighted at once.
  EXPECT_EQ(s->searchHighlight(), 1.0);
  // With a text present from the start there is no change to animate.
  EXPECT_NE(animation->state(), QAbstractAnimation::Running);
  EXPECT_TRUE(near(fill(), kv.accent()));

  struct Step {
    const char* name;
    std::function<void()> act;
    double target;
  } steps[] = {
      {"cleared", [this] { click(find(QStringLiteral("vault_filter_search_clear"))); }, 0.0},
      {"typed", [this] { typeSearch(QStringLiteral("ma")); }, 1.0},
      {"emptied to blanks",
       [this] { type(find<QLineEdit>(QStringLiteral("vault_filter_search")), QStringLiteral("  ")); }, 0.0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Each step goes the full way, so it starts at the opposite end: towards 1 from 0, towards 0
    // from 1.
    const double from = 1.0 - step.target;
    step.act();
    EXPECT_EQ(animation->startValue().toDouble(), from);
    EXPECT_EQ(animation->endValue().toDouble(), step.target);
    // Sets the time by hand instead of waiting. 90 of 180 ms on a linear curve is 0.5 in both
    // directions.
    animation->setCurrentTime(90);
    EXPECT_NEAR(s->searchHighlight(), 0.5, 0.01);
    const QColor half = fill();
    // Half way the colour must be a mixture, or the tile would be switching instead of fading.
    EXPECT_FALSE(near(half, kv.accent()));
    EXPECT_FALSE(near(half, kv.fill()));
    // Reaching the full duration stops the animation, which leaves the highlight exactly on its
    // target.
    animation->setCurrentTime(180);
    EXPECT_EQ(animation->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(s->searchHighlight(), step.target);
    EXPECT_TRUE(near(fill(), step.target == 1.0 ? kv.accent() : kv.fill()));
  }

  // More text while highlighted starts nothing; with reduced motion the highlight jumps.
  typeSearch(QStringLiteral("ma"));
  // The loop ended on blanks, so this text started a new rise; it is finished by hand before the
  // next keys are typed.
  animation->setCurrentTime(180);
  typeSearch(QStringLiteral("il"));
  EXPECT_NE(animation->state(), QAbstractAnimation::Running);
  EXPECT_EQ(s->searchHighlight(), 1.0);
  // Takes over from the setting made at the top until the test ends.
  ui::ScopedReduceMotion still(true);
  click(find(QStringLiteral("vault_filter_search_clear")));
  EXPECT_NE(animation->state(), QAbstractAnimation::Running);
  EXPECT_EQ(s->searchHighlight(), 0.0);
}

TEST_F(VaultFilterSheetTest, ASelectedTagStaysEnabledWhenTheSearchLeavesNothing) {
  loadDefault();
  filter->set({QStringLiteral("personal")});
  open();
  typeSearch(QStringLiteral("zzz"));
  // It matches nothing now but stays enabled, since otherwise the user could not take it out of
  // the filter.
  EXPECT_EQ(state("personal"), std::make_pair(1, 0));
  // A tag that is not selected and matches nothing is disabled as usual.
  EXPECT_EQ(state("work"), std::make_pair(0, 0));
  click(tile("personal"));
  EXPECT_TRUE(filter->state().isEmpty());
}

TEST_F(VaultFilterSheetTest, SortRowsMoveTheCheckAndLeaveTheSheetOpen) {
  loadDefault();
  open();
  EXPECT_TRUE(row("vault_filter_sort_title_asc")->selected());
  EXPECT_FALSE(row("vault_filter_sort_title_desc")->selected());
  click(row("vault_filter_sort_title_desc"));
  // The sheet writes to the shared notifier at once; there is no separate step to apply the
  // choice.
  EXPECT_EQ(sort->state(), VaultSortNotifier::kTitleDesc);
  EXPECT_FALSE(closed);
  EXPECT_TRUE(row("vault_filter_sort_title_desc")->selected());
  EXPECT_FALSE(row("vault_filter_sort_title_asc")->selected());
}

TEST_F(VaultFilterSheetTest, HealthAndSelectRowsCloseTheSheetBeforeTheyAct) {
  loadDefault();
  open();
  click(row("vault_filter_select"));
  EXPECT_TRUE(closed);
  EXPECT_EQ(selectionStarts, 1);
  EXPECT_FALSE(sheetShownAtAction);

  open();
  // Set back to true, because the first callback left it false and would make the last check pass
  // by itself.
  sheetShownAtAction = true;
  click(row("vault_filter_health"));
  EXPECT_TRUE(closed);
  EXPECT_EQ(healthOpens, 1);
  EXPECT_FALSE(sheetShownAtAction);
  settle();
  // The sheet is gone altogether, not merely hidden from the callback.
  EXPECT_EQ(sheet(), nullptr);
}

// "Vault Health & Breach Shield" and a tag named "R&D": a row's "&" is part of its text, never an Alt shortcut.
TEST_F(VaultFilterSheetTest, AnAmpersandInARowIsShownAsItIsAndMakesNoAltShortcut) {
  load({{"a", "Lab", tagged({"R&D"})}});
  open();
  VaultFilterTile* health = row("vault_filter_health");
  ASSERT_NE(health, nullptr);
  EXPECT_EQ(health->accessibleName(), QStringLiteral("Vault Health & Breach Shield"));
  // Rows are found by the lower-case tag, while the row itself shows "R&D" as written.
  TagFilterTile* lab = tile("r&d");
  ASSERT_NE(lab, nullptr);
  EXPECT_EQ(lab->accessibleName(), QStringLiteral("R&D"));

  // Alt with the letter after each "&": the shortcuts a mnemonic would have made (they act in the active window).
  sheet()->window()->activateWindow();
  // In a window that is not active a shortcut would do nothing, and the checks below would pass
  // without testing anything.
  ASSERT_TRUE(QTest::qWaitForWindowActive(sheet()->window()));
  // A mnemonic presses its button at once (and releases it, clicking, a moment later).
  QTest::keyClick(sheet(), Qt::Key_Space, Qt::AltModifier);
  EXPECT_FALSE(health->isDown()) << "Alt+Space pressed the health row";
  QTest::keyClick(sheet(), Qt::Key_D, Qt::AltModifier);
  EXPECT_FALSE(lab->isDown()) << "Alt+D pressed the tag row";
  // Leaves time for a delayed click to arrive, so the counters also catch what isDown() might
  // miss.
  settle();
  EXPECT_EQ(healthOpens, 0);
  EXPECT_FALSE(closed);
  EXPECT_TRUE(filter->state().isEmpty());

  // An ordinary click still works, so the checks above did not pass merely because the row was
  // dead.
  click(health);
  EXPECT_EQ(healthOpens, 1);
}

TEST_F(VaultFilterSheetTest, TheSelectRowIsAbsentForAnEmptyVaultAndWhileSelecting) {
  // With no items there is nothing to select, but the health row stays.
  load({});
  open();
  EXPECT_EQ(row("vault_filter_select"), nullptr);
  EXPECT_NE(row("vault_filter_health"), nullptr);
  click(find(QStringLiteral("vault_filter_ok")));
  EXPECT_TRUE(closed);

  loadDefault();
  // Set before open(), so the sheet finds a selection already running when it is built.
  selecting = true;
  open();
  EXPECT_EQ(row("vault_filter_select"), nullptr);
}

TEST_F(VaultFilterSheetTest, AStoredTagDefinitionJoinsTheRowsWithItsColour) {
  TagService tags(*service);
  await(tags.create(QStringLiteral("Garden"), 0xFF34C759));
  // The definitions are loaded again before the sheet opens, so the new tag is known when the rows
  // are built.
  await(scope.read(vaultTagDefinitionsProvider).reload());
  loadDefault();
  open();
  ASSERT_NE(tile("garden"), nullptr);
  // The tag has a row through its stored definition alone; no item carries it, so the row is
  // disabled.
  EXPECT_EQ(state("garden"), std::make_pair(0, 0));
  // A disabled row says why it cannot be chosen, where an enabled one gives its count.
  EXPECT_EQ(tile("garden")->accessibleDescription(), QStringLiteral("Not available with the chosen tags"));
  EXPECT_EQ(tile("work")->accessibleDescription(), QStringLiteral("2 items"));
}

}  // namespace
}  // namespace kv::test
