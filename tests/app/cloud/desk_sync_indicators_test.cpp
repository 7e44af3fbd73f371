// The wide layout's sync indicators in the assembled program: automatic sync runs against OneDrive on the fake
// cloud server, and the status bar, the sidebar's sync box and the notice strip follow each run: synced, a
// failed run, and a code that pauses sync until the user acts.

#include "tests/app/cloud/cloud_app_run.h"

#include <QAbstractButton>

#include "app/features/desktop_shell/desk_notice_strips.h"
#include "app/features/desktop_shell/desk_status_bar.h"
#include "app/features/desktop_shell/desktop_shell.h"
#include "app/features/settings/settings_screen.h"
#include "app/features/vault/vault_screen.h"
#include "app/services/cloud/active_cloud_provider.h"
#include "app/services/cloud/cloud_sync_status.h"
#include "app/services/sync/auto_sync_service.h"
#include "app/state/lock_settings.h"

namespace kv {
namespace {

class DeskSyncIndicatorsTest : public test::CloudAppRunTest {
 protected:
  DesktopShell* shell() const {
    auto* screen = app->homePage() ? app->homePage()->findChild<VaultScreen*>() : nullptr;
    return screen ? qobject_cast<DesktopShell*>(screen->desktopShell()) : nullptr;
  }
  QString statusText() const {
    if (!shell()) return QStringLiteral("(no shell)");
    QWidget* segment = shell()->findChild<QWidget*>(QStringLiteral("desk_status_sync"));
    return segment ? segment->accessibleName() : QString();
  }
  QString syncBoxText() const {
    if (!shell()) return QStringLiteral("(no shell)");
    auto* box = shell()->findChild<DeskSyncBox*>(QStringLiteral("desk_sync_box"));
    return box ? box->accessibleName() : QString();
  }
  DeskSyncStrip* strip() const { return shell()->findChild<DeskSyncStrip*>(QStringLiteral("desk_sync_strip")); }
  CloudSyncStatus oneDrive() const { return scope->read(cloudSyncStatusProvider).of(CloudProvider::oneDrive); }
  // The next poll of automatic sync.
  void poll() {
    clock->advance(AutoSyncService::networkPollInterval);
    settle();
  }
};

TEST_F(DeskSyncIndicatorsTest, TheStatusBarFollowsSyncedAFailedRunAndAPausingCode) {
  createVault();
  slot->resize(1280, 800);
  settle();
  ASSERT_NE(shell(), nullptr);
  ASSERT_TRUE(shell()->isVisible());
  EXPECT_EQ(statusText(), QStringLiteral("Sync is off"));
  // The polls below move the clock by minutes: no inactivity lock meanwhile.
  scope->read(autoLockMinutesProvider).setMinutes(0);

  // OneDrive becomes the active store; its first run uploads the vault.
  saveOneDriveSession();
  ASSERT_EQ(test::await(scope->read(activeCloudProviderProvider).change(CloudProvider::oneDrive)).provider,
            CloudProvider::oneDrive);
  settle();
  clock->advance(AutoSyncService::providerChangeDelay);
  ASSERT_TRUE(until([&] { return oneDrive().lastSuccessAt.has_value(); }));
  EXPECT_TRUE(until([&] { return statusText() == QStringLiteral("Synced with OneDrive"); })) << statusText().toStdString();
  EXPECT_TRUE(syncBoxText().startsWith(QStringLiteral("Synced with OneDrive, Last synced: "))) << syncBoxText().toStdString();
  EXPECT_TRUE(strip()->isHidden());

  // A run the server refuses: the indicators say so with the run's code.
  for (int i = 0; i < 8; ++i) server.script(QStringLiteral("graph-meta"), test::Scripted{400, "{}", {}});
  poll();
  ASSERT_TRUE(until([&] { return oneDrive().failureCode.has_value(); }));
  const QString code = *oneDrive().failureCode;
  EXPECT_TRUE(until([&] { return statusText() == QStringLiteral("Sync needs attention"); })) << statusText().toStdString();
  EXPECT_EQ(syncBoxText(), QStringLiteral("Sync needs attention, Last automatic sync failed (") + code +
                               QStringLiteral(")"));
  EXPECT_TRUE(strip()->isHidden()) << "a plain failure raises no strip: " << code.toStdString();

  // The next run succeeds again.
  server.clearScripts();
  poll();
  EXPECT_TRUE(until([&] { return statusText() == QStringLiteral("Synced with OneDrive"); })) << statusText().toStdString();

  // The session now is another account than the one the vault synced with: sync pauses until the user confirms,
  // and the strip leads to the settings.
  CloudAccountMemory::remember(CloudProvider::oneDrive, QStringLiteral("someone-else@example.com"));
  test::await(scope->read(oneDriveServiceProvider).restoreSession());
  ASSERT_TRUE(until([&] { return oneDrive().needsAccountConfirmation(); }));
  EXPECT_TRUE(until([&] { return !strip()->isHidden(); }));
  EXPECT_EQ(strip()->accessibleName(), QStringLiteral("OneDrive: Another account was chosen. Cloud Sync"));
  EXPECT_EQ(statusText(), QStringLiteral("Sync needs attention"));
  EXPECT_EQ(syncBoxText(), QStringLiteral("Sync needs attention, Last automatic sync failed (account-unconfirmed)"));
  QTest::mouseClick(strip(), Qt::LeftButton);
  settle();
  EXPECT_TRUE(until([&] { return shell()->settingsScreen() && shell()->settingsScreen()->isVisible(); }));

  // Automatic sync turned off: off, whatever the last run said.
  scope->read(autoSyncEnabledProvider).setEnabled(false);
  settle();
  EXPECT_TRUE(until([&] { return statusText() == QStringLiteral("Sync is off"); })) << statusText().toStdString();
  EXPECT_TRUE(strip()->isHidden());
  quit();
}

}  // namespace
}  // namespace kv
