// The settings screen in the assembled program: reached from the home screen's tab bar, its rows write through
// the real owners, and the lock-now row takes the program's lock path. The host's end is the test's: it answers
// the hardware-unlock capabilities as this platform's host does.

#include "tests/app/auth_e2e/app_run_fixture.h"

#include "app/state/lock_settings.h"
#include "app/state/preferences_store_provider.h"
#include "app/features/home/main_screen.h"
#include "app/features/settings/settings_screen.h"
#include "app/services/desktop/quick_access.h"
#include "app/services/bridge/local_bridge_service.h"

#include <QAbstractButton>
#include <QScrollArea>

namespace kv {
namespace {

using test::FakeHostChannel;

class SettingsFlowTest : public test::AppRunTest {
 protected:
  void SetUp() override {
    AppRunTest::SetUp();
    hardware.answer("capabilities", ChannelMap{{"available", false}, {"reason", "not_supported"}});
  }

  SettingsScreen* openSettings() {
    auto* home = app->homePage()->findChild<MainScreen*>();
    if (!home) home = qobject_cast<MainScreen*>(app->homePage());
    if (!home) return nullptr;
    QTest::mouseClick(home->tabButton(MainScreen::settingsTab), Qt::LeftButton);
    settle();
    until([&] { return !hardware.callsOf("capabilities").empty(); });
    settle();
    return settingsScreenKey.currentState();
  }
  void press(SettingsScreen* screen, QWidget* target) {
    ASSERT_NE(target, nullptr);
    screen->list()->ensureWidgetVisible(target);
    settle();
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(target->width() / 2, target->height() / 2));
    settle();
  }

  FakeHostChannel hardware{pair->host(), "com.kestravin.app/windows_hello"};
};

TEST_F(SettingsFlowTest, TheSettingsTabShowsTheScreenAndItsRowsWork) {
  createVault();
  SettingsScreen* screen = openSettings();
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(screen->isVisible());
  // This platform: no capture setting, no hardware unlock, no update check; no global keys in this session.
  EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("settings_screen_capture_tile")), nullptr);
  EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("settings_desktop_hw_unlock_tile")), nullptr);
  EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("settings_update_check_tile")), nullptr);
  EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("settings_quick_access_card")), nullptr);

  auto* minimize = screen->findChild<QAbstractButton*>(QStringLiteral("settings_lock_on_minimize_switch"));
  const bool before = scope->read(lockOnMinimizeProvider).state();
  press(screen, minimize);
  EXPECT_EQ(scope->read(lockOnMinimizeProvider).state(), !before);

  // The bridge section works against the program's bridge.
  auto* bridgeSwitch = screen->findChild<QAbstractButton*>(QStringLiteral("localBridgeSwitch"));
  ASSERT_NE(bridgeSwitch, nullptr);
  EXPECT_EQ(bridgeSwitch->isChecked(), scope->read(localBridgeServiceProvider).enabled());

  // The licences page opens over the screen.
  press(screen, screen->findChild<QWidget*>(QStringLiteral("settings_open_source_licenses")));
  ASSERT_TRUE(until([&] { return app->findChild<QWidget*>(QStringLiteral("open_source_licenses_page")) != nullptr; }));

  // Lock now takes the program's lock path.
  auto* back = app->findChild<QAbstractButton*>(QStringLiteral("open_source_licenses_back"));
  ASSERT_NE(back, nullptr);
  click(back);
  press(screen, screen->findChild<QWidget*>(QStringLiteral("settings_lock_now_tile")));
  ASSERT_TRUE(untilState(AuthState::locked));
  EXPECT_EQ(settingsScreenKey.currentState(), nullptr);
}

// The screen reads the hardware-unlock mode through the key service: an older release's "biometry" holds.
TEST_F(SettingsFlowTest, TheSettingsScreenReadsTheStoredHardwareUnlockMode) {
  createVault();
  scope->read(preferencesStoreProvider).setString(QStringLiteral("desktop_hw_unlock_mode"), QStringLiteral("biometry"));
  SettingsScreen* screen = openSettings();
  ASSERT_NE(screen, nullptr);
  ASSERT_TRUE(until([&] { return screen->hardwareUnlock().capabilities.has_value(); }));
  EXPECT_EQ(screen->hardwareUnlock().mode, DesktopUnlockMode::biometry);
}

}  // namespace
}  // namespace kv
