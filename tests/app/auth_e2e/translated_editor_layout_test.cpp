// The screens whose texts grow most in translation, in every language of the catalogue, light and dark,
// through the real app root: the layout check runs over each, and each is saved as a picture into the build
// folder (screenshots/layout/<language>_<theme>_<screen>.png).

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QScrollArea>

#include "app/features/settings/settings_screen.h"
#include "app/state/appearance_settings.h"
#include "app/ui/theme/app_theme.h"
#include "tests/app/auth_e2e/app_run_fixture.h"
#include "tests/support/layout_check.h"
#include "tests/support/test_env.h"

namespace kv {
namespace {

using test::await;

// Walks the assembled program once for each language and brightness, and at six stops saves a
// picture and runs the layout check on it. The parameter list pairs the supported languages with
// light and dark; the fixture applies the pair once the vault exists, and the check reads the same
// pair to name its pictures. The stops form one chain: each tap needs the screen that the step
// before left open, so a moved or dropped step breaks those after it.
struct Variant {
  QString language;
  bool dark;
};

// Two entries for each language, light first: "de" gives {de, false} and then {de, true}.
std::vector<Variant> allVariants() {
  std::vector<Variant> out;
  for (const AppLocale& locale : supportedAppLocales()) {
    for (const bool dark : {false, true}) out.push_back({locale.languageCode, dark});
  }
  return out;
}

class TranslatedEditorLayoutTest : public test::AppRunTest, public ::testing::WithParamInterface<Variant> {
 protected:
  static constexpr int kNarrow = 420;

  void SetUp() override {
    AppRunTest::SetUp();
    // The quick-access row tapped later in settings depends on this offer, so it is made before
    // the program starts.
    offerQuickAccess();
  }

  // Hides the base fixture's tap, which takes a widget; hence the qualified call at the end. A
  // failed assertion here leaves only this helper, and the test runs on.
  void tap(const char* name) {
    ASSERT_TRUE(untilShown(QString::fromLatin1(name))) << name;
    QWidget* target = shown(QString::fromLatin1(name));
    // Goes through all ancestors, since a target may sit in nested scroll areas and must be in
    // view for the click.
    for (QWidget* p = target->parentWidget(); p != nullptr; p = p->parentWidget()) {
      if (auto* area = qobject_cast<QScrollArea*>(p)) area->ensureWidgetVisible(target);
    }
    settle();
    AppRunTest::tap(target);
  }
  void escape() {
    QWidget* focus = QApplication::focusWidget();
    // The key goes to the focused widget, or to the outer widget when nothing has focus.
    QTest::keyClick(focus != nullptr ? focus : slot.get(), Qt::Key_Escape);
    settle();
  }

  void setLanguageAndTheme() {
    const Variant v = GetParam();
    await(scope->read(localeProvider).setLocale(AppLocale{v.language, {}, {}}));
    await(scope->read(themeProvider).setTheme(v.dark ? ThemeMode::dark : ThemeMode::light));
    // Waits for what the application has applied, not just for the stored choice, so that no
    // picture shows the previous theme or language.
    ASSERT_TRUE(until([&] {
      return qApp->property(AppTheme::kDarkProperty).toBool() == v.dark &&
             LocalizationScope::instance().locale().canonicalLanguageCode() == v.language;
    }));
  }

  void check(const char* screen) {
    const Variant v = GetParam();
    const QString name =
        QStringLiteral("%1_%2_%3").arg(v.language, v.dark ? u"dark" : u"light", QString::fromLatin1(screen));
    SCOPED_TRACE(name.toStdString());
    const QString folder =
        QDir(test::binaryPath(QStringLiteral(".."))).absoluteFilePath(QStringLiteral("screenshots/layout"));
    ASSERT_TRUE(QDir().mkpath(folder));
    // Saved before the layout check, so a failing screen has its picture too; neither expectation
    // stops the later screens.
    EXPECT_TRUE(slot->grab().save(QStringLiteral("%1/%2.png").arg(folder, name)));
    test::LayoutCheckOptions options;
    // Shortened by design: the search chip's query, the template rows' field lists; the shortcut recorder
    // shows an ellipsis while it waits for keys.
    options.elidingLabels = {QStringLiteral("vault_search_chip_text"), QStringLiteral("picker_tile_subtitle"),
                             QStringLiteral("quick_access_recorder_value")};
    const QStringList faults = test::layoutFaults(slot.get(), options);
    EXPECT_TRUE(faults.isEmpty()) << name.toStdString() << ":\n  " << faults.join(QStringLiteral("\n  ")).toStdString();
  }

};

TEST_P(TranslatedEditorLayoutTest, TheEditorSettingsAndUnlockScreensFitTheirTexts) {
  createVault();
  // A fatal assertion inside a helper only returns from that helper, so the test has to ask for
  // it.
  ASSERT_FALSE(HasFatalFailure());
  slot->resize(kNarrow, 800);
  setLanguageAndTheme();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(untilShown(QStringLiteral("vault_add_button")));
  // The help sheet may or may not come up; running out of time here is no failure.
  if (untilShown(QStringLiteral("help_sheet_all_topics"))) {
    escape();
    ASSERT_TRUE(until([&] { return shown(QStringLiteral("help_sheet_all_topics")) == nullptr; }));
  }
  declineImportOffer();

  // The editor, its new-tag sheet and its discard question.
  tap("vault_add_button");
  tap("category_tile_secureNote");
  ASSERT_TRUE(untilShown(QStringLiteral("add_item_screen")));
  check("editor");
  tap("tag_chip_new");
  ASSERT_TRUE(untilShown(QStringLiteral("tag_editor_sheet")));
  check("new_tag");
  escape();
  // Typing needs the focus this tap gives, and the typed title is what makes going back ask about
  // discarding.
  tap("field-title");
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Door codes"));
  tap("add_item_back");
  ASSERT_TRUE(untilShown(QStringLiteral("tablet_discard_dialog")));
  check("discard");
  tap("tablet_discard_confirm");
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("add_item_screen")) == nullptr; }));

  // Settings: the help row and the quick-access shortcut dialog.
  tap("home_tab_settings");
  ASSERT_TRUE(untilShown(QStringLiteral("settings_help_videos_tile")));
  auto* settings = slot->findChild<SettingsScreen*>();
  ASSERT_NE(settings, nullptr);
  // The picture holds only what is in view, so the help row is scrolled in first.
  settings->list()->ensureWidgetVisible(shown(QStringLiteral("settings_help_videos_tile")));
  settle();
  check("settings_help");
  tap("settings_quick_access_change");
  ASSERT_TRUE(untilShown(QStringLiteral("quick_access_recorder")));
  check("quick_access_dialog");
  tap("quick_access_recorder_cancel");
  tap("home_tab_vault");

  // The unlock screen counting down after three wrong passwords.
  ASSERT_TRUE(VaultLockNow::run());
  ASSERT_TRUE(untilState(AuthState::locked));
  for (int attempt = 1; attempt <= 3; ++attempt) {
    enterPassword(QStringLiteral("Wrong-guess-%1").arg(attempt));
    // Each guess must be answered before the next is entered, or the three would not all count.
    ASSERT_TRUE(until([&] { return !authScreen()->busy(); }));
  }
  // Read straight after the third answer: the value is exact only until the countdown moves on.
  ASSERT_EQ(authScreen()->cooldownSeconds(), 3);
  check("unlock_wait");
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, TranslatedEditorLayoutTest, ::testing::ValuesIn(allVariants()),
                         [](const auto& info) {
                           // Gives names such as "de_dark". GoogleTest needs them unique, so each
                           // language code may occur only once in the list.
                           return info.param.language.toStdString() + (info.param.dark ? "_dark" : "_light");
                         });

}  // namespace
}  // namespace kv
