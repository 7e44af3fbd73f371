/*
 * Runs the mobile Google sign-in service against a scripted platform client, with no real account
 * or device. The fixture builds services over one shared fake platform and one preferences store,
 * so a second service sees what an earlier one left behind, as after an app restart. Tests script
 * the fake's accounts and failures first, then await service calls and check the fake's counters,
 * the recorded waits and the stored connected flag. The last test puts the Drive store on top of
 * the service and moves a backup through the fake cloud server.
 */
#include "app/services/cloud/mobile_cloud_auth_service.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/services/cloud/google_drive_service.h"
#include "platform/storage/preferences_store.h"
#include "tests/app/cloud/cloud_test_support.h"
#include "tests/support/await_task.h"

namespace kv {
namespace {

using test::await;
using test::failureOf;

// The platform's Google sign-in client, scripted.
class FakeGoogleSignIn final : public GoogleSignInPlatform {
 public:
  QCoro::Task<> initialize() override {
    ++initializations;
    co_return;
  }
  QCoro::Task<std::optional<GoogleAccount>> attemptLightweightAuthentication() override {
    ++silentAttempts;
    std::optional<GoogleAccount> account = silentAccount;
    co_return account;
  }
  QCoro::Task<GoogleAccount> authenticate() override {
    // With no account scripted, sign-in fails as if the user had backed out. The exception is held
    // in the task and reaches whoever awaits it.
    if (!interactiveAccount) throw std::runtime_error("The user cancelled the sign-in");
    GoogleAccount account = *interactiveAccount;
    co_return account;
  }
  QCoro::Task<> authorizeScopes(GoogleAccount, QStringList, bool) override {
    // Counted before the scripted failure is looked at, so refused attempts count too.
    ++authorizations;
    // Each call uses up one scripted failure from the front; once the list is empty, authorization
    // succeeds.
    if (!authorizationFailures.empty()) {
      // Copied out because the erase below would invalidate a reference to the front element.
      const std::string text = authorizationFailures.front();
      authorizationFailures.erase(authorizationFailures.begin());
      throw std::runtime_error(text);
    }
    co_return;
  }
  QCoro::Task<std::optional<QString>> existingAuthorization(GoogleAccount, QStringList) override {
    std::optional<QString> granted = authorization;
    co_return granted;
  }
  QCoro::Task<> disconnect() override {
    ++disconnects;
    throw std::runtime_error("platform refused");
    // Never reached, but it makes this function a coroutine; without it the throw would leave the
    // call itself instead of the awaited task.
    co_return;
  }

  std::optional<GoogleAccount> silentAccount;
  std::optional<GoogleAccount> interactiveAccount;
  std::optional<QString> authorization = QStringLiteral("Bearer g-access-1");
  std::vector<std::string> authorizationFailures;
  int initializations = 0;
  int silentAttempts = 0;
  int authorizations = 0;
  int disconnects = 0;
};

class MobileSignInTest : public ::testing::Test {
 protected:
  std::unique_ptr<MobileCloudAuthService> make() {
    return std::make_unique<MobileCloudAuthService>(
        platform, [this]() -> PreferencesStore& { return preferences; },
        [t = edges.timers] { return std::make_unique<net::HttpClient>(*t); },
        [this](qint64 ms) -> QCoro::Task<> {
          // Records the requested pause and returns at once, so retry delays can be checked
          // without real waiting.
          waits.push_back(ms);
          co_return;
        });
  }

  test::FakeCloudServer server;
  test::TestEdges edges;
  // Must stay declared before preferences, whose initializer reads this folder's path.
  QTemporaryDir folder;
  PreferencesStore preferences{folder.path()};
  std::shared_ptr<FakeGoogleSignIn> platform = std::make_shared<FakeGoogleSignIn>();
  std::vector<qint64> waits;
};

TEST_F(MobileSignInTest, InitializeRestoresSilentlyOnlyWhenConnectedBefore) {
  platform->silentAccount = GoogleAccount{QStringLiteral("a@gmail.test")};
  auto service = make();
  await(service->initialize());
  await(service->initialize());
  EXPECT_EQ(platform->initializations, 1);
  // An account was available, yet without the stored connected flag the platform is not even
  // asked.
  EXPECT_EQ(platform->silentAttempts, 0);
  EXPECT_FALSE(service->isSignedIn());

  preferences.setBool(MobileCloudAuthService::kConnectedKey, true);
  auto again = make();
  await(again->initialize());
  EXPECT_EQ(platform->silentAttempts, 1);
  EXPECT_EQ(again->currentUserEmail(), QStringLiteral("a@gmail.test"));
}

TEST_F(MobileSignInTest, ConnectEventsAndDisconnect) {
  auto service = make();
  EXPECT_NE(failureOf(service->connect()), nullptr);
  platform->interactiveAccount = GoogleAccount{QStringLiteral("b@gmail.test")};
  await(service->connect());
  EXPECT_EQ(service->accountNotifier().state(), QStringLiteral("b@gmail.test"));
  EXPECT_EQ(preferences.getBool(MobileCloudAuthService::kConnectedKey), true);
  EXPECT_TRUE(await(service->hasSilentAuthorization()));

  // Nothing is awaited between the signal and the checks, so the service has to update its account
  // while the signal is being emitted.
  emit platform->signedOut();
  EXPECT_FALSE(service->isSignedIn());
  EXPECT_EQ(service->accountNotifier().state(), std::nullopt);
  emit platform->signedIn(GoogleAccount{QStringLiteral("c@gmail.test")});
  EXPECT_EQ(service->currentUserEmail(), QStringLiteral("c@gmail.test"));

  // A refused platform disconnect does not keep the account.
  await(service->disconnect());
  EXPECT_EQ(platform->disconnects, 1);
  EXPECT_FALSE(service->isSignedIn());
  EXPECT_EQ(preferences.getBool(MobileCloudAuthService::kConnectedKey), false);
  EXPECT_EQ(await(service->getAuthenticatedClient()), nullptr);
  // The fake would still hand out its authorization here, so the false answer comes from the
  // missing account.
  EXPECT_FALSE(await(service->hasSilentAuthorization()));
  try {
    await(service->ensureAuthorized());
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Google Drive is not connected");
  }
}

TEST_F(MobileSignInTest, TheAuthorizationStepRetriesPassingNetworkFaults) {
  platform->interactiveAccount = GoogleAccount{QStringLiteral("b@gmail.test")};
  auto service = make();
  await(service->connect());
  // Measured as a difference, so authorizations made during connect do not disturb the count.
  const int before = platform->authorizations;
  platform->authorizationFailures = {"Connection closed before full header", "SocketException: reset"};
  await(service->ensureAuthorized());
  // Two failures and one success make three attempts, with a pause after each failure: 750 ms,
  // then 1500 ms.
  EXPECT_EQ(platform->authorizations - before, 3);
  EXPECT_EQ(waits, (std::vector<qint64>{750, 1500}));

  // Three failures exhaust the attempts. Only the last text differs, which shows that the final
  // error is the one passed on.
  platform->authorizationFailures = {"Connection closed", "Connection closed", "Connection closed third"};
  try {
    await(service->ensureAuthorized());
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Connection closed third");
  }
  // Not a connection fault, so it fails on the first attempt with no retry.
  platform->authorizationFailures = {"access denied"};
  const int attempts = platform->authorizations;
  EXPECT_NE(failureOf(service->ensureAuthorized()), nullptr);
  EXPECT_EQ(platform->authorizations - attempts, 1);
}

TEST_F(MobileSignInTest, TheDriveStoreWorksOverItThroughTheContract) {
  platform->interactiveAccount = GoogleAccount{QStringLiteral("b@gmail.test")};
  // The store shares ownership of the service, so release() hands the object over and leaves the
  // shared_ptr its only owner.
  auto service = std::shared_ptr<MobileCloudAuthService>(make().release());
  await(service->connect());
  GoogleDriveService store(service, server.config(), edges.timers);
  await(store.uploadBackup(QStringLiteral("from the phone")));
  EXPECT_EQ(await(store.downloadBackup()), QStringLiteral("from the phone"));
  EXPECT_EQ(store.connectedAccountLabel(), QStringLiteral("b@gmail.test"));
}

}  // namespace
}  // namespace kv
