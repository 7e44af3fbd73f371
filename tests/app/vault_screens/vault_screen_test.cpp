// The narrow vault list: search, tag filter, sort, count line, selection mode and moving several to the trash.
#include "tests/app/vault_screens/vault_screen_fixture.h"

#include "app/ui/parts/bottom_inset.h"

#include <QListView>
#include <QScrollBar>

namespace kv::test {
namespace {

// Three items that give the checks distinct answers. Work is shared by mail and wifi, Travel
// belongs to mail alone and Finance to bank alone. The title "bank" is lower-case, so an order
// that minds case would put it last, after Mail and Wifi, instead of first.
class VaultListScreenTest : public VaultScreenTest {
 protected:
  void SetUp() override {
    VaultScreenTest::SetUp();
    insert("mail", {{"title", "Mail"}, {"username", "ann@example.org"}, {"password", "pw-mail"},
                    {"tags", Json::array({"Work", "Travel"})}});
    insert("bank", {{"title", "bank"}, {"username", "acct-7"}, {"password", "pw-bank"}, {"tags", Json::array({"Finance"})}});
    insert("wifi", {{"title", "Wifi"}, {"notes", "Blue door"}, {"wifiPassword", "pw-wifi"}, {"tags", Json::array({"Work"})}});
  }
  void type(const QString& text) {
    auto* field = part<QLineEdit>(QStringLiteral("vault_search_field"));
    ASSERT_TRUE(field->isVisible());
    // Keys are added to what the field already holds; a test that wants a new text clears the
    // field first.
    QTest::keyClicks(field, text);
    settle();
  }
};

TEST_F(VaultListScreenTest, ShowsEveryItemSortedWithTheCountLine) {
  open();
  // Lower-case title order, no locale collation.
  EXPECT_EQ(rowIds(), (QStringList{"bank", "mail", "wifi"}));
  EXPECT_EQ(countLine(), QStringLiteral("3 items"));
  EXPECT_FALSE(part<QWidget>(QStringLiteral("vault_search_chip"))->isVisible());
  // The order is changed through the shared provider, without touching the screen, so this also
  // checks that the list follows it.
  scope.read(vaultSortProvider).set(VaultSortNotifier::kTitleDesc);
  settle();
  EXPECT_EQ(rowIds(), (QStringList{"wifi", "mail", "bank"}));
}

TEST_F(VaultListScreenTest, ScrolledToTheEndTheLastRowStaysClearOfTheAddButton) {
  open();
  QListView* list = screen->listView();
  // A window this low makes three rows overflow the list.
  screen->window()->resize(420, 240);
  settle();
  const int lastRow = screen->model()->rowCount() - 1;
  // Without overflow there would be nothing to scroll and the final check would prove nothing
  // about the space below the last row.
  ASSERT_GT(list->visualRect(screen->model()->index(lastRow)).bottom(), list->viewport()->height())
      << "the rows must overflow the list for this check";
  list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
  settle();
  // At the end of the scroll range the last row must end at least 120 pixels above the viewport's
  // bottom: in a viewport 200 high, at 80 or higher up.
  EXPECT_LE(list->visualRect(screen->model()->index(lastRow)).bottom(), list->viewport()->height() - 120);
}

TEST_F(VaultListScreenTest, SearchNarrowsByTitleUserNameAndNotesThenEscClearsIt) {
  open();
  QTest::keyClick(screen, Qt::Key_F, Qt::ControlModifier);
  settle();
  ASSERT_TRUE(screen->searchOpen());
  type(QStringLiteral("ANN@"));
  EXPECT_EQ(rowIds(), QStringList{"mail"});
  // Visible items first, then the total; the accessible name below says the same with "of" in
  // place of the slash.
  EXPECT_EQ(countLine(), QStringLiteral("1 / 3 items"));
  EXPECT_EQ(part<QLabel>(QStringLiteral("vault_item_count"))->accessibleName(), QStringLiteral("1 of 3 items"));
  // The chip shows only while the field is closed.
  EXPECT_FALSE(part<QWidget>(QStringLiteral("vault_search_chip"))->isVisible());
  QLineEdit* field = part<QLineEdit>(QStringLiteral("vault_search_field"));
  field->clear();
  type(QStringLiteral("blue"));
  EXPECT_EQ(rowIds(), QStringList{"wifi"});
  // Added to "blue", this makes "bluex", which no item contains.
  type(QStringLiteral("x"));
  EXPECT_TRUE(rowIds().isEmpty());
  EXPECT_EQ(part<QLabel>(QStringLiteral("vault_no_visible_items"))->text(), QStringLiteral("No items match your search"));
  // Escape in the field does two things at once: it closes the search and empties the query, so
  // the three rows come back.
  QTest::keyClick(field, Qt::Key_Escape);
  settle();
  EXPECT_FALSE(screen->searchOpen());
  EXPECT_TRUE(screen->searchQuery().isEmpty());
  EXPECT_EQ(rowIds().size(), 3);
}

TEST_F(VaultListScreenTest, SearchChipAndBlankQuery) {
  open();
  screen->setSearchQuery(QStringLiteral("   "));
  settle();
  // Spaces only: everything matches and nothing counts as filtered.
  EXPECT_EQ(rowIds().size(), 3);
  EXPECT_EQ(countLine(), QStringLiteral("3 items"));
  EXPECT_FALSE(part<QWidget>(QStringLiteral("vault_search_chip"))->isVisible());
  // A dynamic property that was never set also reads as false here; the matching check further
  // down shows that the button does set it.
  EXPECT_FALSE(part<QToolButton>(QStringLiteral("vault_filter_button"))->property("kvHighlighted").toBool());
  // The spaces around the word are dropped: the chip's tool tip reads "bank".
  screen->setSearchQuery(QStringLiteral(" bank "));
  settle();
  ASSERT_TRUE(part<QWidget>(QStringLiteral("vault_search_chip"))->isVisible());
  EXPECT_EQ(part<QLabel>(QStringLiteral("vault_search_chip_text"))->toolTip(), QStringLiteral("bank"));
  EXPECT_TRUE(part<QToolButton>(QStringLiteral("vault_filter_button"))->property("kvHighlighted").toBool());
  // The chip's own button empties the query without the search field being opened.
  QTest::mouseClick(part<QToolButton>(QStringLiteral("vault_search_chip_clear")), Qt::LeftButton);
  settle();
  EXPECT_TRUE(screen->searchQuery().isEmpty());
  EXPECT_EQ(rowIds().size(), 3);
}

TEST_F(VaultListScreenTest, TagFilterNeedsEveryTagAndNamesThemWhenNothingMatches) {
  open();
  // The filter holds lower-case keys, while the items carry "Work" with a capital.
  scope.read(vaultTagFilterProvider).set({QStringLiteral("work")});
  settle();
  EXPECT_EQ(rowIds(), (QStringList{"mail", "wifi"}));
  EXPECT_EQ(countLine(), QStringLiteral("2 / 3 items"));
  // Tags are combined with "and": wifi has Work but not Travel, so only mail is left.
  scope.read(vaultTagFilterProvider).set({QStringLiteral("work"), QStringLiteral("travel")});
  settle();
  EXPECT_EQ(rowIds(), QStringList{"mail"});
  // Travel is on mail and Finance on bank, so no single item carries both.
  scope.read(vaultTagFilterProvider).set({QStringLiteral("travel"), QStringLiteral("finance")});
  settle();
  EXPECT_TRUE(rowIds().isEmpty());
  const QString message = part<QLabel>(QStringLiteral("vault_no_visible_items"))->text();
  // In the catalogue's order: the default tag Finance before the user's Travel.
  EXPECT_EQ(message, QStringLiteral("No Finance, Travel items"));
  // The facets of the filter sheet count over the searched items.
  const TagFacets facets = screen->_tagFacets({QStringLiteral("work")});
  // Work matches mail and wifi; of these only mail also has Travel, hence the count of 1 below.
  EXPECT_EQ(facets.matchingIds(), (QStringList{"mail", "wifi"}));
  EXPECT_EQ(facets.countFor(QStringLiteral("travel")), 1);
}

TEST_F(VaultListScreenTest, LongPressStartsSelectionAndTapsToggleWithoutOpeningTheEditor) {
  open();
  // The long press both starts the selection and selects the pressed card, so the title already
  // counts one.
  longPress(QStringLiteral("mail"));
  ASSERT_TRUE(screen->selecting());
  EXPECT_EQ(part<QLabel>(QStringLiteral("vault_selection_title"))->text(), QStringLiteral("1 Selected"));
  EXPECT_EQ(row(QStringLiteral("mail")).data(VaultListModel::CheckKeyRole).toString(),
            QStringLiteral("vault_row_check_mail"));
  EXPECT_EQ(row(QStringLiteral("mail")).data(Qt::CheckStateRole).toInt(), Qt::Checked);
  tap(QStringLiteral("bank"));
  EXPECT_EQ(screen->selectedIds(), (QSet<QString>{"mail", "bank"}));
  // A long press while selecting toggles instead of restarting.
  longPress(QStringLiteral("bank"));
  // Bank was selected by the tap before, so the long press takes it out and leaves mail; a restart
  // would have left bank alone.
  EXPECT_EQ(screen->selectedIds(), QSet<QString>{"mail"});
  // Neither the taps nor the releases that end the long presses may open an item.
  EXPECT_TRUE(editorOpened.isEmpty());
  // Escape leaves selection mode and forgets the selected ids with it.
  QTest::keyClick(screen, Qt::Key_Escape);
  settle();
  EXPECT_FALSE(screen->selecting());
  EXPECT_TRUE(screen->selectedIds().isEmpty());
  // Outside selection a tap opens the item.
  tap(QStringLiteral("wifi"));
  // ASSERT, since at(0) on an empty list would stop the whole test program.
  ASSERT_EQ(editorOpened.size(), 1);
  EXPECT_EQ(editorOpened.at(0).item->id, QStringLiteral("wifi"));
}

// Opening an item hands the editor the stored text itself, which opens to the exact secret (spaces kept).
TEST_F(VaultListScreenTest, OpeningAnItemHandsTheEditorItsStoredTextUntouched) {
  // Written before open(), so the first load already contains it.
  insert("pad", {{"title", "Pad"}, {"password", "  pw with spaces \t"}});
  open();
  tap(QStringLiteral("pad"));
  ASSERT_EQ(editorOpened.size(), 1);
  const VaultItem& opened = *editorOpened.at(0).item;
  // Compares the encrypted text itself, which shows that the item was handed over as stored and
  // not encrypted anew.
  EXPECT_EQ(opened.encryptedPayload, *storedText(QStringLiteral("pad")));
  // The class name is needed because the open() overloads of the screen fixture hide the one that
  // decrypts.
  EXPECT_EQ(DatabaseTest::open(opened.encryptedPayload)["password"], "  pw with spaces \t");
}

// The texts handed to the editor are those of the latest load: an item written since the first load opens
// with its new text, a new item with its own, and an item deleted since is no longer held at all.
TEST_F(VaultListScreenTest, OpeningAfterAReloadHandsTheEditorTheTextsOfThatLoad) {
  insert("pad", {{"title", "Pad"}, {"password", "first"}});
  open();
  const QString first = *storedText(QStringLiteral("pad"));
  // Writing the same id again replaces the item; the screen still holds the first load at this
  // point.
  insert("pad", {{"title", "Pad"}, {"password", "second"}});
  insert("pin", {{"title", "Pin"}, {"password", "pin pw"}});
  // If both texts were equal, the checks below would also pass with the text of the old load.
  ASSERT_NE(*storedText(QStringLiteral("pad")), first);
  // Read before the bump, or a quick load could be counted already and reloaded() would wait for
  // one more.
  int loads = screen->listState().installedLoads();
  scope.read(vaultRefreshProvider).bump();
  reloaded(loads);
  for (const auto& [id, password] : {std::pair{"pad", "second"}, std::pair{"pin", "pin pw"}}) {
    SCOPED_TRACE(id);
    // Emptied on each pass, so that exactly one entry stands for this tap.
    editorOpened.clear();
    tap(QString::fromLatin1(id));
    ASSERT_EQ(editorOpened.size(), 1);
    EXPECT_EQ(editorOpened.at(0).item->encryptedPayload, *storedText(QString::fromLatin1(id)));
    EXPECT_EQ(DatabaseTest::open(editorOpened.at(0).item->encryptedPayload)["password"], password);
  }

  // A copy taken while the item is still listed. Listed items carry no encrypted text;
  // sealedItem() adds it from the texts of the latest load.
  VaultItem gone = screen->listState().items().at(screen->listState().index().rowOfId.value(QStringLiteral("pad")));
  ASSERT_TRUE(gone.encryptedPayload.isEmpty());
  ASSERT_TRUE(await(service->permanentlyDeleteVaultItem(QStringLiteral("pad"), *storedText(QStringLiteral("pad")))));
  loads = screen->listState().installedLoads();
  scope.read(vaultRefreshProvider).bump();
  reloaded(loads);
  EXPECT_FALSE(rowIds().contains(QStringLiteral("pad")));
  EXPECT_TRUE(rowIds().contains(QStringLiteral("pin")));
  // Even when asked with the old copy of the item, the state has no text left to add.
  EXPECT_TRUE(screen->listState().sealedItem(gone).encryptedPayload.isEmpty());
  editorOpened.clear();
  // The item that stayed must still open with its own text after the other one is gone.
  tap(QStringLiteral("pin"));
  ASSERT_EQ(editorOpened.size(), 1);
  EXPECT_EQ(editorOpened.at(0).item->encryptedPayload, *storedText(QStringLiteral("pin")));
}

// A card's parts are built when the view first reads its row: one first read after a reload shows the reloaded
// item, not the parts built before it.
TEST_F(VaultListScreenTest, ACardReadAfterAReloadShowsTheReloadedItem) {
  open();
  // Reading the label here builds wifi's parts from the first load, so the check after the reload
  // fails if they are kept.
  EXPECT_EQ(row(QStringLiteral("wifi")).data(VaultListModel::TagDotsLabelRole).toString(), QStringLiteral("Work"));
  insert("wifi", {{"title", "Wifi"}, {"notes", "Blue door"}, {"tags", Json::array({"Finance"})}});
  const int loads = screen->listState().installedLoads();
  scope.read(vaultRefreshProvider).bump();
  reloaded(loads);
  EXPECT_EQ(row(QStringLiteral("wifi")).data(VaultListModel::TagDotsLabelRole).toString(), QStringLiteral("Finance"));
  // Mail did not change; its label, which this test reads only after the reload, must show its own
  // two tags.
  EXPECT_EQ(row(QStringLiteral("mail")).data(VaultListModel::TagDotsLabelRole).toString(),
            QStringLiteral("Work, Travel"));
}

TEST_F(VaultListScreenTest, SelectAllCoversOnlyVisibleItemsAndCtrlAIsIgnoredOutsideSelection) {
  open();
  // Outside selection mode the shortcut must not start one.
  QTest::keyClick(screen, Qt::Key_A, Qt::ControlModifier);
  settle();
  EXPECT_FALSE(screen->selecting());
  // Without an id the selection starts empty, so the title asks for items instead of counting
  // them.
  screen->_startSelection();
  settle();
  auto* selectAll = part<QPushButton>(QStringLiteral("vault_select_all"));
  EXPECT_EQ(selectAll->text(), QStringLiteral("Select All"));
  EXPECT_EQ(part<QLabel>(QStringLiteral("vault_selection_title"))->text(), QStringLiteral("Select Items"));
  QTest::keyClick(screen, Qt::Key_A, Qt::ControlModifier);
  settle();
  EXPECT_EQ(screen->selectedIds().size(), 3);
  // The button's label follows the visible items: once they are all selected it offers the
  // opposite.
  EXPECT_EQ(selectAll->text(), QStringLiteral("Deselect All"));
  screen->setSearchQuery(QStringLiteral("mail"));
  settle();
  // Deselects the visible one and keeps the items the search hides.
  QTest::mouseClick(selectAll, Qt::LeftButton);
  settle();
  // Mail, bank and wifi were selected and only mail is visible, so mail alone is taken out.
  EXPECT_EQ(screen->selectedIds(), (QSet<QString>{"bank", "wifi"}));
  // The selected items are all hidden: nothing to move.
  EXPECT_FALSE(part<QPushButton>(QStringLiteral("vault_trash_selected"))->isEnabled());
}

TEST_F(VaultListScreenTest, MovesTheSelectionToTheTrashWithARestoreNotice) {
  open();
  longPress(QStringLiteral("mail"));
  tap(QStringLiteral("wifi"));
  auto* move = part<QPushButton>(QStringLiteral("vault_trash_selected"));
  ASSERT_TRUE(move->isVisible());
  ASSERT_TRUE(move->isEnabled());
  // Taken before the click, because the reload follows from the confirmed move.
  const int loads = screen->listState().installedLoads();
  QTest::mouseClick(move, Qt::LeftButton);
  settle();
  // Nothing is moved until this button of the confirmation is pressed.
  click(visibleButton(QStringLiteral("trash_move_many_confirm_move")));
  reloaded(loads);
  EXPECT_TRUE(inTrash(QStringLiteral("mail")));
  EXPECT_TRUE(inTrash(QStringLiteral("wifi")));
  EXPECT_EQ(rowIds(), QStringList{"bank"});
  // A finished move ends selection mode, unlike a cancelled one.
  EXPECT_FALSE(screen->selecting());
  EXPECT_EQ(snackKey(), QStringLiteral("trash_moved_many_snackbar"));
  EXPECT_EQ(snackText(), QStringLiteral("2 items moved to the trash"));
  // Restore brings both back through the refresh counter.
  const int before = screen->listState().installedLoads();
  click(snackAction());
  reloaded(before);
  // Polls instead of looking once, so a load installed before both items are back does not fail
  // the test.
  EXPECT_TRUE(eventually([this] { return rowIds().size() == 3; }));
}

TEST_F(VaultListScreenTest, CancelledConfirmationKeepsTheSelection) {
  open();
  longPress(QStringLiteral("bank"));
  QTest::mouseClick(part<QPushButton>(QStringLiteral("vault_trash_selected")), Qt::LeftButton);
  settle();
  // Sent to the widget with the focus, so that the confirmation gets it; sent to the screen,
  // Escape would end the selection that this test expects to survive.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  settle();
  EXPECT_TRUE(screen->selecting());
  EXPECT_EQ(screen->selectedIds(), QSet<QString>{"bank"});
  EXPECT_FALSE(inTrash(QStringLiteral("bank")));
}

TEST_F(VaultListScreenTest, ReloadsDropGoneItemsFromSelectionAndRefreshCounter) {
  open();
  screen->_startSelection(QStringLiteral("bank"));
  // Moved through the trash actions directly, not through the screen, which learns of it from the
  // bump below.
  ASSERT_TRUE(await(trash->moveToTrash(QStringLiteral("bank"))));
  const int loads = screen->listState().installedLoads();
  scope.read(vaultRefreshProvider).bump();
  reloaded(loads);
  EXPECT_EQ(rowIds(), (QStringList{"mail", "wifi"}));
  // An id that stayed selected after its item had gone would count towards the next move to the
  // trash.
  EXPECT_TRUE(screen->selectedIds().isEmpty());
}

TEST_F(VaultListScreenTest, AddButtonPicksCategoryThenTemplateAndReloadsAfterASave) {
  open();
  // A credential is the category that leads on to the template picker.
  pickedCategory = QStringLiteral("credential");
  PasswordTemplate github;
  github.id = QStringLiteral("github");
  pickedTemplate = TemplatePickerResult{github};
  // The editor reports a save, which makes the screen load again; the waits on reloaded() depend
  // on it.
  editorSaves = true;
  const int loads = screen->listState().installedLoads();
  QTest::mouseClick(part<QPushButton>(QStringLiteral("vault_add_button")), Qt::LeftButton);
  reloaded(loads);
  ASSERT_EQ(editorOpened.size(), 1);
  // No item means that the editor starts a new one instead of opening a stored one.
  EXPECT_FALSE(editorOpened.at(0).item.has_value());
  EXPECT_EQ(editorOpened.at(0).initialCategory, QStringLiteral("credential"));
  EXPECT_EQ(editorOpened.at(0).template_->id, QStringLiteral("github"));
  // Another category skips the template picker; a dismissed picker opens nothing. The save reloads too: the test
  // waits for that read, so none outlives the database it reads.
  pickedCategory = QStringLiteral("creditCard");
  const int loadsBefore = screen->listState().installedLoads();
  QTest::keyClick(screen, Qt::Key_N, Qt::ControlModifier);
  reloaded(loadsBefore);
  ASSERT_EQ(editorOpened.size(), 2);
  EXPECT_EQ(editorOpened.at(1).initialCategory, QStringLiteral("creditCard"));
  // Still 1 from the first pass: the credit card went straight to the editor.
  EXPECT_EQ(templatePickerOpened, 1);
  // An empty answer stands for a picker that was dismissed.
  pickedCategory.reset();
  QTest::keyClick(screen, Qt::Key_N, Qt::ControlModifier);
  // No save follows, so there is no load to wait for; settling gives a wrongly opened editor time
  // to show up.
  settle();
  EXPECT_EQ(editorOpened.size(), 2);
}

// Inserts nothing, so a load that succeeds shows the empty vault.
class VaultEmptyScreenTest : public VaultScreenTest {
 protected:
  // The first read of the items fails; the later ones succeed.
  VaultScreenDeps depsFailingFirstRead() {
    VaultScreenDeps d = deps();
    // Shared, because copies of a std::function copy its captures: with a plain number each copy
    // would fail once on its own.
    auto failures = std::make_shared<int>(1);
    // The screen reads through the database's digested read.
    auto read = d.sources.readDigested;
    d.sources.readDigested = [failures, read](VaultRowDigest digest) -> QCoro::Task<VaultItemsWithPayloads> {
      // The first call finds 1, leaves 0 and throws; the second finds 0 and goes on to the stored
      // read.
      if ((*failures)-- > 0) throw std::runtime_error("read failed");
      co_return co_await read(std::move(digest));
    };
    return d;
  }
};

TEST_F(VaultEmptyScreenTest, EmptyVaultAndLoadErrorWithRetry) {
  // open() returns after a failed load too, since it waits only for loading to end.
  open(depsFailingFirstRead());
  ASSERT_TRUE(screen->listState().loadFailed());
  EXPECT_TRUE(part<QWidget>(QStringLiteral("vault_load_error"))->isVisible());
  EXPECT_EQ(part<QLabel>(QStringLiteral("vault_load_error_text"))->text(),
            QStringLiteral("Your vault could not be loaded. Please try again."));
  QTest::mouseClick(part<QPushButton>(QStringLiteral("vault_load_retry")), Qt::LeftButton);
  EXPECT_TRUE(eventually([this] { return !screen->listState().loading(); }));
  // The successful retry must also clear the failure, or the error would hide the empty message.
  EXPECT_FALSE(screen->listState().loadFailed());
  EXPECT_TRUE(part<QWidget>(QStringLiteral("vault_empty"))->isVisible());
  EXPECT_EQ(part<QLabel>(QStringLiteral("vault_empty_text"))->text(), QStringLiteral("Your vault is empty"));
}

// Under a floating bar (the home screen's tab bar), the messages and the retry button stay above it.
TEST_F(VaultEmptyScreenTest, MessagesAndRetryStayClearOfAFloatingBar) {
  constexpr int kBar = 64;
  // Set before the screen is opened, so its first layout already has to leave room for the bar.
  setBottomInset(window.get(), kBar);
  window->resize(420, 800);
  open(depsFailingFirstRead());
  ASSERT_TRUE(screen->listState().loadFailed());
  settle();
  // In a window 800 high the bar starts at 736.
  const int barTop = window->height() - kBar;
  // The parts have different parents, so each bottom edge is turned into window coordinates before
  // it is compared.
  auto bottomOf = [this](QWidget* w) { return w->mapTo(window.get(), QPoint(0, w->height())).y(); };
  auto* retry = part<QPushButton>(QStringLiteral("vault_load_retry"));
  EXPECT_LE(bottomOf(retry), barTop) << "the retry button lies under the bar";
  EXPECT_LE(bottomOf(part<QLabel>(QStringLiteral("vault_load_error_text"))), barTop);
  QTest::mouseClick(retry, Qt::LeftButton);
  EXPECT_TRUE(eventually([this] { return !screen->listState().loading(); }));
  ASSERT_TRUE(part<QWidget>(QStringLiteral("vault_empty"))->isVisible());
  // The empty message has just taken the place of the error; its position counts only once the
  // layout has settled.
  settle();
  EXPECT_LE(bottomOf(part<QLabel>(QStringLiteral("vault_empty_text"))), barTop) << "the empty text lies under the bar";
}

}  // namespace
}  // namespace kv::test
