// The shell through a theme and a language change made in settings: the same shell comes back with its search,
// its selection and its sidebar choice, drawn in the new theme and speaking the new language, and the vault list
// is not read again.

#include "tests/app/desktop_shell/desktop_shell_app_fixture.h"

#include <QComboBox>
#include <QPointer>

#include "app/state/appearance_settings.h"
#include "app/features/help/help_video_catalog.h"
#include "app/features/help/help_widgets.h"
#include "app/features/home/main_screen.h"
#include "app/features/settings/settings_screen.h"
#include "app/ui/parts/language_switch.h"

namespace kv::test {
namespace {

class ShellInPlaceTest : public DesktopShellAppTest {
 protected:
  MainScreen* home() const {
    QWidget* page = app->homePage();
    auto* screen = qobject_cast<MainScreen*>(page);
    return screen ? screen : page->findChild<MainScreen*>();
  }
  // The vault at 1280 px with nothing selected and nothing laid over it.
  void openQuietShell() {
    storeSample();
    widen(1280);
    ASSERT_TRUE(shellShown());
    dismissHelpSheet();
  }
};

TEST_F(ShellInPlaceTest, ThemeAndLanguageLeaveSearchSelectionAndSidebarAsTheyWere) {
  storeSample();
  widen(1280);
  ASSERT_TRUE(shellShown());
  dismissHelpSheet();
  QPointer<DesktopShell> desk = shell();
  QPointer<VaultScreen> list = vault();
  QPointer<MainScreen> main = home();
  ASSERT_NE(main, nullptr);

  // A tag in the sidebar, a search, a selected row.
  auto* work = desk->sidebar()->findChild<DeskSideItem*>(QStringLiteral("desk_side_tag_") + VaultTagNames::keyOf("Work"));
  ASSERT_NE(work, nullptr);
  QTest::mouseClick(work, Qt::LeftButton);
  settle();
  QTest::mouseClick(searchField(), Qt::LeftButton);
  QTest::keyClicks(searchField(), QStringLiteral("me@"));
  settle();
  ASSERT_EQ(desk->itemList()->model()->rowCount(), 1);
  QTest::mouseClick(desk->itemList()->view()->viewport(), Qt::LeftButton, {}, rowCentre("mail"));
  settle();
  ASSERT_EQ(desk->state().selectedId, std::optional<QString>("mail"));
  const DeskView view = desk->state().view;
  int reloads = 0;
  QObject::connect(&scope->read(vaultRefreshProvider), &NotifierBase::changed, [&] { ++reloads; });

  // Settings: dark theme, then French.
  tap(main->tabButton(MainScreen::settingsTab));
  QPointer<SettingsScreen> settings = settingsScreenKey.currentState();
  ASSERT_NE(settings, nullptr);
  // The wide window's settings: the appearance pane's theme choice and language drop-down.
  tap(settings->findChild<QWidget*>(QStringLiteral("desk_seg_theme_dark")));
  ASSERT_EQ(scope->read(themeProvider).state(), ThemeMode::dark);
  auto* language = settings->findChild<QComboBox*>(QStringLiteral("settings_desk_language_box"));
  ASSERT_NE(language, nullptr);
  language->setFocus(Qt::OtherFocusReason);
  QTest::keyClicks(language, QStringLiteral("f"));
  settle();
  ASSERT_EQ(scope->read(localeProvider).state().canonicalLanguageCode(), QStringLiteral("fr"));
  ASSERT_EQ(main.data(), home());
  EXPECT_EQ(settingsScreenKey.currentState(), settings.data());
  EXPECT_EQ(main->currentTab(), int(MainScreen::settingsTab));

  tap(main->tabButton(MainScreen::vaultTab));
  ASSERT_TRUE(shellShown());
  EXPECT_EQ(shell(), desk.data());
  EXPECT_EQ(vault(), list.data());
  EXPECT_EQ(reloads, 0);
  EXPECT_EQ(searchField()->text(), QStringLiteral("me@"));
  EXPECT_EQ(desk->state().query, QStringLiteral("me@"));
  EXPECT_EQ(desk->state().selectedId, std::optional<QString>("mail"));
  EXPECT_EQ(desk->state().view, view);
  ASSERT_EQ(desk->itemList()->model()->rowCount(), 1);
  // Drawn again in the new theme and language.
  const AppLocalizations& fr = appLocalizationsForLanguage(QStringLiteral("fr"));
  auto* status = desk->findChild<QWidget*>(QStringLiteral("desk_status_sync"));
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->accessibleName(), fr.deskSyncOff());
  const QImage picture = desk->grab().toImage();
  EXPECT_LT(picture.pixelColor(picture.width() / 2, 2).lightness(), 80);
}

TEST_F(ShellInPlaceTest, TheSearchFieldsKeyCapSpeaksTheNewLanguage) {
  ASSERT_NO_FATAL_FAILURE(openQuietShell());
  const auto searchCap = [&]() -> QString {
    auto* box = shell()->toolbar()->findChild<QWidget*>(QStringLiteral("desk_search_box"));
    auto* cap = box ? box->findChild<DeskKbd*>() : nullptr;
    return cap && cap->isVisible() ? cap->label() : QString();
  };
  ASSERT_EQ(searchCap(), appLocalizationsForLanguage(QStringLiteral("en")).deskKeyNameCtrl() + QStringLiteral(" F"));
  speakInSettings(QStringLiteral("de"));
  EXPECT_EQ(searchCap(), appLocalizationsForLanguage(QStringLiteral("de")).deskKeyNameCtrl() + QStringLiteral(" F"));
}

TEST_F(ShellInPlaceTest, TheDefaultTagsOfTheSidebarSpeakTheNewLanguage) {
  ASSERT_NO_FATAL_FAILURE(openQuietShell());
  const auto tagLabel = [&](const char* name) -> QString {
    const QString key = QStringLiteral("desk_side_tag_") + VaultTagNames::keyOf(QString::fromLatin1(name));
    auto* tag = shell()->sidebar()->findChild<DeskSideItem*>(key);
    return tag ? tag->spec().label : QString();
  };
  ASSERT_EQ(tagLabel("Work"), appLocalizationsForLanguage(QStringLiteral("en")).work());
  speakInSettings(QStringLiteral("de"));
  const AppLocalizations& de = appLocalizationsForLanguage(QStringLiteral("de"));
  EXPECT_EQ(tagLabel("Work"), de.work());
  EXPECT_EQ(tagLabel("General"), de.general());
}

TEST_F(ShellInPlaceTest, TheEmptyPanesPromptSpeaksTheNewLanguage) {
  ASSERT_NO_FATAL_FAILURE(openQuietShell());
  const auto panePrompt = [&]() -> QString {
    auto* prompt = shell()->findChild<QLabel*>(QStringLiteral("desk_pane_placeholder"));
    return prompt && prompt->isVisible() ? prompt->text() : QString();
  };
  ASSERT_EQ(panePrompt(), appLocalizationsForLanguage(QStringLiteral("en")).deskSelectItem());
  speakInSettings(QStringLiteral("de"));
  EXPECT_EQ(panePrompt(), appLocalizationsForLanguage(QStringLiteral("de")).deskSelectItem());
}

// The settings' help pane through a language switch: the topics stay where they stand in the new language, and the
// watch button that holds the keyboard focus keeps it, now opening the video with the new language's captions.
TEST_F(ShellInPlaceTest, TheHelpPaneReTranslatesWhereItStandsAndKeepsTheFocusedWatchButton) {
  setHelpVideoCatalogForTesting(HelpVideoCatalog::parse(QByteArray(
      R"({"topics": {"overview": {"videos": {"en": {"16x9": "AAAAAAAAAAA"}}},)"
      R"( "zeroKnowledge": {"videos": {"en": {"16x9": "BBBBBBBBBBB"}}}}})")));
  struct Reset {
    ~Reset() {
      setHelpVideoCatalogForTesting(std::nullopt);
      helpUrlOpener() = [](const QUrl&) { return false; };
    }
  } reset;
  helpUrlOpener() = [](const QUrl&) { return true; };
  ASSERT_NO_FATAL_FAILURE(openQuietShell());
  tap(shell()->toolbar()->findChild<DeskButton*>(QStringLiteral("desk_settings_button")));
  ASSERT_NE(shell()->settingsScreen(), nullptr);
  clickOn(shown(QStringLiteral("settings_desk_nav_help")));
  QWidget* tile = shown(QStringLiteral("help_topic_zeroKnowledge"));
  ASSERT_NE(tile, nullptr);
  auto* watch = tile->findChild<HelpWatchButton*>();
  ASSERT_NE(watch, nullptr);
  clickOn(watch);
  ASSERT_EQ(QApplication::focusWidget(), watch);

  // As the language setting's listener switches it.
  ASSERT_TRUE(switchAppLanguage(AppLocale::fromTag(QStringLiteral("de"))));
  settle();
  const AppLocalizations& de = appLocalizationsForLanguage(QStringLiteral("de"));
  QWidget* now = shown(QStringLiteral("help_topic_zeroKnowledge"));
  ASSERT_NE(now, nullptr);
  auto* focused = dynamic_cast<HelpWatchButton*>(QApplication::focusWidget());
  ASSERT_NE(focused, nullptr);
  EXPECT_TRUE(now->isAncestorOf(focused)) << "the focus went to another topic's button";
  EXPECT_EQ(focused->text(), de.helpWatchVideo());
  EXPECT_TRUE(focused->uri().query().contains(QStringLiteral("hl=de"))) << focused->uri().toString().toStdString();
  QStringList texts;
  for (QLabel* label : now->findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(de.helpTopicZeroKnowledgeTitle())) << texts.join(QLatin1Char('|')).toStdString();
}

// Every picture of the theme choice while a click changes the theme, there and back: exactly one segment drawn
// selected, the one of the theme shown or the one just chosen.
class SegmentsDrawn : public QObject {
 public:
  SegmentsDrawn() { qApp->installEventFilter(this); }
  ~SegmentsDrawn() override { qApp->removeEventFilter(this); }
  int paints = 0;
  QList<QStringList> wrong;  // the selected segments of each picture that had not exactly one

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint || !watched->objectName().startsWith(QLatin1String("desk_seg_theme_"))) {
      return false;
    }
    ++paints;
    QStringList selected;
    for (auto* segment : static_cast<QWidget*>(watched)->parentWidget()->findChildren<QAbstractButton*>()) {
      if (segment->isVisible() && segment->isChecked()) selected << segment->objectName();
    }
    if (selected.size() != 1) wrong << selected;
    return false;
  }
};

TEST_F(ShellInPlaceTest, AThemeSwitchDrawsOneSelectedSegmentInEveryPicture) {
  ASSERT_NO_FATAL_FAILURE(openQuietShell());
  tap(shell()->toolbar()->findChild<DeskButton*>(QStringLiteral("desk_settings_button")));
  SettingsScreen* settings = shell()->settingsScreen();
  ASSERT_NE(settings, nullptr);
  SegmentsDrawn drawn;
  for (const ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
    const QString name = mode == ThemeMode::dark ? QStringLiteral("desk_seg_theme_dark") : QStringLiteral("desk_seg_theme_light");
    QWidget* segment = shown(name);
    ASSERT_NE(segment, nullptr) << name.toStdString();
    const QPoint at = segment->rect().center();
    QTest::mousePress(segment, Qt::LeftButton, {}, at);
    QTest::mouseRelease(segment, Qt::LeftButton, {}, at);
    // Drawn as the click leaves it, before the setting is stored.
    segment->repaint();
    ASSERT_TRUE(until([&] { return scope->read(themeProvider).state() == mode; }));
    settle();
    auto* now = qobject_cast<QAbstractButton*>(shown(name));
    ASSERT_NE(now, nullptr);
    now->repaint();
    EXPECT_TRUE(now->isChecked());
  }
  EXPECT_GT(drawn.paints, 0);
  EXPECT_TRUE(drawn.wrong.isEmpty()) << drawn.wrong.size() << " of " << drawn.paints << " pictures; first: "
                                     << drawn.wrong.value(0).join(QLatin1Char(' ')).toStdString();
}

}  // namespace
}  // namespace kv::test
