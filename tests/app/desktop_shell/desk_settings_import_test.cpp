// The import wizard on a wide window: a page of the backup pane beside the settings' column, opened from the
// backup pane's row and from the shell's command palette; it stays behind the page while another pane shows and
// comes back with its state; holding an export that is not imported yet, it leaves (with the reminder to delete
// the file) when another pane is chosen or the settings are hidden; a lock closes it with the file. The Import row
// hands another app's export to it, and a wizard that holds one already refuses a second with the busy notice.
// The arrow keys move the focus inside the wizard's page but never out of it.
#include "tests/app/desktop_shell/desktop_shell_app_fixture.h"
#include "tests/support/visible_widget.h"

#include <QFile>
#include <QPointer>
#include <QScrollArea>
#include <QTemporaryDir>

#include "app/features/desktop_shell/desk_overlays.h"
#include "app/features/home/main_screen.h"
#include "app/features/import/import_screen.h"
#include "app/features/settings/settings_desktop_layout.h"
#include "app/features/settings/settings_rows.h"
#include "app/features/settings/settings_screen.h"
#include "app/services/database_service.h"
#include "platform/desktop/file_dialogs.h"
#include "app/features/import/import_screen_parts.h"
#include "platform/core/display_text.h"
#include "app/state/appearance_settings.h"
#include "app/ui/texts/import_text.h"
#include "tests/support/drawn_text.h"
#include "tests/support/text_order.h"
#include "tests/support/test_files.h"

namespace kv::test {
namespace {

class DeskSettingsImportTest : public DesktopShellAppTest {
 protected:
  void SetUp() override {
    beforeStart = [this](ScopedRootScope& root) { root.override<FileDialogs>(fileDialogsProvider, dialogs); };
    DesktopShellAppTest::SetUp();
  }

  // The settings at 1280 px, opened by the gear, on the backup pane picked in the column.
  SettingsScreen* openBackupPane() {
    storeSample();
    widen(1280);
    if (!shellShown()) return nullptr;
    dismissHelpSheet();
    clickOn(gear());
    SettingsScreen* screen = shell()->settingsScreen();
    if (!screen || !screen->desktopLayout()) return nullptr;
    clickOn(entry(screen, SettingsPane::backup));
    return screen;
  }
  QWidget* gear() const { return shell()->toolbar()->findChild<DeskButton*>(QStringLiteral("desk_settings_button")); }
  static QWidget* entry(SettingsScreen* screen, SettingsPane pane) {
    return screen->desktopLayout()->findChild<QWidget*>(QStringLiteral("settings_desk_nav_") + settingsPaneKey(pane));
  }
  // The backup pane's row for other apps' exports, brought into view and clicked.
  void clickImportRow(SettingsScreen* screen) {
    QWidget* row = screen->findChild<QWidget*>(QStringLiteral("settingsImportFromApp"));
    ASSERT_NE(row, nullptr);
    screen->desktopLayout()->page()->ensureWidgetVisible(row);
    settle();
    clickOn(row);
  }
  // The row clicked; the wizard once it shows on the backup pane's page, or null.
  ImportScreen* openWizard(SettingsScreen* screen) {
    clickImportRow(screen);
    if (!until([&] { return screen->deskWizard() && screen->deskWizard()->isVisible(); })) return nullptr;
    return screen->deskWizard();
  }
  static QWidget* layer(SettingsScreen* screen) {
    return screen->findChild<QWidget*>(QStringLiteral("settings_desk_sub_importWizard"));
  }
  // The wizard opened from its row with a two-row export picked and previewed, or null.
  ImportScreen* openWizardWithExport(SettingsScreen* screen) {
    ImportScreen* wizard = openWizard(screen);
    if (!wizard) return nullptr;
    pickExport(wizard);
    return HasFatalFailure() ? nullptr : wizard;
  }
  // The wizard on its Chrome step with a two-row export picked and previewed.
  void pickExport(ImportScreen* wizard) {
    clickOn(shown(QStringLiteral("importSource-googleChrome")));
    ASSERT_EQ(wizard->step(), ImportScreen::Step::instructions);
    const QString path = files.filePath(QStringLiteral("chrome.csv"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("name,url,username,password,note\nsite.example,https://site.example,me,pw-1,\n"
               "other.example,https://other.example,you,pw-2,\n");
    file.close();
    dialogs->answer(path);
    clickOn(shown(QStringLiteral("importChooseFile")));
    ASSERT_TRUE(until([&] { return wizard && !wizard->busy() && wizard->step() == ImportScreen::Step::preview; }));
    ASSERT_TRUE(wizard->holdsUnimportedFile());
  }

  // The wizard on its Chrome step given an export of `csv`, on to its preview.
  void previewExport(ImportScreen* wizard, const QString& name, const QString& csv) {
    clickOn(shown(QStringLiteral("importSource-googleChrome")));
    ASSERT_EQ(wizard->step(), ImportScreen::Step::instructions);
    dialogs->answer(writeTestFile(files, name, csv.toUtf8()));
    clickOn(shown(QStringLiteral("importChooseFile")));
    ASSERT_TRUE(until([&] { return !wizard->busy() && wizard->step() == ImportScreen::Step::preview; }));
  }
  // The preview's group of new items opened, which lists the rows.
  void openNewItems(ImportScreen* wizard) {
    QWidget* group = shown(QStringLiteral("importGroup-newItem"));
    ASSERT_NE(group, nullptr);
    if (auto* scroll = wizard->findChild<QScrollArea*>()) scroll->ensureWidgetVisible(group);
    settle();
    clickOn(group);
    ASSERT_TRUE(until([&] { return wizard->step() == ImportScreen::Step::group; }));
    settle();
  }

  QString writeCsv(const QString& name, int rows) {
    QByteArray csv("name,url,username,password,note\n");
    for (int i = 0; i < rows; ++i) csv += QStringLiteral("site%1.example,https://site%1.example,user%1,pw-%1,\n").arg(i).toUtf8();
    const QString path = writeTestFile(files, name, csv);
    EXPECT_FALSE(path.isEmpty());
    return path;
  }
  // The backup pane's Import row, brought into view on the page and clicked.
  void clickBackupImportRow(SettingsScreen* screen) {
    auto* row = screen->findChild<SettingsRow*>(QStringLiteral("settings_import_vault"));
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(screen->desktopLayout()->page()->isVisible());
    screen->desktopLayout()->page()->ensureWidgetVisible(row);
    settle();
    clickOn(row);
  }
  int storedItems() {
    return int(await(WindowsDatabaseService::_instance().getAllVaultItemsWithPayloads()).items.size());
  }

  std::shared_ptr<PreparedFileDialogs> dialogs = std::make_shared<PreparedFileDialogs>();
  QTemporaryDir files;
};

// An export whose titles and user names hold direction controls: the review's rows, where the user picks what to
// import, show each control as a mark and every text in the order it was written ("Invoice \u202Egnp.exe" would
// read "Invoice exe.png").
TEST_F(DeskSettingsImportTest, TheReviewShowsEachDirectionControlInATitleAndAUserNameAsAMark) {
  QPointer<SettingsScreen> screen = openBackupPane();
  ASSERT_NE(screen, nullptr);
  ImportScreen* wizard = openWizard(screen);
  ASSERT_NE(wizard, nullptr);
  const char16_t controls[] = {u'\u202A', u'\u202B', u'\u202C', u'\u202D', u'\u202E',
                               u'\u2066', u'\u2067', u'\u2068', u'\u2069'};
  const auto titleWith = [&](int i) { return QStringLiteral("Invoice %1 ").arg(i) + QChar(controls[i]) + QStringLiteral("gnp.exe"); };
  const auto userWith = [&](int i) { return QStringLiteral("bob%1").arg(i) + QChar(controls[i]) + QStringLiteral("moc.liame"); };
  const auto marked = [](QString text) {
    for (QChar& c : text) {
      if (isDirectionControl(c.unicode())) c = QChar(kDirectionControlMark);
    }
    return text;
  };
  QString csv = QStringLiteral("name,url,username,password,note\n");
  for (int i = 0; i < int(std::size(controls)); ++i) {
    csv += titleWith(i) + QStringLiteral(",https://site%1.example,").arg(i) + userWith(i) + QStringLiteral(",pw-%1,\n").arg(i);
  }
  previewExport(wizard, QStringLiteral("controls.csv"), csv);
  openNewItems(wizard);
  QStringList texts;
  for (ImportRowTile* tile : wizard->findChildren<ImportRowTile*>()) {
    for (QLabel* label : tile->findChildren<QLabel*>()) texts << label->text();
  }
  for (const QString& text : texts) EXPECT_FALSE(aDirectionControlActs(text)) << text.toStdString();
  // Each user text set apart from the screen around it, its controls as marks.
  const auto isolated = [&](const QString& text) { return setApart(marked(text)); };
  for (int i = 0; i < int(std::size(controls)); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(texts.contains(isolated(titleWith(i)))) << texts.join(u'|').toStdString();
    EXPECT_TRUE(std::any_of(texts.cbegin(), texts.cend(), [&](const QString& t) { return t.startsWith(isolated(userWith(i))); }))
        << texts.join(u'|').toStdString();
  }
}

// In Arabic the review shows a Latin title in its own order ("Shop, Inc.", never ".Shop, Inc") and a title holding
// U+202E with the mark in its place.
TEST_F(DeskSettingsImportTest, TheReviewInArabicShowsALatinTitleInItsOwnOrder) {
  storeSample();
  widen(1280);
  ASSERT_TRUE(shellShown());
  dismissHelpSheet();
  speakInSettings(QStringLiteral("ar"));
  clickOn(gear());
  QPointer<SettingsScreen> screen = shell()->settingsScreen();
  ASSERT_TRUE(screen && screen->desktopLayout());
  clickOn(entry(screen, SettingsPane::backup));
  ImportScreen* wizard = openWizard(screen);
  ASSERT_NE(wizard, nullptr);
  previewExport(wizard, QStringLiteral("latin.csv"),
                QStringLiteral("name,url,username,password,note\n\"Shop, Inc.\",https://shop.example,sales,pw-1,\n"
                               "Invoice \u202Egnp.exe,https://invoice.example,bob,pw-2,\n"));
  openNewItems(wizard);
  EXPECT_EQ(wizard->layoutDirection(), Qt::RightToLeft);
  QStringList lines;
  for (ImportRowTile* tile : wizard->findChildren<ImportRowTile*>()) {
    for (QLabel* label : tile->findChildren<QLabel*>()) {
      if (!label->isVisibleTo(tile) || label->text().isEmpty()) continue;
      DrawnTextRecorder recorder(label->width(), label->height());
      label->render(&recorder);
      lines << recorder.leftToRight();
    }
  }
  for (const QString& title : {QStringLiteral("Shop, Inc."),
                               QStringLiteral("Invoice ") + QChar(kDirectionControlMark) + QStringLiteral("gnp.exe")}) {
    EXPECT_TRUE(std::any_of(lines.cbegin(), lines.cend(), [&](const QString& line) { return line.contains(title); }))
        << title.toStdString() << " in " << lines.join(u'|').toStdString();
  }
}

// An open wizard follows a language switch on each of its pages, in place: the page's widgets stay (a search typed
// in the review keeps its text and its field) and every text reads in the new language, none in the one before.
// The walk switches between Japanese and Russian, whose letters tell the two apart.
TEST_F(DeskSettingsImportTest, AnOpenWizardFollowsALanguageSwitchOnEachOfItsPages) {
  const auto speak = [&](const char* code) {
    scope->read(localeProvider).setLocale(AppLocale::fromTag(QString::fromLatin1(code)));
    settle();
  };
  const auto lettersOf = [](const char* code, const QString& text) {
    const bool japanese = QLatin1String(code) == QLatin1String("ja");
    return std::any_of(text.cbegin(), text.cend(), [&](QChar c) {
      const char16_t u = c.unicode();
      return japanese ? (u >= 0x3040 && u <= 0x30FF) || (u >= 0x4E00 && u <= 0x9FFF) : (u >= 0x0400 && u <= 0x04FF);
    });
  };
  speak("ja");
  QPointer<SettingsScreen> screen = openBackupPane();
  ASSERT_NE(screen, nullptr);
  QPointer<ImportScreen> wizard = openWizard(screen);
  ASSERT_NE(wizard, nullptr);
  const char* language = "ja";
  // Switches to the other language on the page shown, and checks the page.
  const auto switchOn = [&](const char* page, ImportScreen::Step step, const std::function<QString(const AppLocalizations&)>& title) {
    SCOPED_TRACE(page);
    ASSERT_TRUE(wizard);
    ASSERT_EQ(wizard->step(), step);
    QScrollArea* scroll = wizard->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    const QPointer<QScrollArea> before(scroll);
    const char* old = language;
    language = QLatin1String(old) == QLatin1String("ja") ? "ru" : "ja";
    speak(language);
    ASSERT_TRUE(wizard);
    EXPECT_EQ(wizard->step(), step);
    EXPECT_EQ(wizard->findChild<QScrollArea*>(), before.data()) << "the page was built again";
    const AppLocalizations now = appLocalizationsForLanguage(QString::fromLatin1(language));
    EXPECT_EQ(wizard->findChild<QLabel*>(QStringLiteral("importTitle"))->text(), title(now));
    QStringList left;
    for (QLabel* label : wizard->findChildren<QLabel*>()) {
      if (label->isVisibleTo(wizard) && lettersOf(old, label->text())) left << label->objectName() + ": " + label->text();
    }
    for (QAbstractButton* button : wizard->findChildren<QAbstractButton*>()) {
      if (button->isVisibleTo(wizard) && lettersOf(old, button->text())) left << button->objectName() + ": " + button->text();
    }
    for (QLineEdit* field : wizard->findChildren<QLineEdit*>()) {
      if (field->isVisibleTo(wizard) && lettersOf(old, field->placeholderText())) left << field->objectName();
    }
    EXPECT_TRUE(left.isEmpty()) << left.join(u'|').toStdString();
  };

  switchOn("source", ImportScreen::Step::source, [](const AppLocalizations& t) { return t.importFromAppTitle(); });
  clickOn(shown(QStringLiteral("importSource-googleChrome")));
  switchOn("instructions", ImportScreen::Step::instructions,
           [](const AppLocalizations& t) { return t.importExportTitle(ImportText::sourceName(t, ImportSourceId::googleChrome)); });
  clickOn(wizard->findChild<QWidget*>(QStringLiteral("importLeading")));
  ASSERT_TRUE(until([&] { return wizard && wizard->step() == ImportScreen::Step::source; }));
  clickOn(shown(QStringLiteral("importSource-genericCsv")));
  dialogs->answer(writeCsv(QStringLiteral("plain.csv"), 3));
  clickOn(shown(QStringLiteral("importChooseFile")));
  ASSERT_TRUE(until([&] { return wizard && !wizard->busy() && wizard->step() == ImportScreen::Step::mapping; }));
  switchOn("mapping", ImportScreen::Step::mapping, [](const AppLocalizations& t) { return t.importMapTitle(); });
  clickOn(shown(QStringLiteral("importMapContinue")));
  ASSERT_TRUE(until([&] { return wizard && !wizard->busy() && wizard->step() == ImportScreen::Step::preview; }));
  switchOn("preview", ImportScreen::Step::preview, [](const AppLocalizations& t) { return t.importPreviewTitle(); });
  openNewItems(wizard);
  auto* search = wizard->findChild<QLineEdit*>(QStringLiteral("importReviewSearch"));
  ASSERT_NE(search, nullptr);
  clickOn(search);
  QTest::keyClicks(search, QStringLiteral("site1"));
  settle();
  search = wizard->findChild<QLineEdit*>(QStringLiteral("importReviewSearch"));
  ASSERT_NE(search, nullptr);
  const QPointer<QLineEdit> typed(search);
  switchOn("group", ImportScreen::Step::group,
           [](const AppLocalizations& t) { return ImportText::reviewGroup(t, ImportReviewGroup::newItem); });
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->text(), QStringLiteral("site1"));
  EXPECT_TRUE(typed->hasFocus());
  clickOn(wizard->findChild<QWidget*>(QStringLiteral("importLeading")));
  ASSERT_TRUE(until([&] { return wizard && wizard->step() == ImportScreen::Step::preview; }));
  auto* confirm = shown(QStringLiteral("importConfirm"));
  ASSERT_NE(confirm, nullptr);
  if (auto* scroll = wizard->findChild<QScrollArea*>()) scroll->ensureWidgetVisible(confirm);
  settle();
  clickOn(confirm);
  ASSERT_TRUE(until([&] { return wizard && !wizard->busy() && wizard->step() == ImportScreen::Step::result; }));
  switchOn("result", ImportScreen::Step::result, [](const AppLocalizations& t) { return t.importResultTitle(); });
  speak("en");
}

TEST_F(DeskSettingsImportTest, TheImportRowHandsAnotherAppsExportToTheWizardBesideTheColumn) {
  QPointer<SettingsScreen> screen = openBackupPane();
  ASSERT_NE(screen, nullptr);
  const int before = storedItems();
  // One row: the vault stays under the size at which its first-run import offer is still due.
  dialogs->answer(writeCsv(QStringLiteral("Chrome Passwords.csv"), 1));
  clickBackupImportRow(screen);
  ASSERT_TRUE(until([&] { return screen->deskWizard() && screen->deskWizard()->isVisible(); }));
  QPointer<ImportScreen> wizard = screen->deskWizard();
  // No password is asked for another app's export; the dialog offered backups and every export kind.
  EXPECT_EQ(shown(QStringLiteral("password_input_page")), nullptr);
  ASSERT_EQ(dialogs->asked.size(), 1u);
  EXPECT_EQ(dialogs->asked[0].request.extensions, VaultImportChoice::pickerExtensions());
  EXPECT_TRUE(dialogs->asked[0].request.extensions.contains(QStringLiteral("csv")));
  EXPECT_TRUE(screen->desktopLayout()->subOnTop());
  EXPECT_GE(wizard->mapTo(screen, QPoint(0, 0)).x(), 244);

  ASSERT_TRUE(until([&] { return wizard && !wizard->busy() && wizard->step() == ImportScreen::Step::preview; }));
  ASSERT_NE(wizard->source(), nullptr);
  EXPECT_EQ(wizard->source()->id(), ImportSourceId::googleChrome);
  EXPECT_EQ(wizard->preview()->review.inGroup(ImportReviewGroup::newItem).size(), 1);
  // The exemption ended with the dialog; the row waits for the wizard it opened.
  EXPECT_FALSE(auth->ignoreLifecycle());
  EXPECT_TRUE(screen->importRunning());

  QWidget* confirm = shown(QStringLiteral("importConfirm"));
  ASSERT_NE(confirm, nullptr);
  if (auto* scroll = wizard->findChild<QScrollArea*>()) scroll->ensureWidgetVisible(confirm);
  settle();
  clickOn(confirm);
  ASSERT_TRUE(until([&] { return wizard && wizard->step() == ImportScreen::Step::result; }));
  EXPECT_EQ(wizard->applyResult()->added, 1);
  EXPECT_EQ(storedItems(), before + 1);
  // The vault reloads with the imported items behind the settings: its first-run import offer waits for the list
  // to be in view instead of covering the wizard's result.
  for (int i = 0; i < 10; ++i) settle();
  EXPECT_EQ(findVisibleWidget<QWidget>(QStringLiteral("import_suggestion_sheet")), nullptr);
  clickOn(shown(QStringLiteral("importDone")));
  ASSERT_TRUE(until([&] { return wizard.isNull(); }));
  EXPECT_TRUE(until([&] { return !screen->importRunning(); }));
  EXPECT_TRUE(screen->desktopLayout()->page()->isVisible());
  EXPECT_FALSE(auth->ignoreLifecycle());
}

// Typing in the search brings the page in front of a wizard that holds an export; the Import row there offers
// it a second file, which it refuses: the user is told, and the wizard keeps the export it had.
TEST_F(DeskSettingsImportTest, AFileOfferedToAWizardHoldingAnExportShowsTheBusyNotice) {
  QPointer<SettingsScreen> screen = openBackupPane();
  ASSERT_NE(screen, nullptr);
  SettingsDesktopLayout* desk = screen->desktopLayout();
  QPointer<ImportScreen> wizard = openWizardWithExport(screen);
  ASSERT_NE(wizard, nullptr);

  clickOn(desk->searchField());
  QTest::keyClicks(desk->searchField(), QStringLiteral("lock"));
  settle();
  ASSERT_TRUE(desk->page()->isVisible());
  EXPECT_FALSE(desk->subOnTop());
  ASSERT_FALSE(wizard.isNull());
  EXPECT_FALSE(wizard->isVisible());

  dialogs->answer(writeCsv(QStringLiteral("second.csv"), 5));
  clickBackupImportRow(screen);
  ASSERT_TRUE(untilShown(QStringLiteral("settings_desk_import_busy")));
  EXPECT_TRUE(desk->subOnTop());
  ASSERT_FALSE(wizard.isNull());
  EXPECT_TRUE(wizard->isVisible());
  EXPECT_EQ(wizard->step(), ImportScreen::Step::preview);
  EXPECT_EQ(wizard->preview()->review.inGroup(ImportReviewGroup::newItem).size(), 2);
  EXPECT_TRUE(until([&] { return !screen->importRunning(); }));
  EXPECT_FALSE(auth->ignoreLifecycle());
  EXPECT_EQ(shell()->findChildren<ImportScreen*>().size(), 1);
}

// Left on the wizard's first control and right on its last keep the focus where it is; Tab still leaves.
TEST_F(DeskSettingsImportTest, TheArrowKeysStopAtTheEdgesOfTheWizardsPage) {
  QPointer<SettingsScreen> screen = openBackupPane();
  ASSERT_NE(screen, nullptr);
  QPointer<ImportScreen> wizard = openWizard(screen);
  ASSERT_NE(wizard, nullptr);
  QWidget* page = layer(screen);
  ASSERT_NE(page, nullptr);
  QWidget* leading = wizard->findChild<QWidget*>(QStringLiteral("importLeading"));
  ASSERT_NE(leading, nullptr);
  leading->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), leading);
  press(Qt::Key_Left);
  EXPECT_EQ(QApplication::focusWidget(), leading);
  press(Qt::Key_Up);
  EXPECT_EQ(QApplication::focusWidget(), leading);

  // Tab walks through the wizard's controls and on out of its page: the last one inside is its edge.
  QWidget* last = leading;
  for (int step = 0; step < 80; ++step) {
    press(Qt::Key_Tab);
    QWidget* now = QApplication::focusWidget();
    ASSERT_NE(now, nullptr);
    if (!page->isAncestorOf(now)) break;
    last = now;
  }
  ASSERT_FALSE(page->isAncestorOf(QApplication::focusWidget()));
  ASSERT_NE(last, leading);
  // A button, whose right arrow would move the focus on.
  ASSERT_NE(qobject_cast<QAbstractButton*>(last), nullptr) << last->metaObject()->className();
  last->setFocus(Qt::TabFocusReason);
  press(Qt::Key_Right);
  EXPECT_EQ(QApplication::focusWidget(), last);
  press(Qt::Key_Down);
  EXPECT_EQ(QApplication::focusWidget(), last);
  // Inside the page the arrows still move.
  press(Qt::Key_Left);
  EXPECT_NE(QApplication::focusWidget(), last);
  EXPECT_TRUE(page->isAncestorOf(QApplication::focusWidget()));
}

TEST_F(DeskSettingsImportTest, TheWizardOpensBesideTheColumnAndStaysBehindAnotherPane) {
  QPointer<SettingsScreen> screen = openBackupPane();
  ASSERT_NE(screen, nullptr);
  SettingsDesktopLayout* desk = screen->desktopLayout();
  ASSERT_FALSE(desk->subOnTop());
  QPointer<ImportScreen> wizard = openWizard(screen);
  ASSERT_NE(wizard, nullptr);
  // A page beside the column, not over the settings area: the column stays, the page hides.
  EXPECT_TRUE(desk->subOnTop());
  EXPECT_TRUE(layer(screen)->isVisible());
  EXPECT_FALSE(desk->page()->isVisible());
  EXPECT_TRUE(entry(screen, SettingsPane::backup)->isVisible());
  EXPECT_GE(wizard->mapTo(screen, QPoint(0, 0)).x(), 244);
  EXPECT_LE(wizard->width(), screen->width() - 244);
  EXPECT_EQ(desk->selectedPane(), SettingsPane::backup);
  EXPECT_EQ(shell()->findChildren<ImportScreen*>().size(), 1);

  // Another pane: the page shows there; the empty wizard lives on, hidden and out of the focus chain.
  clickOn(entry(screen, SettingsPane::security));
  EXPECT_FALSE(desk->subOnTop());
  EXPECT_TRUE(desk->page()->isVisible());
  ASSERT_FALSE(wizard.isNull());
  EXPECT_FALSE(wizard->isVisible());
  EXPECT_EQ(shown(QStringLiteral("importSource-googleChrome")), nullptr);

  // Back on the backup pane the same wizard shows again, on the step it was on.
  clickOn(shown(QStringLiteral("settings_desk_nav_backup")));
  EXPECT_TRUE(desk->subOnTop());
  EXPECT_TRUE(wizard->isVisible());
  EXPECT_EQ(screen->deskWizard(), wizard.data());

  // The shell's command palette's import shows the open wizard instead of a second one.
  clickOn(entry(screen, SettingsPane::appearance));
  ASSERT_FALSE(wizard->isVisible());
  press(Qt::Key_K, Qt::ControlModifier);
  ASSERT_TRUE(until([&] { return shell()->palette() && shell()->palette()->isVisible(); }));
  QTest::keyClicks(shell()->palette()->field(), QStringLiteral("> ") + en().importFromAppTitle());
  settle();
  clickOn(shown(QStringLiteral("desk_pal_cmd_import")));
  ASSERT_TRUE(until([&] { return wizard && wizard->isVisible(); }));
  EXPECT_EQ(screen->deskWizard(), wizard.data());
  EXPECT_EQ(shell()->findChildren<ImportScreen*>().size(), 1);
  EXPECT_EQ(desk->selectedPane(), SettingsPane::backup);

  // The wizard's own back closes it; the page shows again at the backup pane.
  clickOn(shown(QStringLiteral("importLeading")));
  ASSERT_TRUE(until([&] { return wizard.isNull(); }));
  EXPECT_FALSE(desk->subOnTop());
  EXPECT_TRUE(until([&] { return layer(screen) == nullptr; }));
  EXPECT_TRUE(desk->page()->isVisible());
  EXPECT_EQ(desk->selectedPane(), SettingsPane::backup);
}

TEST_F(DeskSettingsImportTest, AWizardHoldingAnExportLeavesWhenAnotherPaneIsChosenOrTheSettingsHide) {
  QPointer<SettingsScreen> screen = openBackupPane();
  ASSERT_NE(screen, nullptr);
  SettingsDesktopLayout* desk = screen->desktopLayout();
  QPointer<ImportScreen> wizard = openWizardWithExport(screen);
  ASSERT_NE(wizard, nullptr);

  // Choosing another pane asks the wizard to leave: it reminds the user to delete the export, then closes.
  clickOn(entry(screen, SettingsPane::vault));
  ASSERT_TRUE(untilShown(QStringLiteral("importLeaveReminder")));
  clickOn(shown(QStringLiteral("importLeaveReminderOk")));
  ASSERT_TRUE(until([&] { return wizard.isNull(); }));
  EXPECT_FALSE(desk->subOnTop());
  EXPECT_EQ(desk->selectedPane(), SettingsPane::vault);
  EXPECT_TRUE(desk->page()->isVisible());

  // Again, then the gear hides the settings: after that frame the wizard leaves the same way.
  clickOn(entry(screen, SettingsPane::backup));
  wizard = openWizard(screen);
  ASSERT_NE(wizard, nullptr);
  ASSERT_NO_FATAL_FAILURE(pickExport(wizard));
  clickOn(gear());
  ASSERT_FALSE(screen->isVisible());
  ASSERT_TRUE(untilShown(QStringLiteral("importLeaveReminder")));
  clickOn(shown(QStringLiteral("importLeaveReminderOk")));
  ASSERT_TRUE(until([&] { return wizard.isNull(); }));

  // An empty wizard stays open while the settings are hidden and shows again with them.
  clickOn(gear());
  ASSERT_TRUE(screen->isVisible());
  wizard = openWizard(screen);
  ASSERT_NE(wizard, nullptr);
  clickOn(gear());
  settle();
  EXPECT_EQ(shown(QStringLiteral("importLeaveReminder")), nullptr);
  clickOn(gear());
  ASSERT_FALSE(wizard.isNull());
  EXPECT_TRUE(wizard->isVisible());
}

// The settings shown at a narrow width drop the wide layout, and the wizard's page with it; wide again, the
// backup pane's page shows with no wizard on it.
TEST_F(DeskSettingsImportTest, TurningNarrowClosesTheWizardsPage) {
  QPointer<SettingsScreen> screen = openBackupPane();
  ASSERT_NE(screen, nullptr);
  QPointer<ImportScreen> wizard = openWizard(screen);
  ASSERT_NE(wizard, nullptr);
  widen(620);
  auto* home = app->homePage()->findChild<MainScreen*>();
  ASSERT_NE(home, nullptr);
  tap(home->tabButton(MainScreen::settingsTab));
  ASSERT_TRUE(until([&] { return wizard.isNull(); }));
  ASSERT_FALSE(screen.isNull());
  EXPECT_FALSE(screen->showingDesktopLayout());
  EXPECT_EQ(shown(QStringLiteral("import_screen")), nullptr);

  widen(1280);
  if (!screen->isVisible()) clickOn(gear());
  ASSERT_TRUE(until([&] { return screen->desktopLayout() && screen->isVisible(); }));
  EXPECT_FALSE(screen->desktopLayout()->subOnTop());
  EXPECT_EQ(screen->deskWizard(), nullptr);
  EXPECT_TRUE(screen->desktopLayout()->page()->isVisible());
  EXPECT_EQ(screen->desktopLayout()->selectedPane(), SettingsPane::backup);
}

TEST_F(DeskSettingsImportTest, ALockClosesTheWizardWithItsExport) {
  QPointer<SettingsScreen> screen = openBackupPane();
  ASSERT_NE(screen, nullptr);
  QPointer<ImportScreen> wizard = openWizard(screen);
  ASSERT_NE(wizard, nullptr);
  ASSERT_NO_FATAL_FAILURE(pickExport(wizard));
  press(Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_TRUE(untilState(AuthState::locked));
  // Nothing of the export is left on a screen: the wizard is gone, or has forgotten the file and its preview.
  EXPECT_TRUE(until([&] { return wizard.isNull() || (!wizard->holdsFile() && !wizard->preview().has_value()); }));
  EXPECT_EQ(shown(QStringLiteral("import_screen")), nullptr);
}

}  // namespace
}  // namespace kv::test
