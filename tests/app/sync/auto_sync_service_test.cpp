// When automatic sync runs: debounced changes, one rerun, polling while live, the stored setting and the lock.
#include <QTest>

#include "app/state/vault_filter_state.h"
#include "app/services/cloud/active_cloud_provider.h"
#include "app/services/sync/auto_sync_service.h"
#include "tests/app/sync/renewal_test_support.h"
#include "tests/app/sync/sync_test_support.h"

namespace kv::test {
namespace {

// Fixture with a live service: a store choice is saved, a fake session source installed, then the
// vault is unlocked and in the foreground. Timers follow the fake clock, while the work of a run
// needs the real event loop, hence the pairing of clock->advance with finishRun.
class AutoSyncTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    // Saved before the service is read and made live below, so every test begins with oneDrive as
    // the active store.
    prefs->setString(ActiveCloudProviderNotifier::kPreference, QStringLiteral("oneDrive"));
    autoSync = &scope.read(autoSyncServiceProvider);
    autoSync->setSessionSource([this](CloudProvider provider,
                                      bool allowSignIn) -> QCoro::Task<std::shared_ptr<CloudStorageProvider>> {
      // The flag is recorded because it separates the two kinds of run: a run after a change asks
      // with true, a poll with false.
      sessionAsks.append(allowSignIn);
      std::shared_ptr<CloudStorageProvider> session;
      // Providers other than googleDrive get the OneDrive fake. With sessionAvailable off the
      // pointer stays null, which the service treats as having no session.
      if (sessionAvailable) session = provider == CloudProvider::googleDrive ? google : store;
      co_return session;
    });
    autoSync->setUnlocked(true);
    autoSync->setForeground();
  }

  void TearDown() override {
    // The session source captures this fixture, so the service is disposed before the base class
    // tears down.
    autoSync->dispose();
    SyncTest::TearDown();
  }

  // Lets a started run reach its end.
  void finishRun() { ASSERT_TRUE(QTest::qWaitFor([this] { return !autoSync->isRunning(); }, 10000)); }

  // The insert itself is what schedules a run; tests using this do not call schedule for it.
  void change(const QString& id) { insert(id, Json{{"title", toUtf8(id)}}); }

  AutoSyncService* autoSync = nullptr;
  // A second fake store, so a test can tell which of the two a run or a move really reached.
  std::shared_ptr<FakeCloudStore> google = std::make_shared<FakeCloudStore>(CloudProvider::googleDrive);
  QList<bool> sessionAsks;
  bool sessionAvailable = true;
};

// The last change falls at 3600 ms and the loop leaves the clock at 4000. Advancing 4599 reaches
// 8599, still no run; one more millisecond makes 8600, exactly 5000 after the last change.
TEST_F(AutoSyncTest, ABurstOfChangesYieldsOneRunFiveSecondsAfterTheLast) {
  for (int i = 0; i < 10; ++i) {
    change(QStringLiteral("item-%1").arg(i));
    clock->advance(400);
  }
  clock->advance(4599);
  EXPECT_EQ(autoSync->runsStarted(), 0);
  clock->advance(1);
  finishRun();
  EXPECT_EQ(autoSync->runsStarted(), 1);
  EXPECT_EQ(remoteItems().size(), 10);
  EXPECT_EQ(sessionAsks, QList<bool>{true});
}

// A restore holds automatic runs from its capture to the end of its merge: holds nest, and a change made meanwhile
// runs once after the last release.
TEST_F(AutoSyncTest, HeldRunsWaitForTheLastReleaseAndThenRunOnce) {
  AutoSyncService::ReleaseHold first = test::await(autoSync->holdRuns());
  AutoSyncService::ReleaseHold second = test::await(autoSync->holdRuns());
  change(QStringLiteral("held-1"));
  change(QStringLiteral("held-2"));
  clock->advance(60'000);
  EXPECT_EQ(autoSync->runsStarted(), 0);
  first();
  first();  // a second call of the same release does not release another hold
  clock->advance(60'000);
  EXPECT_EQ(autoSync->runsStarted(), 0);
  second();
  // The five seconds count from the last release, not from the held changes, which are already two
  // minutes old by now.
  clock->advance(4999);
  EXPECT_EQ(autoSync->runsStarted(), 0);
  clock->advance(1);
  finishRun();
  EXPECT_EQ(autoSync->runsStarted(), 1);
  EXPECT_EQ(remoteItems().size(), 2);
}

TEST_F(AutoSyncTest, AChangeDuringARunYieldsOneMoreRunAndTheRunsOwnWritesNone) {
  // The store holds a row this vault lacks, so the run's merge writes a row of its own.
  const VaultItem remoteOnly = item(QStringLiteral("remote"), Json{{"title", "Remote"}});
  // Written straight into the fake store, so the first run finds a remote file to merge before it
  // uploads.
  store->write(await(sync->_encryptVaultItems({remoteOnly})));
  change(QStringLiteral("local"));
  int refreshes = 0;
  QObject context;
  scope.read(vaultRefreshProvider).listen(&context, [&] { ++refreshes; });
  // A change notice of a local edit arrives while the run is in flight.
  store->beforeConditionalUpload = [this] {
    // Limited to the first run: a notice during the second upload as well would leave a third run
    // pending and defeat the last check.
    if (autoSync->runsStarted() == 1) service->changes.add();
  };
  autoSync->schedule(0);
  // A zero delay still passes through the fake timers, so the run starts with this advance rather
  // than inside schedule.
  clock->advance(0);
  finishRun();
  EXPECT_EQ(autoSync->runsStarted(), 1);
  // The one refresh comes from the remote row that the merge wrote into this vault.
  EXPECT_EQ(refreshes, 1);
  EXPECT_TRUE(autoSync->hasPendingRun());
  clock->advance(4999);
  EXPECT_EQ(autoSync->runsStarted(), 1);
  clock->advance(1);
  finishRun();
  EXPECT_EQ(autoSync->runsStarted(), 2);
  // The second run wrote nothing new locally and nothing changed meanwhile: no third run.
  EXPECT_FALSE(autoSync->hasPendingRun());
  EXPECT_EQ(remoteItems().size(), 2);
}

TEST_F(AutoSyncTest, TheStoredSettingOffStopsARunEvenWhenTheMemoryOneIsOn) {
  // Written straight to the preferences, past the notifier, so the setting held in memory stays on
  // and only the stored one can stop the run.
  prefs->setBool(AutoSyncEnabledNotifier::kPreference, false);
  change(QStringLiteral("a"));
  clock->advance(5000);
  finishRun();
  EXPECT_EQ(autoSync->runsStarted(), 0);
  EXPECT_FALSE(store->content);
}

TEST_F(AutoSyncTest, ALockCancelsTheScheduledRun) {
  change(QStringLiteral("a"));
  EXPECT_TRUE(autoSync->hasPendingRun());
  autoSync->setUnlocked(false);
  clock->advance(10'000);
  EXPECT_EQ(autoSync->runsStarted(), 0);
  // A lock also takes the live provider away, beyond dropping the pending run.
  EXPECT_FALSE(autoSync->liveProvider());
}

TEST_F(AutoSyncTest, PollsRunWhileLiveAndAMissingSessionIsLoggedOnce) {
  // The active store comes from the choice, published before the service went live.
  EXPECT_EQ(autoSync->liveProvider(), CloudProvider::oneDrive);
  // No item was changed, so this run can only come from the poll, and it may not open a sign-in.
  clock->advance(AutoSyncService::networkPollInterval);
  finishRun();
  EXPECT_EQ(autoSync->runsStarted(), 1);
  EXPECT_EQ(sessionAsks, QList<bool>{false});

  sessionAvailable = false;
  for (int i = 0; i < 2; ++i) {
    clock->advance(AutoSyncService::networkPollInterval);
    finishRun();
  }
  // Polls without a session still count as started runs: one earlier poll plus these two makes
  // three. Only the log line is limited to one.
  EXPECT_EQ(autoSync->runsStarted(), 3);
  EXPECT_EQ(logLines().count(QStringLiteral("AutoSync: periodic sync skipped, no oneDrive session in memory")), 1);
  // A poll records no missing session; a run the user asked for does.
  EXPECT_FALSE(status().failureCode);
  autoSync->schedule(0);
  clock->advance(0);
  finishRun();
  EXPECT_EQ(status().failureCode, QStringLiteral("no-session"));
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

TEST_F(AutoSyncTest, MovingSyncRunsTheFirstSyncOnTheNewStore) {
  const QList<CloudProvider> both{CloudProvider::googleDrive, CloudProvider::oneDrive};
  change(QStringLiteral("a"));
  // The three calls show the order of the checks: the active store answers alreadyActive, a target
  // outside the connected list answers notConnected, and only then does a move take place.
  EXPECT_EQ(await(autoSync->moveSyncTo(CloudProvider::oneDrive, both)), SyncProviderMove::alreadyActive);
  EXPECT_EQ(await(autoSync->moveSyncTo(CloudProvider::googleDrive, {CloudProvider::oneDrive})),
            SyncProviderMove::notConnected);
  EXPECT_EQ(await(autoSync->moveSyncTo(CloudProvider::googleDrive, both)), SyncProviderMove::moved);
  EXPECT_EQ(ActiveCloudProviderNotifier::loadSaved(), CloudProvider::googleDrive);
  EXPECT_TRUE(google->content);
  // The pending change went to the new store only; the old one has received no file.
  EXPECT_FALSE(store->content);
  EXPECT_FALSE(autoSync->moving.state());
  // The first run took the change along, so the run scheduled before the move is not repeated.
  EXPECT_FALSE(autoSync->hasPendingRun());
  EXPECT_EQ(useForSyncNotice(SyncProviderMove::moved, scope.read(remoteKeyStateProvider).state()),
            UseForSyncNotice::done);
}

TEST_F(AutoSyncTest, AMoveWaitsTwentySecondsForARunInFlightThenGivesUpAndReleasesTheRequests) {
  const QList<CloudProvider> both{CloudProvider::googleDrive, CloudProvider::oneDrive};
  // The gate holds the download open, which keeps the run in flight for as long as the test needs.
  store->downloadGate = std::make_shared<Completion>();
  autoSync->schedule(0);
  clock->advance(0);
  // The run advances in real time while the fake clock stands still, so the test waits for the
  // download to begin before asking for the move.
  ASSERT_TRUE(QTest::qWaitFor([&] { return store->downloads == 1; }, 5000));
  const auto move = started(autoSync->moveSyncTo(CloudProvider::googleDrive, both));
  EXPECT_TRUE(autoSync->moving.state());
  // A second move does not queue behind the first; it is answered busy at once.
  EXPECT_EQ(await(autoSync->moveSyncTo(CloudProvider::googleDrive, both)), SyncProviderMove::busy);
  // Requests while the move holds the service wait for it.
  autoSync->schedule(0);
  clock->advance(0);
  EXPECT_EQ(autoSync->runsStarted(), 1);
  // The wait limit runs on the fake clock. Once it is reached the move ends as busy and the saved
  // store stays oneDrive.
  clock->advance(AutoSyncService::runningSyncWaitLimit);
  ASSERT_TRUE(QTest::qWaitFor([&] { return move->has_value(); }, 5000));
  EXPECT_EQ(**move, SyncProviderMove::busy);
  EXPECT_EQ(ActiveCloudProviderNotifier::loadSaved(), CloudProvider::oneDrive);
  store->downloadGate->complete();
  finishRun();
  // The request made during the move had a zero delay, yet once the blocked run ends it starts
  // only after the full default delay.
  clock->advance(AutoSyncService::kDefaultDelayMs - 1);
  EXPECT_EQ(autoSync->runsStarted(), 1);
  clock->advance(1);
  finishRun();
  EXPECT_EQ(autoSync->runsStarted(), 2);
}

TEST_F(AutoSyncTest, AFirstRunLongerThanThirtySecondsLeavesTheMovePendingAndKeepsRunning) {
  google->downloadGate = std::make_shared<Completion>();
  const auto move = started(autoSync->moveSyncTo(CloudProvider::googleDrive, {CloudProvider::googleDrive}));
  ASSERT_TRUE(QTest::qWaitFor([&] { return google->downloads == 1; }, 5000));
  // This limit bounds how long the move waits, not the run. The caller gets its answer while the
  // first sync goes on and still uploads once the gate opens.
  clock->advance(AutoSyncService::firstSyncWaitLimit);
  ASSERT_TRUE(QTest::qWaitFor([&] { return move->has_value(); }, 5000));
  EXPECT_EQ(**move, SyncProviderMove::movedFirstSyncPending);
  EXPECT_TRUE(logLines().contains(QStringLiteral("AutoSync: first sync after the provider move still running")));
  EXPECT_TRUE(autoSync->isRunning());
  google->downloadGate->complete();
  finishRun();
  EXPECT_TRUE(google->content);
}

TEST_F(AutoSyncTest, AMoveIsRefusedWhileAKeyRenewalIsPending) {
  const VaultKeyIdentity local = *await(CryptoService::currentVaultIdentity());
  const RenewalKeys keys = RenewalKeys::of(keyOf(1), local, 77);
  // The stored renewal record alone is enough to refuse the move, even without an upload target.
  writeUploadingRecord(keys, std::nullopt);
  EXPECT_EQ(await(autoSync->moveSyncTo(CloudProvider::googleDrive, {CloudProvider::googleDrive})),
            SyncProviderMove::keyRenewalPending);
  EXPECT_EQ(ActiveCloudProviderNotifier::loadSaved(), CloudProvider::oneDrive);
  EXPECT_EQ(useForSyncNotice(SyncProviderMove::keyRenewalPending, std::nullopt), UseForSyncNotice::keyRenewalPending);
  EXPECT_FALSE(autoSync->moving.state());
}

TEST_F(AutoSyncTest, ConfirmingAnAccountRemembersItAndReleasesSync) {
  sessionAvailable = false;
  EXPECT_EQ(await(autoSync->confirmCloudAccount(CloudProvider::oneDrive)), CloudAccountConfirmation::notConnected);
  EXPECT_FALSE(prefs->containsKey(CloudAccountMemory::preferenceKey(CloudProvider::oneDrive)));
  EXPECT_EQ(await(autoSync->confirmCloudAccount(CloudProvider::iCloud)), CloudAccountConfirmation::notConnected);

  sessionAvailable = true;
  // A different remembered account makes the session's label a mismatch, so the run stops with
  // account-unconfirmed and uploads nothing.
  CloudAccountMemory::remember(CloudProvider::oneDrive, QStringLiteral("before@example.com"));
  change(QStringLiteral("a"));
  clock->advance(AutoSyncService::kDefaultDelayMs);
  finishRun();
  EXPECT_EQ(status().failureCode, QStringLiteral("account-unconfirmed"));
  EXPECT_FALSE(store->content);

  // Confirming replaces the remembered account with that of the current session and clears the
  // failure. The held change is uploaded after the shorter wait below, without another edit.
  EXPECT_EQ(await(autoSync->confirmCloudAccount(CloudProvider::oneDrive)), CloudAccountConfirmation::confirmed);
  EXPECT_EQ(CloudAccountMemory::matches(CloudProvider::oneDrive, store->label), true);
  EXPECT_FALSE(status().failureCode);
  clock->advance(AutoSyncService::accountConfirmedDelay);
  finishRun();
  EXPECT_TRUE(store->content);
}

TEST_F(AutoSyncTest, ARestoreIsFollowedByASyncOrWithTheSettingOffByARefresh) {
  store->write(await(sync->_encryptVaultItems({item(QStringLiteral("remote"), Json::object())})));
  EXPECT_EQ(await(autoSync->syncAfterRestore(store)), RestoreFollowUp::synced);
  EXPECT_EQ(autoSync->runsStarted(), 1);
  scope.read(autoSyncEnabledProvider).setEnabled(false);
  // Cleared so that the current state seen at the end must come from the refresh, not from the
  // earlier sync.
  scope.read(remoteKeyStateProvider).publish(std::nullopt);
  EXPECT_EQ(await(autoSync->syncAfterRestore(store)), RestoreFollowUp::stateRefreshed);
  EXPECT_EQ(autoSync->runsStarted(), 1);
  EXPECT_EQ(scope.read(remoteKeyStateProvider).state(), RemoteKeyState::current);
}

TEST_F(AutoSyncTest, ARenewalIsSettledWithItsOwnStoreAndDroppedWhenNoStoreAnswers) {
  const VaultKeyIdentity local = *await(CryptoService::currentVaultIdentity());
  insert(QStringLiteral("a"));
  const RenewalKeys keys = RenewalKeys::of(keyOf(1), local, 77);
  google->label = QStringLiteral("g@example.com");
  // The record ties the renewal to a provider and an account fingerprint. The label set on the
  // Google fake is the same account, so that session is accepted.
  writeUploadingRecord(keys, DekRotationUploadTarget{QStringLiteral("googleDrive"),
                                                     CloudAccountMemory::fingerprint(CloudProvider::googleDrive,
                                                                                     QStringLiteral("g@example.com"))});
  // The active store is OneDrive, but the renewal belongs to Google Drive: that is the store asked.
  google->write(renewedSyncFile(await(service->getAllVaultItems(true)), keys));
  // Emptied so that the list below shows only what settling asks for.
  sessionAsks.clear();
  EXPECT_EQ(await(autoSync->settlePendingRotation()), DekRotationResume::completed);
  EXPECT_EQ(sessionAsks, QList<bool>{true});
  EXPECT_EQ(store->downloads, 0);
  EXPECT_EQ(await(CryptoService::currentVaultIdentity()), keys.to);

  // A second renewal, with no store reachable: settling defers, dropping stops it.
  const RenewalKeys next = RenewalKeys::of(keys.newKey, keys.to, 78);
  writeUploadingRecord(next, std::nullopt, 41);
  sessionAvailable = false;
  // Deferring leaves the renewal in place, which is why it can still be dropped next. Dropping
  // removes the record and keeps the identity the vault already had.
  EXPECT_EQ(await(autoSync->settlePendingRotation()), DekRotationResume::deferred);
  EXPECT_EQ(await(autoSync->dropPendingRotation()), DekRotationResume::abandoned);
  EXPECT_EQ(await(CryptoService::currentVaultIdentity()), keys.to);
  EXPECT_FALSE(await(CryptoService::pendingDekRotation()));
}

}  // namespace
}  // namespace kv::test
