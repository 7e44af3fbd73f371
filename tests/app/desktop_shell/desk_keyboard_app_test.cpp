// The shell by the keyboard through the real app root at 1280 px: the item list and the table as one Tab stop
// each whose current row the arrows move and Enter, Space and the menu key act on, the row that holds the focus
// as the one focused node, the table's headers and check boxes, the trash's checked rows, the quick-access
// overlay holding Tab, the sidebar's arrows, and the settings panes' Tab order after a section is drawn again.
#include "tests/app/desktop_shell/desktop_shell_app_fixture.h"

#include <QAccessible>
#include <QMenu>

#include <algorithm>

#include "app/features/desktop_shell/desk_detail_pane.h"
#include "app/features/desktop_shell/desk_item_table.h"
#include "app/features/desktop_shell/desk_trash_list.h"
#include "app/features/desktop_shell/desk_trash_view.h"
#include "app/features/settings/settings_desktop_layout.h"
#include "platform/ui/modal_route.h"

namespace kv::test {
namespace {

class DeskKeyboardAppTest : public DesktopShellAppTest {
 protected:
  void SetUp() override {
    DesktopShellAppTest::SetUp();
    storeSample();
    openShellAt(1280);
  }
  QListView* list() const { return shell()->itemList()->view(); }
  std::optional<QString> current() const { return shell()->itemList()->currentId(); }
  // The list's accessible rows that say they hold the focus.
  int focusedRows() const {
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(list());
    int focused = 0;
    for (int i = 0; view && i < view->childCount(); ++i) {
      if (QAccessibleInterface* row = view->child(i); row && row->state().focused) ++focused;
    }
    return focused;
  }
  // Whether the row's box is drawn with the accent ring: the pixels just inside its start edge (the box stands
  // `inset` in from the row's), mid-height.
  bool ringed(QWidget* surface, const QRect& row, int inset = 0) const {
    const QImage image = surface->grab().toImage();
    const QColor accent = DeskPalette::of(surface).accent();
    const int y = row.center().y();
    for (int x = row.left() + inset; x <= row.left() + inset + 2; ++x) {
      const QColor c = image.pixelColor(int(x * image.devicePixelRatio()), int(y * image.devicePixelRatio()));
      // Opaque accent: the selection's wash is the accent colour too, but seen through.
      if (c.alpha() > 160 && std::abs(c.blue() - accent.blue()) < 40 && std::abs(c.red() - accent.red()) < 60 &&
          std::abs(c.green() - accent.green()) < 60) {
        return true;
      }
    }
    return false;
  }
  static QMenu* openMenu() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* menu = qobject_cast<QMenu*>(w); menu && menu->isVisible()) return menu;
    }
    return nullptr;
  }
  ui::ModalRoute* openRoute() const {
    for (ui::ModalRoute* route : slot->findChildren<ui::ModalRoute*>()) {
      if (route->isVisible()) return route;
    }
    return nullptr;
  }
  void toTable() {
    QWidget* toggle = shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_layout_switch"));
    ASSERT_NE(toggle, nullptr);
    clickOn(toggle->findChild<QWidget*>(QStringLiteral("desk_seg_true")));
    ASSERT_TRUE(until([&] { return shell()->itemTable() && shell()->itemTable()->isVisible(); }));
  }
  // Tab from the focus until `name` holds it; the names passed on the way, in order.
  QStringList tabTo(const QString& name, Qt::Key key = Qt::Key_Tab, int steps = 60) {
    QStringList passed;
    for (int i = 0; i < steps && (!QApplication::focusWidget() || QApplication::focusWidget()->objectName() != name); ++i) {
      press(key);
      passed << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
    }
    return passed;
  }
  static QString focusName() {
    return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QStringLiteral("<none>");
  }
};

// By name the sample reads "A very long shop…", Bank, Mail.
TEST_F(DeskKeyboardAppTest, TheListsCurrentRowMovesByTheArrowsShowsTheRingAndOpensByEnterOrSpace) {
  list()->setFocus(Qt::TabFocusReason);
  settle();
  ASSERT_EQ(current(), std::optional<QString>("shop")) << "with nothing open the keyboard starts at the first row";
  EXPECT_TRUE(ringed(list()->viewport(), shell()->itemList()->rowRect("shop")));
  EXPECT_FALSE(ringed(list()->viewport(), shell()->itemList()->rowRect("bank")));
  EXPECT_EQ(focusedRows(), 1);
  EXPECT_EQ(list()->accessibleName(), shell()->findChild<QLabel*>(QStringLiteral("desk_list_title"))->text())
      << "the stop is named by its view";

  press(Qt::Key_Down);
  ASSERT_EQ(current(), std::optional<QString>("bank"));
  EXPECT_FALSE(shell()->state().selectedId.has_value()) << "moving does not open";
  EXPECT_TRUE(ringed(list()->viewport(), shell()->itemList()->rowRect("bank")));
  press(Qt::Key_Return);
  EXPECT_EQ(shell()->state().selectedId, std::optional<QString>("bank")) << "Enter opens the current row";
  press(Qt::Key_End);
  ASSERT_EQ(current(), std::optional<QString>("mail"));
  press(Qt::Key_Space);
  EXPECT_EQ(shell()->state().selectedId, std::optional<QString>("mail")) << "Space opens it too";
  press(Qt::Key_Home);
  EXPECT_EQ(current(), std::optional<QString>("shop"));
  press(Qt::Key_PageDown);
  EXPECT_EQ(current(), std::optional<QString>("mail"));
  press(Qt::Key_Up);
  EXPECT_EQ(current(), std::optional<QString>("bank"));
  EXPECT_EQ(focusedRows(), 1) << "only the current row is the focused one";

  // Another control takes the focus: no row is focused meanwhile, and the keyboard comes back to its row.
  searchField()->setFocus(Qt::TabFocusReason);
  settle();
  EXPECT_EQ(focusedRows(), 0) << "a row stays focused while the search field holds the focus";
  EXPECT_FALSE(current().has_value());
  list()->setFocus(Qt::BacktabFocusReason);
  settle();
  EXPECT_EQ(current(), std::optional<QString>("bank"));

  // A click moves the keyboard's row there, without the ring a press does not show.
  QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, rowCentre("shop"));
  settle();
  EXPECT_EQ(shell()->state().selectedId, std::optional<QString>("shop"));
  EXPECT_EQ(current(), std::optional<QString>("shop"));
  EXPECT_FALSE(ringed(list()->viewport(), shell()->itemList()->rowRect("shop")));
}

TEST_F(DeskKeyboardAppTest, TheMenuKeyAndShiftF10OpenTheRowsMenuAtTheRowReadyForTheArrows) {
  list()->setFocus(Qt::TabFocusReason);
  settle();
  press(Qt::Key_Down);
  for (const bool shiftF10 : {false, true}) {
    SCOPED_TRACE(shiftF10 ? "Shift F10" : "menu key");
    if (shiftF10) {
      press(Qt::Key_F10, Qt::ShiftModifier);
    } else {
      press(Qt::Key_Menu);
    }
    QMenu* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName().toStdString(), "desk_row_menu");
    EXPECT_EQ(shell()->state().selectedId, std::optional<QString>("bank")) << "the row's item is selected first";
    ASSERT_NE(menu->activeAction(), nullptr) << "the first entry is ready for Enter";
    EXPECT_EQ(menu->activeAction(), menu->actions().first());
    const QRect row = shell()->itemList()->rowRect("bank");
    const QPoint rowCentreOnScreen = list()->viewport()->mapToGlobal(row.center());
    EXPECT_LE((menu->geometry().topLeft() - rowCentreOnScreen).manhattanLength(), 4) << "opened at the row";
    QTest::keyClick(menu, Qt::Key_Escape);
    settle();
    EXPECT_EQ(openMenu(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), list());
    EXPECT_EQ(current(), std::optional<QString>("bank"));
  }
  // Chosen by the arrows and Enter: "Delete" asks in a dialog that opens on one of its buttons.
  press(Qt::Key_Menu);
  QMenu* menu = openMenu();
  ASSERT_NE(menu, nullptr);
  for (int i = 0; i < 4; ++i) QTest::keyClick(menu, Qt::Key_Down);
  ASSERT_EQ(menu->activeAction()->objectName().toStdString(), "desk_row_menu_trash");
  QTest::keyClick(menu, Qt::Key_Return);
  ASSERT_TRUE(until([&] { return openRoute() != nullptr; }));
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(openRoute()->isAncestorOf(focus) && qobject_cast<QAbstractButton*>(focus))
      << "the dialog opens with the focus on " << focus->metaObject()->className() << " "
      << focus->objectName().toStdString();
  press(Qt::Key_Escape);
  EXPECT_TRUE(until([&] { return openRoute() == nullptr; }));
}

TEST_F(DeskKeyboardAppTest, TheTablesHeadersSortByEnterAndItsCurrentRowIsCheckedBySpace) {
  ASSERT_NO_FATAL_FAILURE(toTable());
  DeskItemTable* table = shell()->itemTable();
  table->checkAll()->setFocus(Qt::TabFocusReason);
  settle();
  // The header's check box, the sortable headers, then the rows as one stop.
  const QStringList passed = tabTo(QStringLiteral("desk_table"), Qt::Key_Tab, 6);
  EXPECT_EQ(passed, (QStringList{"desk_th_name", "desk_th_username", "desk_th_strength", "desk_th_changed",
                                 "desk_table"}));
  tabTo(QStringLiteral("desk_th_username"), Qt::Key_Backtab, 6);
  ASSERT_EQ(focusName().toStdString(), "desk_th_username");
  press(Qt::Key_Return);
  EXPECT_EQ(shell()->state().sortKey, DeskSortKey::username) << "Enter on a header sorts";
  press(Qt::Key_Space);
  EXPECT_FALSE(shell()->state().sortAscending) << "Space on the same header turns the order";

  auto* body = dynamic_cast<DeskTableBody*>(table->body());
  ASSERT_NE(body, nullptr);
  tabTo(QStringLiteral("desk_table"), Qt::Key_Tab, 6);
  ASSERT_EQ(focusName().toStdString(), "desk_table");
  EXPECT_FALSE(body->accessibleName().isEmpty()) << "the rows' stop is named by its view";
  const std::optional<QString> first = body->currentId();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(body->ringsRow(*first));
  press(Qt::Key_Down);
  const std::optional<QString> second = body->currentId();
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second, first);
  EXPECT_TRUE(shell()->state().bulkIds.isEmpty()) << "moving checks nothing";
  press(Qt::Key_Space);
  EXPECT_EQ(shell()->state().bulkIds, QSet<QString>{*second}) << "Space checks the current row";
  ASSERT_NE(table->rowOf(*second), nullptr);
  EXPECT_TRUE(table->rowOf(*second)->checkBox()->isChecked());
  press(Qt::Key_Return);
  EXPECT_EQ(shell()->state().selectedId, second) << "Enter opens the current row in the drawer";
  EXPECT_TRUE(shell()->state().drawerOpen);
}

TEST_F(DeskKeyboardAppTest, ATrashRowSaysItIsCheckedAndTheCurrentRowShowsTheRing) {
  ASSERT_NO_FATAL_FAILURE(toTable());
  for (const char* id : {"bank", "mail"}) clickOn(shell()->itemTable()->rowOf(QString::fromLatin1(id))->checkBox());
  clickOn(shown(QStringLiteral("desk_bulk_trash")));
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("trash_move_many_confirm_move")) != nullptr; }));
  clickOn(shown(QStringLiteral("trash_move_many_confirm_move")));
  ASSERT_TRUE(until([&] { return shell()->state().host().trashCount() == 2; }));
  clickOn(shown(QStringLiteral("desk_side_trash")));
  auto* trash = qobject_cast<DeskTrashList*>(shown(QStringLiteral("desk_trash_list")));
  ASSERT_NE(trash, nullptr);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(trash)->text(QAccessible::Name), QStringLiteral("Trash"))
      << "the list a reader reaches by Tab says what it lists";
  trash->setFocus(Qt::TabFocusReason);
  settle();
  ASSERT_TRUE(trash->currentIndex().isValid());
  const QString id = trash->currentIndex().data(DeskTrashModel::itemIdRole).toString();
  EXPECT_TRUE(ringed(trash->viewport(), trash->rowRect(id), 6));
  // Read afresh each time: without a reader listening, Qt does not tell its tree that the rows were given again.
  auto rowState = [&](int row) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(QAccessible::queryAccessibleInterface(trash)));
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(trash);
    EXPECT_EQ(view->childCount(), 2);
    return view->child(row)->state();
  };
  ASSERT_TRUE(trash->currentIndex().isValid());
  EXPECT_FALSE(rowState(trash->currentIndex().row()).checked);
  press(Qt::Key_Space);
  ASSERT_TRUE(trash->currentIndex().isValid()) << "a check keeps the keyboard's row";
  EXPECT_EQ(trash->currentIndex().data(DeskTrashModel::itemIdRole).toString(), id);
  EXPECT_TRUE(rowState(trash->currentIndex().row()).checked) << "the checked row says so";
  EXPECT_TRUE(rowState(trash->currentIndex().row()).checkable);
}

TEST_F(DeskKeyboardAppTest, TabStaysInTheQuickAccessOverlayAndDownPastOldReachesTheTrash) {
  press(Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(until([&] { return focusName() == QStringLiteral("desk_quick_field"); })) << focusName().toStdString();
  for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab}) {
    press(key);
    EXPECT_EQ(focusName().toStdString(), "desk_quick_field");
  }
  press(Qt::Key_Escape);
  ASSERT_TRUE(until([&] { return !shell()->state().quickAccessOpen; }));

  // The sidebar's entries are made again on every change of the vault; the arrows still run down to the trash.
  storeItem("late", "Late", "lee", "pw");
  scope->read(vaultRefreshProvider).bump();
  ASSERT_TRUE(until([&] { return shell()->state().host().items().size() == 4; }));
  QWidget* old = shown(QStringLiteral("desk_side_health_old"));
  ASSERT_NE(old, nullptr);
  old->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Down);
  EXPECT_EQ(focusName().toStdString(), "desk_side_trash");
  press(Qt::Key_Up);
  EXPECT_EQ(focusName().toStdString(), "desk_side_health_old");

  // Shift Tab from the toolbar's first control goes round to another control, never to the screen around the
  // shell, which would hold the keyboard without showing it.
  QWidget* toggle = shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_sidebar_toggle"));
  ASSERT_NE(toggle, nullptr);
  toggle->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Backtab);
  QWidget* before = QApplication::focusWidget();
  ASSERT_NE(before, nullptr);
  EXPECT_TRUE(before != shell() && shell()->isAncestorOf(before) && (before->focusPolicy() & Qt::TabFocus))
      << "Shift Tab went to " << before->metaObject()->className() << " " << focusName().toStdString();
}

// The shell's stops as they are read: the toolbar from its start to its end, the sidebar down, the list's column,
// then the pane of the open item; Shift Tab goes the same way back. The layout switch is made again when the
// toolbar takes its compact form, and keeps its place; in a right-to-left language the row reads from the right.
TEST_F(DeskKeyboardAppTest, TabAndShiftTabGoThroughTheShellInReadingOrder) {
  const QStringList toolbar{"desk_sidebar_toggle",     "desk_search_field",          "desk_seg_false",
                            "desk_seg_true",           "desk_seg_DeskMode.vault",    "desk_seg_DeskMode.security",
                            "desk_palette_button",     "desk_quick_button",          "desk_generator_button",
                            "desk_settings_button",    "desk_lock_button",           "desk_new_item"};
  const QStringList sidebar{"desk_side_all",           "desk_side_type_credential",  "desk_side_tag_general",
                            "desk_side_tag_work",      "desk_side_tag_home",         "desk_side_health_weak",
                            "desk_side_health_reused", "desk_side_health_breached",  "desk_side_health_old",
                            "desk_side_trash",         "desk_sync_box"};
  const QStringList before = toolbar + sidebar + QStringList{"desk_list_sort", "desk_item_list"};
  list()->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Home);
  press(Qt::Key_Return);
  ASSERT_TRUE(shell()->state().selectedId.has_value());
  // One round from the shell itself, which holds the keyboard when no control does.
  const auto round = [&](Qt::Key key) {
    shell()->setFocus(Qt::OtherFocusReason);
    settle();
    QList<QWidget*> stops;
    for (int i = 0; i < 120; ++i) {
      press(key);
      QWidget* now = QApplication::focusWidget();
      if (!stops.isEmpty() && now == stops.first()) break;
      stops << now;
    }
    // Tab from the shell's own focus goes on where the body begins; the round is read from the toolbar on.
    if (key == Qt::Key_Tab) {
      EXPECT_TRUE(!stops.isEmpty() && stops.first()->objectName() == QStringLiteral("desk_list_sort"))
          << "the first Tab from the shell's focus reaches " << (stops.isEmpty() ? "nothing" : stops.first()->objectName().toStdString());
      const qsizetype top = std::find_if(stops.cbegin(), stops.cend(), [](const QWidget* w) {
                              return w && w->objectName() == QStringLiteral("desk_sidebar_toggle");
                            }) - stops.cbegin();
      if (top < stops.size()) std::rotate(stops.begin(), stops.begin() + top, stops.end());
    }
    return stops;
  };
  const auto names = [](const QList<QWidget*>& stops) {
    QStringList out;
    for (QWidget* w : stops) out << (w ? w->objectName() : QStringLiteral("<none>"));
    return out.join(u'|').toStdString();
  };
  const std::string wanted = before.join(u'|').toStdString();
  for (const int width : {1280, 1100, 1280}) {
    SCOPED_TRACE(width);
    widen(width);
    const QList<QWidget*> forward = round(Qt::Key_Tab);
    ASSERT_GT(forward.size(), before.size()) << names(forward);
    EXPECT_EQ(names(forward.mid(0, before.size())), wanted);
    for (QWidget* w : forward.mid(before.size())) {
      EXPECT_TRUE(shell()->detailPane()->isAncestorOf(w)) << "after the list comes the pane, not " << w->objectName().toStdString();
    }
    QList<QWidget*> back = round(Qt::Key_Backtab);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(names(back), names(forward)) << "Shift Tab goes the same way back";
  }

  ASSERT_NO_FATAL_FAILURE(speakInSettings(QStringLiteral("ar")));
  ASSERT_EQ(shell()->layoutDirection(), Qt::RightToLeft);
  const QList<QWidget*> forward = round(Qt::Key_Tab);
  ASSERT_GT(forward.size(), before.size());
  EXPECT_EQ(names(forward.mid(0, before.size())), wanted);
  for (qsizetype i = 1; i < toolbar.size(); ++i) {
    const int x = forward.at(i)->mapToGlobal(forward.at(i)->rect().center()).x();
    const int previous = forward.at(i - 1)->mapToGlobal(forward.at(i - 1)->rect().center()).x();
    EXPECT_LT(x, previous) << toolbar.at(i).toStdString() << " stands right of " << toolbar.at(i - 1).toStdString();
  }
}

// The Security pane's rows in reading order under Tab, also after its section is drawn again, and the language
// drop-down that a Down press opens rather than switching the program's language.
TEST_F(DeskKeyboardAppTest, SettingsPanesTakeTabInReadingOrderAfterARebuildAndTheLanguageBoxWaitsForAChoice) {
  clickOn(shell()->toolbar()->findChild<DeskButton*>(QStringLiteral("desk_settings_button")));
  ASSERT_TRUE(until([&] { return shell()->state().settingsOpen; }));
  auto* desk = shell()->findChild<SettingsDesktopLayout*>();
  ASSERT_NE(desk, nullptr);
  auto securityRound = [&] {
    desk->findChild<QWidget*>(QStringLiteral("settings_desk_search"))->setFocus(Qt::TabFocusReason);
    settle();
    return tabTo(QStringLiteral("settings_lock_on_minimize_switch"), Qt::Key_Tab, 80);
  };
  const QStringList wanted{"settings_lock_now_tile", "settings_auto_lock_tile", "settings_lock_on_minimize_switch"};
  auto inOrder = [&](const QStringList& passed) {
    QStringList seen;
    for (const QString& name : passed) {
      if (wanted.contains(name) && !seen.contains(name)) seen << name;
    }
    return seen;
  };
  EXPECT_EQ(inOrder(securityRound()), wanted);
  // The theme chosen by keyboard draws the appearance section again, and the lock-on-minimize switch its own.
  QWidget* dark = desk->findChild<QWidget*>(QStringLiteral("desk_seg_theme_dark"));
  ASSERT_NE(dark, nullptr);
  dark->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Space);
  ASSERT_EQ(scope->read(themeProvider).state(), ThemeMode::dark);
  auto* minimize = desk->findChild<QWidget*>(QStringLiteral("settings_lock_on_minimize_switch"));
  ASSERT_NE(minimize, nullptr);
  minimize->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Space);
  settle();
  const QStringList again = securityRound();
  EXPECT_EQ(inOrder(again), wanted) << again.join(u'|').toStdString();
  // Each stop of the round lies below the one before it, pane after pane, until the switch.
  int lastTop = -1;
  for (const QString& name : again) {
    QWidget* w = desk->findChild<QWidget*>(name);
    if (!w || !desk->findChild<QWidget*>(QStringLiteral("settings_desk_page"))->isAncestorOf(w)) continue;
    const int top = w->mapTo(desk, QPoint(0, w->height() / 2)).y();
    EXPECT_GE(top, lastTop - 2) << name.toStdString() << " comes before a control above it";
    lastTop = std::max(lastTop, top);
  }

  auto* box = desk->findChild<QComboBox*>(QStringLiteral("settings_desk_language_box"));
  ASSERT_NE(box, nullptr);
  box->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Down);
  EXPECT_EQ(scope->read(localeProvider).state().canonicalLanguageCode(), QStringLiteral("en"))
      << "a Down press on the closed box switched the language";
  ASSERT_TRUE(box->view()->isVisible()) << "Down opens the list";
  QTest::keyClick(box->view(), Qt::Key_Escape);
  settle();
  EXPECT_EQ(scope->read(localeProvider).state().canonicalLanguageCode(), QStringLiteral("en"));
}

}  // namespace
}  // namespace kv::test
