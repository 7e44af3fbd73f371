// The table layout through the real start-up and app root over a real vault: the toolbar's layout switch,
// range checks with Shift (also from an anchor the search hid), select all by its chord, and the bulk tag
// change chosen in the tag chooser by real mouse input and read back from the database.
#include "tests/app/desktop_shell/desktop_shell_app_fixture.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>

#include "app/features/desktop_shell/desk_item_table.h"
#include "app/features/desktop_shell/desktop_shell.h"
#include "app/models/vault_tags.h"
#include "platform/ui/snack_bar_host.h"

namespace kv::test {
namespace {

class DeskTableAppTest : public DesktopShellAppTest {
 protected:
  void SetUp() override {
    DesktopShellAppTest::SetUp();
    storeItem("a1", "Alpha", "ann", "pw-alpha", {"Work"});
    storeItem("b2", "Bravo", "bob", "pw-bravo");
    storeItem("c3", "Charlie", "cid", "pw-charlie", {"Home"});
    storeItem("d4", "Delta", "dee", "pw-delta");
    storeItem("e5", "Echo", "eve", "pw-echo", {"Work", "Home"});
    scope->read(vaultRefreshProvider).bump();
    ASSERT_TRUE(until([&] { return vault() && vault()->listState().items().size() == 5; }));
    widen(1280);
    ASSERT_TRUE(until([&] { return shellShown(); }));
    dismissHelpSheet();
  }

  QWidget* layoutSegment(bool table) const {
    QWidget* toggle = shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_layout_switch"));
    return toggle ? toggle->findChild<QWidget*>(table ? QStringLiteral("desk_seg_true") : QStringLiteral("desk_seg_false"))
                  : nullptr;
  }
  void check(const QString& id, bool shift = false) {
    DeskTableRow* row = shell()->itemTable()->rowOf(id);
    ASSERT_NE(row, nullptr) << id.toStdString();
    clickOn(row->checkBox(), shift ? Qt::ShiftModifier : Qt::NoModifier);
  }
  QStringList checked() const {
    QStringList ids(shell()->state().bulkIds.begin(), shell()->state().bulkIds.end());
    ids.sort();
    return ids;
  }
  // The item's tags as the database holds them.
  QStringList storedTags(const QString& id) { return VaultTags::tagsOf(storedPayload(id)); }
  QString snackText() const {
    QWidget* bar = ui::SnackBarHost::of(shell()).currentBar();
    if (!bar) return {};
    QStringList texts;
    for (QLabel* label : bar->findChildren<QLabel*>()) texts.append(label->text());
    return texts.join(QLatin1Char(' '));
  }
  void typeSearch(const QString& text) {
    QLineEdit* field = searchField();
    clickOn(field);
    field->selectAll();
    if (text.isEmpty()) {
      QTest::keyClick(field, Qt::Key_Backspace);
    } else {
      QTest::keyClicks(field, text);
    }
    settle();
  }
};

TEST_F(DeskTableAppTest, ShiftRangesAndSelectAllWorkOverTheVisibleRowsAndTheSwitchGoesBackToTheList) {
  ASSERT_NE(layoutSegment(true), nullptr);
  EXPECT_TRUE(layoutSegment(true)->isVisible());
  clickOn(layoutSegment(true));
  ASSERT_TRUE(shell()->state().tableLayout);
  ASSERT_TRUE(until([&] { return shell()->itemTable() && shell()->itemTable()->isVisible(); }));
  auto* headerBar = shell()->findChild<QWidget*>(QStringLiteral("desk_table_header_bar"));
  ASSERT_NE(headerBar, nullptr);
  EXPECT_TRUE(headerBar->isVisible());

  check("b2");
  check("d4", true);
  EXPECT_EQ(checked(), (QStringList{"b2", "c3", "d4"}));
  QWidget* bulk = shown(QStringLiteral("desk_bulk_bar"));
  ASSERT_NE(bulk, nullptr);
  EXPECT_FALSE(headerBar->isVisible());
  EXPECT_EQ(bulk->findChild<QLabel*>(QStringLiteral("desk_bulk_count"))->text(), QStringLiteral("3 Selected"));

  // The search hides the anchor b2 and empties the checks: Shift on e5 checks only e5, which becomes the anchor.
  typeSearch(QStringLiteral("Echo"));
  EXPECT_TRUE(checked().isEmpty());
  EXPECT_EQ(shell()->state().bulkAnchorId, std::optional<QString>("b2"));
  check("e5", true);
  EXPECT_EQ(checked(), QStringList{"e5"});
  typeSearch(QString());
  check("c3", true);
  EXPECT_EQ(checked(), (QStringList{"c3", "d4", "e5"}));

  // Ctrl A in the search field selects its text and leaves the checks.
  typeSearch(QStringLiteral("a"));
  ASSERT_TRUE(searchField()->hasFocus());
  press(Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(searchField()->selectedText(), QStringLiteral("a"));
  EXPECT_TRUE(checked().isEmpty());
  typeSearch(QString());
  // On the table it checks every visible row, and again unchecks them.
  clickOn(shell()->findChild<QWidget*>(QStringLiteral("desk_table_header_bar")));
  ASSERT_FALSE(searchField()->hasFocus());
  press(Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(checked(), (QStringList{"a1", "b2", "c3", "d4", "e5"}));
  EXPECT_EQ(shell()->itemTable()->checkAll()->value(), std::optional<bool>(true));
  press(Qt::Key_A, Qt::ControlModifier);
  EXPECT_TRUE(checked().isEmpty());

  // A row click opens the drawer with the item; its close button closes it.
  clickOn(shell()->itemTable()->rowOf("c3")->cells());
  EXPECT_EQ(shell()->state().selectedId, std::optional<QString>("c3"));
  ASSERT_TRUE(shell()->tableDrawer()->isVisible());
  EXPECT_EQ(shell()->tableDrawer()->width(), 470);
  clickOn(shown(QStringLiteral("desk_drawer_close")));
  EXPECT_FALSE(shell()->tableDrawer()->isVisible());

  check("a1");
  clickOn(layoutSegment(false));
  EXPECT_FALSE(shell()->state().tableLayout);
  EXPECT_TRUE(checked().isEmpty());
  EXPECT_TRUE(shell()->itemList()->isVisible());
}

TEST_F(DeskTableAppTest, BulkTagAddsAndRemovesOneTagOnTheCheckedVisibleItemsInTheDatabase) {
  clickOn(layoutSegment(true));
  ASSERT_TRUE(until([&] { return shell()->itemTable() && shell()->itemTable()->isVisible(); }));
  check("b2");
  check("d4", true);
  // e5 is checked but then hidden by the search: it takes no part.
  check("e5");
  ASSERT_EQ(checked(), (QStringList{"b2", "c3", "d4", "e5"}));

  clickOn(shown(QStringLiteral("desk_bulk_add_tag")));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_tag_chooser")) != nullptr; }));
  EXPECT_EQ(shown(QStringLiteral("desk_tag_chooser_title"))->property("text").toString(),
            QStringLiteral("Add a tag to the selected items"));
  // Adding offers every tag.
  EXPECT_NE(shown(QStringLiteral("desk_tag_choice_") + VaultTagNames::keyOf("Home")), nullptr);
  clickOn(shown(QStringLiteral("desk_tag_choice_") + VaultTagNames::keyOf("Work")));
  ASSERT_TRUE(until([&] { return storedTags("d4").contains("Work"); }));
  EXPECT_TRUE(storedTags("b2").contains("Work"));
  EXPECT_EQ(storedTags("c3"), (QStringList{"Home", "Work"}));
  EXPECT_EQ(storedTags("a1"), QStringList{"Work"});
  // e5 already had it: four checked, three changed.
  ASSERT_TRUE(until([&] { return snackText().contains(QStringLiteral("3 items updated.")); })) << snackText().toStdString();
  // The checks stay after the change.
  EXPECT_EQ(checked(), (QStringList{"b2", "c3", "d4", "e5"}));

  // Removing offers only tags some checked visible item carries; e5 (hidden) takes no part.
  typeSearch(QStringLiteral("a"));
  QStringList visible;
  for (const VaultItem& item : shell()->state()._visibleItems()) visible.append(item.id);
  ASSERT_EQ(visible, (QStringList{"a1", "b2", "c3", "d4"}));
  check("b2");
  check("d4", true);
  ASSERT_EQ(checked(), (QStringList{"b2", "c3", "d4"}));
  clickOn(shown(QStringLiteral("desk_bulk_remove_tag")));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_tag_chooser")) != nullptr; }));
  EXPECT_NE(shown(QStringLiteral("desk_tag_choice_") + VaultTagNames::keyOf("Home")), nullptr);
  clickOn(shown(QStringLiteral("desk_tag_choice_") + VaultTagNames::keyOf("Work")));
  ASSERT_TRUE(until([&] { return !storedTags("d4").contains("Work"); }));
  EXPECT_FALSE(storedTags("b2").contains("Work"));
  EXPECT_EQ(storedTags("c3"), QStringList{"Home"});
  EXPECT_EQ(storedTags("a1"), QStringList{"Work"});
  EXPECT_EQ(storedTags("e5"), (QStringList{"Work", "Home"}));

  // The chooser closed with its button changes nothing.
  clickOn(shown(QStringLiteral("desk_bulk_add_tag")));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_tag_chooser")) != nullptr; }));
  clickOn(shown(QStringLiteral("desk_tag_chooser_close")));
  EXPECT_TRUE(until([&] { return shown(QStringLiteral("desk_tag_chooser")) == nullptr; }));
  EXPECT_EQ(storedTags("c3"), QStringList{"Home"});
}

// The bulk tag dialog opens with the keyboard on a control the user can see, not on its scroll area.
TEST_F(DeskTableAppTest, TheTagChooserOpensWithTheKeyboardOnAShownControl) {
  clickOn(layoutSegment(true));
  ASSERT_TRUE(until([&] { return shell()->itemTable() && shell()->itemTable()->isVisible(); }));
  check("b2");
  clickOn(shown(QStringLiteral("desk_bulk_add_tag")));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_tag_chooser")) != nullptr; }));
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(shown(QStringLiteral("desk_tag_chooser"))->isAncestorOf(focus));
  EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(focus), nullptr) << "on the scroll area";
  EXPECT_TRUE(focus->objectName().startsWith(QStringLiteral("desk_tag_choice_"))) << focus->objectName().toStdString();
}

TEST_F(DeskTableAppTest, BulkTrashAsksMovesTheCheckedVisibleItemsAndKeepsChecksOnlyOfItemsLeft) {
  clickOn(layoutSegment(true));
  ASSERT_TRUE(until([&] { return shell()->itemTable() && shell()->itemTable()->isVisible(); }));
  check("a1");
  check("b2");
  // Cancel: nothing moves, the checks stay.
  clickOn(shown(QStringLiteral("desk_bulk_trash")));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("trash_move_many_confirm_dialog")) != nullptr; }));
  press(Qt::Key_Escape);
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("trash_move_many_confirm_dialog")) == nullptr; }));
  EXPECT_EQ(checked(), (QStringList{"a1", "b2"}));
  EXPECT_EQ(shell()->state().host().items().size(), 5);
  // Confirmed: both go to the trash, and no check is left on an item the vault no longer lists.
  clickOn(shown(QStringLiteral("desk_bulk_trash")));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("trash_move_many_confirm_move")) != nullptr; }));
  clickOn(shown(QStringLiteral("trash_move_many_confirm_move")));
  ASSERT_TRUE(until([&] { return shell()->state().host().items().size() == 3; }));
  EXPECT_TRUE(until([&] { return checked().isEmpty(); }));
  EXPECT_EQ(shell()->itemTable()->rowOf("a1"), nullptr);
  EXPECT_TRUE(until([&] { return shell()->state().host().trashCount() == 2; }));
  EXPECT_NE(shown(QStringLiteral("desk_table_header_bar")), nullptr);
}

// At 1280 px the drawer's item view takes the drawer's width: Edit, Share, More and the copy buttons stand whole
// inside it, and Tab through its controls never scrolls it sideways.
TEST_F(DeskTableAppTest, TheDrawersItemViewTakesTheDrawersWidth) {
  storePayload(QStringLiteral("f6"), Json{{"title", "Foxtrot"},
                                          {"username", "fay@example.org"},
                                          {"password", "pw-foxtrot"},
                                          {"url", "https://foxtrot.example.org/login"},
                                          {"notes", "Side door."},
                                          {"field_totp_seed", "JBSWY3DPEHPK3PXP"},
                                          {"category_type", "credential"},
                                          {"updated_at", 1'700'000'000'000LL},
                                          {"created_at", 1'700'000'000'000LL}});
  scope->read(vaultRefreshProvider).bump();
  ASSERT_TRUE(until([&] { return vault()->listState().items().size() == 6; }));
  clickOn(layoutSegment(true));
  ASSERT_TRUE(until([&] { return shell()->itemTable() && shell()->itemTable()->rowOf("f6"); }));
  clickOn(shell()->itemTable()->rowOf("f6")->cells());
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("desk_view_f6")) != nullptr; }));
  QWidget* drawer = shell()->tableDrawer();
  ASSERT_TRUE(drawer->isVisible());
  const auto inWindow = [&](QWidget* w) { return QRect(w->mapTo(slot.get(), QPoint(0, 0)), w->size()); };
  const QRect box = inWindow(drawer);
  ASSERT_LE(box.right(), slot->width() - 1);
  QWidget* view = shown(QStringLiteral("desk_view_f6"));
  EXPECT_LE(view->width(), drawer->width()) << "the view is wider than its drawer";
  int buttons = 0;
  for (QAbstractButton* b : drawer->findChildren<QAbstractButton*>()) {
    if (!b->isVisible()) continue;
    ++buttons;
    // Across: rows below the drawer's foot scroll into view, but none stands past its sides.
    EXPECT_TRUE(inWindow(b).left() >= box.left() && inWindow(b).right() <= box.right())
        << b->objectName().toStdString() << " at " << inWindow(b).x() << ".." << inWindow(b).right()
        << " past the drawer's " << box.right();
  }
  EXPECT_GT(buttons, 6);
  for (const char* name : {"desk_view_edit", "desk_view_share", "desk_view_more"}) {
    ASSERT_NE(shown(QString::fromLatin1(name)), nullptr) << name;
  }

  // Tab from the drawer's first control through all of them: the view's left edge stays where it is.
  shown(QStringLiteral("desk_drawer_close"))->setFocus(Qt::TabFocusReason);
  const int left = inWindow(view).left();
  for (int step = 0; step < 30 && drawer->isAncestorOf(QApplication::focusWidget()); ++step) {
    press(Qt::Key_Tab);
    EXPECT_EQ(inWindow(view).left(), left) << "scrolled sideways at "
                                           << QApplication::focusWidget()->objectName().toStdString();
  }
}

}  // namespace
}  // namespace kv::test
