// The first start on a machine whose vault lives in the cloud: the set-up form's restore link, the store, the
// cloud vault's master password, and the vault opened with the cloud's key. The cloud is the fake server;
// everything else is the real program on a fresh data folder.

#include "tests/app/cloud/cloud_app_run.h"

#include "app/features/auth/first_launch_restore_screen.h"
#include "app/features/auth/vault_reset_flow.h"
#include "app/services/cloud/active_cloud_provider.h"
#include "app/services/cloud/one_drive_service.h"
#include "app/services/sync/auto_sync_service.h"

namespace kv {
namespace {

class FirstLaunchRestoreFlowTest : public test::CloudAppRunTest {
 protected:
  // A vault synced to OneDrive, then deleted here: the cloud keeps its file, this machine starts afresh at the
  // set-up form with the OneDrive session signed in again.
  void cloudVaultOnAFreshMachine() {
    syncedVault();
    ASSERT_TRUE(test::await(runVaultReset(*scope)));
    toSetUpWithTheCloudSession();
  }

  void syncedVault() {
    createVault();
    saveOneDriveSession();
    const CloudProviderChange change =
        test::await(scope->read(activeCloudProviderProvider).change(CloudProvider::oneDrive));
    ASSERT_EQ(change.provider, CloudProvider::oneDrive);
    settle();
    clock->advance(AutoSyncService::providerChangeDelay);
    ASSERT_TRUE(until([&] { return server.oneDriveContent.has_value(); }));
  }

  // From the introduction to the set-up form, with the OneDrive session signed in again.
  void toSetUpWithTheCloudSession() {
    ASSERT_TRUE(until([&] { return auth->state() == AuthState::onboarding || auth->state() == AuthState::firstLaunch; }))
        << authStateName(auth->state()).toStdString();
    ASSERT_TRUE(server.oneDriveContent.has_value());
    if (auth->state() == AuthState::onboarding) {
      for (int page = 0; page < 4; ++page) click(find<QPushButton>("onboarding_next"));
      click(find<QPushButton>("onboarding_create_vault"));
    }
    ASSERT_TRUE(untilState(AuthState::firstLaunch));
    saveOneDriveSession();
  }

  void restoreWithThePassword() {
    ASSERT_NE(openRestore(), nullptr);
    click(find<QPushButton>("firstRestore_oneDrive"));
    ASSERT_TRUE(until([&] { return visible("firstRestoreSubmit") != nullptr; }));
    typePassword(QString::fromLatin1(test::kPassword));
    click(find<QPushButton>("firstRestoreSubmit"));
    ASSERT_TRUE(untilState(AuthState::unlocked)) << errorLine().toStdString();
  }

  FirstLaunchRestoreScreen* openRestore() {
    click(find<QPushButton>("firstLaunchRestoreFromCloud"));
    settle();
    return app->homePage()->findChild<FirstLaunchRestoreScreen*>();
  }

  QWidget* visible(const char* name) const {
    auto* widget = app->homePage()->findChild<QWidget*>(QString::fromLatin1(name));
    return widget != nullptr && widget->isVisible() ? widget : nullptr;
  }

  void typePassword(const QString& text) {
    auto* input = app->homePage()->findChild<QLineEdit*>(QStringLiteral("firstRestorePassword"));
    ASSERT_NE(input, nullptr);
    input->selectAll();
    QTest::keyClicks(input, text);
  }

  QString errorLine() const {
    auto* line = app->homePage()->findChild<QLabel*>(QStringLiteral("firstRestoreError"));
    return line != nullptr && line->isVisible() ? line->text() : QString();
  }
};

TEST_F(FirstLaunchRestoreFlowTest, TheCloudVaultOpensWithItsMasterPasswordAndAWrongOneIsRefused) {
  cloudVaultOnAFreshMachine();
  ASSERT_NE(openRestore(), nullptr);
  click(find<QPushButton>("firstRestore_oneDrive"));
  ASSERT_TRUE(until([&] { return visible("firstRestoreSubmit") != nullptr; }));
  EXPECT_NE(server.requestsOf(QStringLiteral("graph-content")).size(), 0U);

  typePassword(QStringLiteral("Not-The-Password-1"));
  click(find<QPushButton>("firstRestoreSubmit"));
  ASSERT_TRUE(until([&] { return !errorLine().isEmpty(); }));
  EXPECT_EQ(errorLine(), en().lockedRestoreWrongPassword());
  EXPECT_EQ(auth->state(), AuthState::firstLaunch);

  // The throttle's pause after a wrong password passes; spaces around the password do not count.
  clock->advance(60'000);
  settle();
  typePassword(QString::fromLatin1(test::kPassword) + QStringLiteral(" "));
  click(find<QPushButton>("firstRestoreSubmit"));
  ASSERT_TRUE(untilState(AuthState::unlocked));

  // The restored vault is this machine's now: it locks and opens with the cloud vault's password.
  auth->lock();
  ASSERT_TRUE(untilState(AuthState::locked));
  enterPassword(QString::fromLatin1(test::kPassword));
  EXPECT_TRUE(untilState(AuthState::unlocked));
  quit();
}

TEST_F(FirstLaunchRestoreFlowTest, AStoreWithoutAVaultSaysSoAndTheSetUpFormStaysReachable) {
  launch();
  ASSERT_TRUE(untilState(AuthState::onboarding));
  for (int page = 0; page < 4; ++page) click(find<QPushButton>("onboarding_next"));
  click(find<QPushButton>("onboarding_create_vault"));
  ASSERT_TRUE(untilState(AuthState::firstLaunch));
  saveOneDriveSession();
  ASSERT_NE(openRestore(), nullptr);
  click(find<QPushButton>("firstRestore_oneDrive"));
  ASSERT_TRUE(until([&] { return visible("firstRestoreNoBackup") != nullptr; }));
  click(find<QPushButton>("firstRestoreCreateNew"));
  settle();
  EXPECT_EQ(app->homePage()->findChild<FirstLaunchRestoreScreen*>(), nullptr);
  EXPECT_NE(find<QLineEdit>("authConfirmField"), nullptr);
  EXPECT_EQ(auth->state(), AuthState::firstLaunch);
  quit();
}

// The key-file screen's promise: with the key store out of reach its restore says the key file is reset first;
// after the reset, with the store answering again, the set-up form's restore brings the cloud vault back.
TEST_F(FirstLaunchRestoreFlowTest, TheKeyFileScreensRestoreLeadsThroughTheResetToTheCloudVault) {
  syncedVault();
  quit();
  protector->setUnavailable(true);
  launch();
  ASSERT_TRUE(until([&] { return auth->state() == AuthState::keychainUnavailable; }))
      << authStateName(auth->state()).toStdString();
  click(find<QPushButton>("keychainRestoreFromCloud"));
  settle();
  auto* hint = find<QLabel>("keychainRestoreHint");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->text(), en().secureStorageRestoreNeedsReset());

  click(find<QPushButton>("secureStorageReset"));
  click(dialogButton("secureStorageResetConfirm"));
  ASSERT_TRUE(until([&] { return auth->state() != AuthState::keychainUnavailable; }));
  // The key store answers again for the new key file.
  protector->setUnavailable(false);
  toSetUpWithTheCloudSession();
  restoreWithThePassword();
  quit();
}

}  // namespace
}  // namespace kv
