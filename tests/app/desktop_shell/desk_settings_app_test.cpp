// The shell's ways out of the vault view in the program as it runs: the settings kept alive in the centre area
// (from the toolbar, the sync box and the status bar, and back with search and selection kept), no tab bar on
// wide windows, the generator dialog, the lock chord over the shell's dialogs, the window's smallest size, and
// the breach scan over the range interface (a loopback server at the network edge).
#include "tests/app/desktop_shell/desktop_shell_app_fixture.h"

#include <QCryptographicHash>
#include <QScrollArea>
#include <QScrollBar>

#include "app/features/desktop_shell/desk_detail_pane.h"
#include "app/features/generator/password_generator_sheet.h"
#include "app/features/settings/settings_screen.h"
#include "app/features/vault/vault_health_sheet.h"
#include "app/services/breach_check_service.h"
#include "app/services/desktop/deep_link_service.h"
#include "platform/async/uncaught_errors.h"
#include "tests/app/vault/fake_range_server.h"

namespace kv::test {
namespace {

class DeskSettingsAppTest : public DesktopShellAppTest {
 protected:
  QWidget* settingsArea() const { return shell()->findChild<QWidget*>(QStringLiteral("desk_settings_area")); }
  bool settingsShown() const {
    SettingsScreen* screen = shell()->settingsScreen();
    return screen && screen->isVisible() && !shell()->itemList()->isVisible();
  }
  QWidget* tabBar() const { return app->homePage()->findChild<QWidget*>(QStringLiteral("home_tab_bar")); }
  DeskButton* toolButton(const char* name) const {
    return shell()->toolbar()->findChild<DeskButton*>(QString::fromLatin1(name));
  }
  // The sample items in the shell at 1280 wide, the first visit's help sheet closed.
  void openShell() {
    storeSample();
    widen(1280);
    ASSERT_TRUE(shellShown());
    dismissHelpSheet();
  }
  // Opens the list with "acct" searched and the bank selected, by real input.
  void searchAndSelectBank() {
    QTest::mouseClick(searchField(), Qt::LeftButton);
    QTest::keyClicks(searchField(), QStringLiteral("acct"));
    settle();
    ASSERT_EQ(shell()->itemList()->model()->rowCount(), 1);
    QTest::mouseClick(shell()->itemList()->view()->viewport(), Qt::LeftButton, {}, rowCentre("bank"));
    settle();
    ASSERT_EQ(shell()->state().selectedId, std::optional<QString>("bank"));
  }
  void expectBackAtTheBank() {
    EXPECT_FALSE(shell()->state().settingsOpen);
    EXPECT_TRUE(shell()->itemList()->isVisible());
    EXPECT_EQ(searchField()->text(), QStringLiteral("acct"));
    EXPECT_EQ(shell()->state().selectedId, std::optional<QString>("bank"));
    ASSERT_EQ(shell()->itemList()->model()->rowCount(), 1);
    ASSERT_NE(shell()->detailPane(), nullptr);
    EXPECT_TRUE(shell()->detailPane()->isVisible());
  }
};

TEST_F(DeskSettingsAppTest, SettingsFromToolbarSyncBoxAndStatusBarAndBackKeepSearchAndSelection) {
  ASSERT_NO_FATAL_FAILURE(openShell());
  // The shell has its own settings and generator: no tab bar floats over a wide window.
  ASSERT_NE(tabBar(), nullptr);
  EXPECT_FALSE(tabBar()->isVisible());
  EXPECT_FALSE(shell()->state().settingsBuilt);
  searchAndSelectBank();

  DeskButton* gear = toolButton("desk_settings_button");
  ASSERT_NE(gear, nullptr);
  ASSERT_TRUE(gear->isVisible());
  tap(gear);
  ASSERT_TRUE(settingsShown());
  EXPECT_TRUE(shell()->state().settingsBuilt);
  EXPECT_TRUE(gear->spec().selected);
  SettingsScreen* first = shell()->settingsScreen();
  // The toolbar's button again hides them: the vault as it was.
  tap(gear);
  expectBackAtTheBank();
  EXPECT_FALSE(gear->spec().selected);

  auto* syncBox = shell()->sidebar()->findChild<DeskSyncBox*>(QStringLiteral("desk_sync_box"));
  ASSERT_NE(syncBox, nullptr);
  tap(syncBox);
  ASSERT_TRUE(settingsShown());
  // The same settings screen, kept alive while hidden.
  EXPECT_EQ(shell()->settingsScreen(), first);
  tap(gear);
  expectBackAtTheBank();

  QWidget* statusSync = shell()->findChild<QWidget*>(QStringLiteral("desk_status_sync"));
  ASSERT_NE(statusSync, nullptr);
  tap(statusSync);
  ASSERT_TRUE(settingsShown());
  EXPECT_EQ(shell()->settingsScreen(), first);
  // Typing a search leaves the settings for the list.
  QTest::mouseClick(searchField(), Qt::LeftButton);
  QTest::keyClick(searchField(), Qt::Key_End);
  QTest::keyClick(searchField(), Qt::Key_Backspace);
  settle();
  EXPECT_FALSE(shell()->state().settingsOpen);
  EXPECT_TRUE(shell()->itemList()->isVisible());
  EXPECT_EQ(searchField()->text(), QStringLiteral("acc"));
}

// Settings opened from the keyboard (the palette's command) take the focus: it lands on the selected pane's entry,
// and Tab from there goes into that pane, rather than back to the start of the toolbar.
TEST_F(DeskSettingsAppTest, SettingsOpenedByKeyboardHoldTheFocusOnTheSelectedPanesEntry) {
  openShell();
  ASSERT_FALSE(HasFatalFailure());
  press(Qt::Key_K, Qt::ControlModifier);
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("settings"));
  settle();
  press(Qt::Key_Return);
  ASSERT_TRUE(until([&] { return settingsShown(); }));
  settle();
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(focus->objectName().startsWith(QStringLiteral("settings_desk_nav_")))
      << focus->objectName().toStdString();
  EXPECT_TRUE(settingsArea()->isAncestorOf(focus));
  press(Qt::Key_Tab);
  focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  EXPECT_TRUE(shell()->settingsScreen()->isAncestorOf(focus)) << focus->objectName().toStdString();
  EXPECT_FALSE(shell()->toolbar()->isAncestorOf(focus)) << "Tab went back to the toolbar";
}

// A theme chosen by keyboard: the section is drawn again in the new theme and the focus stays on the chosen
// segment, so the next Tab or arrow goes on from there.
TEST_F(DeskSettingsAppTest, AThemeChosenByKeyboardKeepsTheFocusOnItsSegment) {
  openShell();
  ASSERT_FALSE(HasFatalFailure());
  tap(toolButton("desk_settings_button"));
  ASSERT_TRUE(until([&] { return settingsShown(); }));
  QWidget* dark = shown(QStringLiteral("desk_seg_theme_dark"));
  ASSERT_NE(dark, nullptr);
  dark->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Return);
  ASSERT_TRUE(until([&] { return qApp->property(AppTheme::kDarkProperty).toBool(); }));
  settle();
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  EXPECT_EQ(focus->objectName().toStdString(), "desk_seg_theme_dark");
  EXPECT_TRUE(focus->isVisible());
}

TEST_F(DeskSettingsAppTest, TheOneSettingsScreenMovesBetweenTheNarrowTabAndTheShell) {
  ASSERT_NO_FATAL_FAILURE(openShell());
  tap(toolButton("desk_settings_button"));
  ASSERT_TRUE(settingsShown());
  SettingsScreen* screen = shell()->settingsScreen();
  ASSERT_NE(screen, nullptr);
  // The tab bar goes exactly where the shell takes over.
  ASSERT_NE(tabBar(), nullptr);
  widen(760);
  EXPECT_FALSE(tabBar()->isVisible());
  // Narrow: the tab bar is back and its settings tab holds the same screen.
  widen(759);
  EXPECT_TRUE(tabBar()->isVisible());
  auto* settingsTab = app->homePage()->findChild<QAbstractButton*>(QStringLiteral("home_tab_settings"));
  ASSERT_NE(settingsTab, nullptr);
  tap(settingsTab);
  EXPECT_EQ(settingsScreenKey.currentState(), screen);
  EXPECT_TRUE(screen->isVisible());
  EXPECT_EQ(app->homePage()->findChildren<SettingsScreen*>().size(), 1);
  // Wide again: the vault page alone, and the shell's settings show that screen once more.
  widen(1280);
  EXPECT_FALSE(tabBar()->isVisible());
  ASSERT_TRUE(shellShown());
  ASSERT_TRUE(settingsShown());
  EXPECT_EQ(shell()->settingsScreen(), screen);
  EXPECT_EQ(app->homePage()->findChildren<SettingsScreen*>().size(), 1);
}

TEST_F(DeskSettingsAppTest, TheHostsSettingsRequestOpensThemOnlyOverAPlainShell) {
  ASSERT_NO_FATAL_FAILURE(openShell());
  // With the shortcut list over the shell the request does nothing.
  press(Qt::Key_Slash, Qt::ControlModifier);
  ASSERT_NE(shortcutList(), nullptr);
  emit DesktopAppWindowService::instance().settingsRequested();
  settle();
  EXPECT_FALSE(shell()->state().settingsOpen);
  press(Qt::Key_Escape);
  ASSERT_EQ(shortcutList(), nullptr);
  emit DesktopAppWindowService::instance().settingsRequested();
  settle();
  EXPECT_TRUE(settingsShown());
  // A second request while they show leaves them shown.
  emit DesktopAppWindowService::instance().settingsRequested();
  settle();
  EXPECT_TRUE(settingsShown());
}

TEST_F(DeskSettingsAppTest, TheGeneratorDialogCopiesStaysOpenAndCreatesALoginWithThePassword) {
  ASSERT_NO_FATAL_FAILURE(openShell());
  DeskButton* wand = toolButton("desk_generator_button");
  ASSERT_NE(wand, nullptr);
  ASSERT_TRUE(wand->isVisible());
  tap(wand);
  ASSERT_TRUE(untilShown(QStringLiteral("desk_generator_dialog")));
  auto* panel = shown(QStringLiteral("desk_generator_dialog"))->findChild<PasswordGeneratorSheet*>();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(panel->holdsScreenPrivacy());
  const QString generated = panel->password();
  ASSERT_FALSE(generated.isEmpty());
  tap(panel->useButton());
  EXPECT_TRUE(until([&] { return clipboardText() == generated; }));
  EXPECT_NE(shown(QStringLiteral("desk_generator_dialog")), nullptr) << "the use action keeps the dialog open";
  // The cross closes it and creates nothing.
  tap(shown(QStringLiteral("desk_generator_close")));
  ASSERT_TRUE(untilGone(QStringLiteral("desk_generator_dialog")));
  EXPECT_FALSE(shell()->state().createRequest.has_value());

  tap(wand);
  ASSERT_TRUE(untilShown(QStringLiteral("desk_generator_dialog")));
  panel = shown(QStringLiteral("desk_generator_dialog"))->findChild<PasswordGeneratorSheet*>();
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(panel->createItemButton(), nullptr);
  const QString chosen = panel->password();
  tap(panel->createItemButton());
  ASSERT_TRUE(untilGone(QStringLiteral("desk_generator_dialog")));
  ASSERT_TRUE(shell()->state().createRequest.has_value());
  ASSERT_TRUE(shell()->state().createRequest->seed.has_value());
  EXPECT_EQ(shell()->state().createRequest->seed->categoryType, std::optional<QString>("credential"));
  EXPECT_EQ(shell()->state().createRequest->seed->password, std::optional<QString>(chosen));
  // The new login's editor shows in the pane with that password.
  EXPECT_TRUE(until([&] {
    for (QLineEdit* field : shell()->findChildren<QLineEdit*>()) {
      if (field->isVisible() && field->text() == chosen) return true;
    }
    return false;
  }));
}

TEST_F(DeskSettingsAppTest, TheLockChordWorksOverTheShortcutListAndTheGeneratorAndClosesThem) {
  ASSERT_NO_FATAL_FAILURE(openShell());
  press(Qt::Key_Slash, Qt::ControlModifier);
  ASSERT_NE(shortcutList(), nullptr);
  press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(untilState(AuthState::locked));
  EXPECT_EQ(shortcutList(), nullptr);

  enterPassword(QString::fromLatin1(kPassword));
  ASSERT_TRUE(untilState(AuthState::unlocked));
  ASSERT_TRUE(until([&] { return shellShown(); }));
  tap(toolButton("desk_generator_button"));
  ASSERT_TRUE(untilShown(QStringLiteral("desk_generator_dialog")));
  press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(untilState(AuthState::locked));
  EXPECT_TRUE(untilGone(QStringLiteral("desk_generator_dialog")));
}

// At the window's smallest size every part of the shell fits: a new vault's sidebar (shown by the user) needs
// no scroll bar, and with more entries than fit only the entries scroll while the trash entry and the sync box
// stay whole at the foot; the status bar lies inside the window.
TEST_F(DeskSettingsAppTest, TheShellFitsTheSmallestWindow) {
  widen(1280);
  dismissHelpSheet();
  auto check = [&](bool entriesFit) {
    for (const int width : {760, 1280}) {
      SCOPED_TRACE(width);
      widen(width, 560);
      ASSERT_TRUE(shellShown());
      if (!shell()->sidebar()->isVisible()) tap(shell()->findChild<QWidget*>(QStringLiteral("desk_sidebar_toggle")));
      ASSERT_TRUE(shell()->sidebar()->isVisible());
      if (entriesFit) {
        EXPECT_FALSE(shell()->sidebar()->entries()->verticalScrollBar()->isVisible());
      }
      for (const char* name : {"desk_sync_box", "desk_side_trash"}) {
        auto* part = shell()->sidebar()->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(part, nullptr);
        EXPECT_TRUE(part->isVisible()) << name;
        const QRect box(part->mapTo(shell()->sidebar(), QPoint(0, 0)), part->size());
        EXPECT_TRUE(shell()->sidebar()->rect().contains(box)) << name << " clipped";
      }
      QWidget* status = shell()->findChild<QWidget*>(QStringLiteral("desk_status_bar"));
      ASSERT_NE(status, nullptr);
      const QRect bar(status->mapTo(slot.get(), QPoint(0, 0)), status->size());
      EXPECT_TRUE(slot->rect().contains(bar));
      // Back to the width's own choice for the next round.
      if (width == 760) tap(shell()->findChild<QWidget*>(QStringLiteral("desk_sidebar_toggle")));
    }
  };
  {
    SCOPED_TRACE("new vault");
    check(true);
  }
  storeSample();
  SCOPED_TRACE("three items");
  check(false);
}

QByteArray sha1(const char* password) {
  return QCryptographicHash::hash(QByteArray(password), QCryptographicHash::Sha1).toHex().toUpper();
}

class DeskBreachScanAppTest : public DeskSettingsAppTest {
 protected:
  void SetUp() override {
    beforeStart = [this](ScopedRootScope& root) {
      root.override<BreachCheckEndpoint>(breachCheckEndpointProvider,
                                         std::make_shared<BreachCheckEndpoint>(BreachCheckEndpoint{range.baseUrl()}));
    };
    DeskSettingsAppTest::SetUp();
  }
  FakeRangeServer range;
};

TEST_F(DeskBreachScanAppTest, TheScanAsksTheRangeInterfaceAndMarksTheBreachedItems) {
  storeSample();
  widen(1280);
  ASSERT_TRUE(shellShown());
  ASSERT_TRUE(until([&] { return shell()->state().health().ready; }));
  const QByteArray x = sha1("x");
  range.bodies.insert(x.left(5), x.mid(5) + ":42\r\n");
  auto* breached = shell()->sidebar()->findChild<DeskSideItem*>(QStringLiteral("desk_side_health_breached"));
  ASSERT_NE(breached, nullptr);
  EXPECT_FALSE(breached->spec().count.has_value()) << "no count before a scan";
  startDetached(shell()->state()._runBreachScan());
  ASSERT_TRUE(until([&] { return shell()->state().health().scanned; }));
  EXPECT_EQ(range.requests.size(), 3);
  for (const FakeRangeServer::Request& request : range.requests) EXPECT_EQ(request.path.size(), 12) << request.path.constData();
  EXPECT_EQ(shell()->state().health().breached.keys(), QList<QString>{QStringLiteral("mail")});
  EXPECT_EQ(breached->spec().alert, std::optional<int>(1));
}

TEST_F(DeskBreachScanAppTest, AScanWithoutNetworkSaysSoAndLeavesNoCount) {
  storeSample();
  widen(1280);
  ASSERT_TRUE(shellShown());
  ASSERT_TRUE(until([&] { return shell()->state().health().ready; }));
  range.status = 503;
  startDetached(shell()->state()._runBreachScan());
  ASSERT_TRUE(until([&] { return !shell()->state().breachScanRunning() && !range.requests.isEmpty(); }));
  EXPECT_FALSE(shell()->state().health().scanned);
  auto* breached = shell()->sidebar()->findChild<DeskSideItem*>(QStringLiteral("desk_side_health_breached"));
  ASSERT_NE(breached, nullptr);
  EXPECT_FALSE(breached->spec().count.has_value());
  EXPECT_TRUE(until([&] {
    for (QLabel* label : slot->window()->findChildren<QLabel*>()) {
      if (label->isVisible() && label->text() == en().settingsCloudErrorNetwork()) return true;
    }
    return false;
  }));
}

// Offline, in a vault of 15 items that an earlier scan checked: every range request refused, or none ever
// answered. Start Breach Scan by a click ends with the network snack bar, the earlier scan's marks and flag kept;
// requests that never answer end the scan once a few checks ran out of their time, not one time limit per item.
TEST_F(DeskBreachScanAppTest, OfflineTheScanEndsWithTheNetworkMessageAndKeepsTheEarlierScan) {
  constexpr int kItems = 15;
  for (int i = 0; i < kItems; ++i) {
    storeItem(QStringLiteral("item%1").arg(i), QStringLiteral("Item %1").arg(i), QStringLiteral("user%1").arg(i),
              QStringLiteral("pass-%1-phrase").arg(i));
  }
  scope->read(vaultRefreshProvider).bump();
  ASSERT_TRUE(until([&] { return vault() && vault()->listState().items().size() == kItems; }));
  ASSERT_NO_FATAL_FAILURE(openShellAt(1280));
  ASSERT_TRUE(until([&] { return shell()->state().health().ready; }));
  const QByteArray hit = sha1("pass-3-phrase");
  range.bodies.insert(hit.left(5), hit.mid(5) + ":5\r\n");
  tap(shown(QStringLiteral("desk_seg_DeskMode.security")));
  const auto scanOnce = [&] {
    QWidget* button = nullptr;
    EXPECT_TRUE(until([&] { return (button = shown(QStringLiteral("desk_breach_scan"))) && button->isEnabled(); }));
    // What the scan leaves (the flag, the marks, the snack bar) shows that the click started it; whether it is
    // still running when the click returns depends on the machine's load.
    tap(button);
  };
  scanOnce();
  ASSERT_TRUE(until([&] { return !shell()->state().breachScanRunning(); }));
  ASSERT_TRUE(shell()->state().health().scanned);
  const QHash<QString, DeskBreachRecord> found = shell()->state().health().breached;
  ASSERT_EQ(found.keys(), QList<QString>{QStringLiteral("item3")});
  const auto networkMessageShown = [&] {
    for (QLabel* label : slot->window()->findChildren<QLabel*>()) {
      if (label->isVisible() && label->text() == en().settingsCloudErrorNetwork()) return true;
    }
    return false;
  };
  ASSERT_FALSE(networkMessageShown());

  const struct {
    const char* name;
    bool silent;  // answers never come; otherwise nobody listens
  } offline[] = {{"never answered", true}, {"refused", false}};
  for (const auto& network : offline) {
    SCOPED_TRACE(network.name);
    range.silent = network.silent;
    if (!network.silent) range.goAway();
    qsizetype asked = range.requests.size();
    scanOnce();
    if (network.silent) {
      // Each request waits for its time limit; the scan ends after a few of them, however many items there are.
      int limits = 0;
      for (; limits <= kItems; ++limits) {
        ASSERT_TRUE(until([&] { return range.requests.size() > asked || !shell()->state().breachScanRunning(); }))
            << limits << " limits, " << asked << " requests";
        if (!shell()->state().breachScanRunning()) break;
        asked = range.requests.size();
        clock->advance(BreachCheckService::kTimeLimitMs);
      }
      EXPECT_LE(limits, 3) << "time limits run out before the scan ended";
    }
    ASSERT_TRUE(until([&] { return !shell()->state().breachScanRunning(); })) << "the scan ends";
    EXPECT_TRUE(until(networkMessageShown)) << "the network snack bar";
    EXPECT_TRUE(shell()->state().health().scanned) << "the earlier scan's flag";
    EXPECT_EQ(shell()->state().health().breached.keys(), found.keys()) << "the earlier scan's marks";
    // The next round's message is its own.
    for (QLabel* label : slot->window()->findChildren<QLabel*>()) {
      if (label->text() == en().settingsCloudErrorNetwork()) label->hide();
    }
  }
}

}  // namespace
}  // namespace kv::test
