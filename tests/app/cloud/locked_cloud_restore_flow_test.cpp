// The restore from the key-file screen of the assembled program: the file that held the vault keys is damaged and
// set aside, the new one can be read and written, and the vault comes back from OneDrive with its master password.
// The cloud is the fake server, the browser and the host's deep links are the test's; the rest is the real program.

#include "app/services/crypto_service.h"
#include "app/services/windows_database_service.h"
#include "tests/app/cloud/settings_cloud_run.h"

namespace kv {
namespace {

class LockedCloudRestoreFlowTest : public test::SettingsCloudRunTest {
 protected:
  // A vault with one login synced to OneDrive; then the run ends and both copies of the key file are damaged.
  void syncedVaultWithADamagedKeyFile() {
    createVault();
    scope->read(autoLockMinutesProvider).setMinutes(0);
    storeLogin();
    ASSERT_NE(openSettings(), nullptr);
    connectOneDriveAndSync();
    ASSERT_TRUE(server.oneDriveContent.has_value());
    quit();
    damageKeyFiles();
  }
  QLineEdit* passwordField() const {
    return qobject_cast<QLineEdit*>(shown(QStringLiteral("lockedRestorePassword")));
  }
  QPushButton* oneDriveButton() const { return qobject_cast<QPushButton*>(shown(QStringLiteral("lockedRestoreOneDrive"))); }
  QString errorLine() const { return textOf(QStringLiteral("lockedRestoreError")); }
  void typePassword(const QString& text) {
    QLineEdit* field = passwordField();
    ASSERT_NE(field, nullptr);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    settle();
  }
};

// The key-file screen's restore opens the restore page; the page signs in to OneDrive through the browser (the
// saved session went with the damaged file), refuses a password that does not open the backup, and with the
// backup's master password brings the vault and its login back, unlocked, on the first page. The vault then
// locks and opens with that password as usual.
TEST_F(LockedCloudRestoreFlowTest, ADamagedKeyFileIsRestoredFromOneDriveWithTheBackupsMasterPassword) {
  syncedVaultWithADamagedKeyFile();
  const size_t signIns = browser.opened.size();
  launch();
  ASSERT_TRUE(until([&] { return auth->state() == AuthState::keychainUnavailable; }))
      << authStateName(auth->state()).toStdString();
  ASSERT_TRUE(untilShown(QStringLiteral("keychainRestoreFromCloud")));
  tap(shown(QStringLiteral("keychainRestoreFromCloud")));
  ASSERT_TRUE(untilShown(QStringLiteral("lockedCloudRestoreScreen")));
  ASSERT_NE(oneDriveButton(), nullptr);
  EXPECT_FALSE(oneDriveButton()->isEnabled());

  typePassword(QStringLiteral("Not-The-Password-1"));
  ASSERT_TRUE(oneDriveButton()->isEnabled());
  tap(oneDriveButton());
  ASSERT_TRUE(until([&] { return !errorLine().isEmpty(); }));
  EXPECT_EQ(errorLine(), en().lockedRestoreWrongPassword());
  EXPECT_EQ(auth->state(), AuthState::keychainUnavailable);
  EXPECT_FALSE(auth->ignoreLifecycle());
  ASSERT_EQ(browser.opened.size(), signIns + 1);
  EXPECT_EQ(browser.opened.back().path(), QStringLiteral("/common/oauth2/v2.0/authorize"));

  // The unlock throttle's pause after the wrong password passes.
  clock->advance(60'000);
  settle();
  typePassword(QString::fromLatin1(test::kPassword));
  tap(oneDriveButton());
  ASSERT_TRUE(untilState(AuthState::unlocked)) << errorLine().toStdString();
  EXPECT_TRUE(until([&] { return says(en().forgotPasswordRestoreSuccess(1)); }));
  EXPECT_TRUE(untilGone(QStringLiteral("lockedCloudRestoreScreen")));
  EXPECT_FALSE(auth->ignoreLifecycle());
  const QList<VaultItem> rows = test::await(WindowsDatabaseService::_instance().getAllVaultItems(false));
  ASSERT_EQ(rows.size(), 1);
  EXPECT_TRUE(test::await(CryptoService::decrypt(rows[0].encryptedPayload)).contains(QStringLiteral("pw-of-mail")));

  auth->lock();
  ASSERT_TRUE(untilState(AuthState::locked));
  enterPassword(QString::fromLatin1(test::kPassword));
  EXPECT_TRUE(untilState(AuthState::unlocked));
  quit();
}

}  // namespace
}  // namespace kv
