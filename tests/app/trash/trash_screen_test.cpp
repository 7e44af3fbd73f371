// The trash screen over the real database: rows and their days, restore, delete for good, empty, the error view,
// and the two entries that lead to the screen.
#include "app/features/trash/trash_screen.h"
#include "app/models/category_presets.h"
#include "app/models/catalogue_lookup.h"
#include "tests/app/trash/trash_ui_fixture.h"

#include "platform/ui/navigator.h"
#include "tests/support/test_env.h"

#include <QProgressBar>

namespace kv::test {
namespace {

// Runs the tests on the fixture's window and database, with the template catalogue loaded around
// each of them. A test trashes items through the fixture, calls open(), finds widgets by object
// name, clicks them, and then checks the screen as well as the stored state through inTrash() and
// inVault().
class TrashScreenTest : public TrashUiTest {
 protected:
  void SetUp() override {
    TrashUiTest::SetUp();
    // The caches are static and outlive a single test, so they are cleared before loading;
    // otherwise entries from an earlier test could decide which glyphs and labels appear here.
    TemplateRepository::clearCachesForTest();
    // The repository object is gone after this statement. What it loads from the source tree has
    // to stay in the shared caches, where the screen's template lookup finds it.
    TemplateRepository(TemplateRepository::fileReader(kv::test::sourcePath(QStringLiteral(".")))).ensureLoaded();
  }
  void TearDown() override {
    // Clears the caches before the base teardown, so tests of other fixtures do not start with
    // this catalogue.
    TemplateRepository::clearCachesForTest();
    TrashUiTest::TearDown();
  }

  // Puts a new screen into the window and waits until the loading view is gone, whichever of list,
  // empty state or error view replaces it. The wait's result is dropped, so a load that never ends
  // shows up in the caller's own checks.
  TrashScreen* open() {
    screen = place(new TrashScreen);
    eventually([this] { return screen->findChild<QWidget*>(QStringLiteral("trash_loading")) == nullptr; });
    return screen;
  }
  template <typename T = QWidget>
  T* part(const QString& name) const {
    // Searches from the window and not from `screen`, so it also finds parts of a TrashScreen that
    // a navigator opened. The result is null when nothing has that name, which several tests use
    // as proof that a view is absent.
    return window->findChild<T*>(name);
  }
  QPushButton* button(const QString& name) const { return part<QPushButton>(name); }
  bool hasRow(const QString& id) const { return part(QStringLiteral("trash_row_") + id) != nullptr; }
  // A missing label gives an empty string, so a comparison with real text fails instead of
  // crashing. An empty result therefore does not tell a missing label from a blank one.
  QString labelText(const QString& name) const {
    auto* label = part<QLabel>(name);
    return label ? label->text() : QString();
  }
  // Looks inside the given button, so a spinner on one row is not mistaken for one on another row.
  // A missing button counts as no spinner.
  bool spinnerIn(const QString& buttonName) const {
    QPushButton* b = button(buttonName);
    return b != nullptr && b->findChild<QProgressBar*>(QStringLiteral("trash_spinner")) != nullptr;
  }
  // The current value of the refresh state; tests read it before an action and compare the
  // difference.
  int refreshes() { return scope.read(vaultRefreshProvider).state(); }

  // Set by open() and null until then. The window's layout takes the widget over, so it dies with
  // the window in TearDown.
  TrashScreen* screen = nullptr;
};

TEST_F(TrashScreenTest, RowsShowTitleTypeAndDaysLeft) {
  // With 30 days of keeping, 27 days in the trash leave 3 and 26 leave 4. The two rows sit on
  // either side of the limit at which a row turns urgent.
  trashed(QStringLiteral("urgent"), Json{{"title", "Bank"}}, 27);
  trashed(QStringLiteral("calm"), Json{{"title", "Mail"}}, 26);
  // A title of blanks alone has to count as empty, so this row must fall back to its type.
  trashed(QStringLiteral("untitled"), Json{{"title", "  "}, {"category_type", "creditCard"}});
  open();
  EXPECT_EQ(labelText(QStringLiteral("trash_hint")),
            QStringLiteral("Deleted items stay here for 30 days. You can restore them or delete them permanently."));
  ASSERT_NE(part(QStringLiteral("trash_list")), nullptr);

  EXPECT_EQ(labelText(QStringLiteral("trash_days_urgent")), QStringLiteral("3 days left"));
  EXPECT_NE(part(QStringLiteral("trash_clock_urgent")), nullptr);
  // An urgent row differs in three ways: the clock, the heavier font and the colour. The row with
  // 4 days left must have no clock.
  EXPECT_EQ(part<QLabel>(QStringLiteral("trash_days_urgent"))->font().weight(), QFont::DemiBold);
  EXPECT_TRUE(part<QLabel>(QStringLiteral("trash_days_urgent"))->styleSheet().contains(QStringLiteral("c93400"),
                                                                                         Qt::CaseInsensitive));
  EXPECT_EQ(labelText(QStringLiteral("trash_days_calm")), QStringLiteral("4 days left"));
  EXPECT_EQ(part(QStringLiteral("trash_clock_calm")), nullptr);

  // An empty title shows the type label, also in the buttons' screen-reader labels.
  const QString type = trashItemTypeLabel(en(), VaultItem{.categoryType = QStringLiteral("creditCard")});
  // labelText() also returns an empty string for a missing label, so an empty type would let the
  // next comparison pass without proving anything.
  EXPECT_FALSE(type.isEmpty());
  EXPECT_EQ(labelText(QStringLiteral("trash_title_untitled")), type);
  EXPECT_EQ(button(QStringLiteral("trash_restore_untitled"))->accessibleName(), QStringLiteral("Restore: ") + type);
  EXPECT_EQ(button(QStringLiteral("trash_delete_untitled"))->accessibleName(),
            QStringLiteral("Delete Permanently: ") + type);
  EXPECT_EQ(button(QStringLiteral("trash_restore_calm"))->accessibleName(), QStringLiteral("Restore: Mail"));
  EXPECT_NE(part(QStringLiteral("trash_icon_calm")), nullptr);
}

TEST_F(TrashScreenTest, TheTemplateOfAnItemGivesItsGlyphAndLabel) {
  const CatalogueLookup lookup = catalogueLookupOf(en());
  struct Case {
    const char* name;
    VaultItem item;
    QString label;
    ItemGlyph glyph;
  };
  // Has the form of a template category, but neither its category nor its title matches a template
  // in the catalogue.
  const VaultItem unknown{.title = QStringLiteral("My Thing"), .categoryType = QStringLiteral("template_nosuch")};
  // The cases follow the order of the fallback: a template found by category, then one found by
  // title, then the category preset. " Face Book " has the plain category `credential`, so its
  // Social label can come only from the title, which must match despite the outer blanks and the
  // inner space.
  const std::vector<Case> cases{
      {"by category", VaultItem{.title = QStringLiteral("x"), .categoryType = QStringLiteral("template_instagram")},
       QStringLiteral("Social"), iconForTemplateCategory(QStringLiteral("social"))},
      {"by title", VaultItem{.title = QStringLiteral(" Face Book "), .categoryType = QStringLiteral("credential")},
       QStringLiteral("Social"), iconForTemplateCategory(QStringLiteral("social"))},
      {"neither", unknown,
       lookupCategoryPresetTitle(lookup, CategoryPresets::byId(QStringLiteral("template_nosuch")).titleKey),
       CategoryPresets::byId(QStringLiteral("template_nosuch")).icon},
      {"preset", VaultItem{.title = QStringLiteral("Card"), .categoryType = QStringLiteral("creditCard")},
       lookupCategoryPresetTitle(lookup, CategoryPresets::byId(QStringLiteral("creditCard")).titleKey),
       CategoryPresets::byId(QStringLiteral("creditCard")).icon},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(trashItemTypeLabel(en(), c.item), c.label);
    EXPECT_EQ(trashItemIcon(c.item), c.glyph);
  }
  EXPECT_FALSE(trashItemTemplate(unknown).has_value());
  // Makes sure that the fallback label is not the one the matching templates give, which would
  // hide a wrong match.
  EXPECT_NE(trashItemTypeLabel(en(), unknown), QStringLiteral("Social"));
}

TEST_F(TrashScreenTest, RestoreFromARowRunsAloneAndRefreshesTheVault) {
  trashed(QStringLiteral("a"), Json{{"title", "Alpha"}});
  trashed(QStringLiteral("b"), Json{{"title", "Beta"}});
  open();
  // Read after the list has loaded, so the later check counts just what the restore adds.
  const int before = refreshes();
  {
    // The checks inside this block need the restore to be still under way, so they run while the
    // gate is in scope. The wait for the row to vanish comes after the block.
    EngineGate gate(*await(service->database()));
    click(button(QStringLiteral("trash_restore_a")));
    EXPECT_TRUE(screen->working());
    EXPECT_EQ(screen->workingItemId(), QStringLiteral("a"));
    EXPECT_TRUE(spinnerIn(QStringLiteral("trash_restore_a")));
    EXPECT_FALSE(spinnerIn(QStringLiteral("trash_restore_b")));
    // One running action blocks the other row and the Empty Trash button too, although the spinner
    // appears on the clicked button alone.
    for (const char* name : {"trash_restore_a", "trash_delete_a", "trash_restore_b", "trash_empty_button"}) {
      EXPECT_FALSE(button(QString::fromLatin1(name))->isEnabled()) << name;
    }
  }
  ASSERT_TRUE(eventually([&] { return !hasRow(QStringLiteral("a")); }));
  EXPECT_FALSE(screen->working());
  EXPECT_EQ(snackText(), QStringLiteral("Item restored"));
  // Exactly one refresh per restore; a second one would fail here as well as a missing one.
  EXPECT_EQ(refreshes(), before + 1);
  EXPECT_TRUE(inVault(QStringLiteral("a")));
  EXPECT_TRUE(inTrash(QStringLiteral("b")));
  EXPECT_TRUE(button(QStringLiteral("trash_restore_b"))->isEnabled());
}

TEST_F(TrashScreenTest, DeletePermanentlyAsksFirstAndReportsAnItemAlreadyGone) {
  trashed(QStringLiteral("a"), Json{{"title", "Alpha"}});
  trashed(QStringLiteral("b"), Json{{"title", "Beta"}});
  open();

  click(button(QStringLiteral("trash_delete_a")));
  QPushButton* confirm = visibleButton(QStringLiteral("trash_delete_forever_confirm"));
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->text(), QStringLiteral("Delete Permanently"));
  // Cancelling must leave the item stored and start no work, so the row can be used again at once.
  click(visibleButton(QStringLiteral("trash_confirm_cancel")));
  EXPECT_TRUE(inTrash(QStringLiteral("a")));
  EXPECT_FALSE(screen->working());

  click(button(QStringLiteral("trash_delete_a")));
  click(visibleButton(QStringLiteral("trash_delete_forever_confirm")));
  ASSERT_TRUE(eventually([&] { return !hasRow(QStringLiteral("a")); }));
  EXPECT_EQ(snackText(), QStringLiteral("Deleted permanently"));
  // Checked together with the vault: an item that had been restored by mistake would also be
  // missing from the trash.
  EXPECT_FALSE(inTrash(QStringLiteral("a")));
  EXPECT_FALSE(inVault(QStringLiteral("a")));

  // Restored elsewhere while the question was open.
  click(button(QStringLiteral("trash_delete_b")));
  // Goes straight to the service, behind the screen's back, while the dialog for `b` stays open.
  // The confirmation then acts on an item that has left the trash.
  ASSERT_EQ(await(trash->restore(QStringLiteral("b"))).status, TrashRestoreStatus::restored);
  click(visibleButton(QStringLiteral("trash_delete_forever_confirm")));
  ASSERT_TRUE(eventually([&] { return part(QStringLiteral("trash_empty_state")) != nullptr; }));
  EXPECT_EQ(snackText(), QStringLiteral("This item is no longer in the trash."));
  // The late confirmation must not delete the item that now lives in the vault again.
  EXPECT_TRUE(inVault(QStringLiteral("b")));
}

TEST_F(TrashScreenTest, EmptyTrashConfirmsWithTheCountAndDisablesEveryRow) {
  trashed(QStringLiteral("a"), Json{{"title", "Alpha"}});
  trashed(QStringLiteral("b"), Json{{"title", "Beta"}});
  // Never moved to the trash, so it must be missing from the count of 2 and survive the emptying.
  insert(QStringLiteral("live"), Json{{"title", "Live"}});
  open();

  click(button(QStringLiteral("trash_empty_button")));
  QPushButton* confirm = visibleButton(QStringLiteral("trash_empty_confirm"));
  ASSERT_NE(confirm, nullptr);
  // Reached through the button's parent, so the text comes from the dialog that holds this very
  // button.
  EXPECT_EQ(confirm->parentWidget()->findChild<QLabel*>(QStringLiteral("trash_confirm_message"))->text(),
            QStringLiteral("2 items will be deleted permanently on all your devices. This cannot be undone."));
  {
    EngineGate gate(*await(service->database()));
    click(confirm);
    EXPECT_TRUE(screen->working());
    // Emptying belongs to no single row: the screen is working but names no item, and the spinner
    // sits on the Empty Trash button while the rows are merely disabled.
    EXPECT_EQ(screen->workingItemId(), std::nullopt);
    EXPECT_TRUE(spinnerIn(QStringLiteral("trash_empty_button")));
    for (const char* id : {"a", "b"}) {
      EXPECT_FALSE(spinnerIn(QStringLiteral("trash_restore_") + QString::fromLatin1(id)));
      EXPECT_FALSE(button(QStringLiteral("trash_restore_") + QString::fromLatin1(id))->isEnabled());
      EXPECT_FALSE(button(QStringLiteral("trash_delete_") + QString::fromLatin1(id))->isEnabled());
    }
    EXPECT_FALSE(button(QStringLiteral("trash_empty_button"))->isEnabled());
  }
  ASSERT_TRUE(eventually([&] { return part(QStringLiteral("trash_empty_state")) != nullptr; }));
  EXPECT_EQ(snackText(), QStringLiteral("The trash was emptied"));
  EXPECT_EQ(labelText(QStringLiteral("trash_empty_title")), QStringLiteral("The trash is empty"));
  EXPECT_TRUE(await(trash->list()).isEmpty());
  EXPECT_TRUE(inVault(QStringLiteral("live")));
}

// Empty Trash deletes what its confirmation counted: an item trashed while it is open stays in the trash.
TEST_F(TrashScreenTest, EmptyTrashDeletesOnlyTheItemsItsConfirmationCounted) {
  trashed(QStringLiteral("a"), Json{{"title", "Alpha"}});
  trashed(QStringLiteral("b"), Json{{"title", "Beta"}});
  // Starts in the vault, so that it can be trashed after the confirmation has already counted two
  // items.
  insert(QStringLiteral("late"), Json{{"title", "Late"}});
  open();

  click(button(QStringLiteral("trash_empty_button")));
  QPushButton* confirm = visibleButton(QStringLiteral("trash_empty_confirm"));
  ASSERT_NE(confirm, nullptr);
  ASSERT_TRUE(await(trash->moveToTrash(QStringLiteral("late"))));
  // The screen must show the third row before the confirmation is clicked. Without this wait the
  // test would not prove that a changed list leaves the counted items alone.
  ASSERT_TRUE(eventually([&] { return hasRow(QStringLiteral("late")); }));
  // Still 2, although the list now has three rows.
  EXPECT_EQ(confirm->parentWidget()->findChild<QLabel*>(QStringLiteral("trash_confirm_message"))->text(),
            QStringLiteral("2 items will be deleted permanently on all your devices. This cannot be undone."));
  click(confirm);
  ASSERT_TRUE(eventually([&] { return snackText() == QStringLiteral("The trash was emptied"); }));
  // Waits separately for the end of the work and for the row to go, so the test does not depend on
  // their order relative to the message.
  ASSERT_TRUE(eventually([&] { return !screen->working() && !hasRow(QStringLiteral("a")); }));
  EXPECT_FALSE(inTrash(QStringLiteral("a")));
  EXPECT_FALSE(inTrash(QStringLiteral("b")));
  EXPECT_TRUE(inTrash(QStringLiteral("late")));
  EXPECT_TRUE(hasRow(QStringLiteral("late")));
}

TEST_F(TrashScreenTest, AListThatCannotLoadOffersARetry) {
  trashed(QStringLiteral("a"), Json{{"title", "Alpha"}});
  auto db = await(service->database());
  // Renaming the table makes queries on VaultItems fail but keeps the rows, so the same data can
  // come back later. It has to happen after trashed(), which needs the table, and before open(),
  // so that the first load fails.
  await(db->execute(QStringLiteral("ALTER TABLE VaultItems RENAME TO VaultItemsAside")));
  open();
  ASSERT_TRUE(eventually([&] { return part(QStringLiteral("trash_load_error")) != nullptr; }));
  EXPECT_EQ(labelText(QStringLiteral("trash_load_error_text")),
            QStringLiteral("The trash could not be loaded. Please try again."));
  // With no list loaded there is nothing to count, so the error view must not offer Empty Trash.
  EXPECT_EQ(button(QStringLiteral("trash_empty_button")), nullptr);
  EXPECT_EQ(button(QStringLiteral("trash_retry_button"))->text(), QStringLiteral("Try Again"));

  // The table returns before the click, so the retry itself has to succeed and show the untouched
  // row.
  await(db->execute(QStringLiteral("ALTER TABLE VaultItemsAside RENAME TO VaultItems")));
  click(button(QStringLiteral("trash_retry_button")));
  ASSERT_TRUE(eventually([&] { return hasRow(QStringLiteral("a")); }));
  EXPECT_EQ(part(QStringLiteral("trash_load_error")), nullptr);
}

TEST_F(TrashScreenTest, AFailedEmptyingIsReportedAndTheListShowsWhatIsStored) {
  trashed(QStringLiteral("a"), Json{{"title", "Alpha"}});
  open();
  click(button(QStringLiteral("trash_empty_button")));
  auto db = await(service->database());
  // The list is loaded and the dialog open by now, so the failure hits the emptying and not the
  // first load.
  await(db->execute(QStringLiteral("ALTER TABLE VaultItems RENAME TO VaultItemsAside")));
  click(visibleButton(QStringLiteral("trash_empty_confirm")));
  ASSERT_TRUE(eventually([&] { return snackText() == en().trashActionFailed(); }));
  // A failure must also end the working state, or the buttons would stay disabled.
  ASSERT_TRUE(eventually([&] { return !screen->working(); }));
  // Expects a single log line and matches up to the bracket, leaving the reason inside it open.
  EXPECT_EQ(logLines().filter(QStringLiteral("Trash: empty failed (")).size(), 1);
  // inTrash() reads through the same table, so the name has to be restored before the check.
  await(db->execute(QStringLiteral("ALTER TABLE VaultItemsAside RENAME TO VaultItems")));
  EXPECT_TRUE(inTrash(QStringLiteral("a")));
}

TEST_F(TrashScreenTest, TheEntriesFollowTheCountAndOpenTheScreen) {
  auto* navigator = new ui::Navigator;
  auto* first = new QWidget;
  auto* column = new QVBoxLayout(first);
  auto* entry = new TrashVaultListEntry(first);
  auto* tile = new TrashSettingsTile(first);
  column->addWidget(entry);
  column->addWidget(tile);
  navigator->push(first);
  place(navigator);
  // Waits for a real count first. A hidden entry could otherwise mean that the count is still
  // loading and not that it is zero.
  eventually([&] { return scope.read(trashCountProvider).state().hasValue(); });

  // Nothing in the trash: no list entry, no count on the tile.
  EXPECT_FALSE(button(QStringLiteral("vault_trash_entry"))->isVisible());
  EXPECT_TRUE(button(QStringLiteral("settings_trash_tile"))->isVisible());
  EXPECT_FALSE(part(QStringLiteral("settings_trash_count"))->isVisible());
  EXPECT_EQ(labelText(QStringLiteral("settings_trash_subtitle")), QStringLiteral("Deleted items are kept for 30 days"));

  // The widgets are already on show, so the new count has to reach them without being rebuilt by
  // the test.
  trashed(QStringLiteral("a"));
  trashed(QStringLiteral("b"));
  ASSERT_TRUE(eventually([&] { return labelText(QStringLiteral("vault_trash_count")) == QStringLiteral("2"); }));
  EXPECT_TRUE(button(QStringLiteral("vault_trash_entry"))->isVisible());
  EXPECT_EQ(labelText(QStringLiteral("vault_trash_count")), QStringLiteral("2"));
  EXPECT_EQ(button(QStringLiteral("vault_trash_entry"))->accessibleName(), QStringLiteral("Trash, 2 items"));
  ASSERT_TRUE(part(QStringLiteral("settings_trash_count"))->isVisible());
  EXPECT_EQ(labelText(QStringLiteral("settings_trash_count")), QStringLiteral("2"));
  EXPECT_EQ(part(QStringLiteral("settings_trash_count"))->accessibleName(), QStringLiteral("2 items"));

  click(button(QStringLiteral("settings_trash_tile")));
  // The first page plus the trash screen. Back returns to depth 1, so the second entry is tried
  // from the same starting page.
  ASSERT_EQ(navigator->depth(), 2);
  EXPECT_NE(qobject_cast<TrashScreen*>(navigator->currentPage()), nullptr);
  click(part<QAbstractButton>(QStringLiteral("trash_back_button")));
  settle();
  ASSERT_EQ(navigator->depth(), 1);
  click(button(QStringLiteral("vault_trash_entry")));
  EXPECT_NE(qobject_cast<TrashScreen*>(navigator->currentPage()), nullptr);
}

}  // namespace
}  // namespace kv::test
