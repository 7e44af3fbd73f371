// Every narrow screen as a new user meets it, through the real app root: each is drawn at 420×800 and at
// 1280×800, light and dark, into the build folder (screenshots/narrow/<screen>_<width>_<theme>.png), and the
// layout check runs over each: no text needs more room than it has, none is cut short where it should not be,
// no control lies under the floating tab bar, no "&" on a button turns into a shortcut marker.

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QScrollArea>

#include "app/state/appearance_settings.h"
#include "app/ui/theme/app_theme.h"
#include "app/features/vault/vault_screen.h"
#include "app/models/category_presets.h"
#include "app/services/app_data_location.h"
#include "app/services/guarded_secure_storage.h"
#include "tests/app/auth_e2e/app_run_fixture.h"
#include "tests/support/layout_check.h"
#include "tests/support/test_env.h"

namespace kv {
namespace {

using test::await;
using test::kPassword;

// One walk per theme: a theme change rebuilds the open page, so each walk keeps its theme throughout.
class NarrowScreensTest : public test::AppRunTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool dark() const { return GetParam(); }
  static constexpr int kNarrow = 420;
  static constexpr int kWide = 1280;
  static constexpr int kHeight = 800;

  QWidget* anywhere(const QString& name) const {
    for (QWidget* w : slot->findChildren<QWidget*>(name)) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }
  // Screens open on the event loop alone (no key derivation): a short wait.
  bool untilShown(const QString& name) {
    QDeadlineTimer deadline(10'000);
    while (anywhere(name) == nullptr && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    settle();
    return anywhere(name) != nullptr;
  }
  void press(const QString& name) {
    QWidget* target = anywhere(name);
    ASSERT_NE(target, nullptr) << name.toStdString();
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    settle();
  }

  void setTheme(bool dark) {
    await(scope->read(themeProvider).setTheme(dark ? ThemeMode::dark : ThemeMode::light));
    until([&] { return qApp->property(AppTheme::kDarkProperty).toBool() == dark; });
  }
  void setWidth(int width) {
    slot->resize(width, kHeight);
    settle();
  }

  // Draws the screen at both widths, checks the narrow one, and leaves it narrow. `stillThere` names a widget
  // that shows while the screen is open, so a width that replaced the screen is caught.
  void capture(const QString& screen, const QString& stillThere = {}, bool check = true) {
    SCOPED_TRACE(screen.toStdString());
    const QString folder =
        QDir(test::binaryPath(QStringLiteral(".."))).absoluteFilePath(QStringLiteral("screenshots/narrow"));
    ASSERT_TRUE(QDir().mkpath(folder));
    for (const int width : {kNarrow, kWide}) {
      setWidth(width);
      const QString variant = QStringLiteral("%1_%2_%3").arg(screen).arg(width).arg(dark() ? u"dark" : u"light");
      const QString file = QStringLiteral("%1/%2.png").arg(folder, variant);
      EXPECT_TRUE(slot->grab().save(file)) << file.toStdString();
      // The check holds for the narrow screens; the wide window shows the desktop layout's own.
      if (width == kNarrow && check) {
        const QStringList faults = test::layoutFaults(slot.get(), checkOptions());
        EXPECT_TRUE(faults.isEmpty()) << variant.toStdString() << ":\n  "
                                      << faults.join(QStringLiteral("\n  ")).toStdString();
      }
    }
    setWidth(kNarrow);
    if (!stillThere.isEmpty()) {
      EXPECT_TRUE(untilShown(stillThere)) << stillThere.toStdString();
    }
  }

  static test::LayoutCheckOptions checkOptions() {
    test::LayoutCheckOptions options;
    // Shortened with an ellipsis by design: the search chip's query and the field lists of the template rows.
    options.elidingLabels = {QStringLiteral("vault_search_chip_text"), QStringLiteral("picker_tile_subtitle")};
    return options;
  }

  void closeTopSheet() {
    QWidget* focus = QApplication::focusWidget();
    QTest::keyClick(focus != nullptr ? focus : slot.get(), Qt::Key_Escape);
    settle();
  }

};

TEST_P(NarrowScreensTest, EveryNarrowScreenIsDrawnAndLaidOutWithoutClippingOrHiddenControls) {
  launch();
  ASSERT_TRUE(untilState(AuthState::onboarding));
  setTheme(dark());
  setWidth(kNarrow);
  for (int page = 0; page < 5; ++page) {
    capture(QStringLiteral("onboarding_%1").arg(page), QStringLiteral("onboarding_screen"));
    if (page == 4) break;
    const QString before = find<QWidget>("onboarding_dots")->accessibleName();
    click(find<QPushButton>("onboarding_next"));
    EXPECT_NE(find<QWidget>("onboarding_dots")->accessibleName(), before);
  }
  ASSERT_TRUE(untilShown(QStringLiteral("onboarding_create_vault")));
  click(find<QPushButton>("onboarding_create_vault"));
  ASSERT_TRUE(untilState(AuthState::firstLaunch));
  capture(QStringLiteral("setup"), QStringLiteral("authScreen"));
  // A short password: the strength line and the error line with its icon.
  enterPassword(QStringLiteral("abc"));
  QLineEdit* confirm = find<QLineEdit>("authConfirmField");
  ASSERT_NE(confirm, nullptr);
  QTest::keyClicks(confirm, QStringLiteral("abd"));
  QTest::keyClick(confirm, Qt::Key_Return);
  settle();
  capture(QStringLiteral("setup_error"), QStringLiteral("authErrorLine"));

  QLineEdit* password = find<QLineEdit>("authPasswordField");
  password->selectAll();
  QTest::keyClicks(password, QString::fromLatin1(kPassword));
  confirm->selectAll();
  QTest::keyClicks(confirm, QString::fromLatin1(kPassword));
  capture(QStringLiteral("setup_match"), QStringLiteral("authScreen"));
  QTest::keyClick(confirm, Qt::Key_Return);
  settle();
  ASSERT_TRUE(untilState(AuthState::showingRecoveryKey));
  capture(QStringLiteral("recovery_key"), QStringLiteral("recoveryKeyBox"));
  click(find<QWidget>("recoveryKeyBox"));
  click(find<QPushButton>("recoveryKeySaved"));
  click(dialogButton("recoveryKeyConfirmSaved"));
  ASSERT_TRUE(untilState(AuthState::unlocked));
  ASSERT_TRUE(untilShown(QStringLiteral("vault_add_button")));

  // The first visit shows the vault's help sheet, and the import offer follows it at once.
  if (untilShown(QStringLiteral("help_sheet_all_topics"))) {
    capture(QStringLiteral("vault_help"), QStringLiteral("help_sheet_all_topics"));
    closeTopSheet();
    ASSERT_TRUE(until([&] { return anywhere(QStringLiteral("help_sheet_all_topics")) == nullptr; }));
  }
  ASSERT_TRUE(until([&] { return anywhere(QStringLiteral("import_suggestion_sheet")) != nullptr; }));
  closeTopSheet();
  ASSERT_TRUE(until([&] { return anywhere(QStringLiteral("import_suggestion_sheet")) == nullptr; }));
  capture(QStringLiteral("vault_empty"), QStringLiteral("vault_add_button"));

  // The category picker from the add button, then the editor of every category it offers. A login starts
  // from the template picker; the login and the note are saved, so the list has items.
  press(QStringLiteral("vault_add_button"));
  ASSERT_TRUE(untilShown(QStringLiteral("category_tile_credential")));
  capture(QStringLiteral("category_picker"), QStringLiteral("category_tile_credential"));
  closeTopSheet();
  ASSERT_TRUE(until([&] { return anywhere(QStringLiteral("category_picker")) == nullptr; }));
  using Entries = QList<std::pair<QString, QString>>;
  const QMap<QString, Entries> saved{
      {QStringLiteral("credential"),
       {{QStringLiteral("field-title"), QStringLiteral("Mail & calendar")},
        {QStringLiteral("field-username"), QStringLiteral("ann@example.com")},
        {QStringLiteral("field-password"), QString::fromLatin1(kPassword)}}},
      {QStringLiteral("secureNote"), {{QStringLiteral("field-title"), QStringLiteral("Door codes")}}}};
  for (const CategoryPreset& preset : CategoryPresets::all()) {
    SCOPED_TRACE(preset.id.toStdString());
    press(QStringLiteral("vault_add_button"));
    const QString tile = QStringLiteral("category_tile_") + preset.id;
    ASSERT_TRUE(untilShown(tile));
    if (auto* scroll = qobject_cast<QScrollArea*>(anywhere(QStringLiteral("category_picker_scroll")))) {
      scroll->ensureWidgetVisible(anywhere(tile));
      settle();
    }
    press(tile);
    if (preset.id == QLatin1String("credential")) {
      ASSERT_TRUE(untilShown(QStringLiteral("template_chip_finance")));
      capture(QStringLiteral("template_picker"), QStringLiteral("template_picker_chips"));
      // A selected chip takes the heavier weight: it grows rather than cut its label.
      press(QStringLiteral("template_chip_finance"));
      EXPECT_TRUE(static_cast<QAbstractButton*>(anywhere(QStringLiteral("template_chip_finance")))->isChecked());
      capture(QStringLiteral("template_picker_finance"), QStringLiteral("template_picker_chips"));
      press(QStringLiteral("template_manual_entry"));
    }
    ASSERT_TRUE(untilShown(QStringLiteral("add_item_screen")));
    capture(QStringLiteral("editor_") + preset.id, QStringLiteral("add_item_screen"));
    if (saved.contains(preset.id)) {
      for (const auto& [field, text] : saved.value(preset.id)) {
        QWidget* edit = anywhere(field);
        ASSERT_NE(edit, nullptr) << field.toStdString();
        edit->setFocus();
        QTest::keyClicks(edit, text);
      }
      press(QStringLiteral("add_item_save"));
    } else {
      press(QStringLiteral("add_item_back"));
      if (QPushButton* discard = dialogButton("tablet_discard_confirm")) click(discard);
    }
    ASSERT_TRUE(until([&] { return anywhere(QStringLiteral("add_item_screen")) == nullptr; }));
    ASSERT_TRUE(untilShown(QStringLiteral("vault_add_button")));
  }
  auto* vault = slot->findChild<VaultScreen*>();
  ASSERT_NE(vault, nullptr);
  ASSERT_TRUE(until([&] { return vault->listState().items().size() == 2; }));
  capture(QStringLiteral("vault_list"), QStringLiteral("vault_add_button"));

  press(QStringLiteral("vault_filter_button"));
  ASSERT_TRUE(untilShown(QStringLiteral("vault_filter_health")));
  capture(QStringLiteral("filter_sheet"), QStringLiteral("vault_filter_health"));
  press(QStringLiteral("vault_filter_health"));
  ASSERT_TRUE(untilShown(QStringLiteral("vault_health_sheet")));
  capture(QStringLiteral("health_sheet"), QStringLiteral("vault_health_sheet"));
  closeTopSheet();
  ASSERT_TRUE(until([&] { return anywhere(QStringLiteral("vault_health_sheet")) == nullptr; }));

  press(QStringLiteral("home_tab_generator"));
  ASSERT_TRUE(untilShown(QStringLiteral("home_generator_tab")));
  capture(QStringLiteral("generator"), QStringLiteral("home_generator_tab"));

  press(QStringLiteral("home_tab_settings"));
  ASSERT_TRUE(untilShown(QStringLiteral("settings_manage_tags_tile")));
  // The settings screen is drawn as it stands; its layout is its own screen's to check.
  capture(QStringLiteral("settings"), QStringLiteral("settings_manage_tags_tile"), false);
  press(QStringLiteral("settings_manage_tags_tile"));
  ASSERT_TRUE(untilShown(QStringLiteral("manage_tags_screen")));
  capture(QStringLiteral("tags"), QStringLiteral("manage_tags_screen"));
  press(QStringLiteral("manage_tags_back"));
  ASSERT_TRUE(until([&] { return anywhere(QStringLiteral("manage_tags_screen")) == nullptr; }));

  press(QStringLiteral("home_tab_vault"));
  ASSERT_TRUE(untilShown(QStringLiteral("vault_add_button")));
  // The empty trash has no entry in the list; the settings tile leads there.
  EXPECT_EQ(anywhere(QStringLiteral("vault_trash_entry")), nullptr);
  press(QStringLiteral("home_tab_settings"));
  press(QStringLiteral("settings_trash_tile"));
  ASSERT_TRUE(untilShown(QStringLiteral("trash_screen")));
  capture(QStringLiteral("trash_empty"), QStringLiteral("trash_screen"));
  press(QStringLiteral("trash_back_button"));
  ASSERT_TRUE(until([&] { return anywhere(QStringLiteral("trash_screen")) == nullptr; }));

  // The unlock screen, then the damaged key file's screen on the next start.
  ASSERT_TRUE(VaultLockNow::run());
  ASSERT_TRUE(untilState(AuthState::locked));
  capture(QStringLiteral("unlock"), QStringLiteral("authScreen"));
  quit();

  // The key store does not answer on the next start: the screen that offers "Try again", which unlocks on once
  // the store answers again.
  protector->setUnavailable(true);
  launch();
  if (until([&] { return auth->state() == AuthState::keychainUnavailable; })) {
    capture(QStringLiteral("key_file_unreadable"), QStringLiteral("keychainRetry"));
    EXPECT_NE(anywhere(QStringLiteral("secureStorageReset")), nullptr);
    protector->setUnavailable(false);
    press(QStringLiteral("keychainRetry"));
    EXPECT_TRUE(untilState(AuthState::locked)) << authStateName(auth->state()).toStdString();
  } else {
    ADD_FAILURE() << "an unreachable key store did not bring its screen: " << authStateName(auth->state()).toStdString();
  }
  quit();
  damageKeyFiles();
  launch();
  if (until([&] { return auth->state() == AuthState::keychainUnavailable; })) {
    capture(QStringLiteral("key_file_damaged"), QStringLiteral("keychainRetry"));
    bool explained = false;
    for (QLabel* label : slot->findChildren<QLabel*>()) {
      explained = explained || (label->isVisible() && label->text() == en().secureStorageDamagedMessage());
    }
    EXPECT_TRUE(explained) << "the damaged key file's message is not shown";
    // Its "Try again" goes on to a new vault, as the message says.
    press(QStringLiteral("keychainRetry"));
    EXPECT_TRUE(untilState(AuthState::onboarding)) << authStateName(auth->state()).toStdString();
  } else {
    ADD_FAILURE() << "a damaged key file did not bring its screen: " << authStateName(auth->state()).toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(LightAndDark, NarrowScreensTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "dark" : "light"; });

}  // namespace
}  // namespace kv
