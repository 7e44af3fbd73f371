// The settings of a wide window in the program as it runs: opened from the shell's toolbar they show the column of
// panes beside one page; the search filters the column and points at one row, which is flashed; panes are picked
// by mouse and by keys, the scroll spy follows the user, a user scroll cancels a scroll in progress and its flash;
// the narrow width keeps the narrow list with the same screen; a theme and a language change leave the user where
// they were.
#include "tests/app/desktop_shell/desktop_shell_app_fixture.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include "app/features/home/main_screen.h"
#include "app/features/settings/settings_desktop_layout.h"
#include "app/features/settings/settings_screen.h"
#include "app/state/appearance_settings.h"
#include "platform/ui/reduce_motion.h"
#include "tests/support/pixels.h"

namespace kv::test {
namespace {

class DeskSettingsLayoutTest : public DesktopShellAppTest {
 protected:
  // The shell at 1280 wide with its settings opened from the toolbar's gear, by a click.
  SettingsDesktopLayout* openWideSettings() {
    storeSample();
    widen(1280);
    if (!shellShown()) return nullptr;
    dismissHelpSheet();
    clickOn(shell()->toolbar()->findChild<DeskButton*>(QStringLiteral("desk_settings_button")));
    SettingsScreen* screen = shell()->settingsScreen();
    if (!screen || !screen->isVisible()) return nullptr;
    return screen->desktopLayout();
  }
  static QWidget* entry(SettingsDesktopLayout* desk, SettingsPane pane) {
    return desk->findChild<QWidget*>(QStringLiteral("settings_desk_nav_") + settingsPaneKey(pane));
  }
  static QList<SettingsPane> shownEntries(SettingsDesktopLayout* desk) {
    QList<SettingsPane> out;
    for (const SettingsPane pane : desk->panes()) {
      if (entry(desk, pane)->isVisible()) out << pane;
    }
    return out;
  }
  static int offset(SettingsDesktopLayout* desk) { return desk->page()->verticalScrollBar()->value(); }
  // Where a pane's section sits in the page's view.
  static int topInView(SettingsDesktopLayout* desk, SettingsPane pane) {
    return desk->sectionTop(pane).value_or(-1000) - offset(desk);
  }
  static QWidget* flash(SettingsDesktopLayout* desk) {
    for (QWidget* w : desk->findChildren<QWidget*>(QStringLiteral("settings_desk_flash"))) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }
  static void type(QLineEdit* field, const QString& text) {
    QTest::mouseClick(field, Qt::LeftButton);
    QTest::keyClicks(field, text);
    settle();
  }
  // A turn of the mouse wheel over the page, as the window system delivers it.
  static void wheel(SettingsDesktopLayout* desk, int notches) {
    QWidget* viewport = desk->page()->viewport();
    const QPointF at = viewport->rect().center();
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
    settle();
  }
  MainScreen* home() const {
    QWidget* page = app->homePage();
    auto* screen = qobject_cast<MainScreen*>(page);
    return screen ? screen : page->findChild<MainScreen*>();
  }
};

TEST_F(DeskSettingsLayoutTest, AWideWindowShowsPanesBesideThePageAndTheNarrowWidthKeepsTheList) {
  QPointer<SettingsDesktopLayout> desk = openWideSettings();
  ASSERT_NE(desk, nullptr);
  QPointer<SettingsScreen> screen = shell()->settingsScreen();
  EXPECT_EQ(screen->list(), nullptr);
  EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("settings_list")), nullptr);
  // Every pane in the column (the test session offers no hot key) and as a section of the page, with its body.
  const QList<SettingsPane> expected = {SettingsPane::appearance, SettingsPane::security, SettingsPane::background,
                                        SettingsPane::autofill,   SettingsPane::vault,    SettingsPane::cloud,
                                        SettingsPane::backup,     SettingsPane::help,     SettingsPane::about};
  EXPECT_EQ(shownEntries(desk), expected);
  EXPECT_EQ(desk->selectedPane(), SettingsPane::appearance);
  for (const SettingsPane pane : expected) EXPECT_TRUE(desk->sectionTop(pane).has_value()) << settingsPaneKey(pane).toStdString();
  EXPECT_EQ(screen->findChildren<QWidget*>(QStringLiteral("settings_lock_now_tile")).size(), 1);
  EXPECT_TRUE(desk->section(SettingsPane::backup)->findChild<QWidget*>(QStringLiteral("settings_export_vault")));
  // The pane titles replace the narrow list's headers.
  EXPECT_EQ(desk->findChild<QLabel*>(QStringLiteral("settings_desk_title_security"))->text(), en().settingsPaneSecurity());
  EXPECT_GE(desk->page()->width(), 900);
  EXPECT_LE(desk->findChild<QWidget*>(QStringLiteral("settings_desk_page"))->width(), 844);

  // On the backup pane, then narrow: the same screen shows the narrow list in the tab, once.
  clickOn(entry(desk, SettingsPane::backup));
  ASSERT_EQ(screen->selectedPane(), SettingsPane::backup);
  widen(620);
  ASSERT_FALSE(screen.isNull());
  tap(home()->tabButton(MainScreen::settingsTab));
  EXPECT_EQ(settingsScreenKey.currentState(), screen.data());
  EXPECT_FALSE(screen->showingDesktopLayout());
  EXPECT_TRUE(desk.isNull());
  ASSERT_NE(screen->list(), nullptr);
  EXPECT_TRUE(screen->list()->isVisible());
  EXPECT_EQ(screen->findChildren<QWidget*>(QStringLiteral("settings_lock_now_tile")).size(), 1);
  EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("settings_desktop")), nullptr);

  // Wide again: the page opens at the pane that was selected.
  widen(1280);
  clickOn(shell()->toolbar()->findChild<DeskButton*>(QStringLiteral("desk_settings_button")));
  if (!shell()->settingsScreen() || !shell()->settingsScreen()->isVisible()) {
    clickOn(shell()->toolbar()->findChild<DeskButton*>(QStringLiteral("desk_settings_button")));
  }
  ASSERT_EQ(shell()->settingsScreen(), screen.data());
  desk = screen->desktopLayout();
  ASSERT_NE(desk, nullptr);
  until([&] { return topInView(desk, SettingsPane::backup) == 24 || offset(desk) == desk->page()->verticalScrollBar()->maximum(); });
  EXPECT_EQ(desk->selectedPane(), SettingsPane::backup);
  EXPECT_GT(offset(desk), 0);
}

TEST_F(DeskSettingsLayoutTest, TypingInTheSearchFiltersTheColumnAndEnterBringsTheRowAndFlashesIt) {
  SettingsDesktopLayout* desk = openWideSettings();
  ASSERT_NE(desk, nullptr);
  QLineEdit* field = desk->searchField();
  EXPECT_EQ(field->placeholderText(), en().settingsSearchHint());

  type(field, QStringLiteral("lock"));
  EXPECT_EQ(shownEntries(desk), QList<SettingsPane>{SettingsPane::security});
  // The selected pane stopped matching: the page went to the first listed one.
  EXPECT_EQ(desk->selectedPane(), SettingsPane::security);
  EXPECT_EQ(topInView(desk, SettingsPane::security), 24);
  // A growing text that still matches does not move the page.
  const int before = offset(desk);
  type(field, QStringLiteral("  ON"));
  EXPECT_EQ(offset(desk), before);
  EXPECT_EQ(shownEntries(desk), QList<SettingsPane>{SettingsPane::security});

  // A word nothing contains: no entries, "No results" in the page area; deleting it shows the page again.
  type(field, QStringLiteral(" xyzzy"));
  EXPECT_TRUE(shownEntries(desk).isEmpty());
  QWidget* none = desk->findChild<QWidget*>(QStringLiteral("settings_desk_no_results"));
  ASSERT_NE(none, nullptr);
  EXPECT_TRUE(none->isVisible());
  EXPECT_FALSE(desk->page()->isVisible());
  for (int i = 0; i < 6; ++i) QTest::keyClick(field, Qt::Key_Backspace);
  settle();
  EXPECT_FALSE(none->isVisible());
  EXPECT_TRUE(desk->page()->isVisible());
  EXPECT_EQ(desk->selectedPane(), SettingsPane::security);

  // Upper case and two spaces: the same pane; Enter scrolls to the row, flashes it and ends the search.
  field->clear();
  type(field, QStringLiteral("LOCK  MINIMIZE"));
  EXPECT_EQ(shownEntries(desk), QList<SettingsPane>{SettingsPane::security});
  QTest::keyClick(field, Qt::Key_Return);
  settle();
  EXPECT_EQ(desk->selectedPane(), SettingsPane::security);
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_EQ(shownEntries(desk).size(), desk->panes().size());
  QWidget* row = desk->section(SettingsPane::security)->findChild<QWidget*>(QStringLiteral("settings_lock_on_minimize_tile"));
  ASSERT_NE(row, nullptr);
  QWidget* shownFlash = flash(desk);
  ASSERT_NE(shownFlash, nullptr);
  const QWidget* content = desk->findChild<QWidget*>(QStringLiteral("settings_desk_page"));
  EXPECT_EQ(shownFlash->geometry(), QRect(row->mapTo(content, QPoint(0, 0)), row->size()));
  EXPECT_EQ(shownFlash->property("flashCounter").toInt(), 1);
  const QRect inView(QPoint(0, offset(desk)), desk->page()->viewport()->size());
  EXPECT_TRUE(inView.contains(shownFlash->geometry()));

  // Only spaces list every pane and move nothing.
  const int at = offset(desk);
  type(field, QStringLiteral("   "));
  EXPECT_EQ(shownEntries(desk).size(), desk->panes().size());
  EXPECT_EQ(offset(desk), at);
}

TEST_F(DeskSettingsLayoutTest, PanesArePickedByMouseAndByKeysAndTheSpyFollowsTheUser) {
  SettingsDesktopLayout* desk = openWideSettings();
  ASSERT_NE(desk, nullptr);
  SettingsScreen* screen = shell()->settingsScreen();

  clickOn(entry(desk, SettingsPane::vault));
  EXPECT_EQ(desk->selectedPane(), SettingsPane::vault);
  EXPECT_EQ(topInView(desk, SettingsPane::vault), 24);

  // The entry holds the focus after the click; the arrows move the selection and the page.
  ASSERT_EQ(QApplication::focusWidget(), entry(desk, SettingsPane::vault));
  press(Qt::Key_Down);
  EXPECT_EQ(desk->selectedPane(), SettingsPane::cloud);
  EXPECT_EQ(QApplication::focusWidget(), entry(desk, SettingsPane::cloud));
  EXPECT_EQ(topInView(desk, SettingsPane::cloud), 24);
  press(Qt::Key_Home);
  EXPECT_EQ(desk->selectedPane(), SettingsPane::appearance);
  EXPECT_EQ(offset(desk), 0);
  press(Qt::Key_Up);
  EXPECT_EQ(desk->selectedPane(), SettingsPane::appearance);
  press(Qt::Key_End);
  EXPECT_EQ(desk->selectedPane(), SettingsPane::about);
  EXPECT_EQ(offset(desk), desk->page()->verticalScrollBar()->maximum());
  press(Qt::Key_Down);
  EXPECT_EQ(desk->selectedPane(), SettingsPane::about);
  // Enter on an entry puts the focus into its section.
  entry(desk, SettingsPane::about)->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Up);
  press(Qt::Key_Up);
  ASSERT_EQ(desk->selectedPane(), SettingsPane::backup);
  press(Qt::Key_Return);
  QWidget* focused = QApplication::focusWidget();
  ASSERT_NE(focused, nullptr);
  EXPECT_TRUE(desk->section(SettingsPane::backup)->isAncestorOf(focused));

  // The wheel: the spy selects the section under the probe line, and the last pane at the end of the page.
  clickOn(entry(desk, SettingsPane::appearance));
  ASSERT_EQ(offset(desk), 0);
  int turns = 0;
  while (desk->selectedPane() == SettingsPane::appearance && turns++ < 40) wheel(desk, 1);
  EXPECT_EQ(desk->selectedPane(), SettingsPane::security);
  const int probe = offset(desk) + 24 + std::min(desk->page()->viewport()->height() / 4, 160);
  EXPECT_LE(*desk->sectionTop(SettingsPane::security), probe);
  // Each turn moves at most a page: on to the end of the page.
  for (int turn = 0; turn < 200 && offset(desk) < desk->page()->verticalScrollBar()->maximum(); ++turn) wheel(desk, 3);
  ASSERT_EQ(offset(desk), desk->page()->verticalScrollBar()->maximum());
  EXPECT_EQ(desk->selectedPane(), SettingsPane::about);

  // The shell's way to a section lands on its pane.
  screen->showSection(SettingsSection::tags);
  settle();
  EXPECT_EQ(desk->selectedPane(), SettingsPane::vault);
  EXPECT_EQ(topInView(desk, SettingsPane::vault), 24);
  screen->showSection(SettingsSection::devices);
  settle();
  EXPECT_EQ(desk->selectedPane(), SettingsPane::background);

  // Back to the vault from the column's last entry, by keys.
  QWidget* back = desk->findChild<QWidget*>(QStringLiteral("settings_desk_back"));
  ASSERT_NE(back, nullptr);
  ASSERT_TRUE(back->isVisible());
  back->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Space);
  EXPECT_FALSE(shell()->state().settingsOpen);
  EXPECT_TRUE(shell()->itemList()->isVisible());
}

TEST_F(DeskSettingsLayoutTest, AUserScrollCancelsAScrollInProgressAndItsFlash) {
  ui::ScopedReduceMotion animated(false);
  SettingsDesktopLayout* desk = openWideSettings();
  ASSERT_NE(desk, nullptr);
  // Animated: the row is flashed once the page arrives.
  type(desk->searchField(), QStringLiteral("version"));
  QTest::keyClick(desk->searchField(), Qt::Key_Return);
  EXPECT_TRUE(desk->scrollRunning());
  ASSERT_TRUE(until([&] { return flash(desk) != nullptr; }));
  EXPECT_EQ(desk->selectedPane(), SettingsPane::about);
  const int flashes = desk->flashCounter();

  // Again from the top; the wheel turns during the animation.
  clickOn(entry(desk, SettingsPane::appearance));
  ASSERT_TRUE(until([&] { return !desk->scrollRunning(); }));
  EXPECT_EQ(flash(desk), nullptr);
  type(desk->searchField(), QStringLiteral("version"));
  QTest::keyClick(desk->searchField(), Qt::Key_Return);
  ASSERT_TRUE(desk->scrollRunning());
  wheel(desk, 1);
  EXPECT_FALSE(desk->scrollRunning());
  const int stopped = offset(desk);
  QTest::qWait(500);
  settle();
  EXPECT_EQ(flash(desk), nullptr);
  EXPECT_EQ(desk->flashCounter(), flashes);
  EXPECT_EQ(offset(desk), stopped);
}

TEST_F(DeskSettingsLayoutTest, AThemeAndALanguageChangeLeaveTheUserOnTheirPane) {
  SettingsDesktopLayout* desk = openWideSettings();
  ASSERT_NE(desk, nullptr);
  QPointer<SettingsScreen> screen = shell()->settingsScreen();
  QPointer<DesktopShell> desk_shell = shell();
  int reloads = 0;
  QObject::connect(&scope->read(vaultRefreshProvider), &NotifierBase::changed, [&] { ++reloads; });

  // The theme row shows on the page while the security pane is selected lower down.
  clickOn(entry(desk, SettingsPane::security));
  const int securityTop = topInView(desk, SettingsPane::security);
  for (int turn = 0; turn < 40 && offset(desk) > 0; ++turn) wheel(desk, -1);
  ASSERT_EQ(offset(desk), 0);
  clickOn(desk->findChild<QWidget*>(QStringLiteral("desk_seg_theme_dark")));
  ASSERT_EQ(scope->read(themeProvider).state(), ThemeMode::dark);
  until([] { return qApp->palette().color(QPalette::Window).lightness() < 80; });
  settle();
  ASSERT_EQ(screen->desktopLayout(), desk);
  EXPECT_EQ(offset(desk), 0);
  EXPECT_EQ(desk->selectedPane(), SettingsPane::appearance);
  EXPECT_TRUE(shell()->state().settingsOpen);

  // A language chosen by keys from the drop-down, then another, from the security pane's place.
  clickOn(entry(desk, SettingsPane::security));
  ASSERT_EQ(topInView(desk, SettingsPane::security), securityTop);
  auto chooseLanguage = [&](const QString& letter) {
    auto* box = desk->findChild<QComboBox*>(QStringLiteral("settings_desk_language_box"));
    ASSERT_NE(box, nullptr);
    box->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(box, letter);
    settle();
  };
  chooseLanguage(QStringLiteral("d"));
  ASSERT_EQ(scope->read(localeProvider).state().canonicalLanguageCode(), QStringLiteral("de"));
  chooseLanguage(QStringLiteral("f"));
  ASSERT_EQ(scope->read(localeProvider).state().canonicalLanguageCode(), QStringLiteral("fr"));
  settle();
  ASSERT_FALSE(screen.isNull());
  EXPECT_EQ(screen->desktopLayout(), desk);
  EXPECT_EQ(shell(), desk_shell.data());
  EXPECT_TRUE(shell()->state().settingsOpen);
  EXPECT_EQ(desk->selectedPane(), SettingsPane::security);
  EXPECT_NEAR(topInView(desk, SettingsPane::security), securityTop, 2);
  EXPECT_EQ(reloads, 0);
  const AppLocalizations& fr = appLocalizationsForLanguage(QStringLiteral("fr"));
  const AppLocalizations& de = appLocalizationsForLanguage(QStringLiteral("de"));
  for (const SettingsPane pane : desk->panes()) {
    EXPECT_EQ(desk->findChild<QLabel*>(QStringLiteral("settings_desk_title_") + settingsPaneKey(pane))->text(),
              deskPaneTitle(fr, pane));
    EXPECT_EQ(entry(desk, pane)->accessibleName(), deskPaneTitle(fr, pane));
  }
  EXPECT_EQ(desk->searchField()->placeholderText(), fr.settingsSearchHint());
  // No German text is left on the page.
  QSet<QString> german;
  QSet<QString> french;
  for (const SettingsPane pane : desk->panes()) {
    for (const QString& text : deskPaneTerms(de, pane)) german << text;
    for (const QString& text : deskPaneTerms(fr, pane)) french << text;
  }
  german.subtract(french);
  ASSERT_FALSE(german.isEmpty());
  int labels = 0;
  for (QLabel* label : desk->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(desk) || label->text().isEmpty()) continue;
    ++labels;
    EXPECT_FALSE(german.contains(label->text())) << "still German: " << label->text().toStdString();
  }
  EXPECT_GE(labels, 30);
  // The search speaks French now.
  type(desk->searchField(), fr.manageTagsTitle().toUpper());
  EXPECT_EQ(shownEntries(desk), QList<SettingsPane>{SettingsPane::vault});
}

// A session that can register the hot key: the quick-access pane stands third, and the devices section is on it.
class DeskSettingsQuickAccessTest : public DeskSettingsLayoutTest {
 protected:
  void SetUp() override {
    AppRunTest::SetUp();
    offerQuickAccess();
    createVault();
  }
};

TEST_F(DeskSettingsQuickAccessTest, TheQuickAccessPaneStandsThirdAndTakesTheDevicesSection) {
  SettingsDesktopLayout* desk = openWideSettings();
  ASSERT_NE(desk, nullptr);
  ASSERT_TRUE(until([&] {
    SettingsScreen* screen = shell()->settingsScreen();
    desk = screen ? screen->desktopLayout() : nullptr;
    return desk && desk->panes().contains(SettingsPane::quickAccess);
  }));
  settle();
  EXPECT_EQ(desk->panes(), allSettingsPanes());
  EXPECT_EQ(shownEntries(desk).value(2), SettingsPane::quickAccess);
  EXPECT_TRUE(desk->section(SettingsPane::quickAccess)->findChild<QWidget*>(QStringLiteral("settings_quick_access_card")));
  shell()->settingsScreen()->showSection(SettingsSection::devices);
  settle();
  EXPECT_EQ(desk->selectedPane(), SettingsPane::quickAccess);
  EXPECT_EQ(topInView(desk, SettingsPane::quickAccess), 24);
  // The search finds the shortcut's row there.
  type(desk->searchField(), QStringLiteral("shortcut"));
  EXPECT_EQ(shownEntries(desk), QList<SettingsPane>{SettingsPane::quickAccess});
}

// A screen reader hears each entry as a button with its pane's title, and which one is selected; its press action
// picks the pane as a click does.
TEST_F(DeskSettingsLayoutTest, TheColumnsEntriesTellAccessibilityWhichPaneIsSelected) {
  SettingsDesktopLayout* desk = openWideSettings();
  ASSERT_NE(desk, nullptr);
  auto reader = [&](SettingsPane pane) { return QAccessible::queryAccessibleInterface(entry(desk, pane)); };
  ASSERT_NE(reader(SettingsPane::appearance), nullptr);
  EXPECT_EQ(reader(SettingsPane::security)->role(), QAccessible::Button);
  EXPECT_EQ(reader(SettingsPane::security)->text(QAccessible::Name), en().settingsPaneSecurity());
  EXPECT_TRUE(reader(SettingsPane::appearance)->state().selected);
  EXPECT_TRUE(reader(SettingsPane::security)->state().selectable);
  EXPECT_FALSE(reader(SettingsPane::security)->state().selected);

  clickOn(entry(desk, SettingsPane::security));
  EXPECT_TRUE(reader(SettingsPane::security)->state().selected);
  EXPECT_FALSE(reader(SettingsPane::appearance)->state().selected);

  QAccessibleActionInterface* press = reader(SettingsPane::backup)->actionInterface();
  ASSERT_NE(press, nullptr);
  press->doAction(QAccessibleActionInterface::pressAction());
  settle();
  EXPECT_EQ(desk->selectedPane(), SettingsPane::backup);
  EXPECT_TRUE(reader(SettingsPane::backup)->state().selected);
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

// How many pixel rows of `text` carry ink, drawn on one line in `font` with nothing to cut it.
int inkRowsOf(const QString& text, const QFont& font, Qt::LayoutDirection direction) {
  QImage picture(800, 300, QImage::Format_RGB32);
  picture.fill(Qt::white);
  {
    QPainter p(&picture);
    p.setLayoutDirection(direction);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, picture.width(), picture.height()), Qt::AlignCenter | Qt::TextSingleLine, text);
  }
  int rows = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      if (!nearColour(picture.pixel(x, y), qRgb(255, 255, 255), 60)) {
        ++rows;
        break;
      }
    }
  }
  return rows;
}

// The first and last pixel rows of `picture` that hold ink on its ground, or {-1, -1}.
std::pair<int, int> inkRowSpan(const QImage& picture) {
  const QRgb ground = commonestColour(picture);
  int first = -1;
  int last = -1;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      if (!nearColour(picture.pixel(x, y), ground, 60)) {
        if (first < 0) first = y;
        last = y;
        break;
      }
    }
  }
  return {first, last};
}

// Every entry of the open language list stands whole in its row, in a language of each direction: its ink as
// tall as the entry's text drawn uncut (a Bengali or Devanagari head line, Nastaliq's tall letters), and inside
// the row, clear of its edges.
TEST_F(DeskSettingsLayoutTest, EveryEntryOfAnOpenDropDownListStandsWholeInItsRow) {
  SettingsDesktopLayout* desk = openWideSettings();
  ASSERT_NE(desk, nullptr);
  for (const char* code : {"ar", "en", "ur"}) {
    SCOPED_TRACE(code);
    scope->read(localeProvider).setLocale(AppLocale::fromTag(QString::fromLatin1(code)));
    settle();
    auto* box = desk->findChild<QComboBox*>(QStringLiteral("settings_desk_language_box"));
    ASSERT_NE(box, nullptr);
    clickOn(box);
    QAbstractItemView* list = box->view();
    ASSERT_TRUE(until([&] { return list->isVisible(); })) << "the list did not open";
    const QImage shown = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    for (int row = 0; row < box->count(); ++row) {
      const QModelIndex index = box->model()->index(row, box->modelColumn());
      const QString text = index.data().toString();
      SCOPED_TRACE(text.toStdString());
      const QRect place = list->visualRect(index);
      ASSERT_TRUE(shown.rect().contains(place)) << "the list shows every entry";
      const auto [top, bottom] = inkRowSpan(shown.copy(place));
      ASSERT_GE(top, 0) << "the entry shows no ink";
      EXPECT_GT(top, 0) << "ink on the row's first pixel row: cut at its top";
      EXPECT_LT(bottom, place.height() - 1) << "ink on the row's last pixel row: cut at its bottom";
      // The list draws its entries in the box's font.
      EXPECT_GE(bottom - top + 1, inkRowsOf(text, box->font(), list->layoutDirection()))
          << "in a row of " << place.height() << " px, ink " << top << ".." << bottom;
    }
    QTest::keyClick(list, Qt::Key_Escape);
    settle();
    ASSERT_FALSE(list->isVisible());
  }
  scope->read(localeProvider).setLocale(AppLocale::fromTag(QStringLiteral("en")));
  settle();
}

}  // namespace
}  // namespace kv::test
