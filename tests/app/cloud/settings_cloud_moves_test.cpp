// Moving sync between the two stores from their cards, and the sessions a later run of the program brings back:
// the window 1280 wide, the settings opened from the shell's sync box, every action a press and a release. The
// cloud is the fake server, the browser and the host's deep links are the test's; the rest is the real program.

#include "app/services/sync/sync_service.h"
#include "tests/app/cloud/settings_cloud_run.h"

namespace kv {
namespace {

class SettingsCloudMovesTest : public test::SettingsCloudRunTest {
 protected:
  AutoSyncService& sync() const { return scope->read(autoSyncServiceProvider); }
  QPushButton* useForSyncButton(const QString& suffix) const {
    return qobject_cast<QPushButton*>(shown(QStringLiteral("cloudProviderUseForSync-") + suffix));
  }
};

// A later run of the program with the OneDrive session saved: the session comes back with the endpoints and
// clients of this run, the start-up sync writes the file, and every poll after it syncs again, the one after
// another device's change reading the file through Graph's redirect.
TEST_F(SettingsCloudMovesTest, ALaterRunSyncsWithTheSavedSessionAtStartAndOnEveryPoll) {
  openWithBothStoresSignedIn(CloudProvider::oneDrive);
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderAccount-oneDrive")));
  startupRun();
  EXPECT_EQ(statusOf(CloudProvider::oneDrive).failureCode, std::nullopt);
  ASSERT_TRUE(server.oneDriveContent.has_value());
  EXPECT_EQ(server.countOf(QStringLiteral("ms-token")), 0);

  poll();
  EXPECT_EQ(statusOf(CloudProvider::oneDrive).failureCode, std::nullopt);
  ++server.oneDriveEtag;
  server.clearRequests();
  poll();
  EXPECT_EQ(statusOf(CloudProvider::oneDrive).failureCode, std::nullopt);
  EXPECT_EQ(server.countOf(QStringLiteral("graph-download")), 1);
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderLastSynced-oneDrive")));
  EXPECT_EQ(shown(QStringLiteral("cloudProviderLastSyncFailed-oneDrive")), nullptr);
  quit();
}

// A run with the active store that does not end while "Use for sync" waits for it: the move gives up after its
// wait, says a sync is still running, and leaves sync where it was with nothing held or busy.
TEST_F(SettingsCloudMovesTest, UseForSyncWhileARunDoesNotEndSaysASyncIsStillRunning) {
  openWithBothStoresSignedIn(CloudProvider::googleDrive);
  startupRun();
  ASSERT_EQ(statusOf(CloudProvider::googleDrive).failureCode, std::nullopt);

  // The next poll's run gets no answer from Google Drive.
  server.hangAlways(QStringLiteral("drive-list"));
  const int lists = server.countOf(QStringLiteral("drive-list"));
  clock->advance(AutoSyncService::networkPollInterval);
  ASSERT_TRUE(until([&] { return server.countOf(QStringLiteral("drive-list")) > lists; }));
  ASSERT_TRUE(sync().isRunning());

  useForSync(QStringLiteral("oneDrive"));
  ASSERT_TRUE(until([&] { return sync().moving.state(); }));
  QTest::qWait(50);
  settle();
  EXPECT_FALSE(test::snackBarSays(slot.get(), en().cloudProviderUseForSyncBusy()));
  clock->advance(AutoSyncService::runningSyncWaitLimit);
  ASSERT_TRUE(until([&] { return says(en().cloudProviderUseForSyncBusy()); }));
  EXPECT_EQ(ui::SnackBarHost::of(slot.get()).currentKey(), QStringLiteral("cloudProviderUseForSyncNotice-busy"));
  EXPECT_EQ(active(), CloudProvider::googleDrive);
  EXPECT_FALSE(server.oneDriveContent.has_value());
  ASSERT_TRUE(until([&] { return !sync().moving.state(); }));
  EXPECT_FALSE(exempt());
  ASSERT_TRUE(until([&] { return useForSyncButton(QStringLiteral("oneDrive")) && useForSyncButton(QStringLiteral("oneDrive"))->isEnabled(); }));
  quit();
}

// The first sync with the new store has not finished when the move stops waiting for it: sync has moved, the
// notice says the first sync goes on in the background, and it does.
TEST_F(SettingsCloudMovesTest, UseForSyncWhoseFirstSyncIsStillRunningSaysItContinues) {
  openWithBothStoresSignedIn(CloudProvider::googleDrive);
  startupRun();
  server.hangAlways(QStringLiteral("graph-put"));

  useForSync(QStringLiteral("oneDrive"));
  ASSERT_TRUE(until([&] { return server.countOf(QStringLiteral("graph-put")) > 0; }));
  EXPECT_EQ(active(), CloudProvider::oneDrive);
  clock->advance(AutoSyncService::firstSyncWaitLimit);
  const QString text = en().cloudProviderUseForSyncPending(QStringLiteral("OneDrive"));
  ASSERT_TRUE(until([&] { return says(text); }));
  EXPECT_EQ(ui::SnackBarHost::of(slot.get()).currentKey(), QStringLiteral("cloudProviderUseForSyncNotice-firstSyncPending"));
  EXPECT_EQ(active(), CloudProvider::oneDrive);
  EXPECT_TRUE(sync().isRunning());
  EXPECT_FALSE(sync().moving.state());
  EXPECT_FALSE(exempt());
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderUseForSync-googleDrive")));
  EXPECT_EQ(shown(QStringLiteral("cloudProviderUseForSync-oneDrive")), nullptr);
  quit();
}

// The active store's file carries a vault key renewed on another device: "Use for sync" on the other store is
// refused with the notice that names the store holding the renewal; sync stays there and nothing is written to
// the other store.
TEST_F(SettingsCloudMovesTest, UseForSyncAwayFromTheStoreOfAKeyRenewedElsewhereIsRefused) {
  openWithBothStoresSignedIn(CloudProvider::oneDrive);
  startupRun();
  renewKeyInOneDrive();
  poll();
  ASSERT_TRUE(until([&] { return scope->read(remoteKeyStateProvider).state() == RemoteKeyState::newerGeneration; }));
  const int driveWrites = server.countOf(QStringLiteral("drive-create")) + server.countOf(QStringLiteral("drive-update"));

  useForSync(QStringLiteral("googleDrive"));
  const QString text = en().cloudProviderChangeKeyRenewedElsewhere(QStringLiteral("OneDrive"));
  ASSERT_TRUE(until([&] { return says(text); }));
  EXPECT_EQ(ui::SnackBarHost::of(slot.get()).currentKey(),
            QStringLiteral("cloudProviderUseForSyncNotice-keyRenewedElsewhere"));
  EXPECT_EQ(active(), CloudProvider::oneDrive);
  settle();
  EXPECT_EQ(server.countOf(QStringLiteral("drive-create")) + server.countOf(QStringLiteral("drive-update")), driveWrites);
  EXPECT_FALSE(sync().moving.state());
  EXPECT_FALSE(exempt());
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderUseForSync-googleDrive")));
  quit();
}

// The vault is locked while "Use for sync" waits for the first sync with the new store: the settings screen goes
// with the open vault, and when the move ends it says nothing over the lock screen and holds nothing, neither the
// move flag nor the lifecycle.
TEST_F(SettingsCloudMovesTest, AMoveThatEndsAfterALockClosedItsScreenSaysNothingAndHoldsNothing) {
  createVault();
  saveBothSessions(CloudProvider::googleDrive);
  quit();
  relaunchAndUnlock();
  scope->read(autoLockMinutesProvider).setMinutes(0);
  ASSERT_NE(openSettings(), nullptr);
  startupRun();
  server.hangAlways(QStringLiteral("graph-put"));

  useForSync(QStringLiteral("oneDrive"));
  ASSERT_TRUE(until([&] { return server.countOf(QStringLiteral("graph-put")) > 0; }));
  EXPECT_TRUE(sync().moving.state());
  EXPECT_TRUE(exempt());
  ASSERT_TRUE(VaultLockNow::run());
  ASSERT_TRUE(untilState(AuthState::locked));
  ASSERT_TRUE(until([&] { return settingsScreenKey.currentState() == nullptr; }));

  clock->advance(AutoSyncService::firstSyncWaitLimit);
  ASSERT_TRUE(until([&] { return !sync().moving.state(); }));
  QTest::qWait(100);
  settle();
  EXPECT_EQ(ui::SnackBarHost::of(slot.get()).currentBar(), nullptr);
  EXPECT_FALSE(exempt());
  EXPECT_EQ(active(), CloudProvider::oneDrive);
  EXPECT_EQ(auth->state(), AuthState::locked);
  quit();
}

}  // namespace
}  // namespace kv
