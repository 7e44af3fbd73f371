// When automatic sync runs: debounced changes, one rerun, polling while live, the stored setting and the lock.
#include <QTest>

#include "app/features/vault/vault_filter_state.h"
#include "app/services/cloud/active_cloud_provider.h"
#include "app/services/sync/auto_sync_service.h"
#include "tests/app/sync/sync_test_support.h"

namespace kv::test {
namespace {

class AutoSyncTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    prefs->setString(ActiveCloudProviderNotifier::kPreference, QStringLiteral("oneDrive"));
    autoSync = &scope.read(autoSyncServiceProvider);
    autoSync->setSessionSource([this](CloudProvider, bool allowSignIn) -> QCoro::Task<std::shared_ptr<CloudStorageProvider>> {
      sessionAsks.append(allowSignIn);
      std::shared_ptr<CloudStorageProvider> session;
      if (sessionAvailable) session = store;
      co_return session;
    });
    autoSync->setUnlocked(true);
    autoSync->setForeground();
  }

  void TearDown() override {
    autoSync->dispose();
    SyncTest::TearDown();
  }

  // Lets a started run reach its end.
  void finishRun() { ASSERT_TRUE(QTest::qWaitFor([this] { return !autoSync->isRunning(); }, 10000)); }

  void change(const QString& id) { insert(id, Json{{"title", toUtf8(id)}}); }

  AutoSyncService* autoSync = nullptr;
  QList<bool> sessionAsks;
  bool sessionAvailable = true;
};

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

TEST_F(AutoSyncTest, AChangeDuringARunYieldsOneMoreRunAndTheRunsOwnWritesNone) {
  // The store holds a row this vault lacks, so the run's merge writes a row of its own.
  const VaultItem remoteOnly = item(QStringLiteral("remote"), Json{{"title", "Remote"}});
  store->write(await(sync->_encryptVaultItems({remoteOnly})));
  change(QStringLiteral("local"));
  int refreshes = 0;
  QObject context;
  scope.read(vaultRefreshProvider).listen(&context, [&] { ++refreshes; });
  // A change notice of a local edit arrives while the run is in flight.
  store->beforeConditionalUpload = [this] {
    if (autoSync->runsStarted() == 1) service->changes.add();
  };
  autoSync->schedule(0);
  clock->advance(0);
  finishRun();
  EXPECT_EQ(autoSync->runsStarted(), 1);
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
  EXPECT_FALSE(autoSync->liveProvider());
}

TEST_F(AutoSyncTest, PollsRunWhileLiveAndAMissingSessionIsLoggedOnce) {
  // The active store comes from the choice, published before the service went live.
  EXPECT_EQ(autoSync->liveProvider(), CloudProvider::oneDrive);
  clock->advance(AutoSyncService::networkPollInterval);
  finishRun();
  EXPECT_EQ(autoSync->runsStarted(), 1);
  EXPECT_EQ(sessionAsks, QList<bool>{false});

  sessionAvailable = false;
  for (int i = 0; i < 2; ++i) {
    clock->advance(AutoSyncService::networkPollInterval);
    finishRun();
  }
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
