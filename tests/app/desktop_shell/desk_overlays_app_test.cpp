// The command palette and the quick-access overlay as the program shows them: the real start-up and app root
// over a real vault, opened by their chords, the toolbar and the host's hot key, driven by real keys and mouse
// presses, and closed by every lock.
#include "tests/app/desktop_shell/desktop_shell_app_fixture.h"
#include "tests/support/visible_widget.h"
#include "tests/support/text_order.h"

#include <QWindow>

#include "app/features/desktop_shell/desk_overlays.h"
#include "app/services/desktop/keep_on_screen_service.h"

namespace kv::test {
namespace {

class DeskOverlaysAppTest : public DesktopShellAppTest {
 protected:
  void SetUp() override {
    AppRunTest::SetUp();
    // The session offers the global hot key; its presses come from the test's end of the channel.
    offerQuickAccess();
    keepOnScreen.answer("startKeepOnScreen", ChannelValue(true));
    createVault();
  }

  // The shell at 1280 with the sample stored and the keyboard on the shell.
  void openShell() {
    storeSample();
    widen(1280);
    ASSERT_TRUE(shellShown());
    dismissHelpSheet();
    ASSERT_TRUE(until([&] { return QApplication::focusWidget() == shell(); }));
  }

  DeskCommandPalette* palette() const { return shell() ? shell()->palette() : nullptr; }
  DeskQuickAccess* quick() const { return shell() ? shell()->quickAccess() : nullptr; }
  bool paletteShown() const { return palette() && palette()->isVisible(); }
  bool quickShown() const { return quick() && quick()->isVisible(); }

  // The element keys of the overlay's rows, in order.
  static QStringList rowKeys(QWidget* overlay) {
    QStringList out;
    for (DeskResultRow* row : overlay->findChildren<DeskResultRow*>()) {
      if (row->isVisibleTo(overlay)) out.append(row->objectName());
    }
    return out;
  }
  static void typeInto(QWidget* overlay, const QString& text) {
    auto* field = overlay->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    field->selectAll();
    if (text.isEmpty()) {
      QTest::keyClick(field, Qt::Key_Backspace);
    } else {
      QTest::keyClicks(field, text);
    }
    settle();
  }
  // Any widget of the overlays, shown or not, anywhere in the process.
  static QStringList overlayLeftovers() {
    QStringList out;
    for (QWidget* w : QApplication::allWidgets()) {
      const QString name = w->objectName();
      if (qobject_cast<DeskOverlayBase*>(w) || qobject_cast<DeskResultRow*>(w) || name.startsWith("desk_palette") ||
          name.startsWith("desk_quick_")) {
        if (name != QStringLiteral("desk_palette_button") && name != QStringLiteral("desk_quick_button")) out.append(name);
      }
    }
    return out;
  }
  void hotKey() {
    ASSERT_NE(quickAccessHost, nullptr);
    EXPECT_TRUE(quickAccessHost->call("onQuickAccess", ChannelValue(ChannelMap{{"source", "hotkey"}})).isSuccess());
    settle();
  }
  void unlockToShell() {
    ASSERT_NO_FATAL_FAILURE(unlockAgain());
    ASSERT_TRUE(until([&] { return shellShown(); }));
  }

  // A chord as the X server delivers it: to the window, which offers it as a shortcut first (ShortcutOverride)
  // and then hands the key press to the control holding the focus.
  static void chordToWindow(QWidget* anyInWindow, Qt::Key key, Qt::KeyboardModifiers mods) {
    QWindow* window = anyInWindow->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    QTest::keyClick(window, key, mods);
    settle();
  }

  FakeHostChannel keepOnScreen{pair->host(), KeepOnScreenService::kChannelName};
};

const QStringList kPaletteItemRows = {"desk_pal_item_shop", "desk_pal_item_bank", "desk_pal_item_mail"};

TEST_F(DeskOverlaysAppTest, ThePaletteFindsItemsAndCommandsAndRunsThemFromTheKeyboard) {
  ASSERT_NO_FATAL_FAILURE(openShell());
  // With the Windows key or Alt held as well the chords are not the shell's.
  press(Qt::Key_K, Qt::ControlModifier | Qt::MetaModifier);
  press(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
  press(Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier | Qt::MetaModifier);
  EXPECT_FALSE(paletteShown());
  EXPECT_FALSE(quickShown());
  press(Qt::Key_K, Qt::ControlModifier);
  ASSERT_TRUE(paletteShown());
  EXPECT_EQ(QApplication::focusWidget(), palette()->field()) << "typing goes to the field at once";
  // Empty: the items A to Z by title, then the first six commands.
  EXPECT_EQ(rowKeys(palette()), kPaletteItemRows + QStringList({"desk_pal_cmd_new", "desk_pal_cmd_generator",
                                                                "desk_pal_cmd_weak", "desk_pal_cmd_reused",
                                                                "desk_pal_cmd_breached", "desk_pal_cmd_old"}));
  // ">" searches commands only; a word after it narrows them, also by their shortcut text.
  typeInto(palette(), ">");
  EXPECT_EQ(rowKeys(palette()),
            (QStringList{"desk_pal_cmd_new", "desk_pal_cmd_generator", "desk_pal_cmd_weak", "desk_pal_cmd_reused",
                         "desk_pal_cmd_breached", "desk_pal_cmd_old", "desk_pal_cmd_security", "desk_pal_cmd_vault",
                         "desk_pal_cmd_layout", "desk_pal_cmd_trash", "desk_pal_cmd_settings",
                         "desk_pal_cmd_manage_tags"}));
  typeInto(palette(), "> lock");
  EXPECT_EQ(rowKeys(palette()), QStringList{"desk_pal_cmd_lock"});
  typeInto(palette(), "ctrl");
  EXPECT_EQ(rowKeys(palette()), (QStringList{"desk_pal_cmd_new", "desk_pal_cmd_sidebar", "desk_pal_cmd_shortcuts",
                                             "desk_pal_cmd_lock"}));
  // A user name finds its item; with nothing found Enter does nothing and the palette stays.
  typeInto(palette(), "acct");
  EXPECT_EQ(rowKeys(palette()), QStringList{"desk_pal_item_bank"});
  typeInto(palette(), "qqqq");
  EXPECT_TRUE(rowKeys(palette()).isEmpty());
  auto* empty = palette()->findChild<QLabel*>(QStringLiteral("desk_overlay_empty"));
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->isVisible());
  EXPECT_EQ(empty->text(), QStringLiteral("No results"));
  press(Qt::Key_Return);
  EXPECT_TRUE(paletteShown());

  // Inside the field Ctrl A and Ctrl C keep their meaning: nothing of the vault is copied.
  press(Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(palette()->field()->selectedText(), QStringLiteral("qqqq"));
  press(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboardText(), QStringLiteral("qqqq"));
  // The shell's sidebar chord does nothing while the palette is open.
  press(Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(shell()->sidebar()->isVisible());

  // Arrows stop at the ends; a letter typed selects the first row again.
  typeInto(palette(), "");
  press(Qt::Key_Up);
  EXPECT_EQ(palette()->selectedIndex(), 0);
  for (int i = 0; i < 20; ++i) press(Qt::Key_Down);
  EXPECT_EQ(palette()->selectedIndex(), 8);
  typeInto(palette(), "b");
  EXPECT_EQ(palette()->selectedIndex(), 0);

  // Enter on an item closes the palette and shows the item in the pane.
  typeInto(palette(), "bank");
  press(Qt::Key_Return);
  EXPECT_FALSE(paletteShown());
  EXPECT_EQ(shell()->state().selectedId, std::optional<QString>("bank"));
  EXPECT_EQ(QApplication::focusWidget(), shell());
  EXPECT_TRUE(until([&] { return shown(QStringLiteral("desk_pane_placeholder")) == nullptr; }));

  // With an item shown, its four commands follow the health commands; Enter on one runs it after closing.
  press(Qt::Key_K, Qt::ControlModifier);
  ASSERT_TRUE(paletteShown());
  typeInto(palette(), ">");
  const QStringList withItem = rowKeys(palette());
  ASSERT_GE(withItem.size(), 10);
  EXPECT_EQ(withItem.mid(6, 4), (QStringList{"desk_pal_cmd_kos", "desk_pal_cmd_copyPassword",
                                             "desk_pal_cmd_copyUsername", "desk_pal_cmd_edit"}));
  typeInto(palette(), ">copy pass");
  ASSERT_EQ(rowKeys(palette()), QStringList{"desk_pal_cmd_copyPassword"});
  press(Qt::Key_Return);
  EXPECT_FALSE(paletteShown());
  EXPECT_TRUE(until([&] { return clipboardText() == QStringLiteral("correct-Horse-battery-staple-9"); }));

  // Ctrl K closes the palette it opened; Ctrl / with the palette open shows the shortcut list instead.
  press(Qt::Key_K, Qt::ControlModifier);
  ASSERT_TRUE(paletteShown());
  press(Qt::Key_K, Qt::ControlModifier);
  EXPECT_FALSE(paletteShown());
  EXPECT_EQ(QApplication::focusWidget(), shell());
  press(Qt::Key_K, Qt::ControlModifier);
  press(Qt::Key_Slash, Qt::ControlModifier);
  EXPECT_FALSE(paletteShown());
  ASSERT_NE(shortcutList(), nullptr);
  press(Qt::Key_Escape);
  EXPECT_TRUE(until([&] { return shortcutList() == nullptr && QApplication::focusWidget() == shell(); }));
}

TEST_F(DeskOverlaysAppTest, TheToolbarOpensThePaletteAMouseRunsACommandAndTheScrimCloses) {
  ASSERT_NO_FATAL_FAILURE(openShell());
  auto* button = shell()->toolbar()->findChild<DeskButton*>(QStringLiteral("desk_palette_button"));
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->isVisible());
  EXPECT_EQ(button->toolTip(), QStringLiteral("Command palette (Ctrl K)"));
  EXPECT_EQ(button->spec().kbd, QStringLiteral("Ctrl K"));
  tap(button);
  ASSERT_TRUE(paletteShown());
  // A press on the scrim beside the panel closes it and runs nothing.
  DeskOverlayFrame* frame = palette()->findChild<DeskOverlayFrame*>();
  ASSERT_NE(frame, nullptr);
  const QPoint outside(10, frame->height() - 10);
  ASSERT_FALSE(frame->panel()->geometry().contains(outside));
  QTest::mousePress(frame, Qt::LeftButton, {}, outside);
  QTest::mouseRelease(frame, Qt::LeftButton, {}, outside);
  settle();
  EXPECT_FALSE(paletteShown());
  EXPECT_TRUE(shell()->sidebar()->isVisible());
  // The pointer over a row selects it; a click runs its command.
  tap(button);
  ASSERT_TRUE(paletteShown());
  typeInto(palette(), ">side");
  auto* row = palette()->findChild<DeskResultRow*>(QStringLiteral("desk_pal_cmd_sidebar"));
  ASSERT_NE(row, nullptr);
  tap(row);
  EXPECT_FALSE(paletteShown());
  EXPECT_FALSE(shell()->sidebar()->isVisible());
  // The compact toolbar's button carries no key cap.
  widen(1100);
  EXPECT_TRUE(button->spec().kbd.isEmpty());
  // In the dark theme the rows lie on the panel's dark surface, not on the window's background.
  AppTheme::installOnApplication(AppTheme::darkTheme());
  settle();
  tap(button);
  ASSERT_TRUE(paletteShown());
  auto* results = palette()->findChild<QWidget*>(QStringLiteral("desk_palette_rows"));
  ASSERT_NE(results, nullptr);
  const QImage rows = results->grab().toImage();
  EXPECT_EQ(rows.pixelColor(2, 2), DeskPalette::of(palette()).surface());
}

TEST_F(DeskOverlaysAppTest, RevealingAnItemHiddenBySearchAndTagsShowsTheWholeVaultAgain) {
  ASSERT_NO_FATAL_FAILURE(openShell());
  QTest::mouseClick(searchField(), Qt::LeftButton);
  QTest::keyClicks(searchField(), QStringLiteral("mail"));
  settle();
  ASSERT_EQ(shell()->itemList()->model()->rowCount(), 1);
  press(Qt::Key_K, Qt::ControlModifier);
  typeInto(palette(), "bank");
  press(Qt::Key_Return);
  EXPECT_EQ(shell()->state().selectedId, std::optional<QString>("bank"));
  EXPECT_TRUE(searchField()->text().isEmpty());
  EXPECT_TRUE(shell()->state().query.isEmpty());
  EXPECT_EQ(shell()->itemList()->model()->rowCount(), 3);
}

TEST_F(DeskOverlaysAppTest, QuickAccessCopiesAndKeepsOnScreenFromTheKeyboard) {
  ASSERT_NO_FATAL_FAILURE(openShell());
  until([&] { return shell()->state().health().ready; });
  press(Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(quickShown());
  EXPECT_EQ(QApplication::focusWidget(), quick()->field());
  EXPECT_EQ(rowKeys(quick()), (QStringList{"desk_quick_item_shop", "desk_quick_item_bank", "desk_quick_item_mail"}));
  // The second line is the user name of the index.
  auto* bankRow = quick()->findChild<DeskResultRow*>(QStringLiteral("desk_quick_item_bank"));
  ASSERT_NE(bankRow, nullptr);
  EXPECT_EQ(bankRow->accessibleName(), setApart(QStringLiteral("Bank")) + QStringLiteral(", ") + setApart(QStringLiteral("acct-7")));
  // The four key hints flow into lines rather than squeezing each other.
  EXPECT_EQ(clippedLabels(quick()), QStringList());
  QWidget* footer = quick()->findChild<QWidget*>(QStringLiteral("desk_overlay_footer"));
  ASSERT_NE(footer, nullptr);
  const QList<QWidget*> pairs = footer->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_EQ(pairs.size(), 4);
  for (int a = 0; a < pairs.size(); ++a) {
    EXPECT_TRUE(footer->rect().contains(pairs[a]->geometry())) << a;
    for (int b = a + 1; b < pairs.size(); ++b) EXPECT_FALSE(pairs[a]->geometry().intersects(pairs[b]->geometry())) << a << b;
  }
  // Ctrl C with nothing found copies nothing, not even the field's text.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  typeInto(quick(), "qqqq");
  press(Qt::Key_A, Qt::ControlModifier);
  press(Qt::Key_C, Qt::ControlModifier);
  settle();
  EXPECT_EQ(clipboardText(), QStringLiteral("before"));
  // ">" is searched like any other character.
  typeInto(quick(), ">");
  EXPECT_TRUE(rowKeys(quick()).isEmpty());
  // Ctrl C takes the selected item's password and the overlay stays; Ctrl Shift C then its user name.
  typeInto(quick(), "ban");
  ASSERT_EQ(rowKeys(quick()), QStringList{"desk_quick_item_bank"});
  press(Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(until([&] { return clipboardText() == QStringLiteral("correct-Horse-battery-staple-9"); }));
  EXPECT_TRUE(quickShown());
  press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(until([&] { return clipboardText() == QStringLiteral("acct-7"); }));
  EXPECT_TRUE(quickShown());
  // Ctrl P closes it and puts the item on the keep-on-screen card.
  press(Qt::Key_P, Qt::ControlModifier);
  EXPECT_FALSE(quickShown());
  EXPECT_TRUE(until([&] { return !keepOnScreen.callsOf("startKeepOnScreen").empty(); }));
  // The toolbar's button opens it too; Ctrl Shift Space inside closes it, and again opens an empty one.
  auto* button = shell()->toolbar()->findChild<DeskButton*>(QStringLiteral("desk_quick_button"));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->toolTip(), QStringLiteral("Quick Access (Ctrl Shift Space)"));
  tap(button);
  ASSERT_TRUE(quickShown());
  typeInto(quick(), "mail");
  press(Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(quickShown());
  EXPECT_EQ(QApplication::focusWidget(), shell());
  press(Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(quickShown());
  EXPECT_TRUE(quick()->field()->text().isEmpty());
  // Enter shows the selected item in the pane.
  press(Qt::Key_Down);
  press(Qt::Key_Return);
  EXPECT_FALSE(quickShown());
  EXPECT_EQ(shell()->state().selectedId, std::optional<QString>("bank"));
}

TEST_F(DeskOverlaysAppTest, EachHotKeyPressStartsAFreshOverlayAndNoneShowsOverADialogOrWhileLocked) {
  ASSERT_NO_FATAL_FAILURE(openShell());
  // Over the open palette the hot key replaces it with quick access.
  press(Qt::Key_K, Qt::ControlModifier);
  ASSERT_TRUE(paletteShown());
  hotKey();
  EXPECT_FALSE(paletteShown());
  ASSERT_TRUE(quickShown());
  QPointer<DeskQuickAccess> first = quick();
  typeInto(quick(), "bank");
  hotKey();
  ASSERT_TRUE(quickShown());
  EXPECT_NE(quick(), first.data());
  EXPECT_TRUE(quick()->field()->text().isEmpty());
  EXPECT_EQ(QApplication::focusWidget(), quick()->field());
  settle();
  EXPECT_TRUE(first.isNull()) << "the replaced overlay is gone";
  EXPECT_EQ(shell()->findChildren<DeskQuickAccess*>().size(), 1);
  EXPECT_EQ(QApplication::focusWidget(), quick()->field()) << QApplication::focusWidget()->objectName().toStdString();
  press(Qt::Key_Escape);
  EXPECT_FALSE(quickShown());

  // A dialog over the shell: the press does nothing.
  press(Qt::Key_Slash, Qt::ControlModifier);
  ASSERT_NE(shortcutList(), nullptr);
  hotKey();
  EXPECT_FALSE(quickShown());
  press(Qt::Key_Escape);
  ASSERT_TRUE(until([&] { return shortcutList() == nullptr; }));

  // Locked: nothing shows, and nothing is waiting after the unlock.
  press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(untilState(AuthState::locked));
  hotKey();
  hotKey();
  EXPECT_EQ(overlayLeftovers(), QStringList());
  ASSERT_NO_FATAL_FAILURE(unlockToShell());
  EXPECT_FALSE(paletteShown());
  EXPECT_FALSE(quickShown());
  // Both first-run offers were made on the first visit: nothing covers the shell now.
  ASSERT_TRUE(until([&] { return QApplication::focusWidget() == shell(); }));
  hotKey();
  EXPECT_TRUE(quickShown());
}

TEST_F(DeskOverlaysAppTest, ALockByChordOrByInactivityClosesEitherOverlayAndLeavesNothingOfIt) {
  ASSERT_NO_FATAL_FAILURE(openShell());
  press(Qt::Key_K, Qt::ControlModifier);
  ASSERT_TRUE(paletteShown());
  typeInto(palette(), "bank");
  // The lock chord works from inside the palette's field.
  press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(untilState(AuthState::locked));
  EXPECT_EQ(overlayLeftovers(), QStringList());

  ASSERT_NO_FATAL_FAILURE(unlockToShell());
  // Both first-run offers were made on the first visit: nothing covers the shell now.
  ASSERT_TRUE(until([&] { return QApplication::focusWidget() == shell(); }));
  press(Qt::Key_Space, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(quickShown());
  typeInto(quick(), "ban");
  walkAway();
  ASSERT_TRUE(untilState(AuthState::locked));
  EXPECT_EQ(overlayLeftovers(), QStringList());
  ASSERT_NO_FATAL_FAILURE(unlockToShell());
  EXPECT_FALSE(quickShown());
  EXPECT_EQ(overlayLeftovers(), QStringList());
}

TEST_F(DeskOverlaysAppTest, InTheSearchFieldCtrlAAndCtrlCKeepTheirMeaningAndCtrlShiftCCopies) {
  ASSERT_NO_FATAL_FAILURE(openShell());
  QTest::mouseClick(shell()->itemList()->view()->viewport(), Qt::LeftButton, {}, rowCentre("bank"));
  settle();
  ASSERT_EQ(shell()->state().selectedId, std::optional<QString>("bank"));
  QTest::mouseClick(searchField(), Qt::LeftButton);
  QTest::keyClicks(searchField(), QStringLiteral("ban"));
  settle();
  searchField()->deselect();
  press(Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(searchField()->selectedText(), QStringLiteral("ban"));
  EXPECT_TRUE(shell()->state().bulkIds.isEmpty());
  press(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboardText(), QStringLiteral("ban"));
  press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(until([&] { return clipboardText() == QStringLiteral("acct-7"); }));
  EXPECT_EQ(QApplication::focusWidget(), searchField());
}

// Ctrl Shift Space opens and closes quick access wherever the focus is: on a toolbar button (which would press
// itself on Space), in the search field and in the item list.
TEST_F(DeskOverlaysAppTest, CtrlShiftSpaceOpensAndClosesQuickAccessWhateverControlHoldsTheFocus) {
  ASSERT_NO_FATAL_FAILURE(openShell());
  const Qt::KeyboardModifiers mods = Qt::ControlModifier | Qt::ShiftModifier;
  auto* newButton = shell()->toolbar()->findChild<DeskButton*>(QStringLiteral("desk_new_item"));
  ASSERT_NE(newButton, nullptr);
  QWidget* listView = shell()->itemList()->view();
  struct Case {
    const char* name;
    std::function<void()> focus;
    QWidget* expected;
  };
  const Case cases[] = {
      {"button", [&] { newButton->setFocus(Qt::TabFocusReason); }, newButton},
      {"search field", [&] { QTest::mouseClick(searchField(), Qt::LeftButton); }, searchField()},
      {"list", [&] {
         QTest::mousePress(shell()->itemList()->view()->viewport(), Qt::LeftButton, {}, rowCentre("mail"));
         QTest::mouseRelease(shell()->itemList()->view()->viewport(), Qt::LeftButton, {}, rowCentre("mail"));
       }, listView},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.focus();
    settle();
    ASSERT_EQ(QApplication::focusWidget(), c.expected);
    const int created = shell()->state().createSerial;
    ASSERT_NO_FATAL_FAILURE(chordToWindow(shell(), Qt::Key_Space, mods));
    ASSERT_TRUE(quickShown());
    EXPECT_EQ(QApplication::focusWidget(), quick()->field());
    EXPECT_EQ(shell()->state().createSerial, created) << "the focused button pressed itself";
    EXPECT_TRUE(quick()->field()->text().isEmpty());
    ASSERT_NO_FATAL_FAILURE(chordToWindow(shell(), Qt::Key_Space, mods));
    EXPECT_FALSE(quickShown());
    EXPECT_EQ(QApplication::focusWidget(), shell());
    EXPECT_FALSE(shell()->state().createRequest.has_value());
    EXPECT_EQ(searchField()->text(), QString()) << "the chord typed into the field";
  }
}

}  // namespace
}  // namespace kv::test
