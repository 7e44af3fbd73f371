// Every translated language through the real app: the language menus switch the open screen at once, and the
// onboarding, set-up, unlock, vault list and item editor show no label left in English. Each screen is saved as
// a picture into the build folder (screenshots/l10n/<language>_<screen>.png).

#include <QAbstractButton>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QToolButton>

#include <nlohmann/json.hpp>

#include "tests/app/auth_e2e/app_run_fixture.h"
#include "tests/support/test_env.h"

namespace kv {
namespace {

using test::await;
using test::kPassword;
using Json = nlohmann::ordered_json;

Json readLanguageFile(const QString& code) {
  QFile f(test::sourcePath(QStringLiteral("app/l10n/%1.json").arg(code)));
  if (!f.open(QIODevice::ReadOnly)) return Json();
  return Json::parse(f.readAll().toStdString())["keys"];
}

QStringList translatedLanguages() {
  QStringList out;
  for (const AppLocale& l : supportedAppLocales()) {
    if (l.languageCode != QStringLiteral("en")) out << l.languageCode;
  }
  return out;
}

class TranslatedScreensTest : public test::AppRunTest {
 protected:
  // The English texts that a language says otherwise: one of them on a screen is a label left untranslated.
  // Texts the language itself also writes (brand words, "OK", "IBAN") never count.
  static QSet<QString> englishOnly(const QString& code) {
    const Json en = readLanguageFile(QStringLiteral("en"));
    const Json tr = readLanguageFile(code);
    QSet<QString> own;
    for (const auto& [key, value] : tr.items()) {
      if (value.is_string()) own.insert(QString::fromStdString(value.get<std::string>()));
    }
    QSet<QString> out;
    for (const auto& [key, value] : en.items()) {
      if (!value.is_string() || !tr.contains(key)) continue;
      const QString text = QString::fromStdString(value.get<std::string>());
      if (!own.contains(text)) out.insert(text);
    }
    return out;
  }

  // The visible texts of the window and of the overlays over it.
  QStringList visibleTexts() const {
    QStringList out;
    for (QWidget* w : slot->findChildren<QWidget*>()) {
      if (!w->isVisible()) continue;
      if (auto* label = qobject_cast<QLabel*>(w)) out << label->text();
      if (auto* button = qobject_cast<QAbstractButton*>(w)) out << button->text();
      if (auto* field = qobject_cast<QLineEdit*>(w)) out << field->placeholderText();
    }
    out.removeAll(QString());
    return out;
  }

  void expectNoEnglish(const QString& code, const char* screen) {
    SCOPED_TRACE(std::string(screen) + " in " + code.toStdString());
    const QSet<QString> english = englishOnly(code);
    ASSERT_FALSE(english.isEmpty());
    const QStringList texts = visibleTexts();
    EXPECT_GE(texts.size(), 3);
    for (const QString& text : texts) EXPECT_FALSE(english.contains(text)) << "still English: " << text.toStdString();
  }

  void capture(const QString& code, const char* screen) {
    const QString folder = QDir(test::binaryPath(QStringLiteral(".."))).absoluteFilePath(QStringLiteral("screenshots/l10n"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = QStringLiteral("%1/%2_%3.png").arg(folder, code, QString::fromLatin1(screen));
    EXPECT_TRUE(slot->grab().save(file)) << file.toStdString();
  }

  // Opens a language menu with the mouse and picks the entry while the menu runs its own loop.
  void pickFromMenu(QToolButton* button, const std::function<void(QMenu*)>& pick) {
    ASSERT_NE(button, nullptr);
    ASSERT_NE(button->menu(), nullptr);
    // The screen may rebuild itself in the new language, taking its menu with it.
    QPointer<QMenu> menu = button->menu();
    bool picked = false;
    QTimer::singleShot(0, menu, [&] {
      pick(menu);
      picked = true;
    });
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
    EXPECT_TRUE(picked);
    EXPECT_TRUE(menu.isNull() || !menu->isVisible());
  }
  void chooseOnboardingLanguage(const QString& code) {
    pickFromMenu(find<QToolButton>("onboarding_language"), [&](QMenu* menu) {
      QWidget* row = menu->findChild<QWidget*>(QStringLiteral("onboarding_language_") + code);
      ASSERT_NE(row, nullptr);
      QTest::mouseClick(row, Qt::LeftButton);
    });
    settle();
  }
  void chooseUnlockLanguage(const QString& code) {
    pickFromMenu(find<QToolButton>("authLanguageMenu"), [&](QMenu* menu) {
      QAction* action = menu->findChild<QAction*>(QStringLiteral("authLanguage_") + code);
      ASSERT_NE(action, nullptr);
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    });
    settle();
  }
  QWidget* anywhere(const char* name) const { return slot->findChild<QWidget*>(QString::fromLatin1(name)); }
  bool untilShown(const char* name) {
    return until([&] {
      QWidget* w = anywhere(name);
      return w != nullptr && w->isVisible();
    });
  }
};

TEST_F(TranslatedScreensTest, EveryLanguageSwitchesTheOpenScreensAndLeavesNoLabelInEnglish) {
  const QStringList languages = translatedLanguages();
  ASSERT_FALSE(languages.isEmpty());
  launch();
  ASSERT_TRUE(untilState(AuthState::onboarding));
  for (const QString& code : languages) {
    chooseOnboardingLanguage(code);
    ASSERT_EQ(LocalizationScope::instance().locale().canonicalLanguageCode(), code);
    // The open page speaks the new language without a restart.
    EXPECT_EQ(find<QPushButton>("onboarding_next")->text(), appLocalizationsForLanguage(code).next());
    expectNoEnglish(code, "onboarding");
    capture(code, "onboarding");
  }
  for (int page = 0; page < 4; ++page) click(find<QPushButton>("onboarding_next"));
  click(find<QPushButton>("onboarding_create_vault"));
  ASSERT_TRUE(untilState(AuthState::firstLaunch));
  for (const QString& code : languages) {
    chooseUnlockLanguage(code);
    EXPECT_EQ(mainButton()->text(), appLocalizationsForLanguage(code).createVaultButton());
    expectNoEnglish(code, "setup");
    capture(code, "setup");
  }
  setMasterPassword();
  ASSERT_FALSE(HasFatalFailure());
  click(find<QWidget>("recoveryKeyBox"));
  click(find<QPushButton>("recoveryKeySaved"));
  click(dialogButton("recoveryKeyConfirmSaved"));
  ASSERT_TRUE(untilState(AuthState::unlocked));

  for (const QString& code : languages) {
    SCOPED_TRACE(code.toStdString());
    ASSERT_TRUE(VaultLockNow::run());
    ASSERT_TRUE(untilState(AuthState::locked));
    chooseUnlockLanguage(code);
    EXPECT_EQ(mainButton()->text(), appLocalizationsForLanguage(code).unlockVaultButton());
    expectNoEnglish(code, "unlock");
    capture(code, "unlock");

    enterPassword(QString::fromLatin1(kPassword));
    ASSERT_TRUE(untilState(AuthState::unlocked));
    ASSERT_TRUE(untilShown("vault_add_button"));
    expectNoEnglish(code, "vault list");
    capture(code, "vault_list");

    QTest::mouseClick(anywhere("vault_add_button"), Qt::LeftButton);
    settle();
    ASSERT_TRUE(untilShown("category_tile_creditCard"));
    QTest::mouseClick(anywhere("category_tile_creditCard"), Qt::LeftButton);
    settle();
    ASSERT_TRUE(untilShown("add_item_screen"));
    expectNoEnglish(code, "editor");
    capture(code, "editor");
    QTest::mouseClick(anywhere("add_item_back"), Qt::LeftButton);
    ASSERT_TRUE(until([&] { return anywhere("add_item_screen") == nullptr || !anywhere("add_item_screen")->isVisible(); }));
  }
}

}  // namespace
}  // namespace kv
