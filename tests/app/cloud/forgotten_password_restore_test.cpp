// The restore from a cloud backup behind the lock screen's forgotten-password page, in the assembled program: the
// recovery key and a new master password, the store chosen on the sheet, and the cloud's vault opened. The cloud is
// the fake server with a OneDrive session as an earlier run saved it; the rest is the real program.

#include "tests/app/cloud/cloud_app_run.h"

#include "app/features/auth/forgot_password_screen.h"
#include "app/services/cloud/active_cloud_provider.h"
#include "app/services/sync/auto_sync_service.h"
#include "tests/app/auth_e2e/forgot_password_page.h"
#include "tests/support/snack_bar_text.h"

namespace kv {
namespace {

constexpr char kNewPassword[] = "Ember-Orchard-2041";

class ForgottenPasswordCloudRestoreTest : public test::CloudAppRunTest {
 protected:
  // A vault made here with OneDrive as its store, its recovery key kept; `synced` waits for its first upload,
  // which holds `items` items.
  void vaultWithOneDrive(bool synced, int items = 0) {
    createVault([this] {
      recoveryKey = find<QLabel>("recoveryKeyText")->text();
      return true;
    });
    ASSERT_FALSE(recoveryKey.isEmpty());
    for (int i = 0; i < items; ++i) {
      VaultItem item;
      item.id = QStringLiteral("item-%1").arg(i);
      item.encryptedPayload = test::await(CryptoService::encrypt(QStringLiteral("{\"title\":\"Item %1\"}").arg(i)));
      test::await(WindowsDatabaseService::_instance().insertVaultItem(item));
    }
    saveOneDriveSession();
    ASSERT_EQ(test::await(scope->read(activeCloudProviderProvider).change(CloudProvider::oneDrive)).provider,
              CloudProvider::oneDrive);
    settle();
    if (!synced) return;
    clock->advance(AutoSyncService::providerChangeDelay);
    ASSERT_TRUE(until([&] { return server.oneDriveContent.has_value(); }));
    ASSERT_TRUE(until([&] { return !scope->read(autoSyncServiceProvider).isRunning(); }));
  }
  // Locked, the forgotten-password page filled in, and the store chosen on the restore sheet.
  void restoreFromOneDrive() {
    auth->lock();
    ASSERT_TRUE(untilState(AuthState::locked));
    tap(find<QPushButton>("authForgotPasswordButton"));
    ASSERT_NE(app->homePage()->findChild<ForgotPasswordScreen*>(), nullptr);
    type("forgotPasswordRecoveryKey", recoveryKey);
    type("forgotPasswordNew", QString::fromLatin1(kNewPassword));
    type("forgotPasswordConfirm", QString::fromLatin1(kNewPassword));
    tap(find<QPushButton>("forgotPasswordRestoreFromCloud"));
    ASSERT_TRUE(untilShown(QStringLiteral("forgotPasswordCloudSheet")));
    tap(shown(QStringLiteral("forgotPasswordCloud_oneDrive")));
  }
  void type(const char* field, const QString& text) { test::typeIntoField(app->homePage(), field, text); }
  QString errorLine() const { return test::forgotPasswordErrorLine(app->homePage()); }

  QString recoveryKey;
};

// The cloud's vault opens with the recovery key and keeps the new master password from then on.
TEST_F(ForgottenPasswordCloudRestoreTest, TheRecoveryKeyOpensTheCloudVaultUnderANewPassword) {
  vaultWithOneDrive(true);
  const int downloads = server.countOf(QStringLiteral("graph-content"));
  restoreFromOneDrive();
  ASSERT_TRUE(untilState(AuthState::unlocked)) << errorLine().toStdString();
  EXPECT_GT(server.countOf(QStringLiteral("graph-content")), downloads);
  EXPECT_TRUE(until([&] { return test::snackBarSays(slot.get(), en().forgotPasswordRestoreSuccess(0)); }));
  EXPECT_EQ(app->homePage()->findChild<ForgotPasswordScreen*>(), nullptr);
  // The page's exemption from lifecycle locks is a timed one: it ends by itself.
  clock->advance(AuthNotifier::kDefaultExemptionMs);
  settle();
  EXPECT_FALSE(auth->ignoreLifecycle());

  auth->lock();
  ASSERT_TRUE(untilState(AuthState::locked));
  enterPassword(QString::fromLatin1(kNewPassword));
  EXPECT_TRUE(untilState(AuthState::unlocked));
  quit();
}

// The way back from a lost database file: the restore makes it anew and brings the vault's items back into it.
TEST_F(ForgottenPasswordCloudRestoreTest, ARestoreMakesALostDatabaseAnewWithTheVaultsItems) {
  vaultWithOneDrive(true, 2);
  const QString dbFile = *WindowsDatabaseService::_instance().dbPath();
  quit();
  ASSERT_TRUE(QFile::remove(dbFile));
  launch();
  ASSERT_TRUE(untilState(AuthState::locked));
  restoreFromOneDrive();
  ASSERT_TRUE(untilState(AuthState::unlocked)) << errorLine().toStdString();
  EXPECT_TRUE(until([&] { return test::snackBarSays(slot.get(), en().forgotPasswordRestoreSuccess(2)); }));
  EXPECT_GT(QFileInfo(dbFile).size(), 0);
  EXPECT_EQ(test::await(WindowsDatabaseService::_instance().getAllVaultItems()).size(), 2);
  quit();
}

// A store that holds no file says so on the page, which stays open with the vault locked.
TEST_F(ForgottenPasswordCloudRestoreTest, AStoreWithoutAFileSaysSoAndTheVaultStaysLocked) {
  vaultWithOneDrive(false);
  ASSERT_FALSE(server.oneDriveContent.has_value());
  restoreFromOneDrive();
  ASSERT_TRUE(until([&] { return !errorLine().isEmpty(); }));
  EXPECT_EQ(errorLine(), en().noCloudBackupFoundProvider(QStringLiteral("OneDrive")));
  EXPECT_EQ(auth->state(), AuthState::locked);
  EXPECT_NE(app->homePage()->findChild<ForgotPasswordScreen*>(), nullptr);
  quit();
}

}  // namespace
}  // namespace kv
