// The desktop shell as the program shows it: the real start-up and app root, a real vault with stored items,
// the window widened and narrowed across the breakpoints, search and selection by real input, and pictures
// of the shell in both themes.
#include "tests/app/desktop_shell/desktop_shell_app_fixture.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QListView>

#include "app/ui/theme/app_theme.h"
#include "app/features/desktop_shell/desk_item_list.h"
#include "app/features/desktop_shell/desk_sidebar.h"
#include "app/features/desktop_shell/desk_status_bar.h"
#include "app/features/desktop_shell/desk_style.h"
#include "app/features/desktop_shell/desk_toolbar.h"
#include "app/features/desktop_shell/desktop_shell.h"
#include "app/state/vault_filter_state.h"
#include "app/features/vault/vault_key_notice.h"
#include "app/features/vault/vault_screen.h"
#include "app/ui/theme/material_icons.h"
#include "app/ui/theme/semantic_colors.h"
#include "platform/ui/modal_route.h"
#include "app/services/database_service.h"
#include "platform/json/json.h"
#include "tests/support/paint_counter.h"
#include "tests/support/test_env.h"

namespace kv::test {
namespace {

TEST_F(DesktopShellAppTest, TheShellTakesOverAt760AndTheNarrowListBelow) {
  storeSample();
  widen(760);
  ASSERT_TRUE(shellShown()) << "no shell at 760";
  widen(759);
  EXPECT_FALSE(shellShown()) << "the shell at 759";
  ASSERT_NE(vault(), nullptr);
  EXPECT_TRUE(vault()->isVisible());
  widen(1280);
  EXPECT_TRUE(shellShown());
}

TEST_F(DesktopShellAppTest, BreakpointsPlaceSidebarToolbarAndListColumn) {
  storeSample();
  struct Case {
    int width;
    bool sidebar;
    bool searchKeyCap;  // the full toolbar
    int listColumn;
  };
  const QList<Case> cases = {
      {1039, false, false, 290}, {1040, true, false, 290}, {1099, true, false, 290},
      {1100, true, false, 332},  {1199, true, false, 332}, {1200, true, true, 332},
  };
  for (const Case& c : cases) {
    widen(c.width);
    ASSERT_TRUE(shellShown()) << c.width;
    EXPECT_EQ(shell()->sidebar()->isVisible(), c.sidebar) << c.width;
    EXPECT_EQ(shell()->itemList()->width(), c.listColumn) << c.width;
    QWidget* box = shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_search_box"));
    ASSERT_NE(box, nullptr);
    const QList<QWidget*> caps = box->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    const bool capShown = std::any_of(caps.begin(), caps.end(), [](QWidget* w) {
      return w->isVisible() && !qobject_cast<QLabel*>(w) && !qobject_cast<QLineEdit*>(w);
    });
    EXPECT_EQ(capShown, c.searchKeyCap) << c.width;
  }
  // The narrow layout's tab bar floats over the bottom of the window; nothing of the shell lies under it.
  QWidget* tabs = app->homePage()->findChild<QWidget*>(QStringLiteral("home_tab_bar"));
  ASSERT_NE(tabs, nullptr);
  if (tabs->isVisible()) {
    const int tabsTop = tabs->mapTo(tabs->window(), QPoint(0, 0)).y();
    QWidget* status = shell()->findChild<QWidget*>(QStringLiteral("desk_status_sync"));
    ASSERT_NE(status, nullptr);
    EXPECT_LE(status->mapTo(status->window(), QPoint(0, status->height())).y(), tabsTop);
    EXPECT_LE(shell()->sidebar()->mapTo(shell()->window(), QPoint(0, shell()->sidebar()->height())).y(), tabsTop);
  }
  // Hidden by the user at 1300, it stays hidden across widths until toggled again.
  widen(1300);
  auto* toggle = shell()->findChild<QAbstractButton*>(QStringLiteral("desk_sidebar_toggle"));
  ASSERT_NE(toggle, nullptr);
  QTest::mouseClick(toggle, Qt::LeftButton);
  settle();
  EXPECT_FALSE(shell()->sidebar()->isVisible());
  widen(900);
  widen(1400);
  EXPECT_FALSE(shell()->sidebar()->isVisible());
  QTest::mouseClick(toggle, Qt::LeftButton);
  settle();
  EXPECT_TRUE(shell()->sidebar()->isVisible());
}

TEST_F(DesktopShellAppTest, SearchSelectAndSidebarFiltersThroughRealInput) {
  storeSample();
  widen(1280);
  ASSERT_TRUE(shellShown());
  DeskItemList* list = shell()->itemList();
  EXPECT_EQ(list->model()->rowCount(), 3);
  // The index ran over the stored items: the weak passwords are counted.
  until([&] { return shell()->state().health().ready; });
  EXPECT_TRUE(shell()->state().health().weak.contains("mail"));
  auto* field = shell()->findChild<QLineEdit*>(QStringLiteral("desk_search_field"));
  ASSERT_NE(field, nullptr);
  QTest::mouseClick(field, Qt::LeftButton);
  QTest::keyClicks(field, QStringLiteral("acct"));
  settle();
  ASSERT_EQ(list->model()->rowCount(), 1);
  EXPECT_EQ(list->model()->itemAt(0)->id, QStringLiteral("bank"));
  QTest::mouseClick(list->view()->viewport(), Qt::LeftButton, {}, rowCentre("bank"));
  settle();
  EXPECT_EQ(shell()->state().selectedId, std::optional<QString>("bank"));
  // Searching away from the selected item clears the selection in the list layout.
  field->selectAll();
  QTest::keyClicks(field, QStringLiteral("zzz"));
  settle();
  EXPECT_EQ(list->model()->rowCount(), 0);
  EXPECT_FALSE(shell()->state().selectedId.has_value());
  auto* empty = list->findChild<QLabel*>(QStringLiteral("desk_list_empty"));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->text(), QStringLiteral("No items match your search"));
  field->selectAll();
  QTest::keyClick(field, Qt::Key_Backspace);
  settle();
  // A tag entry narrows the list; the weak finding shows its count.
  auto* work = shell()->sidebar()->findChild<DeskSideItem*>(QStringLiteral("desk_side_tag_") +
                                                            VaultTagNames::keyOf("Work"));
  ASSERT_NE(work, nullptr);
  QTest::mouseClick(work, Qt::LeftButton);
  settle();
  ASSERT_EQ(list->model()->rowCount(), 1);
  EXPECT_EQ(list->model()->itemAt(0)->id, QStringLiteral("mail"));
  auto* weak = shell()->sidebar()->findChild<DeskSideItem*>(QStringLiteral("desk_side_health_weak"));
  ASSERT_NE(weak, nullptr);
  EXPECT_TRUE(weak->spec().alert.has_value());
  auto* sync = shell()->sidebar()->findChild<DeskSyncBox*>(QStringLiteral("desk_sync_box"));
  ASSERT_NE(sync, nullptr);
  EXPECT_EQ(sync->accessibleName(), QStringLiteral("Sync is off"));
  auto* status = shell()->findChild<QWidget*>(QStringLiteral("desk_status_sync"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->accessibleName(), QStringLiteral("Sync is off"));
}

TEST_F(DesktopShellAppTest, SidebarEntriesAreKeptAcrossPassesAndFollowTheState) {
  storeSample();
  widen(1280);
  ASSERT_TRUE(shellShown());
  auto* all = shell()->sidebar()->findChild<DeskSideItem*>(QStringLiteral("desk_side_all"));
  auto* home = shell()->sidebar()->findChild<DeskSideItem*>(QStringLiteral("desk_side_tag_") +
                                                            VaultTagNames::keyOf("Home"));
  ASSERT_NE(all, nullptr);
  ASSERT_NE(home, nullptr);
  ASSERT_TRUE(all->spec().selected);
  QTest::mouseClick(home, Qt::LeftButton);
  settle();
  // The same entries, now telling the new choice.
  EXPECT_EQ(shell()->sidebar()->findChild<DeskSideItem*>(QStringLiteral("desk_side_all")), all);
  EXPECT_FALSE(all->spec().selected);
  EXPECT_TRUE(home->spec().selected);
  EXPECT_TRUE(home->spec().checked);
  ASSERT_EQ(shell()->itemList()->model()->rowCount(), 1);
  // A search narrows the tag counts in place.
  auto* work = shell()->sidebar()->findChild<DeskSideItem*>(QStringLiteral("desk_side_tag_") +
                                                            VaultTagNames::keyOf("Work"));
  ASSERT_NE(work, nullptr);
  QTest::mouseClick(home, Qt::LeftButton);
  settle();
  EXPECT_EQ(work->spec().count, std::optional<int>(1));
  QTest::mouseClick(searchField(), Qt::LeftButton);
  QTest::keyClicks(searchField(), QStringLiteral("bank"));
  settle();
  EXPECT_EQ(shell()->sidebar()->findChild<DeskSideItem*>(QStringLiteral("desk_side_tag_") +
                                                         VaultTagNames::keyOf("Work")),
            work);
  EXPECT_EQ(work->spec().count, std::optional<int>(0));
  EXPECT_FALSE(work->isEnabled());
  // The entry still answers clicks after being updated: "All items" clears the tag filter again.
  QTest::mouseClick(all, Qt::LeftButton);
  settle();
  EXPECT_TRUE(shell()->state().selectedTags().isEmpty());
}

TEST_F(DesktopShellAppTest, KeyboardCommandsSearchCopyToggleAndListShortcuts) {
  storeSample();
  widen(1280);
  ASSERT_TRUE(shellShown());
  // The shell holds the keyboard from the start, so its commands work before anything is clicked.
  // The first visit's help sheet keeps the keyboard while it is open; closing it gives the keyboard to the shell.
  EXPECT_NE(QApplication::focusWidget(), shell());
  dismissHelpSheet();
  EXPECT_TRUE(until([&] { return QApplication::focusWidget() == shell(); }));
  QLineEdit* field = searchField();
  ASSERT_NE(field, nullptr);
  field->setText(QStringLiteral("old"));
  press(Qt::Key_F, Qt::ControlModifier);
  EXPECT_TRUE(field->hasFocus());
  EXPECT_EQ(field->selectedText(), QStringLiteral("old")) << "Ctrl F selects the whole search text";
  QTest::keyClicks(field, QStringLiteral("acct"));
  settle();
  ASSERT_EQ(shell()->itemList()->model()->rowCount(), 1);
  QTest::mouseClick(shell()->itemList()->view()->viewport(), Qt::LeftButton, {}, rowCentre("bank"));
  settle();
  ASSERT_EQ(shell()->state().selectedId, std::optional<QString>("bank"));

  // Inside the search field Ctrl C and Ctrl A keep their meaning; Ctrl Shift C still copies the user name.
  field->setFocus();
  field->selectAll();
  press(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboardText(), QStringLiteral("acct"));
  press(Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(until([&] { return clipboardText() == QStringLiteral("acct-7"); })) << clipboardText().toStdString();

  // Escape empties the search and gives the keyboard back to the shell.
  press(Qt::Key_Escape);
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_TRUE(shell()->state().query.isEmpty());
  EXPECT_EQ(QApplication::focusWidget(), shell());
  EXPECT_EQ(shell()->itemList()->model()->rowCount(), 3);
  // Outside a text field Ctrl C copies the shown item's password exactly as stored.
  press(Qt::Key_C, Qt::ControlModifier);
  EXPECT_TRUE(until([&] { return clipboardText() == QStringLiteral("correct-Horse-battery-staple-9"); }));

  // Ctrl Shift D hides and shows the sidebar; a chord with another modifier does nothing.
  ASSERT_TRUE(shell()->sidebar()->isVisible());
  press(Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(shell()->sidebar()->isVisible());
  press(Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
  press(Qt::Key_D, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_FALSE(shell()->sidebar()->isVisible());
  press(Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(shell()->sidebar()->isVisible());

  // Ctrl / lists the shortcuts this program answers; Escape closes the list and the shell takes the keyboard.
  press(Qt::Key_Slash, Qt::ControlModifier);
  QWidget* list = shortcutList();
  ASSERT_NE(list, nullptr);
  QStringList rows;
  for (QLabel* row : list->findChildren<QLabel*>(QStringLiteral("desk_shortcut_row"))) rows.append(row->text());
  // Ctrl S saves only an edit; the list names no Save.
  EXPECT_EQ(rows, (QStringList{"New item", "Search vault...", "Command palette", "Edit", "Copy password",
                               "Copy username", "Lock vault", "Sidebar", "Quick Access", "Select All",
                               "Keyboard shortcuts", "close"}));
  QStringList caps;
  for (DeskKbd* cap : list->findChildren<DeskKbd*>()) caps.append(cap->label());
  EXPECT_EQ(caps, (QStringList{"Ctrl N", "Ctrl F", "Ctrl K", "Ctrl E", "Ctrl C", "Ctrl Shift C",
                               "Ctrl Shift L", "Ctrl Shift D", "Ctrl Shift Space", "Ctrl A", "Ctrl /", "Esc"}));
  press(Qt::Key_Escape);
  EXPECT_TRUE(until([&] { return shortcutList() == nullptr; }));
  EXPECT_TRUE(until([&] { return QApplication::focusWidget() == shell(); }));
  // Its close button closes it too.
  press(Qt::Key_Slash, Qt::ControlModifier);
  ASSERT_NE(shortcutList(), nullptr);
  auto* close = shortcutList()->findChild<QAbstractButton*>(QStringLiteral("desk_shortcut_list_close"));
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton);
  EXPECT_TRUE(until([&] { return shortcutList() == nullptr; }));
}

TEST_F(DesktopShellAppTest, CtrlShiftLLocksWhileTypingAndEscapeWithNothingOpenPassesOn) {
  storeSample();
  widen(1280);
  ASSERT_TRUE(shellShown());
  dismissHelpSheet();
  EXPECT_TRUE(until([&] { return QApplication::focusWidget() == shell(); }));
  // Nothing to close: Escape is left to the rest of the window, and Ctrl C without a shown item copies nothing.
  QGuiApplication::clipboard()->setText(QStringLiteral("before"));
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  escape.setAccepted(false);
  QApplication::sendEvent(shell(), &escape);
  EXPECT_FALSE(escape.isAccepted());
  press(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(clipboardText(), QStringLiteral("before"));
  QTest::mouseClick(searchField(), Qt::LeftButton);
  QTest::keyClicks(searchField(), QStringLiteral("ma"));
  press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(untilState(AuthState::locked));
}

TEST_F(DesktopShellAppTest, ToolbarGapsArePlainSpaceUnderThisFrame) {
  storeSample();
  widen(1280);
  ASSERT_TRUE(shellShown());
  // The frame here draws its caption strip itself and lends the toolbar no title-bar role.
  EXPECT_EQ(shell()->toolbar()->findChildren<DeskToolbarGap*>().size(), 2);
  EXPECT_EQ(shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_toolbar_drag")), nullptr);
  auto* sidebarToggle = shell()->findChild<QWidget*>(QStringLiteral("desk_sidebar_toggle"));
  ASSERT_NE(sidebarToggle, nullptr);
  EXPECT_EQ(sidebarToggle->mapTo(shell()->toolbar(), QPoint(0, 0)).x(), 12);
}

TEST_F(DesktopShellAppTest, TheVaultKeyNoticeShowsAsAStripUnderTheToolbarAndOkHidesIt) {
  storeSample();
  widen(1280);
  ASSERT_TRUE(shellShown());
  dismissHelpSheet();
  auto strip = [&](const char* name) {
    return shell()->findChild<QWidget*>(QStringLiteral("vault_key_banner_") + QString::fromLatin1(name));
  };
  // Nothing to tell: the strips take no room.
  auto* notices = shell()->findChild<QWidget*>(QStringLiteral("desk_notice_strips"));
  ASSERT_NE(notices, nullptr);
  EXPECT_EQ(notices->height(), 0);
  VaultKeyNoticeNotifier& notice = scope->read(vaultKeyNoticeProvider);
  notice.set(VaultKeyNotice::pending);
  settle();
  QWidget* pending = strip("pending");
  ASSERT_NE(pending, nullptr);
  EXPECT_TRUE(pending->isVisible());
  EXPECT_GE(pending->height(), 44);
  EXPECT_EQ(pending->accessibleName(), en().vaultKeyRenewalPending() + QStringLiteral(" ") +
                                           en().vaultKeyRenewalPendingKeepKey());
  // The long text keeps to two lines, cut with an ellipsis.
  auto* text = pending->findChild<QLabel*>(QStringLiteral("vault_key_banner_text"));
  ASSERT_NE(text, nullptr);
  EXPECT_LE(text->text().count(QLatin1Char('\n')), 1);
  // It lies between the toolbar and the list.
  EXPECT_GE(pending->mapTo(shell(), QPoint(0, 0)).y(), shell()->toolbar()->mapTo(shell(), QPoint(0, 0)).y() + 50);
  // A lock and an unlock with no renewal pending leave the notice as it was.
  press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(untilState(AuthState::locked));
  enterPassword(QString::fromLatin1(kPassword));
  ASSERT_TRUE(untilState(AuthState::unlocked));
  ASSERT_TRUE(until([&] { return shellShown() && strip("pending") && strip("pending")->isVisible(); }));
  EXPECT_EQ(notice.state(), std::optional<VaultKeyNotice>(VaultKeyNotice::pending));
  auto* ok = strip("pending")->findChild<QAbstractButton*>(QStringLiteral("vault_key_banner_ok"));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->text(), en().ok());
  QTest::mouseClick(ok, Qt::LeftButton);
  settle();
  EXPECT_FALSE(notice.state().has_value());
  EXPECT_EQ(shell()->findChild<QWidget*>(QStringLiteral("vault_key_banner_pending")), nullptr);
  // An abandoned renewal speaks in the warning tone with its own text.
  notice.set(VaultKeyNotice::abandoned);
  settle();
  ASSERT_NE(strip("abandoned"), nullptr);
  EXPECT_EQ(strip("abandoned")->accessibleName(), en().vaultKeyRenewalFailed());
}

TEST_F(DesktopShellAppTest, AnEmptyVaultShowsItsStateAndTheLockButtonLocks) {
  widen(1280);
  ASSERT_TRUE(shellShown());
  // The database opens with the first read, after the shell shows its loading state; the empty vault's page is
  // made when it first shows.
  EXPECT_TRUE(until([&] { return shown(QStringLiteral("desk_empty_vault")) != nullptr; }));
  EXPECT_EQ(shell()->findChild<QWidget*>(QStringLiteral("desk_load_error")), nullptr);
  // Its button works on first use: the type picker opens in the pane.
  clickOn(shown(QStringLiteral("desk_empty_new_item")));
  EXPECT_TRUE(until([&] { return shown(QStringLiteral("desk_new_picker")) != nullptr; }));
  auto* lock = shell()->findChild<QAbstractButton*>(QStringLiteral("desk_lock_button"));
  ASSERT_NE(lock, nullptr);
  QTest::mouseClick(lock, Qt::LeftButton);
  settle();
  EXPECT_TRUE(untilState(AuthState::locked));
  EXPECT_EQ(shown(QStringLiteral("desk_new_picker")), nullptr);
  EXPECT_EQ(shown(QStringLiteral("desk_empty_vault")), nullptr);
  EXPECT_FALSE(shellShown());
}

TEST_F(DesktopShellAppTest, PicturesInBothThemesAndWidthsShowNoClippedLabel) {
  storeSample();
  const QString folder = kv::test::binaryPath(QStringLiteral("../screenshots"));
  QDir().mkpath(folder);
  for (const bool dark : {false, true}) {
    AppTheme::installOnApplication(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
    for (const int width : {1280, 800}) {
      widen(width, 760);
      ASSERT_TRUE(shellShown());
      settle();
      const QImage picture = shell()->grab().toImage();
      const QString name = QStringLiteral("%1/desktop_shell_%2_%3.png").arg(folder, dark ? "dark" : "light").arg(width);
      EXPECT_TRUE(picture.save(name)) << name.toStdString();
      // The toolbar is painted in the theme's frame colour.
      const QColor frame = picture.pixelColor(picture.width() / 2, 2);
      EXPECT_EQ(frame.lightness() < 80, dark) << name.toStdString();
      EXPECT_EQ(clippedLabels(shell()), QStringList()) << name.toStdString();
    }
  }
}

// The sheet that holds a widget, by its content's name, or null.
ui::ModalRoute* sheetOf(const char* content) {
  for (QWidget* shown : QApplication::allWidgets()) {
    if (shown->objectName() != QLatin1String(content) || !shown->isVisible()) continue;
    for (QWidget* w = shown; w != nullptr; w = w->parentWidget()) {
      if (auto* route = qobject_cast<ui::ModalRoute*>(w)) return route;
    }
  }
  return nullptr;
}

// A new vault's first visit at 1280: the help sheet, then the import offer, both sheets of one width.
TEST_F(DesktopShellAppTest, TheFirstVisitsHelpSheetAndImportOfferShareOneWidth) {
  storeSample();
  widen(1280);
  ASSERT_TRUE(shellShown());
  ASSERT_TRUE(until([&] { return sheetOf("help_sheet") != nullptr; }));
  const int help = sheetOf("help_sheet")->panel()->width();
  EXPECT_LT(help, 1280);
  closeHelpSheet();
  // The offer follows at once: a new vault brings no further load.
  ASSERT_TRUE(until([&] { return sheetOf("import_suggestion_sheet") != nullptr; }));
  EXPECT_EQ(sheetOf("import_suggestion_sheet")->panel()->width(), help);
}

// The help sheet's chip for Keep on Screen draws the pin that the action has on every other screen.
TEST_F(DesktopShellAppTest, TheHelpSheetsKeepOnScreenChipDrawsThePin) {
  storeSample();
  widen(1280);
  ASSERT_TRUE(shellShown());
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("help_related_keepOnScreen")) != nullptr; }));
  auto* keep = qobject_cast<QAbstractButton*>(shown(QStringLiteral("help_related_keepOnScreen")));
  ASSERT_NE(keep, nullptr);
  const QColor accent = KvThemeBuildContext::kv(keep).accent();
  const QImage pin = MaterialIcons::icon(u"push_pin", 16, accent).pixmap(16, 16).toImage();
  EXPECT_EQ(keep->icon().pixmap(16, 16).toImage(), pin);
}

// What the window draws of the shell after an unlock at 1280: each paint noted with whether the rows were in.
class ShellPaints final : public QObject {
 public:
  explicit ShellPaints(std::function<bool()> rowsIn) : rowsIn_(std::move(rowsIn)) {
    QApplication::instance()->installEventFilter(this);
  }
  ~ShellPaints() override { QApplication::instance()->removeEventFilter(this); }
  int loadingPaints = 0;
  int paintsBeforeRows = 0;
  int paintsWithRows = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* w = qobject_cast<QWidget*>(watched);
    if (event->type() == QEvent::Paint && w && insideShell(w)) {
      if (w->objectName() == QStringLiteral("desk_loading")) ++loadingPaints;
      ++(rowsIn_() ? paintsWithRows : paintsBeforeRows);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  static bool insideShell(const QWidget* w) {
    for (; w; w = w->parentWidget()) {
      if (qobject_cast<const DesktopShell*>(w)) return true;
    }
    return false;
  }
  std::function<bool()> rowsIn_;
};

// The vault locked at desktop width, so the next unlock builds the shell while its first read runs.
class FirstReadTest : public DesktopShellAppTest {
 protected:
  void lockAtDesktopWidth() {
    storeSample();
    widen(1280);
    ASSERT_TRUE(shellShown());
    dismissHelpSheet();
    press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(untilState(AuthState::locked));
  }
  bool rowsIn() const { return shell() && shell()->itemList()->model()->rowCount() == 3; }
};

// An unlock whose read ends quickly: the window keeps the unlock screen's frame until the rows are in, then
// draws the shell whole; the loading page is never drawn.
TEST_F(FirstReadTest, AQuickFirstReadDrawsTheShellOnceWithItsRows) {
  lockAtDesktopWidth();
  ShellPaints paints([&] { return rowsIn(); });
  enterPassword(QString::fromLatin1(kPassword));
  ASSERT_TRUE(until([&] { return shellShown() && paints.paintsWithRows > 0; }));
  EXPECT_EQ(paints.loadingPaints, 0);
  EXPECT_EQ(paints.paintsBeforeRows, 0) << "the shell was drawn before its rows";
  EXPECT_TRUE(slot->updatesEnabled());
}

// A read that outlasts the bound: the whole shell shows its loading page, and the rows follow when the read ends.
TEST_F(FirstReadTest, ASlowFirstReadShowsTheLoadingPageAtTheBound) {
  lockAtDesktopWidth();
  HeldWrites writes;
  ASSERT_TRUE(until([&] { return writes.held(); }));
  ShellPaints paints([&] { return rowsIn(); });
  enterPassword(QString::fromLatin1(kPassword));
  ASSERT_TRUE(until([&] { return shell() != nullptr; }));
  settle();
  ASSERT_TRUE(vault()->listState().loading()) << "the read was not held";
  EXPECT_FALSE(slot->updatesEnabled());
  EXPECT_EQ(paints.paintsBeforeRows, 0);
  clock->advance(DesktopShell::kFirstReadHoldMs);
  EXPECT_TRUE(slot->updatesEnabled());
  EXPECT_TRUE(until([&] { return paints.loadingPaints > 0; }));
  writes.open();
  EXPECT_TRUE(until([&] { return writes.done() && paints.paintsWithRows > 0; }));
}

// A lock while the window holds its frame for the first read gives the window its drawing back.
TEST_F(FirstReadTest, ALockDuringTheFirstReadLeavesTheWindowDrawing) {
  lockAtDesktopWidth();
  HeldWrites writes;
  ASSERT_TRUE(until([&] { return writes.held(); }));
  enterPassword(QString::fromLatin1(kPassword));
  ASSERT_TRUE(until([&] { return shell() != nullptr; }));
  ASSERT_FALSE(slot->updatesEnabled());
  press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(untilState(AuthState::locked));
  EXPECT_TRUE(slot->updatesEnabled());
  writes.open();
  EXPECT_TRUE(until([&] { return writes.done(); }));
  // The unlock screen draws again.
  QLineEdit* field = find<QLineEdit>("authPasswordField");
  ASSERT_NE(field, nullptr);
  PaintCounter fieldPaints(field);
  field->update();
  EXPECT_TRUE(until([&] { return fieldPaints.paints > 0; }));
}

}  // namespace
}  // namespace kv::test
