// A vault key renewal that waits for its store, met on the cloud section of the assembled program: the window
// 1280 wide, every action a press and a release. The renewal is the one a renewing device leaves behind: its
// pending record bound to the OneDrive account, and the renewed file it uploaded there, with the new key's wraps
// under the master password and the proof from the old key. The cloud is the fake server; the rest is the real
// program.

#include "app/services/cloud/cloud_sync_status.h"
#include "app/services/crypto_service.h"
#include "app/services/recovery_key_text.h"
#include "app/services/sync/sync_service.h"
#include "app/services/windows_database_service.h"
#include "tests/app/cloud/settings_cloud_run.h"

namespace kv {
namespace {

class SettingsCloudRenewalTest : public test::SettingsCloudRunTest {
 protected:
  // This device renews the vault key for the OneDrive account "user@example.com": the renewed file reaches
  // OneDrive, and the record stays pending (stage uploading) until the store confirms it. Gives the new key's
  // identity.
  VaultKeyIdentity renewForOneDrive() {
    const SecureBytes oldKey = CryptoService::_requireDek().clone();
    const VaultKeyIdentity from = *test::await(CryptoService::currentVaultIdentity());
    const SecureBytes newKey = CryptoService::_generateRandomBytes(32);
    const VaultKeyIdentity to{from.vaultId, from.dekGeneration + 1, CryptoService::dekIdFor(newKey)};

    const DekWrap master = test::await(CryptoService::_wrapDek(QString::fromLatin1(test::kPassword), newKey.clone()));
    const QString recoveryInput = RecoveryKeyFormat::kekInputOf(CryptoService::_newRecoveryKey());
    const DekWrap recovery = test::await(CryptoService::_wrapDek(recoveryInput, newKey.clone()));
    const CryptoService::Wraps wraps = {{key_store::kMasterSalt, master.salt},
                                        {key_store::kWrappedDekMaster, master.wrapped},
                                        {key_store::kRecoverySalt, recovery.salt},
                                        {key_store::kWrappedDekRecovery, recovery.wrapped},
                                        {key_store::kVerificationToken, CryptoService::_verificationTokenFor(newKey)}};

    _PendingRotation record;
    record.seq = test::await(CryptoService::_nextRotationSeq());
    record.stage = DekRotationStage::uploading;
    record.from = from;
    record.to = to;
    for (const auto& [key, value] : wraps) record.wraps[toUtf8(key)] = toUtf8(value);
    record.newUnderOld = CryptoService::sealBytes(oldKey, newKey);
    record.oldUnderNew = CryptoService::sealBytes(newKey, oldKey);
    record.createdAt = clock->nowMs();
    record.uploadTarget = DekRotationUploadTarget{
        QStringLiteral("oneDrive"), CloudAccountMemory::fingerprint(CloudProvider::oneDrive, QStringLiteral("user@example.com"))};
    test::await(CryptoService::_writePendingRotation(record, newKey.clone()));

    // The file as the renewing device uploads it: every row sealed again under the new key.
    Json items = Json::array();
    for (VaultItem row : test::await(WindowsDatabaseService::_instance().getAllVaultItems(true))) {
      if (!row.encryptedPayload.isEmpty()) {
        const QString plain = CryptoService::openText(oldKey, row.encryptedPayload);
        row.encryptedPayload = CryptoService::sealBytes(newKey, byteView(plain.toUtf8()));
      }
      items.push_back(row.toMap());
    }
    Json inner = to.toEnvelopeFields();
    inner["version"] = 1;
    inner["items"] = std::move(items);
    CryptoService::Wraps metadata = wraps;
    metadata.append({QStringLiteral("key_wraps_mac"), CryptoService::_wrapsMac(newKey, to, wraps)});
    const Json proofs = Json::array(
        {CryptoService::_dekProofEntry(oldKey, from.dekGeneration, newKey, to.dekGeneration, to.vaultId)});
    server.oneDriveContent =
        SyncService::_envelope(CryptoService::sealBytes(newKey, byteView(dumpJson(inner))), to, proofs, metadata);
    ++server.oneDriveEtag;
    return to;
  }

  // The vault open with one login, synced to OneDrive from the cloud section of the shell.
  void openWithALoginSyncedToOneDrive() {
    createVault();
    scope->read(autoLockMinutesProvider).setMinutes(0);
    storeLogin();
    ASSERT_NE(openCloudInShell(), nullptr);
    connectOneDriveAndSync();
  }
  bool renewalPending() const { return test::await(CryptoService::pendingDekRotation()).has_value(); }
  // Time goes on a second at a time until a run has settled the renewal: one jump over a run due on the way
  // would also carry it past its wait for the store's answer. A run under way waits for the store in real time,
  // so the clock stands still until it ends: a slow machine must not pass the run's own time limit.
  void runUntilTheRenewalSettles() {
    for (int second = 0; second < 200 && renewalPending(); ++second) {
      ASSERT_TRUE(until([&] { return !scope->read(autoSyncServiceProvider).isRunning(); }));
      clock->advance(1000);
      settle();
    }
    ASSERT_TRUE(until([&] { return !renewalPending(); }));
    // The run that settled it goes on to merge and upload under the new key; the test waits for its end.
    ASSERT_TRUE(until([&] { return !scope->read(autoSyncServiceProvider).isRunning(); }));
  }
  QString pendingText() const { return en().cloudProviderChangeKeyRenewalPending(QStringLiteral("OneDrive")); }
  void dismissNotice() {
    ui::SnackBarHost::of(slot.get()).hideCurrent();
    settle();
  }
  void connectGoogleDrive() {
    ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderConnect-googleDrive")));
    press(QStringLiteral("cloudProviderConnect-googleDrive"));
    ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderAccount-googleDrive")));
  }
};

// The renewal waits for the OneDrive account it was made for. Signing out of OneDrive cannot take sync away from
// it: only the refusal is said, not the sign-out. Google Drive signed in meanwhile is not taken up for sync, with
// the same refusal, said once on the screen however often Google Drive signs in again, and "Use for sync" there is
// refused as well. Signing in to OneDrive
// with the same account lets the renewal finish: the vault then opens with the new key, also after a restart.
TEST_F(SettingsCloudRenewalTest, ARenewalWaitingForItsStoreKeepsSyncThereUntilThatStoreSignsInAgain) {
  openWithALoginSyncedToOneDrive();
  const VaultKeyIdentity renewed = renewForOneDrive();
  ASSERT_TRUE(renewalPending());
  EXPECT_EQ(pendingText(), QStringLiteral("A vault key renewal is still waiting to finish with OneDrive. The sync provider was not "
                                          "changed; sync stays paused until you sign in to OneDrive again with the same "
                                          "account and the renewal finishes."));

  press(QStringLiteral("cloudProviderSignOut-oneDrive"));
  ASSERT_TRUE(until([&] { return says(pendingText()); }));
  EXPECT_EQ(ui::SnackBarHost::of(slot.get()).currentKey(), QStringLiteral("cloudProviderChangeRefused-keyRenewalPending"));
  EXPECT_FALSE(says(en().ui2CloudDisconnected(QStringLiteral("OneDrive"))));
  EXPECT_EQ(active(), CloudProvider::oneDrive);
  EXPECT_FALSE(exempt());
  dismissNotice();

  connectGoogleDrive();
  ASSERT_TRUE(until([&] { return says(pendingText()); }));
  EXPECT_EQ(active(), CloudProvider::oneDrive);
  EXPECT_TRUE(renewalPending());
  dismissNotice();

  // Signed out and in again on the same screen: the same refusal is not said again.
  signOutAndInToGoogleDriveAgain();
  EXPECT_EQ(active(), CloudProvider::oneDrive);
  EXPECT_FALSE(exempt());
  EXPECT_TRUE(server.driveFiles.empty());

  // Moving sync there by hand is refused too, in the move's own words.
  useForSync(QStringLiteral("googleDrive"));
  ASSERT_TRUE(until([&] { return says(en().cloudProviderUseForSyncKeyRenewal()); }));
  EXPECT_EQ(ui::SnackBarHost::of(slot.get()).currentKey(), QStringLiteral("cloudProviderUseForSyncNotice-keyRenewalPending"));
  EXPECT_EQ(active(), CloudProvider::oneDrive);
  EXPECT_FALSE(scope->read(autoSyncServiceProvider).moving.state());
  EXPECT_FALSE(exempt());
  EXPECT_TRUE(server.driveFiles.empty());
  dismissNotice();

  // OneDrive again, with the account the renewal was made for: the store confirms the renewal, and it finishes.
  press(QStringLiteral("cloudProviderSignOut-googleDrive"));
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderConnect-oneDrive")));
  dismissNotice();
  connectOneDrive();
  runUntilTheRenewalSettles();
  EXPECT_EQ(test::await(CryptoService::currentVaultIdentity()), renewed);
  EXPECT_EQ(statusOf(CloudProvider::oneDrive).failureCode, std::nullopt);
  const QList<VaultItem> rows = test::await(WindowsDatabaseService::_instance().getAllVaultItems(true));
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(test::await(CryptoService::decrypt(rows[0].encryptedPayload)).contains(QStringLiteral("pw-of-mail")), true);
  quit();

  relaunchAndUnlock();
  EXPECT_EQ(test::await(CryptoService::currentVaultIdentity()), renewed);
  quit();
}

// After this device renewed the vault key, another device that has not followed it writes the vault under the
// key before. A restore of that file merges it through a sync run; when the file is replaced meanwhile by one of
// that older key that no key here opens, the run does not run: the restore says the file belongs to an older key,
// and neither this vault nor the file changes.
TEST_F(SettingsCloudRenewalTest, ARestoreWhoseSyncRunMeetsAnOlderKeyItCannotOpenSaysSoAndChangesNothing) {
  openWithALoginSyncedToOneDrive();
  const QString older = server.oneDriveContent.value_or(QString());
  ASSERT_FALSE(older.isEmpty());
  const VaultKeyIdentity renewed = renewForOneDrive();
  runUntilTheRenewalSettles();
  ASSERT_EQ(test::await(CryptoService::currentVaultIdentity()), renewed);

  server.oneDriveContent = older;
  ++server.oneDriveEtag;
  // The same older key's file, its data sealed under a key this device never held.
  nlohmann::ordered_json outer = nlohmann::ordered_json::parse(older.mid(sync_file::kPrefix.size()).toStdString());
  outer["data"] = toUtf8(CryptoService::sealBytes(CryptoService::_generateRandomBytes(32), byteView(QByteArrayLiteral("{}"))));
  const QString unreadable = sync_file::kPrefix + QString::fromStdString(outer.dump());
  const int puts = server.countOf(QStringLiteral("graph-put"));

  press(QStringLiteral("cloudProviderRestore-oneDrive"));
  const QPointer<PasswordInputPage> backup = passwordPage();
  answer(backup, QString::fromLatin1(test::kPassword));
  PasswordInputPage* master = passwordPageAfter(backup);
  ASSERT_NE(master, nullptr);
  // The file is replaced once the restore's own download has it, before its sync run downloads it again.
  const int downloads = server.countOf(QStringLiteral("graph-download"));
  server.onRequest = [&, downloads](const test::SeenRequest& request) {
    if (request.route != QLatin1String("graph-download") || server.countOf(request.route) != downloads + 1) return;
    server.oneDriveContent = unreadable;
    ++server.oneDriveEtag;
  };
  QStringList notices;
  QObject::connect(&ui::SnackBarHost::of(slot.get()), &ui::SnackBarHost::shown, slot.get(),
                   [&](const QString& key) { notices << key; });
  answer(master, QString::fromLatin1(test::kPassword));
  ASSERT_TRUE(until([&] { return !notices.isEmpty(); }));
  server.onRequest = nullptr;
  EXPECT_TRUE(says(en().syncBackupOlderKey()));
  EXPECT_EQ(notices, QStringList{QStringLiteral("cloudRestoreNotice")});
  EXPECT_EQ(server.countOf(QStringLiteral("graph-download")), downloads + 2);
  EXPECT_EQ(statusOf(CloudProvider::oneDrive).failureCode, QStringLiteral("remote-olderGenerationUnreadable"));
  EXPECT_EQ(test::await(CryptoService::currentVaultIdentity()), renewed);
  const QList<VaultItem> rows = test::await(WindowsDatabaseService::_instance().getAllVaultItems(true));
  ASSERT_EQ(rows.size(), 1);
  EXPECT_TRUE(test::await(CryptoService::decrypt(rows[0].encryptedPayload)).contains(QStringLiteral("pw-of-mail")));
  EXPECT_EQ(server.oneDriveContent, unreadable);
  EXPECT_EQ(server.countOf(QStringLiteral("graph-put")), puts);
  EXPECT_FALSE(exempt());
  ASSERT_TRUE(untilShown(QStringLiteral("cloudProviderRestore-oneDrive")));
  auto* restore = qobject_cast<QPushButton*>(shown(QStringLiteral("cloudProviderRestore-oneDrive")));
  ASSERT_NE(restore, nullptr);
  EXPECT_TRUE(restore->isEnabled());
  quit();
}

}  // namespace
}  // namespace kv
