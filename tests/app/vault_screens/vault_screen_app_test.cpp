// The vault screen through the real start-up and app root: an unlock in a wide window builds only the desktop
// shell, and the narrow list is built when the window first goes narrow, then works by real input; at 420 px an
// unlock leaves the keyboard on the list screen's first control, and the trash is the list's last row.
#include "tests/app/desktop_shell/desktop_shell_app_fixture.h"

#include <QAccessible>
#include <QListView>
#include <QScrollBar>

#include "app/services/trash_service.h"
#include "platform/ui/tab_order.h"

#include "app/features/vault/vault_item_card.h"
#include "app/features/vault/vault_screen.h"

namespace kv::test {
namespace {

// Counts the times a widget shows or hides.
class ShowHideCount final : public QObject {
 public:
  explicit ShowHideCount(QWidget* watched) : QObject(watched) { watched->installEventFilter(this); }
  int turns = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) ++turns;
    return QObject::eventFilter(watched, event);
  }
};

class VaultScreenAppTest : public DesktopShellAppTest {
 protected:
  QListView* narrowList() const {
    VaultScreen* screen = vault();
    return screen ? screen->findChild<QListView*>(QStringLiteral("vault_list")) : nullptr;
  }
  // The narrow list's row of an item, as the list shows it.
  QModelIndex narrowRow(const QString& id) const {
    QListView* list = narrowList();
    auto* model = list ? qobject_cast<VaultListModel*>(list->model()) : nullptr;
    return model ? model->indexOfKey(QStringLiteral("vault_row_") + id) : QModelIndex();
  }
};

TEST_F(VaultScreenAppTest, AWideUnlockBuildsNoNarrowListUntilTheWindowGoesNarrow) {
  storeSample();
  widen(1280);
  ASSERT_TRUE(until([&] { return shellShown(); }));
  dismissHelpSheet();
  // A fresh unlock at this width: the new vault screen shows the shell only.
  auto* lock = shell()->findChild<QAbstractButton*>(QStringLiteral("desk_lock_button"));
  ASSERT_NO_FATAL_FAILURE(clickOn(lock));
  ASSERT_TRUE(untilState(AuthState::locked));
  ASSERT_NO_FATAL_FAILURE(unlockAgain());
  ASSERT_TRUE(until([&] { return shellShown() && shell()->itemList()->model()->rowCount() == 3; }));
  EXPECT_FALSE(vault()->narrowBuilt());
  EXPECT_EQ(narrowList(), nullptr);
  EXPECT_EQ(vault()->findChild<QWidget*>(QStringLiteral("vault_add_button")), nullptr);

  // Narrow: the list is built with the loaded rows and its press opens the item.
  widen(600);
  EXPECT_FALSE(shellShown());
  ASSERT_TRUE(until([&] { return narrowList() && narrowList()->isVisible() && narrowRow("bank").isValid(); }));
  EXPECT_TRUE(vault()->narrowBuilt());
  EXPECT_TRUE(narrowRow("mail").isValid());
  // The add button floats at the bottom right of the narrow page, as when the list was built first.
  auto* add = vault()->findChild<QWidget*>(QStringLiteral("vault_add_button"));
  ASSERT_NE(add, nullptr);
  EXPECT_TRUE(add->isVisible());
  const QRect addAt(add->mapTo(vault(), QPoint(0, 0)), add->size());
  EXPECT_TRUE(vault()->rect().contains(addAt)) << addAt.x() << "," << addAt.y() << " in " << vault()->width();
  EXPECT_GT(addAt.right(), vault()->width() - 100);
  EXPECT_GT(addAt.bottom(), vault()->height() - 200);
  const QRect card = narrowList()->visualRect(narrowRow("bank"));
  QTest::mousePress(narrowList()->viewport(), Qt::LeftButton, {}, card.center());
  QTest::mouseRelease(narrowList()->viewport(), Qt::LeftButton, {}, card.center());
  EXPECT_TRUE(until([&] { return shown(QStringLiteral("add_item_screen")) != nullptr; }));

  // Wide again, the shell takes over from the built list, and the lock still closes what the narrow list opened.
  widen(1280);
  EXPECT_TRUE(VaultLockNow::run());
  EXPECT_TRUE(untilState(AuthState::locked));
  EXPECT_EQ(shown(QStringLiteral("add_item_screen")), nullptr);
}

TEST_F(VaultScreenAppTest, AtANarrowUnlockTheKeysReachTheTrashAsTheListsLastRow) {
  storeSample();
  openShellAt(1280);
  ASSERT_TRUE(await(scope->readShared(trashServiceProvider)->moveToTrash(QStringLiteral("bank"))));
  widen(420);
  ASSERT_TRUE(VaultLockNow::run());
  ASSERT_NO_FATAL_FAILURE(unlockAgain());
  // Two cards and the trash's row.
  ASSERT_TRUE(until([&] { return narrowList() && narrowList()->isVisible() && narrowList()->model()->rowCount() == 3; }));
  settle();

  // The unlock ends on a control a user sees and a reader can name, on the list's screen.
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(vault()->isAncestorOf(focus)) << focus->objectName().toStdString();
  EXPECT_TRUE(ui::isTabStop(focus) && focus->isVisible()) << focus->objectName().toStdString();
  EXPECT_FALSE(QAccessible::queryAccessibleInterface(focus)->text(QAccessible::Name).isEmpty())
      << focus->objectName().toStdString();

  // Tab to the list, then Down to its end: the last row is the trash, named by what it shows.
  QListView* list = narrowList();
  for (int i = 0; i < 10 && QApplication::focusWidget() != list; ++i) ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Tab));
  ASSERT_EQ(QApplication::focusWidget(), list);
  for (int i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Down));
  const int last = list->model()->rowCount() - 1;
  ASSERT_EQ(list->currentIndex().row(), last);
  QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list);
  ASSERT_NE(rows, nullptr);
  ASSERT_NE(rows->tableInterface(), nullptr);
  QAccessibleInterface* row = rows->tableInterface()->cellAt(last, 0);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->text(QAccessible::Name), QStringLiteral("Trash, 1 item"));
  EXPECT_TRUE(row->state().focused);

  // The button drawn in the row is no Tab stop of its own: a round of Tabs back to the list never stops in it.
  QStringList stops;
  for (int i = 0; i < 30; ++i) {
    ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Tab));
    QWidget* stop = QApplication::focusWidget();
    ASSERT_NE(stop, nullptr);
    if (stop == list) break;
    stops.append(stop->objectName());
    EXPECT_FALSE(list->isAncestorOf(stop)) << "Tab stops at " << stop->objectName().toStdString();
  }
  ASSERT_EQ(QApplication::focusWidget(), list) << stops.join(u' ').toStdString();
  EXPECT_EQ(list->currentIndex().row(), last);

  // Space and Enter on the row open the trash, and so does a click on what the row shows.
  const auto openedAndBack = [&](const char* how) {
    ASSERT_TRUE(until([&] { return shown(QStringLiteral("trash_screen")) != nullptr; })) << how;
    ASSERT_NO_FATAL_FAILURE(clickOn(shown(QStringLiteral("trash_back_button"))));
    ASSERT_TRUE(until([&] { return shown(QStringLiteral("trash_screen")) == nullptr && list->isVisible(); })) << how;
  };
  ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Space));
  ASSERT_NO_FATAL_FAILURE(openedAndBack("Space"));
  for (int i = 0; i < 10 && QApplication::focusWidget() != list; ++i) ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Tab));
  ASSERT_EQ(QApplication::focusWidget(), list);
  for (int i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Down));
  ASSERT_EQ(list->currentIndex().row(), last);
  ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Return));
  ASSERT_NO_FATAL_FAILURE(openedAndBack("Return"));
  const QPoint trashAt = list->visualRect(list->model()->index(last, 0)).center();
  QWidget* under = list->viewport()->childAt(trashAt);
  ASSERT_NE(under, nullptr);
  QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFrom(list->viewport(), trashAt));
  ASSERT_NO_FATAL_FAILURE(openedAndBack("a click"));
}

// Rows that fit the narrow list only without the room it keeps below them for the add button: the scroll bar shows
// once and stays, and the last row scrolls up by that room.
TEST_F(VaultScreenAppTest, ANarrowListWhoseRowsFitOnlyWithoutTheRoomBelowThemSettles) {
  storeSample();
  openShellAt(1280);
  widen(420);
  ASSERT_TRUE(until([&] { return narrowList() && narrowList()->isVisible() && narrowRow("bank").isValid(); }));
  QListView* list = narrowList();
  QScrollBar* bar = list->verticalScrollBar();
  const QModelIndex last = list->model()->index(list->model()->rowCount() - 1, 0);
  const int rowsHeight = list->visualRect(last).bottom() + 1 + bar->value();
  // Half the room more than the rows need.
  const int spare = 60;
  const int height = slot->height() - list->viewport()->height() + rowsHeight + spare;
  auto* count = new ShowHideCount(bar);
  slot->resize(420, height);
  QDeadlineTimer deadline(1500);
  while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  ASSERT_EQ(list->viewport()->height(), rowsHeight + spare);
  EXPECT_LE(count->turns, 1) << "the bar showed and hid in turn";
  EXPECT_TRUE(bar->isVisible());
  bar->setValue(bar->maximum());
  settle();
  EXPECT_EQ(list->viewport()->height() - (list->visualRect(last).bottom() + 1), 120);
}

}  // namespace
}  // namespace kv::test
