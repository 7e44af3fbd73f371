// The store cards of the cloud section as a desktop user meets them: the window 1280 wide, the settings opened
// from the shell's sync box, every action by a press and a release on its button. The cloud is the fake server,
// the browser and the host's deep links are the test's; the rest is the real program.

#include <atomic>
#include <cerrno>

#include "app/features/auth/vault_reset_flow.h"
#include "app/services/crypto_service.h"
#include "app/services/key_file_io.h"
#include "app/services/sync/auto_sync_service.h"
#include "app/services/sync/sync_service.h"
#include "app/services/windows_database_service.h"
#include "tests/app/cloud/settings_cloud_run.h"
#include "tests/support/refusing_key_file_io.h"
#include "tests/support/snack_bar_text.h"

namespace kv {
namespace {

using test::RefusingKeyFileIo;

class SettingsCloudCardsTest : public test::SettingsCloudRunTest {
 protected:
  std::optional<QString> googleSignOutLeftover() const {
    auto* google = dynamic_cast<WindowsCloudAuthService*>(&scope->read(cloudAuthServiceProvider));
    return google ? google->signOutLeftover().state() : std::nullopt;
  }
  QString buttonText(const QString& name) const {
    auto* button = qobject_cast<QPushButton*>(shown(name));
    return button ? button->text() : QString();
  }
  // This machine's earlier vault synced to OneDrive and was reset since; the run is over. The file it left.
  QString anotherVaultsFileInOneDrive() {
    openVaultAtTheCloudSection();
    connectOneDriveAndSync();
    const QString earlier = server.oneDriveContent.value_or(QString());
    if (!test::await(runVaultReset(*scope))) ADD_FAILURE() << "vault not reset";
    quit();
    return earlier;
  }
  // OneDrive's restore, given the backup password and then this device's master password; the master password's
  // page.
  QPointer<PasswordInputPage> restoreWithBothPasswords() {
    press(QStringLiteral("cloudProviderRestore-oneDrive"));
    const QPointer<PasswordInputPage> backup = passwordPage();
    answer(backup, QString::fromLatin1(test::kPassword));
    const QPointer<PasswordInputPage> master = passwordPageAfter(backup);
    if (!master) return nullptr;
    answer(master, QString::fromLatin1(test::kPassword));
    return master;
  }
  static void storageLacks(std::initializer_list<QString> keys) {
    for (const QString& key : keys) {
      EXPECT_FALSE(test::await(SecureStorageFacade::backend().read(key)).has_value()) << key.toStdString();
    }
  }
};

// Google Drive signs in through the browser's round trip to the program's loopback address; OneDrive can then not
// be added beside it, and signing out leaves no active store and nothing of the session in secure storage.
TEST_F(SettingsCloudCardsTest, GoogleDriveSignsInFromItsCardAndSignsOutWithNothingLeftBehind) {
  openVaultAtTheCloudSection();
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderConnect-googleDrive")));
  press(QStringLiteral("cloudProviderConnect-googleDrive"));
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderAccount-googleDrive")));
  EXPECT_EQ(textOf(QStringLiteral("cloudProviderAccount-googleDrive")), en().connectedAs(QStringLiteral("person@gmail.test")));
  ASSERT_EQ(browser.opened.size(), 1u);
  EXPECT_EQ(browser.opened[0].path(), QStringLiteral("/o/oauth2/v2/auth"));
  ASSERT_EQ(browser.landings.size(), 1u);
  EXPECT_EQ(test::statusOf(browser.landings[0]), 200);
  ASSERT_TRUE(until([&] { return active() == CloudProvider::googleDrive; }));
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderAlreadyConnected-oneDrive")));
  EXPECT_EQ(textOf(QStringLiteral("cloudProviderAlreadyConnected-oneDrive")),
            en().cloudProviderAlreadyConnected(QStringLiteral("Google Drive")));
  EXPECT_EQ(shown(QStringLiteral("cloudProviderConnect-oneDrive")), nullptr);
  EXPECT_FALSE(exempt());

  press(QStringLiteral("cloudProviderSignOut-googleDrive"));
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderConnect-googleDrive")));
  EXPECT_TRUE(until([&] { return says(en().ui2CloudDisconnected(QStringLiteral("Google Drive"))); }));
  EXPECT_EQ(active(), std::nullopt);
  EXPECT_NE(shown(QStringLiteral("cloudProviderConnect-oneDrive")), nullptr);
  EXPECT_EQ(shown(QStringLiteral("cloudProviderSignOutIncomplete-googleDrive")), nullptr);
  storageLacks({WindowsCloudAuthService::kRefreshTokenKey, WindowsCloudAuthService::kAccessTokenKey,
                WindowsCloudAuthService::kUserEmailKey});
  quit();
}

// Both stores signed in, OneDrive active: signing out of OneDrive hands sync to Google Drive, whose card then
// syncs instead of offering the move, and OneDrive's card says Google Drive is connected.
TEST_F(SettingsCloudCardsTest, SigningOutOfTheActiveStoreHandsSyncToTheOtherSignedInStore) {
  openWithBothStoresSignedIn(CloudProvider::oneDrive);
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderAccount-oneDrive")));
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderNotActive-googleDrive")));

  press(QStringLiteral("cloudProviderSignOut-oneDrive"));
  ASSERT_TRUE(until([&] { return active() == CloudProvider::googleDrive; }));
  EXPECT_TRUE(until([&] { return says(en().ui2CloudDisconnected(QStringLiteral("OneDrive"))); }));
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderAlreadyConnected-oneDrive")));
  EXPECT_EQ(shown(QStringLiteral("cloudProviderNotActive-googleDrive")), nullptr);
  EXPECT_NE(shown(QStringLiteral("cloudProviderAccount-googleDrive")), nullptr);
  storageLacks({OneDriveService::kAccessTokenKey, OneDriveService::kRefreshTokenKey});
  EXPECT_FALSE(exempt());
  quit();
}

// "Use for sync" on the signed-in store that is not active moves automatic sync there once confirmed; the card
// that was active then offers the move back.
TEST_F(SettingsCloudCardsTest, UseForSyncMovesSyncToTheOtherStore) {
  openWithBothStoresSignedIn(CloudProvider::googleDrive);
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderUseForSync-oneDrive")));
  press(QStringLiteral("cloudProviderUseForSync-oneDrive"));
  QPushButton* confirm = dialogButton("cloudProviderUseForSyncConfirm");
  ASSERT_NE(confirm, nullptr);
  tap(confirm);
  ASSERT_TRUE(until([&] { return active() == CloudProvider::oneDrive; }));
  EXPECT_TRUE(until([&] {
    return says(en().cloudProviderUseForSyncDone(QStringLiteral("OneDrive"))) ||
           says(en().cloudProviderUseForSyncPending(QStringLiteral("OneDrive")));
  }));
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderUseForSync-googleDrive")));
  EXPECT_EQ(shown(QStringLiteral("cloudProviderUseForSync-oneDrive")), nullptr);
  EXPECT_FALSE(scope->read(autoSyncServiceProvider).moving.state());
  EXPECT_FALSE(exempt());
  quit();
}

// A run the server refuses shows its code on the card, in the words that can be copied; the next good run
// brings back the time of the last sync.
TEST_F(SettingsCloudCardsTest, AFailedRunShowsItsCodeAndTheNextGoodRunClearsIt) {
  openVaultAtTheCloudSection();
  connectOneDriveAndSync();
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderLastSynced-oneDrive")));

  for (int i = 0; i < 8; ++i) server.script(QStringLiteral("graph-meta"), test::Scripted{400, "{}", {}});
  poll();
  ASSERT_TRUE(statusOf(CloudProvider::oneDrive).failureCode.has_value());
  const QString code = *statusOf(CloudProvider::oneDrive).failureCode;
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderLastSyncFailed-oneDrive")));
  auto* line = qobject_cast<QLabel*>(shown(QStringLiteral("cloudProviderLastSyncFailed-oneDrive")));
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->text(), en().cloudLastSyncFailed(code));
  EXPECT_TRUE(line->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
  EXPECT_EQ(shown(QStringLiteral("cloudProviderLastSynced-oneDrive")), nullptr);
  EXPECT_EQ(shown(QStringLiteral("cloudProviderSignInNeeded-oneDrive")), nullptr);

  server.clearScripts();
  poll();
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderLastSynced-oneDrive")));
  EXPECT_EQ(shown(QStringLiteral("cloudProviderLastSyncFailed-oneDrive")), nullptr);
  quit();
}

// The store refuses the saved session: the card asks for a new sign-in. Signing in again with another account
// pauses sync for that account and asks to confirm it; once confirmed, sync goes on and the bands are gone.
TEST_F(SettingsCloudCardsTest, ARefusedSessionAsksForASignInAndAnotherAccountIsConfirmedFirst) {
  openVaultAtTheCloudSection();
  connectOneDriveAndSync();

  // The access token stops working and the refresh token was revoked.
  server.msAccessToken = QStringLiteral("ms-access-2");
  server.msRefreshToken = QStringLiteral("ms-refresh-2");
  poll();
  ASSERT_TRUE(until([&] { return statusOf(CloudProvider::oneDrive).needsSignIn(); }))
      << statusOf(CloudProvider::oneDrive).failureCode.value_or(QStringLiteral("none")).toStdString();
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderSignInNeeded-oneDrive")));
  EXPECT_NE(shown(QStringLiteral("cloudProviderAccount-oneDrive")), nullptr);

  server.msProfile = R"({"mail":"other@example.com"})";
  press(QStringLiteral("cloudProviderSignInAgain-oneDrive"));
  QPushButton* confirm = nullptr;
  ASSERT_TRUE(until([&] { return (confirm = dialogButton("cloudAccountChangedConfirm")) != nullptr; }));
  EXPECT_TRUE(statusOf(CloudProvider::oneDrive).needsAccountConfirmation());
  EXPECT_NE(shown(QStringLiteral("cloudProviderAccountUnconfirmed-oneDrive")), nullptr);
  EXPECT_EQ(shown(QStringLiteral("cloudProviderSignInNeeded-oneDrive")), nullptr);
  EXPECT_FALSE(exempt());

  tap(confirm);
  EXPECT_TRUE(until([&] { return says(en().cloudAccountConfirmedDone(QStringLiteral("OneDrive"))); }));
  EXPECT_FALSE(statusOf(CloudProvider::oneDrive).needsAccountConfirmation());
  ASSERT_TRUE(untilGone(QStringLiteral("cloudProviderAccountUnconfirmed-oneDrive")));
  EXPECT_EQ(textOf(QStringLiteral("cloudProviderAccount-oneDrive")), en().connectedAs(QStringLiteral("other@example.com")));
  EXPECT_FALSE(exempt());
  quit();
}

// Before the first sync the store holds no file: a restore says so, and Back Up writes one without asking.
TEST_F(SettingsCloudCardsTest, ARestoreFromAnEmptyStoreSaysSoAndBackUpWritesTheFile) {
  openVaultAtTheCloudSection();
  connectOneDrive();
  ASSERT_FALSE(server.oneDriveContent.has_value());

  press(QStringLiteral("cloudProviderRestore-oneDrive"));
  answer(passwordPage(), QString::fromLatin1(test::kPassword));
  EXPECT_TRUE(until([&] { return says(en().noCloudBackupFoundProvider(QStringLiteral("OneDrive"))); }));
  EXPECT_FALSE(exempt());
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderRestore-oneDrive")));
  EXPECT_EQ(buttonText(QStringLiteral("cloudProviderRestore-oneDrive")), en().restoreFromCloud());

  press(QStringLiteral("cloudProviderBackup-oneDrive"));
  EXPECT_TRUE(until([&] { return says(en().backupSuccess(0)); }));
  EXPECT_EQ(dialogButton("cloudBackupOverwriteConfirm"), nullptr);
  ASSERT_TRUE(server.oneDriveContent.has_value());
  EXPECT_TRUE(server.oneDriveContent->startsWith(sync_file::kPrefix));
  EXPECT_FALSE(exempt());
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderBackup-oneDrive")));
  EXPECT_EQ(buttonText(QStringLiteral("cloudProviderBackup-oneDrive")), en().backupToCloud());
  quit();
}

// The store holds another vault's file (this machine's earlier vault, reset since): sync pauses and the card says
// why with the file's code. Back Up asks before it replaces that file, Cancel leaves it and says nothing, and once
// replaced the next run syncs again and the banner is gone.
TEST_F(SettingsCloudCardsTest, AnotherVaultsFilePausesSyncAndBackUpAsksBeforeReplacingIt) {
  const QString earlier = anotherVaultsFileInOneDrive();
  ASSERT_FALSE(earlier.isEmpty());

  openVaultAtTheCloudSection();
  ASSERT_EQ(server.oneDriveContent, earlier);
  connectOneDrive();
  clock->advance(AutoSyncService::providerChangeDelay);
  ASSERT_TRUE(until([&] { return statusOf(CloudProvider::oneDrive).failureCode.has_value(); }));
  const QString code = *statusOf(CloudProvider::oneDrive).failureCode;
  EXPECT_EQ(code, QStringLiteral("remote-foreign"));
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderSyncIssue-oneDrive")));
  QWidget* band = shown(QStringLiteral("cloudProviderSyncIssue-oneDrive-band"));
  ASSERT_NE(band, nullptr);
  EXPECT_EQ(band->accessibleName(), en().cloudSyncForeignTitle() + QStringLiteral(". ") + en().cloudSyncForeignBody());
  auto* codeLine = band->findChild<QLabel*>(QStringLiteral("cloudProviderSyncIssue-oneDrive-band-code"));
  ASSERT_NE(codeLine, nullptr);
  EXPECT_EQ(codeLine->text(), en().cloudSyncIssueCode(code));
  // The banner says it all: no failed-run line beside it.
  EXPECT_EQ(shown(QStringLiteral("cloudProviderLastSyncFailed-oneDrive")), nullptr);

  press(QStringLiteral("cloudProviderBackup-oneDrive"));
  QPushButton* cancel = nullptr;
  ASSERT_TRUE(until([&] { return (cancel = dialogButton("cloudBackupOverwriteDialogCancel")) != nullptr; }));
  EXPECT_EQ(textOf(QStringLiteral("cloudBackupOverwriteDialogTitle")), en().cloudBackupForeignTitle());
  tap(cancel);
  ASSERT_TRUE(untilGone(QStringLiteral("cloudBackupOverwriteDialog")));
  settle();
  EXPECT_EQ(ui::SnackBarHost::of(slot.get()).currentBar(), nullptr);
  EXPECT_EQ(server.oneDriveContent, earlier);
  EXPECT_FALSE(exempt());

  press(QStringLiteral("cloudProviderBackup-oneDrive"));
  QPushButton* overwrite = nullptr;
  ASSERT_TRUE(until([&] { return (overwrite = dialogButton("cloudBackupOverwriteConfirm")) != nullptr; }));
  EXPECT_EQ(overwrite->text(), en().overwriteAndContinue());
  tap(overwrite);
  EXPECT_TRUE(until([&] { return says(en().backupSuccess(0)); }));
  EXPECT_NE(server.oneDriveContent, earlier);
  EXPECT_FALSE(exempt());

  poll();
  EXPECT_EQ(statusOf(CloudProvider::oneDrive).failureCode, std::nullopt);
  ASSERT_TRUE(untilGone(QStringLiteral("cloudProviderSyncIssue-oneDrive")));
  quit();
}

// The automatic-sync switch on the section turns sync off, which the shell's status bar says at once, and on again.
TEST_F(SettingsCloudCardsTest, TheAutomaticSyncSwitchTurnsSyncOffAndOn) {
  openVaultAtTheCloudSection();
  connectOneDriveAndSync();
  AutoSyncEnabledNotifier& enabled = scope->read(autoSyncEnabledProvider);
  QWidget* status = shell()->findChild<QWidget*>(QStringLiteral("desk_status_sync"));
  ASSERT_NE(status, nullptr);
  ASSERT_TRUE(enabled.state());
  ASSERT_TRUE(until([&] { return status->accessibleName() == QStringLiteral("Synced with OneDrive"); }))
      << status->accessibleName().toStdString();

  press(QStringLiteral("autoSyncSwitch"));
  EXPECT_FALSE(enabled.state());
  EXPECT_TRUE(until([&] { return status->accessibleName() == QStringLiteral("Sync is off"); }))
      << status->accessibleName().toStdString();

  press(QStringLiteral("autoSyncSwitch"));
  EXPECT_TRUE(enabled.state());
  EXPECT_TRUE(until([&] { return status->accessibleName() == QStringLiteral("Synced with OneDrive"); }))
      << status->accessibleName().toStdString();
  quit();
}

// A backup password that does not open the file says so in those words; this vault and the file stay as they
// were, and nothing stays held or busy.
TEST_F(SettingsCloudCardsTest, AWrongBackupPasswordSaysSoAndChangesNothing) {
  openVaultAtTheCloudSection();
  connectOneDriveAndSync();
  const std::optional<QString> file = server.oneDriveContent;
  const std::optional<VaultKeyIdentity> before = test::await(CryptoService::currentVaultIdentity());

  press(QStringLiteral("cloudProviderRestore-oneDrive"));
  const QPointer<PasswordInputPage> backup = passwordPage();
  answer(backup, QStringLiteral("Not-The-Backup-Password-7"));
  PasswordInputPage* master = passwordPageAfter(backup);
  ASSERT_NE(master, nullptr);
  answer(master, QString::fromLatin1(test::kPassword));
  EXPECT_TRUE(until([&] { return says(en().settingsWrongBackupPassword()); }));
  EXPECT_FALSE(exempt());
  ASSERT_TRUE(until([&] { return buttonText(QStringLiteral("cloudProviderRestore-oneDrive")) == en().restoreFromCloud(); }));
  EXPECT_EQ(test::await(CryptoService::currentVaultIdentity()), before);
  EXPECT_EQ(server.oneDriveContent, file);
  EXPECT_EQ(auth->state(), AuthState::unlocked);
  quit();
}

// A sync run's upload gets no answer, and the run is still in flight when Restore From Cloud Backup runs: after
// its wait the restore says a sync is still running, and neither this vault nor the file in the cloud changes;
// nothing stays held or busy.
TEST_F(SettingsCloudCardsTest, ARestoreWhileARunsUploadHangsSaysASyncIsStillRunningAndChangesNothing) {
  openVaultAtTheCloudSection();
  connectOneDriveAndSync();
  const std::optional<QString> file = server.oneDriveContent;
  ASSERT_TRUE(file.has_value());
  const std::optional<VaultKeyIdentity> before = test::await(CryptoService::currentVaultIdentity());
  ASSERT_TRUE(before.has_value());
  AutoSyncService& sync = scope->read(autoSyncServiceProvider);
  SyncService& engine = scope->read(syncServiceProvider);
  // Each read of a sync file, on its worker.
  auto reads = std::make_shared<std::atomic<int>>(0);
  engine._onWorker = [reads](const char* step, std::weak_ptr<const SecureBytes>) {
    if (std::string_view(step) == "read") ++*reads;
  };

  // A new login: the run it starts uploads the vault, and the upload hangs.
  server.hangAlways(QStringLiteral("graph-put"));
  const int puts = server.countOf(QStringLiteral("graph-put"));
  storeLogin();
  clock->advance(AutoSyncService::kDefaultDelayMs);
  ASSERT_TRUE(until([&] { return server.countOf(QStringLiteral("graph-put")) > puts; }));
  ASSERT_TRUE(sync.isRunning());

  press(QStringLiteral("cloudProviderRestore-oneDrive"));
  const QPointer<PasswordInputPage> backup = passwordPage();
  answer(backup, QString::fromLatin1(test::kPassword));
  PasswordInputPage* master = passwordPageAfter(backup);
  ASSERT_NE(master, nullptr);
  const int readsBefore = *reads;
  QStringList notices;
  QObject::connect(&ui::SnackBarHost::of(slot.get()), &ui::SnackBarHost::shown, slot.get(),
                   [&](const QString& key) { notices << key; });
  answer(master, QString::fromLatin1(test::kPassword));
  // The restore reads the file it downloaded and then waits for the run. Time goes on from its read, when none of
  // its requests is in flight any more, a second at a time, far inside the time limit of the upload that hangs.
  ASSERT_TRUE(until([&] { return *reads > readsBefore; }));
  // A second at a time, each once the program has caught up with the last: on a busy machine the loop may turn
  // faster than the restore answers, and time run on to the upload's own limit would end the run instead.
  qint64 advanced = 0;
  ASSERT_TRUE(until([&] {
    if (notices.isEmpty() && advanced < OneDriveService::kRequestTimeoutMs - 2000) {
      settle();
      clock->advance(1000);
      advanced += 1000;
    }
    return !notices.isEmpty();
  }));
  engine._onWorker = nullptr;
  EXPECT_TRUE(says(en().cloudProviderUseForSyncBusy()));
  EXPECT_EQ(notices, QStringList{QStringLiteral("cloudRestoreNotice")});
  EXPECT_TRUE(sync.isRunning());
  EXPECT_EQ(test::await(CryptoService::currentVaultIdentity()), before);
  const QList<VaultItem> rows = test::await(WindowsDatabaseService::_instance().getAllVaultItems(true));
  ASSERT_EQ(rows.size(), 1);
  EXPECT_TRUE(test::await(CryptoService::decrypt(rows[0].encryptedPayload)).contains(QStringLiteral("pw-of-mail")));
  EXPECT_EQ(server.oneDriveContent, file);
  EXPECT_EQ(auth->state(), AuthState::unlocked);
  EXPECT_FALSE(exempt());
  ASSERT_TRUE(until([&] { return buttonText(QStringLiteral("cloudProviderRestore-oneDrive")) == en().restoreFromCloud(); }));
  auto* restore = qobject_cast<QPushButton*>(shown(QStringLiteral("cloudProviderRestore-oneDrive")));
  ASSERT_NE(restore, nullptr);
  EXPECT_TRUE(restore->isEnabled());
  quit();
}

// Quitting while the restore asks for this device's master password ends the run cleanly: the question goes with
// the window, and the restore's end shows nothing on a window on its way out.
TEST_F(SettingsCloudCardsTest, QuittingWhileTheRestoreAsksForAPasswordEndsCleanly) {
  openVaultAtTheCloudSection();
  connectOneDriveAndSync();
  press(QStringLiteral("cloudProviderRestore-oneDrive"));
  const QPointer<PasswordInputPage> backup = passwordPage();
  answer(backup, QString::fromLatin1(test::kPassword));
  ASSERT_NE(passwordPageAfter(backup), nullptr);
  EXPECT_TRUE(exempt());
  quit();
}

// The cloud's file says the vault key was renewed, but the renewal carries no proof that one of the user's
// devices made it. A restore from the settings then shows no error of its own: it leads into the renewal's own
// questions, and "Not now" there leaves this vault as it was, with nothing held or busy afterwards.
TEST_F(SettingsCloudCardsTest, ARestoreThatMeetsAnUnverifiedKeyRenewalLeadsIntoItsQuestions) {
  openVaultAtTheCloudSection();
  connectOneDriveAndSync();
  ASSERT_TRUE(server.oneDriveContent.has_value());
  const std::optional<VaultKeyIdentity> before = test::await(CryptoService::currentVaultIdentity());
  ASSERT_TRUE(before.has_value());

  // The same vault and key, announced one generation further: nothing proves this renewal.
  renewKeyInOneDrive();
  const QString renewed = *server.oneDriveContent;

  // This device's master password, asked every time after the backup's.
  restoreWithBothPasswords();
  ASSERT_TRUE(untilShown(QStringLiteral("vault_key_unverified_dialog")));
  EXPECT_EQ(ui::SnackBarHost::of(slot.get()).currentBar(), nullptr);
  // The restore still runs while its question is open: the cloud actions wait and the lifecycle is held.
  EXPECT_TRUE(exempt());
  EXPECT_EQ(buttonText(QStringLiteral("cloudProviderRestore-oneDrive")), en().restoreInProgress());

  QPushButton* notNow = dialogButton("vault_key_unverified_not_now");
  ASSERT_NE(notNow, nullptr);
  tap(notNow);
  ASSERT_TRUE(untilGone(QStringLiteral("vault_key_unverified_dialog")));
  EXPECT_EQ(shown(QStringLiteral("vault_key_unverified_confirm_dialog")), nullptr);
  EXPECT_FALSE(exempt());
  ASSERT_TRUE(until([&] { return buttonText(QStringLiteral("cloudProviderRestore-oneDrive")) == en().restoreFromCloud(); }));
  auto* restore = qobject_cast<QPushButton*>(shown(QStringLiteral("cloudProviderRestore-oneDrive")));
  ASSERT_NE(restore, nullptr);
  EXPECT_TRUE(restore->isEnabled());
  EXPECT_EQ(ui::SnackBarHost::of(slot.get()).currentBar(), nullptr);
  // Nothing changed: this vault keeps its key and the file in the cloud is the one found there.
  EXPECT_EQ(auth->state(), AuthState::unlocked);
  EXPECT_EQ(test::await(CryptoService::currentVaultIdentity()), before);
  EXPECT_EQ(server.oneDriveContent, renewed);
  quit();
}

// Signing in again with an account whose profile names no address: which account it is cannot be told, so there
// is nothing to confirm. Sync stays paused and the section says why; a sign-in that names the account then asks
// for the confirmation as usual.
TEST_F(SettingsCloudCardsTest, AnAccountThatCannotBeToldKeepsSyncPausedAndSaysSo) {
  openVaultAtTheCloudSection();
  connectOneDriveAndSync();
  server.msAccessToken = QStringLiteral("ms-access-2");
  server.msRefreshToken = QStringLiteral("ms-refresh-2");
  poll();
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderSignInNeeded-oneDrive")));

  server.msProfile = "{}";
  press(QStringLiteral("cloudProviderSignInAgain-oneDrive"));
  const QString unknown = en().cloudAccountUnknownSignInAgain(QStringLiteral("OneDrive"));
  ASSERT_TRUE(until([&] { return says(unknown); }));
  EXPECT_EQ(dialogButton("cloudAccountChangedConfirm"), nullptr);
  EXPECT_TRUE(statusOf(CloudProvider::oneDrive).needsAccountConfirmation());
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderAccountUnconfirmed-oneDrive")));
  EXPECT_FALSE(exempt());

  // The band's confirmation cannot name an account either: the same notice, still no question.
  ui::SnackBarHost::of(slot.get()).hideCurrent();
  settle();
  press(QStringLiteral("cloudProviderConfirmAccount-oneDrive"));
  ASSERT_TRUE(until([&] { return says(unknown); }));
  EXPECT_EQ(dialogButton("cloudAccountChangedConfirm"), nullptr);
  EXPECT_TRUE(statusOf(CloudProvider::oneDrive).needsAccountConfirmation());

  server.msProfile = R"({"mail":"other@example.com"})";
  press(QStringLiteral("cloudProviderAccountSignInAgain-oneDrive"));
  QPushButton* confirm = nullptr;
  ASSERT_TRUE(until([&] { return (confirm = dialogButton("cloudAccountChangedConfirm")) != nullptr; }));
  tap(confirm);
  EXPECT_TRUE(until([&] { return says(en().cloudAccountConfirmedDone(QStringLiteral("OneDrive"))); }));
  EXPECT_FALSE(statusOf(CloudProvider::oneDrive).needsAccountConfirmation());
  EXPECT_FALSE(exempt());
  quit();
}

// The active store's file carries a vault key renewed on another device. Signing out of that store would leave
// no store for sync, and the renewal behind: the change of store is refused, the notice names the store that
// holds the renewal, sync stays assigned to it, and nothing is held or busy afterwards. A store signed in later is
// not taken up for sync either, and that refusal is said once on the screen.
TEST_F(SettingsCloudCardsTest, SigningOutOfTheStoreOfAKeyRenewedElsewhereKeepsSyncThere) {
  openVaultAtTheCloudSection();
  connectOneDriveAndSync();
  renewKeyInOneDrive();
  const QString renewed = *server.oneDriveContent;
  poll();
  ASSERT_TRUE(until([&] { return scope->read(remoteKeyStateProvider).state() == RemoteKeyState::newerGeneration; }));

  press(QStringLiteral("cloudProviderSignOut-oneDrive"));
  ASSERT_TRUE(until([&] { return says(en().cloudProviderChangeKeyRenewedElsewhere(QStringLiteral("OneDrive"))); }));
  EXPECT_EQ(ui::SnackBarHost::of(slot.get()).currentKey(), QStringLiteral("cloudProviderChangeRefused-keyRenewedElsewhere"));
  EXPECT_EQ(active(), CloudProvider::oneDrive);
  EXPECT_FALSE(says(en().ui2CloudDisconnected(QStringLiteral("OneDrive"))));
  EXPECT_FALSE(exempt());
  EXPECT_EQ(server.oneDriveContent, renewed);

  // Google Drive signed in now is not taken up as the store for sync either.
  ui::SnackBarHost::of(slot.get()).hideCurrent();
  settle();
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderConnect-googleDrive")));
  press(QStringLiteral("cloudProviderConnect-googleDrive"));
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderAccount-googleDrive")));
  ASSERT_TRUE(until([&] { return says(en().cloudProviderChangeKeyRenewedElsewhere(QStringLiteral("OneDrive"))); }));
  EXPECT_EQ(active(), CloudProvider::oneDrive);

  // Signed out and in again on the same screen: the same refusal, not said again.
  signOutAndInToGoogleDriveAgain();
  EXPECT_EQ(active(), CloudProvider::oneDrive);
  EXPECT_FALSE(exempt());
  quit();
}

// Sync moved onto a store that holds another vault's file: the move is made, but nothing of that file is merged
// into this vault and the file is left as it was; the notice says so.
TEST_F(SettingsCloudCardsTest, UseForSyncOntoAnotherVaultsFileMergesNothing) {
  const QString earlier = anotherVaultsFileInOneDrive();
  ASSERT_FALSE(earlier.isEmpty());
  openWithBothStoresSignedIn(CloudProvider::googleDrive);
  ASSERT_EQ(server.oneDriveContent, earlier);
  const std::optional<VaultKeyIdentity> mine = test::await(CryptoService::currentVaultIdentity());

  useForSync(QStringLiteral("oneDrive"));
  ASSERT_TRUE(until([&] { return says(en().cloudProviderUseForSyncSkipped(QStringLiteral("OneDrive"))); }));
  EXPECT_EQ(active(), CloudProvider::oneDrive);
  EXPECT_EQ(server.oneDriveContent, earlier);
  EXPECT_EQ(test::await(CryptoService::currentVaultIdentity()), mine);
  EXPECT_FALSE(scope->read(autoSyncServiceProvider).moving.state());
  EXPECT_FALSE(exempt());
  quit();
}

// Google Drive signs out while the disk refuses the key file's rewrite: the session's entries stay, and the card
// says "Saved sign-in not removed" with the store's code. "Try again", once the disk takes writes, removes them
// and the band.
TEST_F(SettingsCloudCardsTest, AGoogleSignOutThatCannotClearItsEntriesSaysSoAndTryAgainFinishesIt) {
  auto disk = std::make_shared<RefusingKeyFileIo>();
  keyFileIo = disk;
  openVaultAtTheCloudSection();
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderConnect-googleDrive")));
  press(QStringLiteral("cloudProviderConnect-googleDrive"));
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderAccount-googleDrive")));
  ASSERT_TRUE(until([&] { return active() == CloudProvider::googleDrive; }));

  disk->refusing = true;
  press(QStringLiteral("cloudProviderSignOut-googleDrive"));
  // The key file's writes are retried a few times, a few milliseconds apart, before each delete gives up.
  ASSERT_TRUE(until([&] {
    clock->advance(100);
    return shown(QStringLiteral("cloudProviderSignOutIncomplete-googleDrive")) != nullptr;
  }));
  QWidget* band = shown(QStringLiteral("cloudProviderSignOutIncomplete-googleDrive"));
  ASSERT_NE(band, nullptr);
  EXPECT_EQ(band->accessibleName(), en().cloudSignOutIncompleteTitle() + QStringLiteral(". ") +
                                        en().cloudSignOutIncompleteBody(QStringLiteral("Google Drive")));
  auto* codeLine = band->findChild<QLabel*>(QStringLiteral("cloudProviderSignOutIncomplete-googleDrive-code"));
  ASSERT_NE(codeLine, nullptr);
  const std::optional<QString> leftover = googleSignOutLeftover();
  ASSERT_TRUE(leftover.has_value());
  EXPECT_EQ(codeLine->text(), en().cloudSyncIssueCode(*leftover));
  EXPECT_TRUE(test::await(SecureStorageFacade::backend().read(WindowsCloudAuthService::kRefreshTokenKey)).has_value());
  EXPECT_FALSE(exempt());

  disk->refusing = false;
  press(QStringLiteral("cloudProviderSignOutRetry-googleDrive"));
  ASSERT_TRUE(untilGone(QStringLiteral("cloudProviderSignOutIncomplete-googleDrive")));
  EXPECT_EQ(googleSignOutLeftover(), std::nullopt);
  storageLacks({WindowsCloudAuthService::kRefreshTokenKey, WindowsCloudAuthService::kClientIdKey,
                WindowsCloudAuthService::kAccessTokenKey, WindowsCloudAuthService::kUserEmailKey});
  EXPECT_NE(shown(QStringLiteral("cloudProviderConnect-googleDrive")), nullptr);
  quit();
}

// Quitting while "use the cloud's vault" asks for the master password ends the run cleanly: the question goes
// with the window and this vault keeps its key.
TEST_F(SettingsCloudCardsTest, QuittingWhileTheCloudsVaultAsksForThePasswordTakesNothing) {
  openVaultAtTheCloudSection();
  connectOneDriveAndSync();
  const std::optional<VaultKeyIdentity> before = test::await(CryptoService::currentVaultIdentity());
  ASSERT_TRUE(before.has_value());
  renewKeyInOneDrive();
  const QString renewed = *server.oneDriveContent;

  const QPointer<PasswordInputPage> master = restoreWithBothPasswords();
  QPushButton* useCloud = nullptr;
  ASSERT_TRUE(until([&] { return (useCloud = dialogButton("vault_key_unverified_use_cloud")) != nullptr; }));
  tap(useCloud);
  QPushButton* sure = nullptr;
  ASSERT_TRUE(until([&] { return (sure = dialogButton("vault_key_unverified_confirm")) != nullptr; }));
  tap(sure);
  ASSERT_NE(passwordPageAfter(master), nullptr);
  EXPECT_TRUE(exempt());
  EXPECT_EQ(ui::SnackBarHost::of(slot.get()).currentBar(), nullptr);

  quit();
  EXPECT_EQ(server.oneDriveContent, renewed);
  relaunchAndUnlock();
  EXPECT_EQ(test::await(CryptoService::currentVaultIdentity()), before);
  quit();
}

}  // namespace
}  // namespace kv
