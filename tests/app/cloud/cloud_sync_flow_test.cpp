// The stores in the assembled program: the start-up hands automatic sync its stores, and once OneDrive is the
// active store an open vault syncs to it over HTTP. The cloud is the fake server; everything else is the real
// program on a fresh data folder.

#include "tests/app/cloud/cloud_app_run.h"

#include "app/features/auth/vault_reset_flow.h"
#include "app/services/cloud/active_cloud_provider.h"
#include "app/services/cloud/cloud_sync_status.h"
#include "app/services/cloud/one_drive_service.h"
#include "app/services/sync/auto_sync_service.h"

namespace kv {
namespace {

class CloudSyncFlowTest : public test::CloudAppRunTest {
 protected:
  // A OneDrive session saved by an earlier run, made the active store.
  void useSavedOneDriveSession() {
    saveOneDriveSession();
    const CloudProviderChange change =
        test::await(scope->read(activeCloudProviderProvider).change(CloudProvider::oneDrive));
    EXPECT_EQ(change.provider, CloudProvider::oneDrive);
    settle();
    clock->advance(AutoSyncService::providerChangeDelay);
  }
};

TEST_F(CloudSyncFlowTest, AnOpenVaultSyncsToTheSavedOneDriveSession) {
  createVault();
  useSavedOneDriveSession();
  ASSERT_TRUE(until([&] { return server.oneDriveContent.has_value(); }));
  EXPECT_FALSE(server.oneDriveContent->isEmpty());
  // The first upload only creates the file; it carries the vault sealed, never an item in the clear.
  const auto uploads = server.requestsOf(QStringLiteral("graph-put"));
  ASSERT_FALSE(uploads.empty());
  EXPECT_EQ(uploads[0].headers.value("authorization"), "Bearer ms-access-1");
  EXPECT_TRUE(scope->read(oneDriveServiceProvider).isSignedIn());
  quit();
}

// The account check watches the store's session from the start: a session of another account than the one the
// vault synced with is flagged without waiting for a sync run.
TEST_F(CloudSyncFlowTest, ASessionOfAnotherAccountIsFlaggedForConfirmation) {
  createVault();
  CloudAccountMemory::remember(CloudProvider::oneDrive, QStringLiteral("someone-else@example.com"));
  saveOneDriveSession();
  test::await(scope->read(oneDriveServiceProvider).restoreSession());
  ASSERT_TRUE(scope->read(oneDriveServiceProvider).isSignedIn());
  EXPECT_TRUE(until([&] {
    return scope->read(cloudSyncStatusProvider).of(CloudProvider::oneDrive).needsAccountConfirmation();
  }));
  quit();
}

// The wipe deletes the stored tokens; the reset also ends the session the running program holds in memory.
TEST_F(CloudSyncFlowTest, AVaultResetEndsTheOneDriveSessionInMemory) {
  createVault();
  useSavedOneDriveSession();
  ASSERT_TRUE(until([&] { return server.oneDriveContent.has_value(); }));
  ASSERT_TRUE(scope->read(oneDriveServiceProvider).isSignedIn());
  ASSERT_TRUE(test::await(runVaultReset(*scope)));
  EXPECT_FALSE(scope->read(oneDriveServiceProvider).isSignedIn());
  EXPECT_FALSE(test::await(SecureStorageFacade::backend().read(OneDriveService::kRefreshTokenKey)).has_value());
  quit();
}

}  // namespace
}  // namespace kv
