// The table's bulk selection apart from any widget: single and range checks with their anchor, check all over
// the visible rows only, and the bulk move to the trash.
#include "app/features/desktop_shell/desktop_shell_state.h"

#include <gtest/gtest.h>

#include "tests/app/desktop_shell/fake_desktop_host.h"
#include "tests/support/await_task.h"

namespace kv::test {
namespace {

class DeskTableStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = deskVaultUnlocked;
    deskVaultUnlocked = [] { return true; };
    // Rows 1 to 8 in name order, whatever the list order.
    for (const char* id : {"r5", "r1", "r8", "r3", "r2", "r7", "r4", "r6"}) {
      host.list.append(makeItem(QString::fromLatin1(id), QStringLiteral("Row ") + QChar(id[1])));
    }
    state = std::make_unique<DeskShellState>(host, DeskShellEnv{});
    state->tableLayout = true;
  }
  void TearDown() override {
    state.reset();
    deskVaultUnlocked = saved;
  }
  void click(const QString& id, bool shift = false) { state->_toggleBulk(id, shift, state->_visibleItems()); }
  QStringList checkedInOrder() const {
    QStringList out;
    for (const VaultItem& item : host.list) {
      if (state->bulkIds.contains(item.id)) out.append(item.id);
    }
    out.sort();
    return out;
  }

  FakeDesktopHost host;
  std::function<bool()> saved;
  std::unique_ptr<DeskShellState> state;
};

TEST_F(DeskTableStateTest, ShiftChecksARangeFromTheAnchorWhichStaysAndNothingIsUnchecked) {
  click("r2");
  click("r5", true);
  EXPECT_EQ(checkedInOrder(), (QStringList{"r2", "r3", "r4", "r5"}));
  click("r7", true);
  EXPECT_EQ(checkedInOrder(), (QStringList{"r2", "r3", "r4", "r5", "r6", "r7"}));
  EXPECT_EQ(state->bulkAnchorId, QStringLiteral("r2"));
  // A range back over checked rows unchecks nothing, and upwards from the anchor works the same.
  click("r4", true);
  click("r1", true);
  EXPECT_EQ(checkedInOrder(), (QStringList{"r1", "r2", "r3", "r4", "r5", "r6", "r7"}));
  EXPECT_EQ(state->bulkAnchorId, QStringLiteral("r2"));
  // A single click unchecks and moves the anchor.
  click("r4");
  EXPECT_FALSE(state->bulkIds.contains("r4"));
  EXPECT_EQ(state->bulkAnchorId, QStringLiteral("r4"));
}

TEST_F(DeskTableStateTest, ShiftWithoutAVisibleAnchorTogglesOnlyTheRowAndMakesItTheAnchor) {
  // No anchor yet.
  click("r3", true);
  EXPECT_EQ(checkedInOrder(), (QStringList{"r3"}));
  EXPECT_EQ(state->bulkAnchorId, QStringLiteral("r3"));

  // The anchor hidden by the search: the search empties the checks, the anchor stays but is not visible.
  click("r2");
  state->_setQuery(QStringLiteral("Row 5"));
  EXPECT_TRUE(state->bulkIds.isEmpty());
  ASSERT_EQ(state->bulkAnchorId, QStringLiteral("r2"));
  click("r5", true);
  EXPECT_EQ(checkedInOrder(), (QStringList{"r5"}));
  EXPECT_EQ(state->bulkAnchorId, QStringLiteral("r5"));
  // Back to every row, the new anchor ranges from r5.
  state->_setQuery(QString());
  click("r7", true);
  EXPECT_EQ(checkedInOrder(), (QStringList{"r5", "r6", "r7"}));
}

TEST_F(DeskTableStateTest, CheckAllTouchesOnlyTheVisibleRows) {
  click("r8");
  state->query = QStringLiteral("Row 1");
  state->_toggleBulkAll(state->_visibleItems());
  EXPECT_EQ(checkedInOrder(), (QStringList{"r1", "r8"}));
  // All visible are checked: a second toggle unchecks them, the hidden check stays.
  state->_toggleBulkAll(state->_visibleItems());
  EXPECT_EQ(checkedInOrder(), (QStringList{"r8"}));
  // With nothing visible there is nothing to check.
  state->query = QStringLiteral("nothing like it");
  state->_toggleBulkAll(state->_visibleItems());
  EXPECT_EQ(checkedInOrder(), (QStringList{"r8"}));
  EXPECT_EQ(DeskShellState::_checkedVisibleIds(state->bulkIds, state->_visibleItems()), QStringList());
}

TEST_F(DeskTableStateTest, BulkTrashHandsOverTheCheckedVisibleItemsInOrderAndDropsOnlyMovedChecks) {
  for (const char* id : {"r6", "r2", "r4", "r8"}) state->bulkIds.insert(QString::fromLatin1(id));
  // The user declines: nothing moves, every check stays.
  await(state->_bulkTrash());
  ASSERT_EQ(host.trashedSelections.size(), 1);
  EXPECT_EQ(host.trashedSelections.at(0), (QStringList{"r2", "r4", "r6", "r8"}));
  EXPECT_EQ(checkedInOrder(), (QStringList{"r2", "r4", "r6", "r8"}));

  // r8 hidden by the search takes no part; the move goes through for the visible ones.
  for (VaultItem& item : host.list) {
    if (item.id == u"r8") item.title = QStringLiteral("Hidden eight");
  }
  host.publish();
  state->query = QStringLiteral("Row");
  host.onTrashItems = [this](const QStringList& ids) {
    host.list.removeIf([&](const VaultItem& item) { return ids.contains(item.id); });
    host.publish();
  };
  await(state->_bulkTrash());
  ASSERT_EQ(host.trashedSelections.size(), 2);
  EXPECT_EQ(host.trashedSelections.at(1), (QStringList{"r2", "r4", "r6"}));
  EXPECT_EQ(checkedInOrder(), (QStringList{"r8"}));

  // Nothing checked and visible: the host is not asked.
  state->bulkIds.clear();
  await(state->_bulkTrash());
  EXPECT_EQ(host.trashedSelections.size(), 2);
}

TEST_F(DeskTableStateTest, ViewSearchTagLayoutAndTrashEmptyTheChecksButKeepTheAnchor) {
  struct Case {
    const char* name;
    std::function<void(DeskShellState&)> run;
  };
  const QList<Case> cases = {
      {"query", [](DeskShellState& s) { s._setQuery(QStringLiteral("x")); }},
      {"view", [](DeskShellState& s) { s._setView(DeskView{QStringLiteral("credential"), std::nullopt}); }},
      {"tag", [](DeskShellState& s) { s._toggleTag(QStringLiteral("work")); }},
      {"layout", [](DeskShellState& s) { s._setTableLayout(!s.tableLayout); }},
      {"trash", [](DeskShellState& s) { s._openTrash(); }},
  };
  for (const Case& c : cases) {
    state->query.clear();
    click("r1");
    ASSERT_FALSE(state->bulkIds.isEmpty());
    c.run(*state);
    EXPECT_TRUE(state->bulkIds.isEmpty()) << c.name;
    EXPECT_EQ(state->bulkAnchorId, QStringLiteral("r1")) << c.name;
    state->bulkAnchorId.reset();
  }
  // Sorting keeps the checks.
  click("r1");
  state->_setSort(DeskSortKey::changed);
  EXPECT_TRUE(state->bulkIds.contains("r1"));
}

}  // namespace
}  // namespace kv::test
