// The cloud section of the settings screen in the assembled program, against the fake cloud server: the browser
// and the host's deep links are the test's, everything else is the real program on a fresh data folder.

#include "app/features/auth/unlock_throttle.h"
#include "app/services/serial_queue.h"
#include "tests/app/cloud/settings_cloud_run.h"
#include "tests/support/snack_bar_text.h"

namespace kv {
namespace {

// Secure storage whose reads wait until `gate` completes, for a store whose restore is slower than another's.
class HeldReads final : public SecureKeyValueStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override {
    std::shared_ptr<Completion> waiting = gate;
    if (!waiting->isCompleted()) co_await *waiting;
    auto reading = inner().read(key);
    std::optional<QString> value = co_await std::move(reading);
    co_return value;
  }
  QCoro::Task<QMap<QString, QString>> readAll() override { return inner().readAll(); }
  QCoro::Task<> write(QString key, std::optional<QString> value) override { return inner().write(key, value); }
  QCoro::Task<> delete_(QString key) override { return inner().delete_(key); }
  QCoro::Task<> deleteAll() override { return inner().deleteAll(); }
  std::shared_ptr<Completion> gate = std::make_shared<Completion>();

 private:
  // The program's own storage, installed by its start-up.
  static SecureKeyValueStore& inner() { return SecureStorageFacade::backend(); }
};

class SettingsCloudFlowTest : public test::SettingsCloudRunTest {};

// A new user connects OneDrive from its card, sync runs twice (the second time reading the file Graph hands out
// through a redirect, after another device wrote a new version), and signing out leaves no token behind.
TEST_F(SettingsCloudFlowTest, ConnectSyncTwiceAndSignOutOfOneDrive) {
  createVault();
  ASSERT_NE(openSettings(), nullptr);
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderConnect-oneDrive")));
  EXPECT_NE(shown(QStringLiteral("cloudProviderConnect-googleDrive")), nullptr);
  EXPECT_EQ(shown(QStringLiteral("cloudProviderCard-iCloud")), nullptr);

  press(QStringLiteral("cloudProviderConnect-oneDrive"));
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderAccount-oneDrive")));
  EXPECT_EQ(textOf(QStringLiteral("cloudProviderAccount-oneDrive")), en().connectedAs(QStringLiteral("user@example.com")));
  ASSERT_EQ(browser.opened.size(), 1u);
  EXPECT_EQ(browser.opened[0].path(), QStringLiteral("/common/oauth2/v2.0/authorize"));
  // The signed-in store is adopted; Google Drive can no longer be added beside it.
  ASSERT_TRUE(until([&] { return active() == CloudProvider::oneDrive; }));
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderAlreadyConnected-googleDrive")));
  EXPECT_EQ(shown(QStringLiteral("cloudProviderConnect-googleDrive")), nullptr);
  EXPECT_FALSE(scope->read(authProvider).ignoreLifecycle());

  clock->advance(AutoSyncService::providerChangeDelay);
  ASSERT_TRUE(until([&] { return statusOf(CloudProvider::oneDrive).lastSuccessAt.has_value(); }));
  ASSERT_TRUE(server.oneDriveContent.has_value());
  EXPECT_EQ(statusOf(CloudProvider::oneDrive).failureCode, std::nullopt);
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderLastSynced-oneDrive")));

  // Another device writes the file again; the next poll reads it through Graph's redirect.
  ++server.oneDriveEtag;
  const int runs = scope->read(autoSyncServiceProvider).runsStarted();
  clock->advance(AutoSyncService::networkPollInterval);
  ASSERT_TRUE(until([&] {
    return scope->read(autoSyncServiceProvider).runsStarted() > runs && !scope->read(autoSyncServiceProvider).isRunning();
  }));
  EXPECT_GE(server.countOf(QStringLiteral("graph-download")), 1);
  for (const test::SeenRequest& hop : server.requestsOf(QStringLiteral("graph-download"))) {
    EXPECT_FALSE(hop.headers.contains("authorization"));
  }
  EXPECT_EQ(statusOf(CloudProvider::oneDrive).failureCode, std::nullopt);

  press(QStringLiteral("cloudProviderSignOut-oneDrive"));
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderConnect-oneDrive")));
  EXPECT_EQ(active(), std::nullopt);
  EXPECT_NE(shown(QStringLiteral("cloudProviderConnect-googleDrive")), nullptr);
  EXPECT_TRUE(test::snackBarSays(slot.get(), en().ui2CloudDisconnected(QStringLiteral("OneDrive"))));
  SecureKeyValueStore& storage = SecureStorageFacade::backend();
  for (const QString& key : {OneDriveService::kAccessTokenKey, OneDriveService::kRefreshTokenKey,
                             OneDriveService::kExpiresAtKey, OneDriveService::kAccountLabelKey}) {
    EXPECT_FALSE(test::await(storage.read(key)).has_value()) << key.toStdString();
  }
  quit();
}

// OneDrive is the active store and Google Drive is signed in too. Google's session is back at once, OneDrive's
// restore is slower: opening the screen must not switch sync to Google Drive.
TEST_F(SettingsCloudFlowTest, OneDriveStaysActiveWhenGoogleDriveStartsFirst) {
  createVault();
  saveBothSessions(CloudProvider::oneDrive);
  quit();

  auto held = std::make_shared<HeldReads>();
  auto config = beforeStart;
  beforeStart = [this, config, held](ScopedRootScope& root) {
    config(root);
    root.override<OneDriveService>(oneDriveServiceProvider, [held](ProviderScope& reader) {
      CloudStoreEdges edges = processCloudStoreEdges(reader);
      edges.storage = [held]() -> SecureKeyValueStore& { return *held; };
      return std::make_shared<OneDriveService>(reader.read(cloudServiceConfigProvider), edges);
    });
  };
  relaunchAndUnlock();
  ASSERT_TRUE(until([&] { return scope->read(cloudAuthServiceProvider).isSignedIn(); }));

  ASSERT_NE(openSettings(), nullptr);
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderAccount-googleDrive")));
  settle();
  EXPECT_EQ(active(), CloudProvider::oneDrive);

  held->gate->complete();
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderAccount-oneDrive")));
  settle();
  EXPECT_EQ(active(), CloudProvider::oneDrive);
  // Both signed in, OneDrive active: the Google card offers the move instead of syncing.
  EXPECT_NE(shown(QStringLiteral("cloudProviderNotActive-googleDrive")), nullptr);
  EXPECT_NE(shown(QStringLiteral("cloudProviderUseForSync-googleDrive")), nullptr);
  quit();
}

// "Use for sync" holds the move flag and the lifecycle from its confirmation on, while the target's session is
// still being renewed, and clears both when that fails; the failure is one notice and sync stays where it was.
TEST_F(SettingsCloudFlowTest, UseForSyncIsBusyFromItsConfirmationAndClearsEverythingAfterAFailure) {
  createVault();
  // OneDrive's access token has expired: using it starts with a renewal, which the server holds.
  saveBothSessions(CloudProvider::googleDrive, QStringLiteral("2020-01-01T00:00:00.000"));
  quit();
  relaunchAndUnlock();
  ASSERT_TRUE(until([&] { return scope->read(cloudAuthServiceProvider).isSignedIn(); }));
  ASSERT_NE(openSettings(), nullptr);
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderUseForSync-oneDrive")));
  AutoSyncService& sync = scope->read(autoSyncServiceProvider);
  AuthNotifier& lock = scope->read(authProvider);
  ASSERT_FALSE(sync.moving.state());

  server.hangAlways(QStringLiteral("ms-token"));
  press(QStringLiteral("cloudProviderUseForSync-oneDrive"));
  QPushButton* confirm = dialogButton("cloudProviderUseForSyncConfirm");
  ASSERT_NE(confirm, nullptr);
  tap(confirm);
  ASSERT_TRUE(until([&] { return server.countOf(QStringLiteral("ms-token")) > 0; }));
  settle();
  EXPECT_TRUE(sync.moving.state());
  EXPECT_TRUE(lock.ignoreLifecycle());
  EXPECT_EQ(active(), CloudProvider::googleDrive);
  auto* button = qobject_cast<QPushButton*>(shown(QStringLiteral("cloudProviderUseForSync-oneDrive")));
  ASSERT_NE(button, nullptr);
  EXPECT_FALSE(button->isEnabled());

  // The renewal gets no answer in time: nothing moved and nothing stays set.
  clock->advance(OneDriveService::kRequestTimeoutMs);
  ASSERT_TRUE(until([&] { return !sync.moving.state(); }));
  settle();
  EXPECT_FALSE(lock.ignoreLifecycle());
  EXPECT_EQ(active(), CloudProvider::googleDrive);
  EXPECT_TRUE(test::snackBarSays(slot.get(), QStringLiteral("OneDrive error: ") + en().settingsCloudErrorNetwork()));
  button = qobject_cast<QPushButton*>(shown(QStringLiteral("cloudProviderUseForSync-oneDrive")));
  ASSERT_NE(button, nullptr);
  EXPECT_TRUE(button->isEnabled());
  quit();
}

// The restore never tells whether the backup's password is this device's master password: the current master
// password is asked for every time, through the unlock throttle, even when the two are the same.
TEST_F(SettingsCloudFlowTest, RestoreAlwaysAsksTheCurrentMasterPasswordThroughTheThrottle) {
  createVault();
  ASSERT_NE(openSettings(), nullptr);
  connectOneDrive();
  clock->advance(AutoSyncService::providerChangeDelay);
  ASSERT_TRUE(until([&] { return server.oneDriveContent.has_value(); }));
  ASSERT_TRUE(until([&] { return !scope->read(autoSyncServiceProvider).isRunning(); }));

  press(QStringLiteral("cloudProviderRestore-oneDrive"));
  PasswordInputPage* backup = passwordPage();
  ASSERT_NE(backup, nullptr);
  answer(backup, QString::fromLatin1(test::kPassword));
  // The backup's password is the master password, and still the current one is asked for.
  ASSERT_TRUE(until([&] { return server.countOf(QStringLiteral("graph-download")) > 0; }));
  PasswordInputPage* current = passwordPage();
  ASSERT_NE(current, nullptr);
  ASSERT_NE(current, backup);
  EXPECT_TRUE(scope->read(authProvider).ignoreLifecycle());
  answer(current, QString::fromLatin1(test::kPassword));
  ASSERT_TRUE(until([&] { return test::snackBarSays(slot.get(), en().restoreSuccess(0)); }));
  EXPECT_FALSE(scope->read(authProvider).ignoreLifecycle());
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderRestore-oneDrive")));

  // A wrong current password is a failed unlock, counted by the throttle.
  press(QStringLiteral("cloudProviderRestore-oneDrive"));
  answer(passwordPage(), QString::fromLatin1(test::kPassword));
  answer(passwordPage(), QStringLiteral("not the password"));
  ASSERT_TRUE(until([&] { return test::snackBarSays(slot.get(), en().settingsRestoreCancelledNoLocalPassword()); }));
  EXPECT_EQ(test::await(SecureStorageFacade::backend().read(QString::fromLatin1(UnlockThrottle::kFailuresKey))),
            QStringLiteral("1"));
  EXPECT_FALSE(scope->read(authProvider).ignoreLifecycle());
  quit();
}

}  // namespace
}  // namespace kv

