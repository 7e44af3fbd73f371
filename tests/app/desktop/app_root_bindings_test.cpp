/*
 * Drives the services that the desktop app root calls and checks what reaches the host, the secure
 * storage and the system clipboard. The fixture puts a test clock, test timers, a temporary
 * preferences folder and one end of a messenger pair into a provider scope, then builds the
 * services from that scope. Tests that talk to the host attach fake channels to the other end of
 * the pair, so calls can be followed in both directions.
 */
#include "app/features/auth/desktop_app_root_services.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>

#include "app/state/preferences_store_provider.h"
#include "app/services/bridge/local_bridge_service.h"
#include "app/state/vault_filter_state.h"
#include "app/services/desktop/background_service.h"
#include "app/services/desktop/clipboard_service.h"
#include "app/services/desktop/host_channel.h"
#include "app/services/desktop/session_events_service.h"
#include "app/services/desktop/tray_service.h"
#include "platform/async/testing/test_clock.h"
#include "platform/async/time_providers.h"
#include "platform/storage/memory_secure_key_value_store.h"
#include "platform/storage/preferences_store.h"
#include "platform/storage/secure_storage_facade.h"
#include "tests/app/desktop/fake_host.h"
#include "tests/support/await_task.h"

namespace kv {
namespace {

using test::FakeHostChannel;

// The app root's calls against the real desktop services, with the host played by fake channels.
class AppRootBindingsTest : public ::testing::Test {
 protected:
  AppRootBindingsTest() {
    // The overrides come before the services are made, so that whatever these read from the scope
    // is already the test's own object.
    scope.override(desktopHostLinkProvider, std::make_shared<DesktopHostLink>(DesktopHostLink{&pair.application()}));
    scope.override(clockProvider, std::static_pointer_cast<Clock>(clock));
    scope.override(timerFactoryProvider, std::static_pointer_cast<TimerFactory>(timers));
    scope.override(preferencesStoreProvider, std::make_shared<PreferencesStore>(folder.path()));
    services = makeDesktopAppRootServices(scope);
  }

  AppRootServices::TrayHost trayHost() {
    AppRootServices::TrayHost host;
    host.isUnlocked = [] { return false; };
    host.locale = [] { return QStringLiteral("en"); };
    host.lock = [this] { ++locks; };
    return host;
  }

  // The order of the members matters. The timers are built from the clock, and the scope,
  // destroyed before the pair and the folder, may hold services that still point to them.
  QTemporaryDir folder;
  std::shared_ptr<kv::testing::TestClock> clock = std::make_shared<kv::testing::TestClock>();
  std::shared_ptr<kv::testing::TestTimerFactory> timers = std::make_shared<kv::testing::TestTimerFactory>(*clock);
  MessengerPair pair;
  ProviderScope scope;
  std::shared_ptr<AppRootServices> services;
  int locks = 0;
};

TEST_F(AppRootBindingsTest, BrowserBridgeStartBuildsTheServiceWithItsPin) {
  auto storage = std::make_shared<MemorySecureKeyValueStore>();
  // The backend is shared by the whole process, so it is set before the bridge starts and reset at
  // the end. The checks between are EXPECT, which carry on after a failure and still reach the
  // reset.
  SecureStorageFacade::setBackend(storage);
  services->startBrowserBridge();
  LocalBridgeService& bridge = scope.read(localBridgeServiceProvider);
  // The start hands back nothing to wait for, so the PIN is looked at only once the bridge reports
  // that it is initialized.
  test::await(bridge.initialized());
  // Switched off by default: a PIN exists and is stored, and no port is taken.
  EXPECT_EQ(bridge.pin().size(), 6);
  EXPECT_EQ(storage->contents().value(QStringLiteral("local_bridge_pairing_pin")), bridge.pin());
  EXPECT_EQ(storage->contents().value(QStringLiteral("local_bridge_pin_v2")), QStringLiteral("1"));
  EXPECT_FALSE(bridge.isListening());
  EXPECT_EQ(bridge.port(), LocalBridgeService::kDefaultPort);
  SecureStorageFacade::resetForTesting();
}

TEST_F(AppRootBindingsTest, SessionLockRequestsAndTheMinimisedQuestionGoToTheHost) {
  FakeHostChannel host{pair.host(), WindowsSessionEventsService::kChannelName};
  QStringList reasons;
  services->startSessionEvents([&reasons](QString reason) { reasons << reason; });
  EXPECT_EQ(host.call(QStringLiteral("onLockRequested"), ChannelValue("suspend")), MethodResponse::success({}));
  EXPECT_EQ(reasons, QStringList{QStringLiteral("suspend")});

  // Two different answers in turn show that each question goes to the host and that no earlier
  // reply is reused.
  host.answer(QStringLiteral("isWindowMinimized"), ChannelValue(false));
  EXPECT_FALSE(test::await(services->isWindowMinimized()));
  host.answer(QStringLiteral("isWindowMinimized"), ChannelValue(true));
  EXPECT_TRUE(test::await(services->isWindowMinimized()));
}

TEST_F(AppRootBindingsTest, TrayStartShowsTheIconAndTheBackgroundServiceThenServesTheWindowEvents) {
  FakeHostChannel tray{pair.host(), WindowsTrayService::kChannelName};
  FakeHostChannel window{pair.host(), WindowsBackgroundService::kChannelName};
  tray.answer(QStringLiteral("setIconVisible"), ChannelValue(true));
  // A start that was not hidden keeps the start itself from running the hidden hook, so the count
  // of 1 below comes from onHiddenToTray alone.
  window.answer(QStringLiteral("getLaunchInfo"), ChannelValue(ChannelMap{{"startedHidden", false}}));
  test::await(services->startTray(trayHost()));
  EXPECT_EQ(tray.callsOf(QStringLiteral("setIconVisible")).size(), 1u);
  EXPECT_TRUE(scope.read(windowsTrayServiceProvider).iconVisible());

  int hidden = 0;
  int shown = 0;
  test::await(services->startBackground(trayHost(), [&hidden] { ++hidden; }, [&shown] { ++shown; }));
  EXPECT_EQ(window.call(QStringLiteral("onHiddenToTray")), MethodResponse::success({}));
  EXPECT_EQ(window.call(QStringLiteral("onShownFromTray")), MethodResponse::success({}));
  EXPECT_EQ(hidden, 1);
  EXPECT_EQ(shown, 1);
}

TEST_F(AppRootBindingsTest, LockPathClearsOnlyTheSecretThisProgramCopied) {
  QClipboard* board = QGuiApplication::clipboard();
  ClipboardService& clipboard = scope.read(clipboardServiceProvider);
  test::await(clipboard.copy(QStringLiteral("s3cret")));
  // This has to stop the test on failure: with nothing copied, the check for an empty clipboard
  // further down would pass without any clearing.
  ASSERT_EQ(board->text(), QStringLiteral("s3cret"));
  services->clearCopiedSecret();
  // clearCopiedSecret() gives no task to await, so the queued work is run here before the
  // clipboard is read.
  test::drain();
  EXPECT_TRUE(board->text().isEmpty());

  test::await(clipboard.copy(QStringLiteral("s3cret")));
  // The clipboard changes hands after the copy, so the same lock call must now leave it alone.
  board->setText(QStringLiteral("the user's own text"));
  services->clearCopiedSecret();
  test::drain();
  EXPECT_EQ(board->text(), QStringLiteral("the user's own text"));
}

}  // namespace
}  // namespace kv
