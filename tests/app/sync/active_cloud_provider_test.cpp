// The active store choice: stored, refused while a renewal is pending, announced once per real change.
#include "app/services/cloud/active_cloud_provider.h"
#include "tests/app/sync/sync_test_support.h"

namespace kv::test {
namespace {

using ActiveCloudProviderTest = SyncTest;

// The store starts empty, then goes to oneDrive, to oneDrive again and to none. The sequence
// number in the published selection is what tells a real change from a repeat.
TEST_F(ActiveCloudProviderTest, AChangeIsStoredAnnouncedAndResetsTheRemoteState) {
  auto& active = scope.read(activeCloudProviderProvider);
  EXPECT_EQ(active.state(), std::nullopt);
  // A remote state is published first so that the null check after the change proves it was reset,
  // not merely unset from the start.
  scope.read(remoteKeyStateProvider).publish(RemoteKeyState::current);

  const CloudProviderChange change = await(active.change(CloudProvider::oneDrive));
  EXPECT_EQ(change.provider, CloudProvider::oneDrive);
  EXPECT_FALSE(change.refusal);
  EXPECT_EQ(prefs->getString(ActiveCloudProviderNotifier::kPreference), QStringLiteral("oneDrive"));
  EXPECT_EQ(ActiveCloudProviderNotifier::loadSaved(), CloudProvider::oneDrive);
  EXPECT_EQ(scope.read(remoteKeyStateProvider).state(), std::nullopt);
  const auto selection = scope.read(cloudProviderSelectionProvider).state();
  ASSERT_TRUE(selection);
  EXPECT_EQ(*selection, (CloudProviderSelection{CloudProvider::oneDrive, 1}));

  // The same store again announces nothing; none removes the stored choice.
  await(active.change(CloudProvider::oneDrive));
  // The sequence stays at 1 for the repeat and moves to 2 when the choice is cleared, so clearing
  // counts as a real change.
  EXPECT_EQ(scope.read(cloudProviderSelectionProvider).state()->sequence, 1);
  await(active.change(std::nullopt));
  EXPECT_FALSE(prefs->containsKey(ActiveCloudProviderNotifier::kPreference));
  EXPECT_EQ(scope.read(cloudProviderSelectionProvider).state()->sequence, 2);
}

TEST_F(ActiveCloudProviderTest, ARefusedChangeKeepsTheSavedStore) {
  auto& active = scope.read(activeCloudProviderProvider);
  await(active.change(CloudProvider::oneDrive));
  active.setChangeCheck([](std::optional<CloudProvider>, std::optional<CloudProvider>)
                            -> QCoro::Task<std::optional<CloudProviderChangeRefusal>> {
    co_return CloudProviderChangeRefusal::keyRenewalPending;
  });
  const CloudProviderChange change = await(active.change(CloudProvider::googleDrive));
  // The result names the store still in force, not the one asked for, so a caller can show it
  // directly even after a refusal.
  EXPECT_EQ(change.provider, CloudProvider::oneDrive);
  EXPECT_EQ(change.refusal, CloudProviderChangeRefusal::keyRenewalPending);
  EXPECT_EQ(active.state(), CloudProvider::oneDrive);
  EXPECT_EQ(ActiveCloudProviderNotifier::loadSaved(), CloudProvider::oneDrive);

  // A check that fails counts as a pending renewal.
  active.setChangeCheck([](std::optional<CloudProvider>, std::optional<CloudProvider>)
                            -> QCoro::Task<std::optional<CloudProviderChangeRefusal>> {
    throw std::runtime_error("unreadable");
    // The unreachable co_return makes this lambda a coroutine. Without it the throw would leave
    // the call itself instead of travelling through the awaited task.
    co_return std::nullopt;
  });
  EXPECT_EQ(await(active.change(std::nullopt)).refusal, CloudProviderChangeRefusal::keyRenewalPending);
  // The expected log line carries the exception's type but not its message text.
  EXPECT_TRUE(logLines().contains(QStringLiteral("CloudProvider: change check failed (runtime_error)")));
}

// Changes take effect one after another: a second change waits for the check of the first.
TEST_F(ActiveCloudProviderTest, ChangesTakeEffectInTheOrderAsked) {
  auto& active = scope.read(activeCloudProviderProvider);
  QStringList seen;
  active.setChangeCheck([&](std::optional<CloudProvider>, std::optional<CloudProvider> next)
                            -> QCoro::Task<std::optional<CloudProviderChangeRefusal>> {
    seen << (next ? cloudProviderName(*next) : QStringLiteral("none"));
    co_await delay(*timers, 10);
    co_return std::nullopt;
  });
  auto first = active.change(CloudProvider::oneDrive);
  // Both changes are asked for before the clock moves, so only the first check has run when seen
  // is compared.
  auto second = active.change(CloudProvider::googleDrive);
  EXPECT_EQ(seen, QStringList{QStringLiteral("oneDrive")});
  clock->advance(10);
  await(std::move(first));
  EXPECT_EQ(seen.size(), 2);
  // The second check starts after the first change ends at 10 ms, so its own 10 ms delay needs
  // another advance.
  clock->advance(10);
  await(std::move(second));
  EXPECT_EQ(seen, (QStringList{QStringLiteral("oneDrive"), QStringLiteral("googleDrive")}));
  EXPECT_EQ(ActiveCloudProviderNotifier::loadSaved(), CloudProvider::googleDrive);
  EXPECT_EQ(active.state(), CloudProvider::googleDrive);
}

}  // namespace
}  // namespace kv::test
