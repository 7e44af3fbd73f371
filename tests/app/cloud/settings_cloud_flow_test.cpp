// The cloud section of the settings screen in the assembled program, against the fake cloud server: the browser
// and the host's deep links are the test's, everything else is the real program on a fresh data folder.

#include <QScopeGuard>

#include "app/features/auth/unlock_throttle.h"
#include "app/services/kdf_service.h"
#include "platform/crypto/kdf.h"
#include "platform/net/http_client.h"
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

// The program's secure storage, whose deletes of `refused` fail while it is set: a key store that keeps an entry.
class RefusedDeletes final : public SecureKeyValueStore {
 public:
  QCoro::Task<std::optional<QString>> read(QString key) override { return inner().read(key); }
  QCoro::Task<QMap<QString, QString>> readAll() override { return inner().readAll(); }
  QCoro::Task<> write(QString key, std::optional<QString> value) override { return inner().write(key, value); }
  QCoro::Task<> delete_(QString key) override {
    if (refused && key == *refused) throw PlatformException(QStringLiteral("-25244"), QStringLiteral("refused"));
    return inner().delete_(key);
  }
  QCoro::Task<> deleteAll() override { return inner().deleteAll(); }
  std::optional<QString> refused;

 private:
  static SecureKeyValueStore& inner() { return SecureStorageFacade::backend(); }
};

class SettingsCloudFlowTest : public test::SettingsCloudRunTest {
 protected:
  // From the next start on, the OneDrive store keeps its session in `storage`.
  void oneDriveStoresIn(std::shared_ptr<SecureKeyValueStore> storage) {
    auto config = beforeStart;
    beforeStart = [config, storage](ScopedRootScope& root) {
      config(root);
      root.override<OneDriveService>(oneDriveServiceProvider, [storage](ProviderScope& reader) {
        CloudStoreEdges edges = processCloudStoreEdges(reader);
        edges.storage = [storage]() -> SecureKeyValueStore& { return *storage; };
        return std::make_shared<OneDriveService>(reader.read(cloudServiceConfigProvider), edges);
      });
    };
  }
};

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

// A sign-out of OneDrive whose key store keeps one entry still signs out: the notice says so, sync leaves the
// store, and a sign-in after it is the one the next start brings back.
TEST_F(SettingsCloudFlowTest, ASignOutThatLeavesAnEntryBehindSignsOutAndTheNextSignInStays) {
  auto refusing = std::make_shared<RefusedDeletes>();
  oneDriveStoresIn(refusing);
  createVault();
  ASSERT_NE(openSettings(), nullptr);
  connectOneDriveAndSync();

  refusing->refused = OneDriveService::kExpiresAtKey;
  press(QStringLiteral("cloudProviderSignOut-oneDrive"));
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderConnect-oneDrive")));
  ASSERT_TRUE(until([&] { return test::snackBarSays(slot.get(), en().ui2CloudDisconnected(QStringLiteral("OneDrive"))); }));
  EXPECT_FALSE(test::snackBarSays(slot.get(), en().oneDriveSyncFailed()));
  EXPECT_EQ(active(), std::nullopt);
  EXPECT_FALSE(scope->read(oneDriveServiceProvider).isSignedIn());

  refusing->refused.reset();
  connectOneDrive();
  quit();
  relaunchAndUnlock();
  ASSERT_NE(openSettings(), nullptr);
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderAccount-oneDrive")));
  EXPECT_TRUE(scope->read(oneDriveServiceProvider).isSignedIn());
  EXPECT_EQ(active(), CloudProvider::oneDrive);
  quit();
}

// OneDrive is the active store and Google Drive is signed in too. Google's session is back at once, OneDrive's
// restore is slower: opening the screen must not switch sync to Google Drive.
TEST_F(SettingsCloudFlowTest, OneDriveStaysActiveWhenGoogleDriveStartsFirst) {
  createVault();
  saveBothSessions(CloudProvider::oneDrive);
  quit();

  auto held = std::make_shared<HeldReads>();
  oneDriveStoresIn(held);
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
// password is asked for every time, through the unlock throttle, even when the two are the same. Each answer
// is derived once and ends in one notice.
TEST_F(SettingsCloudFlowTest, RestoreAlwaysAsksTheCurrentMasterPasswordThroughTheThrottle) {
  // The host derives the keys, so each derivation of a password is seen.
  test::FakeHostChannel kdf(pair->host(), KdfService::kChannelName);
  kdf.answerWith("pbkdf2Sha256", [](const MethodCall& call) {
    const ChannelMap args = call.arguments.toMap();
    const QByteArray password = *args.value("password").as<QByteArray>();
    const QByteArray salt = *args.value("salt").as<QByteArray>();
    const auto iterations = static_cast<uint32_t>(args.value("iterations").toInt64());
    const SecureBytes key = crypto::pbkdf2HmacSha256(byteView(password), byteView(salt), iterations, 32);
    return MethodResponse::success(ChannelValue(key.toByteArray()));
  });
  const QString wrong = QStringLiteral("not the password");
  int wrongDerivations = 0;
  KdfService::_observeExchangesForTesting([&](const QByteArray& password, const QByteArray*) {
    // The copy is wiped by now; its length is what is left to tell it by.
    if (password.size() == wrong.size()) ++wrongDerivations;
  });
  const auto forget = qScopeGuard([] {
    KdfService::_observeExchangesForTesting({});
    KdfService::setMessenger(nullptr);
  });
  KdfService::setMessenger(&pair->application());
  createVault();
  ASSERT_NE(openSettings(), nullptr);
  connectOneDrive();
  clock->advance(AutoSyncService::providerChangeDelay);
  ASSERT_TRUE(until([&] { return server.oneDriveContent.has_value(); }));
  ASSERT_TRUE(until([&] { return !scope->read(autoSyncServiceProvider).isRunning(); }));

  press(QStringLiteral("cloudProviderRestore-oneDrive"));
  const QPointer<PasswordInputPage> backup = passwordPage();
  ASSERT_NE(backup, nullptr);
  answer(backup, QString::fromLatin1(test::kPassword));
  // The backup's password is the master password, and still the current one is asked for.
  ASSERT_TRUE(until([&] { return server.countOf(QStringLiteral("graph-download")) > 0; }));
  PasswordInputPage* current = passwordPageAfter(backup);
  ASSERT_NE(current, nullptr);
  EXPECT_TRUE(scope->read(authProvider).ignoreLifecycle());
  answer(current, QString::fromLatin1(test::kPassword));
  ASSERT_TRUE(until([&] { return test::snackBarSays(slot.get(), en().restoreSuccess(0)); }));
  EXPECT_FALSE(scope->read(authProvider).ignoreLifecycle());
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderRestore-oneDrive")));

  // A wrong current password is a failed unlock, counted once by the throttle, derived once and said once.
  press(QStringLiteral("cloudProviderRestore-oneDrive"));
  answer(passwordPage(), QString::fromLatin1(test::kPassword));
  ASSERT_TRUE(until([&] { return server.countOf(QStringLiteral("graph-download")) > 1; }));
  QStringList notices;
  QObject::connect(&ui::SnackBarHost::of(slot.get()), &ui::SnackBarHost::shown, slot.get(),
                   [&](const QString& key) { notices << key; });
  wrongDerivations = 0;
  answer(passwordPage(), wrong);
  ASSERT_TRUE(until([&] { return !notices.isEmpty(); }));
  settle();
  EXPECT_TRUE(test::snackBarSays(slot.get(), en().incorrectPasswordError()));
  EXPECT_EQ(notices, QStringList{QStringLiteral("cloudRestoreNotice")});
  EXPECT_EQ(wrongDerivations, 1);
  EXPECT_EQ(test::await(SecureStorageFacade::backend().read(QString::fromLatin1(UnlockThrottle::kFailuresKey))),
            QStringLiteral("1"));
  EXPECT_FALSE(scope->read(authProvider).ignoreLifecycle());
  quit();
}

// Quitting while a sync run and a sign-in wait on the network: every request ends and every HTTP client
// goes with the program's services, so nothing of the network runs on after them.
TEST_F(SettingsCloudFlowTest, QuittingWhileASyncRunAndASignInWaitOnTheNetworkEndsEveryRequest) {
  createVault();
  // OneDrive's access token has expired: moving sync there starts with a renewal of its sign-in.
  saveBothSessions(CloudProvider::googleDrive, QStringLiteral("2020-01-01T00:00:00.000"));
  quit();
  relaunchAndUnlock();
  scope->read(autoLockMinutesProvider).setMinutes(0);
  ASSERT_NE(openCloudInShell(), nullptr);
  startupRun();
  AutoSyncService& sync = scope->read(autoSyncServiceProvider);
  const int lists = server.countOf(QStringLiteral("drive-list"));
  server.hangAlways(QStringLiteral("drive-list"));
  clock->advance(AutoSyncService::networkPollInterval);
  ASSERT_TRUE(until([&] { return server.countOf(QStringLiteral("drive-list")) > lists && sync.isRunning(); }));

  server.hangAlways(QStringLiteral("ms-token"));
  useForSync(QStringLiteral("oneDrive"));
  ASSERT_TRUE(until([&] { return server.countOf(QStringLiteral("ms-token")) > 0; }));
  ASSERT_GT(net::HttpClient::liveClientCount(), 0);

  quit();
  EXPECT_EQ(net::HttpClient::liveClientCount(), 0);
}

}  // namespace
}  // namespace kv

