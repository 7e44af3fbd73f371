// A sheet or dialog over the desktop shell holds the keyboard: the focus stays among its controls whatever the
// page below claims or the window's activation hands back, Tab goes round its controls, Escape closes it, and
// the shell's chords do nothing meanwhile, except the lock chord.

#include "tests/app/auth_e2e/app_run_fixture.h"

#include "app/features/desktop_shell/desktop_shell.h"
#include "app/features/vault/vault_screen.h"
#include "platform/ui/modal_route.h"

namespace kv::test {
namespace {

class ModalFocusTest : public AppRunTest {
 protected:
  void SetUp() override {
    AppRunTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(createVault());
    slot->resize(1280, 800);
    ASSERT_TRUE(until([&] { return shell() && shell()->isVisible(); })) << "the desktop shell at 1280 px";
    slot->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(slot.get(), 5000));
  }

  DesktopShell* shell() const {
    auto* vault = slot->findChild<VaultScreen*>();
    return vault ? qobject_cast<DesktopShell*>(vault->desktopShell()) : nullptr;
  }
  ui::ModalRoute* route() const {
    for (ui::ModalRoute* r : slot->findChildren<ui::ModalRoute*>()) {
      if (r->isVisible()) return r;
    }
    return nullptr;
  }
  static bool inside(const QWidget* route) {
    const QWidget* focus = QApplication::focusWidget();
    return focus && (focus == route || route->isAncestorOf(focus));
  }
  // A key as the keyboard gives it: to the control that has the focus.
  static void press(int key, Qt::KeyboardModifiers modifiers = {}) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, Qt::Key(key), modifiers);
    settle();
  }
};

TEST_F(ModalFocusTest, TheFirstRunHelpSheetHoldsTheKeyboardAndEscapeClosesIt) {
  ASSERT_TRUE(untilShown(QStringLiteral("help_sheet"))) << "the first visit's help sheet";
  ui::ModalRoute* sheet = route();
  ASSERT_NE(sheet, nullptr);
  EXPECT_TRUE(inside(sheet));

  // The shell claims the focus after its frames and whenever a page below takes it: the sheet keeps it.
  shell()->setFocus(Qt::OtherFocusReason);
  settle();
  EXPECT_TRUE(inside(sheet)) << "the page below took the focus";

  // Another window in front and back again: the focus comes back to the sheet.
  QWidget other;
  other.resize(200, 100);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other, 5000));
  settle();
  slot->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(slot.get(), 5000));
  settle();
  EXPECT_TRUE(inside(sheet)) << "after the window was active again";

  // Tab and Shift Tab go round the sheet's own controls, more times than it has controls.
  QSet<QWidget*> visited;
  for (int i = 0; i < 12; ++i) {
    press(i < 8 ? Qt::Key_Tab : Qt::Key_Backtab, i < 8 ? Qt::NoModifier : Qt::ShiftModifier);
    ASSERT_TRUE(inside(sheet)) << "Tab number " << i + 1 << " left the sheet for "
                               << QApplication::focusWidget()->objectName().toStdString();
    visited.insert(QApplication::focusWidget());
  }
  EXPECT_GE(visited.size(), 2) << "Tab moves between the sheet's controls";

  // The shell's chords do nothing under the sheet.
  press(Qt::Key_K, Qt::ControlModifier);
  press(Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(shown(QStringLiteral("desk_palette")), nullptr);
  EXPECT_EQ(route(), sheet);
  EXPECT_TRUE(inside(sheet));
  auto* search = qobject_cast<QLineEdit*>(shown(QStringLiteral("desk_search_field")));
  ASSERT_NE(search, nullptr);
  EXPECT_FALSE(search->hasFocus());

  press(Qt::Key_Escape);
  EXPECT_TRUE(untilGone(QStringLiteral("help_sheet"))) << "Escape closes the sheet";
  EXPECT_EQ(auth->state(), AuthState::unlocked);
}

TEST_F(ModalFocusTest, TheLockChordStillLocksUnderADialog) {
  if (untilShown(QStringLiteral("help_sheet"))) {
    press(Qt::Key_Escape);
    ASSERT_TRUE(untilGone(QStringLiteral("help_sheet")));
  }
  declineImportOffer();
  ASSERT_TRUE(until([&] { return route() == nullptr; }));
  // The shortcut list, a dialog of the shell's own.
  press(Qt::Key_Slash, Qt::ControlModifier);
  ASSERT_TRUE(until([&] { return route() != nullptr; })) << "Ctrl / shows the shortcut list";
  ui::ModalRoute* dialog = route();
  EXPECT_TRUE(inside(dialog));
  press(Qt::Key_N, Qt::ControlModifier);
  EXPECT_EQ(route(), dialog) << "Ctrl N does nothing under the dialog";
  press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(untilState(AuthState::locked));
  EXPECT_EQ(route(), nullptr) << "the lock closes the dialog";
}

}  // namespace
}  // namespace kv::test
