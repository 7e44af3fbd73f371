// A theme or language chosen in the assembled program changes the open screens where they stand: the user stays
// in settings on the section they were on, the vault is not read again, every text of the settings screen comes
// from the new catalogue, and a language chosen during the introduction is the one set-up speaks.

#include "tests/app/auth_e2e/app_run_fixture.h"

#include "app/state/appearance_settings.h"
#include "app/features/home/main_screen.h"
#include "app/features/settings/settings_screen.h"
#include "app/features/vault/vault_screen.h"
#include "app/ui/theme/app_theme.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QToolButton>
#include <QMenu>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "tests/support/test_env.h"

namespace kv {
namespace {

using Json = nlohmann::ordered_json;

QSet<QString> catalogueTexts(const QString& code) {
  QFile f(test::sourcePath(QStringLiteral("app/l10n/%1.json").arg(code)));
  if (!f.open(QIODevice::ReadOnly)) return {};
  QSet<QString> out;
  const QLocale locale(code);
  const Json file = Json::parse(f.readAll().toStdString());
  for (const auto& [key, value] : file["keys"].items()) {
    if (!value.is_string()) continue;
    const QString text = QString::fromStdString(value.get<std::string>());
    // Section headers show their title upper-cased.
    out << text << locale.toUpper(text);
  }
  return out;
}

class SettingsInPlaceTest : public test::AppRunTest {
 protected:
  void TearDown() override {
    AppTheme::installOnApplication(AppTheme::lightTheme());
    AppRunTest::TearDown();
  }

  MainScreen* home() const {
    QWidget* page = app->homePage();
    if (!page) return nullptr;
    auto* screen = qobject_cast<MainScreen*>(page);
    return screen ? screen : page->findChild<MainScreen*>();
  }
  SettingsScreen* openSettings() {
    MainScreen* main = home();
    if (!main) return nullptr;
    tap(main->tabButton(MainScreen::settingsTab));
    return settingsScreenKey.currentState();
  }
  // The language drop-down takes a typed letter as its users do: the first language whose entry starts with it.
  void typeLanguage(SettingsScreen* screen, const QString& letter) {
    auto* box = screen->findChild<QComboBox*>(QStringLiteral("settings_language"));
    ASSERT_NE(box, nullptr);
    box->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(box, letter);
    settle();
  }
  // Every shown text of the settings screen, the rows scrolled out of view included.
  static QStringList shownTexts(QWidget* screen) {
    QStringList out;
    for (QWidget* w : screen->findChildren<QWidget*>()) {
      if (!w->isVisibleTo(screen)) continue;
      if (auto* label = qobject_cast<QLabel*>(w)) out << label->text();
      if (auto* button = qobject_cast<QAbstractButton*>(w)) out << button->text();
      if (auto* box = qobject_cast<QComboBox*>(w)) out << box->currentText();
    }
    out.removeAll(QString());
    return out;
  }
  // The texts of `from` that `to` writes otherwise: one of them on the screen is a text left behind.
  static QSet<QString> leftBehind(const QString& from, const QString& to) {
    return catalogueTexts(from).subtract(catalogueTexts(to));
  }
  static int topInView(SettingsScreen* screen, QWidget* anchor) {
    return anchor->mapTo(screen->list()->widget(), QPoint(0, 0)).y() - screen->list()->verticalScrollBar()->value();
  }
};

TEST_F(SettingsInPlaceTest, ALanguageChangeKeepsTheSectionAndEveryTextFollowsIt) {
  createVault();
  QPointer<MainScreen> main = home();
  ASSERT_NE(main, nullptr);
  QPointer<VaultScreen> vault = app->homePage()->findChild<VaultScreen*>();
  ASSERT_NE(vault, nullptr);
  QPointer<SettingsScreen> screen = openSettings();
  ASSERT_NE(screen, nullptr);

  typeLanguage(screen, QStringLiteral("d"));
  ASSERT_EQ(scope->read(localeProvider).state().canonicalLanguageCode(), QStringLiteral("de"));
  // Chosen at the top of the list: still in settings, at the top, on the same screens.
  ASSERT_FALSE(screen.isNull());
  ASSERT_EQ(main.data(), home());
  EXPECT_EQ(main->currentTab(), int(MainScreen::settingsTab));
  EXPECT_FALSE(vault.isNull());
  EXPECT_EQ(screen->list()->verticalScrollBar()->value(), 0);
  EXPECT_EQ(screen->findChild<QLabel*>(QStringLiteral("settings_title"))->text(),
            appLocalizationsForLanguage(QStringLiteral("de")).settingsTitle());

  // Further down the list, the next language keeps the devices section where it was.
  screen->showSection(SettingsSection::devices);
  settle();
  QWidget* devices = screen->sectionAnchor(SettingsSection::devices);
  ASSERT_NE(devices, nullptr);
  const int before = topInView(screen, devices);
  ASSERT_GT(screen->list()->verticalScrollBar()->value(), 0);
  typeLanguage(screen, QStringLiteral("f"));
  ASSERT_EQ(scope->read(localeProvider).state().canonicalLanguageCode(), QStringLiteral("fr"));
  ASSERT_FALSE(screen.isNull());
  EXPECT_EQ(settingsScreenKey.currentState(), screen.data());
  EXPECT_EQ(main->currentTab(), int(MainScreen::settingsTab));
  EXPECT_FALSE(vault.isNull());
  EXPECT_NEAR(topInView(screen, devices), before, 2);

  const AppLocalizations& fr = appLocalizationsForLanguage(QStringLiteral("fr"));
  EXPECT_EQ(screen->findChild<QLabel*>(QStringLiteral("settings_title"))->text(), fr.settingsTitle());
  const QSet<QString> german = leftBehind(QStringLiteral("de"), QStringLiteral("fr"));
  ASSERT_TRUE(german.contains(QStringLiteral("Einstellungen")));
  const QStringList texts = shownTexts(screen);
  EXPECT_GE(texts.size(), 20);
  EXPECT_TRUE(texts.contains(QLocale(QStringLiteral("fr")).toUpper(fr.settingsPaneVault())));
  for (const QString& text : texts) EXPECT_FALSE(german.contains(text)) << "still German: " << text.toStdString();
  EXPECT_EQ(main->tabButton(MainScreen::settingsTab)->text(), fr.settings());
}

TEST_F(SettingsInPlaceTest, AThemeChangeRestylesTheOpenSettingsWhereTheyStand) {
  createVault();
  QPointer<MainScreen> main = home();
  QPointer<VaultScreen> vault = app->homePage()->findChild<VaultScreen*>();
  QPointer<SettingsScreen> screen = openSettings();
  ASSERT_NE(screen, nullptr);
  // Scrolled so the theme cards sit in the middle of the view.
  QWidget* dark = screen->findChild<QWidget*>(QStringLiteral("settings_theme_dark"));
  ASSERT_NE(dark, nullptr);
  QWidget* density = screen->findChild<QWidget*>(QStringLiteral("settings_density_section"));
  ASSERT_NE(density, nullptr);
  screen->list()->verticalScrollBar()->setValue(120);
  settle();
  const int before = topInView(screen, density);
  tap(dark);
  ASSERT_EQ(scope->read(themeProvider).state(), ThemeMode::dark);
  until([] { return qApp->palette().color(QPalette::Window).lightness() < 80; });
  ASSERT_FALSE(screen.isNull());
  ASSERT_EQ(main.data(), home());
  EXPECT_EQ(main->currentTab(), int(MainScreen::settingsTab));
  EXPECT_FALSE(vault.isNull());
  EXPECT_EQ(screen->list()->verticalScrollBar()->value(), 120);
  EXPECT_NEAR(topInView(screen, density), before, 2);
  EXPECT_LT(screen->palette().color(QPalette::Window).lightness(), 80);
}

// The introduction's language is the one set-up and the open vault speak: choosing it leaves the introduction
// in place, and finishing it keeps the choice.
TEST_F(SettingsInPlaceTest, ALanguageChosenDuringTheIntroductionSurvivesIntoSetUp) {
  launch();
  ASSERT_TRUE(untilState(AuthState::onboarding));
  QPointer<QWidget> intro = app->homePage();
  QToolButton* button = find<QToolButton>("onboarding_language");
  ASSERT_NE(button, nullptr);
  ASSERT_NE(button->menu(), nullptr);
  QPointer<QMenu> menu = button->menu();
  bool picked = false;
  QTimer::singleShot(0, menu, [&] {
    QWidget* row = menu->findChild<QWidget*>(QStringLiteral("onboarding_language_fr"));
    if (row) QTest::mouseClick(row, Qt::LeftButton);
    picked = row != nullptr;
  });
  QTest::mouseClick(button, Qt::LeftButton);
  settle();
  ASSERT_TRUE(picked);
  ASSERT_EQ(scope->read(localeProvider).state().canonicalLanguageCode(), QStringLiteral("fr"));
  EXPECT_EQ(app->homePage(), intro.data());
  const AppLocalizations& fr = appLocalizationsForLanguage(QStringLiteral("fr"));
  EXPECT_EQ(find<QPushButton>("onboarding_next")->text(), fr.next());

  for (int page = 0; page < 4; ++page) click(find<QPushButton>("onboarding_next"));
  click(find<QPushButton>("onboarding_create_vault"));
  ASSERT_TRUE(untilState(AuthState::firstLaunch));
  EXPECT_EQ(scope->read(localeProvider).state().canonicalLanguageCode(), QStringLiteral("fr"));
  EXPECT_EQ(LocalizationScope::instance().locale().canonicalLanguageCode(), QStringLiteral("fr"));
  EXPECT_EQ(mainButton()->text(), fr.createVaultButton());
}

}  // namespace
}  // namespace kv
