/*
 * Opens the settings screen in a test window, presses its controls, and checks both what the
 * screen shows and what reaches the providers, services and stores behind it. The fixture replaces
 * the hardware unlock access, the quick access host channel and secure storage with fakes, so a
 * test scripts an answer first and then opens the screen, which starts a hardware check as it
 * comes up. Tests find widgets by object name and look in the open modal routes for dialogs. A
 * derived fixture adds a bridge service whose storage can be made to fail. The last tests need no
 * screen: they check the text for items set aside by a restore, and the licence entries.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTest>

#include "app/state/appearance_settings.h"
#include "app/state/lock_settings.h"
#include "app/features/auth/vault_key_access.h"
#include "app/features/settings/about_section.h"
#include "app/features/settings/password_input_page.h"
#include "platform/ui/snack_bar_host.h"
#include "tests/support/snack_bar_text.h"
#include "app/features/settings/settings_rows.h"
#include "app/features/settings/settings_screen.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/localization_scope.h"
#include "app/services/bridge/local_bridge_service.h"
#include "app/services/desktop/background_service.h"
#include "app/services/desktop/host_channel.h"
#include "app/services/desktop/quick_access.h"
#include "app/services/desktop/update_check_service.h"
#include "app/state/preferences_store_provider.h"
#include "app/services/serial_queue.h"
#include "platform/storage/memory_secure_key_value_store.h"
#include "platform/storage/secure_storage_facade.h"
#include "platform/ui/modal_route.h"
#include "tests/app/home/home_fixture.h"
#include "tests/support/await_task.h"
#include "tests/support/test_env.h"

namespace kv::test {
namespace {

// The key service's hardware-unlock answers, scripted; a held check waits until released.
class FakeHardwareUnlock final : public DesktopHardwareUnlockAccess {
 public:
  // Counts the check before it waits, so a test can tell that a check has started while its answer
  // is still held back.
  QCoro::Task<DesktopHwCapabilities> capabilities() override {
    ++checks;
    if (hold) {
      // The local copy keeps the completion alive for as long as this coroutine waits on it, even
      // if the test resets or replaces hold meanwhile.
      auto gate = hold;
      co_await *gate;
    }
    DesktopHwCapabilities answer = caps;  // a member handed to co_return would be moved from
    co_return answer;
  }
  QCoro::Task<bool> isEnabled() override { co_return enabled; }
  QCoro::Task<DesktopUnlockMode> mode() override { co_return DesktopUnlockMode::userPresence; }
  QCoro::Task<bool> needsReenroll() override { co_return false; }
  // Counts the call and leaves enabled as it was, so a test that wants the enabled state sets that
  // field itself.
  QCoro::Task<> enable(DesktopUnlockMode, BiometricPromptTexts) override {
    ++enables;
    co_return;
  }
  // Clears enabled as well as counting, so the next isEnabled() answers false, as it would after a
  // real switch-off.
  QCoro::Task<> disable() override {
    ++disables;
    enabled = false;
    co_return;
  }
  QCoro::Task<> resetKeyCheck() override { co_return; }

  // The default answer is the host's refusal, which gives no hardware unlock rows; tests that need
  // the rows set another one before opening the screen.
  DesktopHwCapabilities caps{false, false, QStringLiteral("not_supported")};
  bool enabled = false;
  int checks = 0;
  int enables = 0;
  int disables = 0;
  // Null lets checks answer at once. With a completion here, capabilities() stops until the test
  // completes it.
  std::shared_ptr<Completion> hold;
};

// Holds the fakes and the screen under test. Overrides and scripted answers have to be in place
// before openScreen(), since the screen asks for them while it is being built and shown.
class SettingsScreenTest : public HomeFixture {
 protected:
  // The base set-up runs first because the overrides below go into the scope it owns. The storage
  // facade is static state, so it is reset before the in-memory store is put in as its backend.
  void SetUp() override {
    HomeFixture::SetUp();
    SecureStorageFacade::resetForTesting();
    SecureStorageFacade::setBackend(keys);
    scope.override<DesktopHostLink>(desktopHostLinkProvider,
                                    std::make_shared<DesktopHostLink>(DesktopHostLink{&pair.application()}));
    scope.override<DesktopHardwareUnlockAccess>(desktopHardwareUnlockProvider, hardware);
    // Accepts whatever shortcut is asked for: the arguments are sent back with registered set to
    // true and an empty error. Tests that need a refusal or a missing host replace this answer.
    quickAccessHost.answerWith("setHotkey", [](const MethodCall& call) {
      ChannelMap answer = call.arguments.toMap();
      answer.insert("registered", true);
      answer.insert("error", ChannelValue());
      return MethodResponse::success(answer);
    });
    quickAccessHost.answerWith("disable", [](const MethodCall&) { return MethodResponse::success(true); });
    scope.override<DesktopQuickAccessService>(desktopQuickAccessServiceProvider, [this](ProviderScope&) {
      return std::make_shared<DesktopQuickAccessService>(&pair.application(), true);
    });
    // Narrow and tall. The list can still be longer than the window, which is why press() scrolls
    // first.
    window.resize(480, 900);
  }
  // The screen goes before the base fixture takes down what it was shown in. If a test has already
  // deleted it, the QPointer holds null and the delete does nothing.
  void TearDown() override {
    delete screen.data();
    HomeFixture::TearDown();
    SecureStorageFacade::resetForTesting();
  }

  // Puts a new screen on the navigator and waits until a hardware check has begun. The counter is
  // not reset here, so on a second opening the wait ends at once unless the test has set checks
  // back to 0.
  void openScreen() {
    screen = new SettingsScreen;
    navigator->push(screen);
    showWindow();
    until([&] { return hardware->checks > 0; });
    drain();
  }
  // Searches the whole tree under the screen and gives null when no child has both the name and
  // the type. The screen has to be open, since the pointer is used without a check.
  template <typename T = QWidget>
  T* find(const char* name) const {
    return screen->findChild<T*>(QString::fromLatin1(name));
  }
  // A null target fails the test here and returns from this helper alone; the test that called it
  // carries on with its next line.
  void press(QWidget* target) {
    ASSERT_NE(target, nullptr);
    // The click goes to the target's centre, so a row further down the list is scrolled into view
    // first.
    screen->list()->ensureWidgetVisible(target);
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(target->width() / 2, target->height() / 2));
    drain();
  }

  std::shared_ptr<MemorySecureKeyValueStore> keys = std::make_shared<MemorySecureKeyValueStore>();
  std::shared_ptr<FakeHardwareUnlock> hardware = std::make_shared<FakeHardwareUnlock>();
  // Built from the base fixture's channel pair, which exists by then because base members are
  // constructed before those of the derived class.
  FakeHostChannel quickAccessHost{pair.host(), DesktopQuickAccessService::kChannelName};
  // Becomes null by itself when the screen is deleted, whether by a test, by TearDown or by its
  // parent.
  QPointer<SettingsScreen> screen;
};

TEST_F(SettingsScreenTest, LinuxHidesWhatThePlatformCannotDo) {
  openScreen();
  EXPECT_EQ(find("settings_screen_capture_tile"), nullptr);
  EXPECT_EQ(find("settings_update_check_tile"), nullptr);
  // The host's "not supported" gives no hardware-unlock rows at all, and no advice about sign-in settings.
  EXPECT_EQ(find("settings_desktop_hw_unlock_tile"), nullptr);
  EXPECT_EQ(find("settings_windows_hello_unavailable_actions"), nullptr);
  ASSERT_NE(find("settings_lock_on_minimize_tile"), nullptr);
  ASSERT_NE(find("settings_open_source_licenses"), nullptr);
  ASSERT_NE(find("settings_trademark_notice"), nullptr);
}

// Section headers are capitals in the rules of the screen's language: Turkish writes the capital of i as İ.
TEST_F(SettingsScreenTest, TurkishSectionHeadersWriteTheDottedCapitalI) {
  // The locale is set before the screen opens, so the headers are built in Turkish from the start.
  LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("tr"), {}, {}});
  openScreen();
  QStringList headers;
  for (QLabel* label : screen->findChildren<QLabel*>()) {
    // Headers are recognised by their accessibility role, not by name or font, so a section title
    // that lost its heading role would be missed here and fail the test.
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(label);
    if (node != nullptr && node->role() == QAccessible::Heading) headers << label->text();
  }
  // The localization scope is shared by the whole process, so English is put back before the
  // checks. The texts were copied out of the labels above and are not touched by the switch.
  LocalizationScope::instance().setLocale(AppLocale{QStringLiteral("en"), {}, {}});
  EXPECT_TRUE(headers.contains(QStringLiteral("DİL"))) << headers.join(u'|').toStdString();
  EXPECT_TRUE(headers.contains(QStringLiteral("GÜVENLİK"))) << headers.join(u'|').toStdString();
  // The plain capital of "dil" is "DIL", which is what upper-casing without the language's rules
  // would give.
  EXPECT_FALSE(headers.contains(QStringLiteral("DIL")));
}

// The reason decides whether there is a row, and the enabled flag decides what its switch allows.
// "remote_session" with unlock on gives a checked switch that can be pressed; "attestation_failed"
// with unlock off gives an unchecked, disabled switch plus the button to try again.
TEST_F(SettingsScreenTest, HardwareUnlockRowsFollowTheReasonTheHostGives) {
  struct Case {
    const char* reason;
    bool enabled;
    bool rows;
    bool tryAgain;
  };
  const Case cases[] = {{"not_supported", false, false, false}, {"not_supported", true, false, false},
                        {"error", true, false, false},          {"missing_plugin", false, false, false},
                        {"remote_session", true, true, false},  {"attestation_failed", false, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    hardware->caps = {false, false, QString::fromLatin1(c.reason)};
    hardware->enabled = c.enabled;
    // Without this the count left by the previous case would satisfy openScreen() before the new
    // screen's own check had begun.
    hardware->checks = 0;
    openScreen();
    auto* row = find("settings_desktop_hw_unlock_tile");
    EXPECT_EQ(row != nullptr, c.rows);
    EXPECT_EQ(find("settings_windows_hello_try_again") != nullptr, c.tryAgain);
    if (row) {
      // Can be turned off while unavailable, never on.
      auto* toggle = find<QAbstractButton>("settings_desktop_hw_unlock_switch");
      EXPECT_EQ(toggle->isChecked(), c.enabled);
      EXPECT_EQ(toggle->isEnabled(), c.enabled);
    }
    // The next round assigns a new screen to the same pointer, so this one is removed while it can
    // still be reached.
    delete screen.data();
  }
}

TEST_F(SettingsScreenTest, ACheckFinishingAfterTheScreenClosedChangesNothing) {
  hardware->caps = {false, false, QStringLiteral("remote_session")};
  // The check stops at this completion, which leaves time to delete the screen between the
  // question and its answer.
  hardware->hold = std::make_shared<Completion>();
  screen = new SettingsScreen;
  navigator->push(screen);
  showWindow();
  ASSERT_TRUE(until([&] { return hardware->checks >= 1; }));
  EXPECT_EQ(find("settings_desktop_hw_unlock_tile"), nullptr);  // nothing before the first check
  // The screen goes (the tab's page is replaced) while the check still runs.
  delete screen.data();
  ASSERT_TRUE(screen.isNull());
  EXPECT_EQ(settingsScreenKey.currentState(), nullptr);
  // The answer now arrives for a screen that no longer exists. The test passes this point if the
  // resumed check touches nothing of the deleted widget.
  hardware->hold->complete();
  drain();
  // A second screen starts from nothing and shows its own check's answer.
  hardware->hold.reset();
  // The count is already above 0 from the first screen, so openScreen() does not wait for this
  // check; the wait below looks for the stored capabilities instead.
  openScreen();
  ASSERT_TRUE(until([&] { return screen->hardwareUnlock().capabilities.has_value(); }))
      << hardware->checks;
  drain();
  EXPECT_NE(find("settings_desktop_hw_unlock_tile"), nullptr);
}

// Each change is read back from the provider that owns the value, and a change made directly in
// the provider has to show up in the row.
TEST_F(SettingsScreenTest, SecurityRowsWriteThroughTheirOwners) {
  openScreen();
  auto* minimize = find<QAbstractButton>("settings_lock_on_minimize_switch");
  ASSERT_NE(minimize, nullptr);
  // The starting value is read, not assumed, so the test holds whichever default the setting has.
  const bool before = rootScope().read(lockOnMinimizeProvider).state();
  press(minimize);
  EXPECT_EQ(rootScope().read(lockOnMinimizeProvider).state(), !before);

  // A stored value outside the choices is still shown as minutes.
  rootScope().read(autoLockMinutesProvider).setMinutes(10);
  drain();
  auto* autoLock = find<SettingsRow>("settings_auto_lock_tile");
  EXPECT_EQ(autoLock->subtitleLabel()->text(), QStringLiteral("After 10 min of inactivity"));
  press(autoLock);
  QList<ui::ModalRoute*> open = routes();
  ASSERT_EQ(open.size(), 1);
  // The stored 10 is none of the offered values, so no option may be checked, not even a near one
  // such as 5 or 15.
  for (int minutes : {1, 5, 15, 30, 0}) {
    auto* option = open[0]->findChild<QAbstractButton*>(QStringLiteral("settings_auto_lock_option_%1").arg(minutes));
    ASSERT_NE(option, nullptr);
    EXPECT_FALSE(option->isChecked());
  }
  QTest::mouseClick(open[0]->findChild<QAbstractButton*>(QStringLiteral("settings_auto_lock_option_0")),
                    Qt::LeftButton);
  drain();
  EXPECT_EQ(rootScope().read(autoLockMinutesProvider).state(), 0);
  // The row is looked up again, so the check does not depend on the earlier widget surviving the
  // change. The choice 0 reads as "Never", not as a number of minutes.
  EXPECT_EQ(find<SettingsRow>("settings_auto_lock_tile")->subtitleLabel()->text(), QStringLiteral("Never"));
}

TEST_F(SettingsScreenTest, AppearanceChoicesReachTheirOwners) {
  openScreen();
  press(find("settings_density_compact"));
  EXPECT_EQ(rootScope().read(listDensityProvider).state(), ListDensity::compact);
  EXPECT_TRUE(find<QAbstractButton>("settings_density_compact")->isChecked());
  EXPECT_FALSE(find<QAbstractButton>("settings_density_comfortable")->isChecked());
  press(find("settings_theme_dark"));
  ASSERT_TRUE(until([] { return rootScope().read(themeProvider).state() == ThemeMode::dark; }));
}

TEST_F(SettingsScreenTest, ShowSectionScrollsToEachSectionsAnchor) {
  // Lower than the usual test window, so that the list has room to scroll.
  window.resize(480, 500);
  openScreen();
  QScrollBar* bar = screen->list()->verticalScrollBar();
  struct Case {
    SettingsSection section;
    const char* anchor;
  };
  const Case cases[] = {
      {SettingsSection::tags, "settings_manage_tags_tile"},
      {SettingsSection::backup, "settings_section_backup"},
      {SettingsSection::cloud, "settings_section_cloud"},
  };
  for (const Case& c : cases) {
    // Each case starts from the top, so a position left by the case before cannot pass for a
    // scroll.
    bar->setValue(0);
    screen->showSection(c.section);
    QWidget* anchor = screen->sectionAnchor(c.section);
    ASSERT_NE(anchor, nullptr) << c.anchor;
    EXPECT_EQ(anchor->objectName(), QString::fromLatin1(c.anchor));
    // A section near the end cannot reach the top of the view. With an anchor at 1400 and a
    // maximum of 1200 the bar stops at 1200; an anchor at 900 gives 900.
    EXPECT_EQ(bar->value(), std::min(bar->maximum(), anchor->mapTo(screen->list()->widget(), QPoint()).y()))
        << c.anchor;
    // The equation above would also hold with both sides at 0, for a list that cannot scroll; this
    // rules that out.
    EXPECT_GT(bar->value(), 0) << c.anchor;
  }
  EXPECT_EQ(settingsSectionName(SettingsSection::devices), QStringLiteral("SettingsSection.devices"));
}

TEST_F(SettingsScreenTest, TheQuickAccessCardShowsTheShortcutAndTakesNoSpaceWithoutOne) {
  openScreen();
  ASSERT_TRUE(until([&] { return find<QLabel>("settings_quick_access_label") != nullptr &&
                                 find<QLabel>("settings_quick_access_label")->text() == QStringLiteral("Ctrl+Alt+Space"); }));
  press(find("settings_quick_access_toggle"));
  ASSERT_TRUE(until([&] { return find<QLabel>("settings_quick_access_label")->text() == QStringLiteral("Off"); }));
  EXPECT_FALSE(find("settings_quick_access_change")->isEnabled());
  delete screen.data();

  // A session where the host cannot register global keys.
  quickAccessHost.answerWith("setHotkey", [](const MethodCall&) { return MethodResponse::notImplemented(); });
  // The press above left quick access off, so it is turned on again and awaited. The screen then
  // opens with the setting on and a host that does not implement the call.
  test::await(rootScope().read(quickAccessSettingProvider).setEnabled(true));
  openScreen();
  EXPECT_EQ(find("settings_quick_access_card"), nullptr);
  // The section widget still exists and is hidden; the card inside it was not built.
  EXPECT_FALSE(find("settings_quick_access_section")->isVisible());
}

TEST_F(SettingsScreenTest, TheBrowserExtensionSectionDrivesTheBridge) {
  MemorySecureKeyValueStore bridgeStore;
  // A folder of its own keeps the bridge's preferences apart from the ones the rest of the fixture
  // uses.
  PreferencesStore bridgePrefs(prefsDir.path() + QStringLiteral("/bridge"));
  scope.override<LocalBridgeService>(localBridgeServiceProvider, [&](ProviderScope&) {
    LocalBridgeService::Dependencies deps;
    deps.preferences = &bridgePrefs;
    deps.storage = [&bridgeStore]() -> SecureKeyValueStore& { return bridgeStore; };
    deps.clock = clock.get();
    deps.timers = timers.get();
    deps.languageCode = [] { return QStringLiteral("en"); };
    deps.limits.port = 0;  // any free port: other copies of the suite may hold the usual one
    return std::make_shared<LocalBridgeService>(std::move(deps));
  });
  LocalBridgeService& bridge = rootScope().read(localBridgeServiceProvider);
  // The service loads its stored state asynchronously; waiting here means the screen opens on a
  // settled state.
  test::await(bridge.initialized());
  openScreen();
  auto* toggle = find<QAbstractButton>("localBridgeSwitch");
  ASSERT_NE(toggle, nullptr);
  ASSERT_FALSE(bridge.enabled());
  EXPECT_EQ(find("localBridgePin"), nullptr);  // off: the switch alone
  press(toggle);
  ASSERT_TRUE(until([&] { return bridge.enabled() && find("localBridgePin") != nullptr; }));
  const QString pin = bridge.pin();
  EXPECT_EQ(find<QLabel>("localBridgePinText")->text(), pin);

  press(find("localBridgePinCopy"));
  ASSERT_TRUE(until([&] { return !copies.empty(); }));
  EXPECT_EQ(copies.back(), pin);

  auto* window = find<QAbstractButton>("localBridgePairWindowAction");
  EXPECT_EQ(window->text(), englishAppLocalizations().localBridgePairWindowStart());
  press(window);
  ASSERT_TRUE(until([&] { return bridge.isPairingWindowOpen(); }));
  ASSERT_TRUE(until([&] {
    // The button is looked up on each try and may be null for a moment, because the section can
    // rebuild its rows when the pairing window opens.
    auto* action = find<QAbstractButton>("localBridgePairWindowAction");
    return action && action->text() == englishAppLocalizations().localBridgePairWindowStop();
  }));
  press(find("localBridgePairWindowAction"));
  EXPECT_FALSE(bridge.isPairingWindowOpen());

  press(find("localBridgePinRegenerate"));
  ASSERT_TRUE(until([&] { return bridge.pin() != pin; }));
  // The service has the new PIN first and the label follows, so the two are waited for one after
  // the other.
  ASSERT_TRUE(until([&] { return find<QLabel>("localBridgePinText")->text() == bridge.pin(); }));
  EXPECT_EQ(find("localBridgeForgetFirefox"), nullptr);  // no Firefox extension has paired
  press(find("localBridgeSwitch"));
  ASSERT_TRUE(until([&] { return !bridge.enabled() && find("localBridgePin") == nullptr; }));
}

// Secure storage in memory whose writes of the chosen keys fail.
class KeyFailingStore final : public SecureKeyValueStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override { return memory.read(std::move(key)); }
  QCoro::Task<QMap<QString, QString>> readAll() override { return memory.readAll(); }
  // This is a plain function, not a coroutine, so the exception leaves the call itself before
  // there is a task to await. A key that is not in failing goes through to the memory store.
  QCoro::Task<> write(QString key, std::optional<QString> value) override {
    if (failing.contains(key)) throw MemorySecureStoreFailure();
    return memory.write(std::move(key), std::move(value));
  }
  QCoro::Task<> delete_(QString key) override { return memory.delete_(std::move(key)); }
  QCoro::Task<> deleteAll() override { return memory.deleteAll(); }
  // Public, so that a test can look at what was really stored without going through the failing
  // writes.
  MemorySecureKeyValueStore memory;
  QSet<QString> failing;
};

// Keeps the bridge's store and preferences as members, because the service keeps a pointer to the
// preferences and reaches the store through a callback long after bridgeOn() has returned.
class BridgeSectionTest : public SettingsScreenTest {
 protected:
  // Call this before openScreen(), so that the screen finds this service. Port 0 lets the system
  // pick a free one; any other number is the port the bridge tries to listen on.
  LocalBridgeService& bridgeOn(quint16 port) {
    scope.override<LocalBridgeService>(localBridgeServiceProvider, [this, port](ProviderScope&) {
      LocalBridgeService::Dependencies deps;
      deps.preferences = &bridgePrefs;
      deps.storage = [this]() -> SecureKeyValueStore& { return bridgeStore; };
      deps.clock = clock.get();
      deps.timers = timers.get();
      deps.languageCode = [] { return QStringLiteral("en"); };
      deps.limits.port = port;
      return std::make_shared<LocalBridgeService>(std::move(deps));
    });
    // Written before the first read of the provider, which builds the service, so the bridge comes
    // up already switched on.
    bridgePrefs.setBool(QStringLiteral("local_bridge_enabled"), true);
    LocalBridgeService& bridge = rootScope().read(localBridgeServiceProvider);
    test::await(bridge.initialized());
    return bridge;
  }
  bool noticeSays(const QString& text) { return snackBarSays(&window, text); }

  KeyFailingStore bridgeStore;
  PreferencesStore bridgePrefs{prefsDir.path() + QStringLiteral("/bridge")};
};

TEST_F(BridgeSectionTest, APinThatCannotBeStoredIsSaidAndTheStoredPinStaysOnScreen) {
  LocalBridgeService& bridge = bridgeOn(0);
  openScreen();
  const QString pin = bridge.pin();
  ASSERT_EQ(find<QLabel>("localBridgePinText")->text(), pin);
  // Set after the first PIN has been stored, so just the replacement fails to be written.
  bridgeStore.failing = {QStringLiteral("local_bridge_pairing_pin")};
  press(find("localBridgePinRegenerate"));
  ASSERT_TRUE(until([&] { return noticeSays(englishAppLocalizations().localBridgePinNotSaved()); }));
  EXPECT_EQ(bridge.pin(), pin);
  // The service, the store and the label must agree on the old PIN; a new one shown but not stored
  // would be lost at the next start.
  EXPECT_EQ(bridgeStore.memory.contents().value(QStringLiteral("local_bridge_pairing_pin")), pin);
  drain();
  EXPECT_EQ(find<QLabel>("localBridgePinText")->text(), pin);
}

TEST_F(BridgeSectionTest, APortInUseIsSaidInTheCataloguesWordsAndOffersNoPairing) {
  // Takes a free port chosen by the system and keeps it, so the bridge given the same number is
  // sure to find it in use.
  QTcpServer holder;
  ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
  LocalBridgeService& bridge = bridgeOn(holder.serverPort());
  ASSERT_TRUE(bridge.serverError().has_value());
  openScreen();
  auto* problem = find<QLabel>("localBridgeProblem");
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->text(), englishAppLocalizations().localBridgeServerError(QString::number(holder.serverPort())));
  // The PIN still shows; pairing does not, since nothing listens.
  EXPECT_NE(find("localBridgePin"), nullptr);
  EXPECT_EQ(find("localBridgePairWindowAction"), nullptr);

  // Once the port is free, turning the bridge off and on brings the pairing row back.
  holder.close();
  // The off state is awaited before the second press, so that the next start is a fresh attempt to
  // listen on the port.
  press(find("localBridgeSwitch"));
  ASSERT_TRUE(until([&] { return !bridge.enabled(); }));
  press(find("localBridgeSwitch"));
  ASSERT_TRUE(until([&] { return bridge.isListening() && find("localBridgePairWindowAction") != nullptr; }));
  EXPECT_EQ(find("localBridgeProblem"), nullptr);
}

// Outside the test harness and a package the about card has the update-check switch: on at first, and a
// change by the user is stored.
TEST_F(SettingsScreenTest, TheUpdateCheckSwitchOfTheAboutCard) {
  scope.override<UpdateCheckService>(updateCheckServiceProvider, [this](ProviderScope& s) {
    UpdateCheckService::Dependencies deps;
    deps.preferences = &s.read(preferencesStoreProvider);
    deps.clock = clock.get();
    deps.timers = timers.get();
    // The example top-level domain is reserved and belongs to no real site.
    deps.site = QUrl(QStringLiteral("https://updates.example"));
    return std::make_shared<UpdateCheckService>(std::move(deps));
  });
  openScreen();
  ASSERT_NE(find("settings_update_check_tile"), nullptr);
  auto* toggle = find<QAbstractButton>("settings_update_check_switch");
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->isChecked());
  press(toggle);
  ASSERT_TRUE(until([&] { return !toggle->isChecked(); }));
  EXPECT_EQ(rootScope().read(preferencesStoreProvider).getBool(QStringLiteral("update_check_enabled")), false);
  EXPECT_EQ(rootScope().read(updateCheckEnabledProvider).state(), std::optional<bool>(false));
  press(toggle);
  EXPECT_EQ(rootScope().read(preferencesStoreProvider).getBool(QStringLiteral("update_check_enabled")), true);
}

TEST_F(SettingsScreenTest, TheRecorderTakesOnlyValidShortcutsAndStaysOpenOnARefusal) {
  // The host handler below refers to this list, so emptying it later turns the refusal into an
  // acceptance without a new handler. Keys arrive there in lower case.
  QStringList taken{QStringLiteral("j")};
  quickAccessHost.answerWith("setHotkey", [&taken](const MethodCall& call) {
    ChannelMap answer = call.arguments.toMap();
    const bool refused = taken.contains(call.arguments["key"].toString());
    answer.insert("registered", !refused);
    answer.insert("error", refused ? ChannelValue("in_use") : ChannelValue());
    return MethodResponse::success(answer);
  });
  openScreen();
  ASSERT_TRUE(until([&] { return find<QLabel>("settings_quick_access_label")->text() == QStringLiteral("Ctrl+Alt+Space"); }));
  press(find("settings_quick_access_change"));
  QList<ui::ModalRoute*> open = routes();
  ASSERT_EQ(open.size(), 1);
  auto* area = open[0]->findChild<QLabel*>(QStringLiteral("quick_access_recorder_value"));
  auto* hint = open[0]->findChild<QLabel*>(QStringLiteral("quick_access_recorder_hint"));
  auto* save = open[0]->findChild<QAbstractButton*>(QStringLiteral("quick_access_recorder_save"));
  ASSERT_NE(area, nullptr);
  area->setFocus();
  EXPECT_EQ(area->text(), QStringLiteral("…"));
  QTest::keyClick(area, Qt::Key_Shift, Qt::ControlModifier | Qt::ShiftModifier);  // modifiers alone: nothing
  EXPECT_EQ(area->text(), QStringLiteral("…"));
  // Neither key is accepted even with Ctrl held, so the placeholder stays.
  QTest::keyClick(area, Qt::Key_F13, Qt::ControlModifier);
  QTest::keyClick(area, Qt::Key_Comma, Qt::ControlModifier);
  EXPECT_EQ(area->text(), QStringLiteral("…"));
  // Shift alone with a letter is shown, so the user sees what was pressed, but it cannot be saved
  // and the hint says what is wanted.
  QTest::keyClick(area, Qt::Key_K, Qt::ShiftModifier);
  EXPECT_EQ(area->text(), QStringLiteral("Shift+K"));
  EXPECT_EQ(hint->text(), englishAppLocalizations().quickAccessShortcutRecordHintLinux());
  EXPECT_FALSE(save->isEnabled());
  QTest::keyClick(area, Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_EQ(area->text(), QStringLiteral("Ctrl+Alt+J"));
  ASSERT_TRUE(save->isEnabled());
  QTest::mouseClick(save, Qt::LeftButton);
  ASSERT_TRUE(until([&] { return hint->text() == englishAppLocalizations().quickAccessShortcutErrorInUse(); }));
  EXPECT_EQ(routes().size(), 1);  // refused: the dialog stays with the reason
  taken.clear();
  // Saved again without pressing the keys anew: the recorded Ctrl+Alt+J survives the refusal.
  QTest::mouseClick(save, Qt::LeftButton);
  ASSERT_TRUE(until([&] { return routes().isEmpty(); }));
  ASSERT_TRUE(until([&] { return find<QLabel>("settings_quick_access_label")->text() == QStringLiteral("Ctrl+Alt+J"); }));
}

TEST_F(SettingsScreenTest, TheBackgroundCardWarnsWhenNothingWouldLockTheVault) {
  openScreen();
  ASSERT_NE(find("settings_windows_background_card"), nullptr);
  EXPECT_EQ(find("settings_close_to_tray_never_locks_warning"), nullptr);
  // Three things together bring the warning: running in the background, no lock on minimize, and
  // auto-lock at 0. The switches are pressed only if their present state differs, so the defaults
  // do not matter.
  if (!rootScope().read(runInBackgroundProvider).state().enabled) press(find("settings_close_to_tray_switch"));
  if (rootScope().read(lockOnMinimizeProvider).state()) press(find("settings_lock_on_minimize_switch"));
  rootScope().read(autoLockMinutesProvider).setMinutes(0);
  drain();
  EXPECT_NE(find("settings_close_to_tray_never_locks_warning"), nullptr);
  // Taking away one of the three conditions is enough to remove the warning.
  press(find("settings_lock_on_minimize_switch"));
  EXPECT_EQ(find("settings_close_to_tray_never_locks_warning"), nullptr);
  // A host that does not serve the window channel: starting with the session cannot be switched.
  EXPECT_FALSE(find("settings_launch_at_startup_switch")->isEnabled());
}

TEST_F(SettingsScreenTest, TurningHardwareUnlockOnAsksForThePasswordAndACancelChangesNothing) {
  // The first flag is set and there is no reason against it, so the switch can be pressed even
  // though unlock is off.
  hardware->caps = {true, false, QString()};
  openScreen();
  auto* toggle = find<QAbstractButton>("settings_desktop_hw_unlock_switch");
  ASSERT_NE(toggle, nullptr);
  EXPECT_FALSE(toggle->isChecked());
  press(toggle);
  ASSERT_TRUE(until([&] { return qobject_cast<PasswordInputPage*>(navigator->currentPage()) != nullptr; }));
  // The screen stays busy while the password page is open, and the cancel has to end that state
  // too, or the wait below runs out.
  EXPECT_TRUE(screen->hardwareUnlock().busy);
  auto* page = qobject_cast<PasswordInputPage*>(navigator->currentPage());
  QTest::mouseClick(page->findChild<QAbstractButton*>(QStringLiteral("password_input_close")), Qt::LeftButton);
  ASSERT_TRUE(until([&] { return !screen->hardwareUnlock().busy; }));
  drain();
  EXPECT_EQ(hardware->enables, 0);
  // A cancel is the user's own choice and is not reported as a failure.
  EXPECT_FALSE(ui::SnackBarHost::of(&window).isShowing());
  EXPECT_FALSE(find<QAbstractButton>("settings_desktop_hw_unlock_switch")->isChecked());
  // Turning off needs no password.
  hardware->enabled = true;
  // The fake was changed behind the screen's back, so the check is run again to bring the switch
  // to its on state.
  test::await(screen->checkDesktopHardwareUnlock());
  drain();
  press(find("settings_desktop_hw_unlock_switch"));
  ASSERT_TRUE(until([&] { return hardware->disables == 1 && !screen->hardwareUnlock().busy; }));
  EXPECT_EQ(navigator->currentPage(), screen.data());
}

// The singular is compared in full; for the plural the count at the start and the place named at
// the end are enough.
TEST(RestoreSetAsideTextTest, PointsToTheArchivedVaults) {
  const AppLocalizations& en = englishAppLocalizations();
  EXPECT_EQ(restoreSetAsideText(en, 1),
            QStringLiteral("1 item could not be opened with this vault’s key and was kept aside on this device. "
                           "Nothing was deleted. You can bring them back in Settings > Backup and Restore > "
                           "Archived vaults."));
  EXPECT_TRUE(restoreSetAsideText(en, 3).startsWith(QStringLiteral("3 items could not be opened")));
  EXPECT_TRUE(restoreSetAsideText(en, 3).endsWith(QStringLiteral("Settings > Backup and Restore > Archived vaults.")));
}

TEST(LicenceEntriesTest, ParagraphsAndMissingFiles) {
  // Here each line is a paragraph of its own: blank lines are dropped, and spaces and the carriage
  // return are trimmed from the ends, which leaves three.
  EXPECT_EQ(lineLicenseParagraphs(QStringLiteral("Brand logos\n\n   indented line  \r\n\nlast")),
            (QStringList{QStringLiteral("Brand logos"), QStringLiteral("indented line"), QStringLiteral("last")}));
  // Here blank lines separate paragraphs, and a line holding just spaces counts as blank. The
  // break inside "A\nstill A" is kept.
  EXPECT_EQ(standardLicenseParagraphs(QStringLiteral("A\nstill A\n\n  \nB\n")),
            (QStringList{QStringLiteral("A\nstill A"), QStringLiteral("B")}));
  QTemporaryDir dir;
  QDir(dir.path()).mkpath(QStringLiteral("fonts"));
  QFile font(dir.filePath(QStringLiteral("fonts/OFL-Onest.txt")));
  ASSERT_TRUE(font.open(QIODevice::WriteOnly));
  font.write("Copyright Onest\n\nSIL Open Font License");
  font.close();
  // The registry is shared by the process, so it is pointed at the temporary folder for this test
  // and reset again at the end.
  resetLicenseRegistryForTesting(dir.path());
  addAssetLicenses();
  addAssetLicenses();  // a second opening adds nothing
  // Stops the test if the count is wrong, since the lines below read the first entry.
  ASSERT_EQ(registeredLicenses().size(), 1u);  // no logo attribution, no other file here
  EXPECT_EQ(registeredLicenses()[0].packages, QStringList{QStringLiteral("Onest")});
  EXPECT_EQ(registeredLicenses()[0].paragraphs.size(), 2);
  resetLicenseRegistryForTesting();
}

TEST(LicenceEntriesTest, TheProgramShipsEveryLicence) {
  // Reads the assets folder beside the built program, so a licence file left out of the build
  // fails here.
  const std::vector<LicenseEntry> entries = assetLicenseEntries(kv::test::binaryPath(QStringLiteral("assets")));
  QStringList names;
  for (const LicenseEntry& e : entries) names << e.packages;
  // Names beyond these are allowed; a missing one is reported by name, and the loop goes on to the
  // rest.
  for (const char* name : {"Simple Icons (brand logos)", "Onest", "JetBrains Mono", "Qt", "OpenSSL", "SQLCipher",
                           "QCoro", "QtKeychain", "nlohmann-json", "simdjson", "ICU", "zlib", "rlottie"}) {
    EXPECT_TRUE(names.contains(QString::fromLatin1(name))) << name;
  }
}

}  // namespace
}  // namespace kv::test
