// Every offered language through the real app at the narrow width and at the desktop layout's least width
// (760 px): the recovery key's confirmation dialog, the vault screen with its sidebar and the settings screen
// are drawn into the build folder (screenshots/layout/<language>_<screen>_<width>.png) and the layout check
// finds no label, painted row or dialog button cut short.

#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include "app/state/appearance_settings.h"
#include "app/ui/parts/desk_center_card.h"
#include "tests/app/auth_e2e/app_run_fixture.h"
#include "tests/support/layout_check.h"
#include "tests/support/test_env.h"

namespace kv {
namespace {

class TranslatedLayoutTest : public test::AppRunTest {
 protected:
  static constexpr int kNarrow = 420;
  static constexpr int kHeight = 800;

  static QStringList languages() {
    QStringList out;
    for (const AppLocale& l : supportedAppLocales()) out << l.languageCode;
    return out;
  }
  void speak(const QString& code) {
    scope->read(localeProvider).setLocale(AppLocale::fromTag(code));
    settle();
    ASSERT_EQ(LocalizationScope::instance().locale().canonicalLanguageCode(), code);
  }
  QWidget* anywhere(const QString& name) const {
    for (QWidget* w : slot->findChildren<QWidget*>(name)) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }
  bool untilShown(const QString& name) {
    return until([&] { return anywhere(name) != nullptr; });
  }
  // Draws the open screen at both widths and checks each.
  void check(const QString& code, const char* screen, QList<int> widths = {kNarrow, kDesktopShellMinWidth}) {
    const QString folder =
        QDir(test::binaryPath(QStringLiteral(".."))).absoluteFilePath(QStringLiteral("screenshots/layout"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const int width : widths) {
      slot->resize(width, kHeight);
      settle();
      const QString variant = QStringLiteral("%1_%2_%3").arg(code, QString::fromLatin1(screen)).arg(width);
      EXPECT_TRUE(slot->grab().save(QStringLiteral("%1/%2.png").arg(folder, variant)));
      test::LayoutCheckOptions options;
      // Shortened by design: the search chip's query and the field lists of the template rows.
      options.elidingLabels = {QStringLiteral("vault_search_chip_text"), QStringLiteral("picker_tile_subtitle")};
      const QStringList faults = test::layoutFaults(slot.get(), options);
      EXPECT_TRUE(faults.isEmpty()) << variant.toStdString() << ":\n  "
                                    << faults.join(QStringLiteral("\n  ")).toStdString();
    }
    slot->resize(kNarrow, kHeight);
    settle();
  }
};

TEST_F(TranslatedLayoutTest, NoLanguageCutsALabelARowOrADialogButtonShort) {
  ASSERT_GT(languages().size(), 1);
  createVault([&] {
    for (const QString& code : languages()) {
      SCOPED_TRACE(code.toStdString());
      speak(code);
      // The screen comes back in the new language with the key hidden again.
      click(find<QWidget>("recoveryKeyBox"));
      click(find<QPushButton>("recoveryKeySaved"));
      EXPECT_NE(dialogButton("recoveryKeyConfirmSaved"), nullptr);
      check(code, "recovery_key_confirm");
      click(dialogButton("recoveryKeyShowMeAgain"));
      EXPECT_EQ(dialogButton("recoveryKeyConfirmSaved"), nullptr);
    }
    speak(QStringLiteral("en"));
    click(find<QWidget>("recoveryKeyBox"));
    return true;
  });
  ASSERT_TRUE(untilShown(QStringLiteral("vault_add_button")));
  if (untilShown(QStringLiteral("help_sheet_all_topics"))) {
    QWidget* sheet = anywhere(QStringLiteral("help_sheet_all_topics"));
    sheet->setFocus();
    settle();
    QTest::keyClick(QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : sheet, Qt::Key_Escape);
    ASSERT_TRUE(until([&] { return anywhere(QStringLiteral("help_sheet_all_topics")) == nullptr; }));
  }
  for (const QString& code : languages()) {
    SCOPED_TRACE(code.toStdString());
    speak(code);
    check(code, "vault");
    // At the least desktop width the sidebar opens from the toolbar, its sync box at the foot.
    slot->resize(kDesktopShellMinWidth, kHeight);
    settle();
    if (anywhere(QStringLiteral("desk_sidebar")) == nullptr) click(anywhere(QStringLiteral("desk_sidebar_toggle")));
    ASSERT_TRUE(untilShown(QStringLiteral("desk_sync_box")));
    check(code, "vault_sidebar", {kDesktopShellMinWidth});
  }

  // The language drop-down of the settings shows every language whole, the last one too.
  speak(QStringLiteral("en"));
  slot->resize(kNarrow, kHeight);
  settle();
  click(anywhere(QStringLiteral("home_tab_settings")));
  ASSERT_TRUE(untilShown(QStringLiteral("settings_language")));
  for (const QString& code : languages()) {
    SCOPED_TRACE(code.toStdString());
    speak(code);
    // The settings page is built anew in the new language.
    if (anywhere(QStringLiteral("settings_language")) == nullptr) click(anywhere(QStringLiteral("home_tab_settings")));
    ASSERT_TRUE(untilShown(QStringLiteral("settings_language")));
    // Every section of the open page speaks the new language, the title too.
    const AppLocalizations t = appLocalizationsForLanguage(code);
    auto* title = qobject_cast<QLabel*>(anywhere(QStringLiteral("settings_title")));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), t.settingsTitle());
    QStringList texts;
    for (QLabel* label : slot->findChildren<QLabel*>()) {
      if (label->isVisible()) texts << label->text();
    }
    EXPECT_TRUE(texts.contains(t.trashTitle()))
        << texts.join(u'|').toStdString();
    EXPECT_TRUE(texts.contains(t.helpTitle())) << texts.join(u'|').toStdString();
    check(code, "settings", {kNarrow});
  }
  speak(QStringLiteral("en"));
  if (anywhere(QStringLiteral("settings_language")) == nullptr) click(anywhere(QStringLiteral("home_tab_settings")));
  ASSERT_TRUE(untilShown(QStringLiteral("settings_language")));
  auto* box = qobject_cast<QComboBox*>(anywhere(QStringLiteral("settings_language")));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->count(), languages().size());
  box->showPopup();
  settle();
  QAbstractItemView* list = box->view();
  ASSERT_TRUE(list->isVisible());
  for (int row = 0; row < box->count(); ++row) {
    const QRect shown = list->visualRect(list->model()->index(row, 0));
    EXPECT_TRUE(shown.top() >= 0 && shown.bottom() < list->viewport()->height())
        << box->itemText(row).toStdString() << " at " << shown.y() << "+" << shown.height() << " in "
        << list->viewport()->height() << " (list " << list->height() << ", least " << list->minimumHeight()
        << ", popup " << list->window()->height() << ")";
  }
  QWidget* popup = list->window();
  EXPECT_TRUE(popup->grab().save(QDir(test::binaryPath(QStringLiteral("..")))
                                     .absoluteFilePath(QStringLiteral("screenshots/layout/language_drop_down.png"))));
  box->hidePopup();
  settle();
}

// The unlock screen at 1280 px in every language: its texts, the forgotten-password link included, hold their
// whole lines in the faces that draw them, Urdu's taller Nastaliq too.
TEST_F(TranslatedLayoutTest, TheUnlockScreenHoldsEveryLineWholeAtTheDesktopWidth) {
  createVault();
  walkAway();
  ASSERT_TRUE(untilState(AuthState::locked));
  ASSERT_TRUE(untilShown(QStringLiteral("authForgotPasswordButton")));
  const QString folder =
      QDir(test::binaryPath(QStringLiteral(".."))).absoluteFilePath(QStringLiteral("screenshots/layout"));
  ASSERT_TRUE(QDir().mkpath(folder));
  slot->resize(1280, kHeight);
  for (const QString& code : languages()) {
    SCOPED_TRACE(code.toStdString());
    speak(code);
    ASSERT_NE(anywhere(QStringLiteral("authForgotPasswordButton")), nullptr);
    EXPECT_TRUE(slot->grab().save(QStringLiteral("%1/%2_unlock_1280.png").arg(folder, code)));
    test::LayoutCheckOptions options;
    options.wholeLines = true;
    const QStringList faults = test::layoutFaults(slot.get(), options);
    EXPECT_TRUE(faults.isEmpty()) << code.toStdString() << ":\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
  }
}

// The language menus of the introduction and of the unlock screen show every language whole, the last one too.
TEST_F(TranslatedLayoutTest, TheLanguageMenusShowEveryRowWhole) {
  launch();
  ASSERT_TRUE(untilState(AuthState::onboarding));
  const auto openAndCheck = [&](QToolButton* button, const char* picture) {
    ASSERT_NE(button, nullptr);
    QPointer<QMenu> menu = button->menu();
    ASSERT_NE(menu, nullptr);
    bool checked = false;
    QTimer::singleShot(0, menu, [&] {
      settle();
      const QRect inside = menu->contentsRect();
      int rows = 0;
      for (QAction* action : menu->actions()) {
        const QRect row = menu->actionGeometry(action);
        EXPECT_TRUE(inside.contains(row)) << action->text().toStdString() << " at " << row.y() << "+" << row.height()
                                          << " in " << inside.y() << "+" << inside.height();
        ++rows;
      }
      EXPECT_EQ(rows, languages().size());
      // This test may run before any other has made the pictures' folder.
      const QString folder =
          QDir(test::binaryPath(QStringLiteral(".."))).absoluteFilePath(QStringLiteral("screenshots/layout"));
      EXPECT_TRUE(QDir().mkpath(folder));
      EXPECT_TRUE(menu->grab().save(QStringLiteral("%1/%2.png").arg(folder, QString::fromLatin1(picture))));
      checked = true;
      menu->close();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
    EXPECT_TRUE(checked);
  };
  openAndCheck(find<QToolButton>("onboarding_language"), "onboarding_language_menu");
  for (int page = 0; page < 4; ++page) click(find<QPushButton>("onboarding_next"));
  click(find<QPushButton>("onboarding_create_vault"));
  ASSERT_TRUE(untilState(AuthState::firstLaunch));
  openAndCheck(find<QToolButton>("authLanguageMenu"), "unlock_language_menu");
}

}  // namespace
}  // namespace kv
