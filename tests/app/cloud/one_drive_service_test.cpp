#include "app/services/cloud/one_drive_service.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QUrlQuery>

#include "app/services/cloud/cloud_errors.h"
#include "app/services/cloud/cloud_store_providers.h"
#include "app/services/cloud/cloud_sync_status.h"
#include "app/services/cloud/oauth_pkce.h"
#include "app/services/desktop/deep_link_service.h"
#include "tests/app/cloud/cloud_test_support.h"
#include "tests/app/desktop/fake_host.h"
#include "platform/state/provider.h"
#include "tests/support/await_task.h"

namespace kv {
namespace {

using test::await;
using test::failureOf;
using test::failsWith;
using test::Scripted;
using test::SeenRequest;

class OneDriveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.answer("getInitialLink", ChannelValue());
    await(links->initialize());
    auto e = edges.edges();
    e.waitForLink = [l = links](std::function<bool(const QString&)> accept) { return l->waitForScheme(accept); };
    store = std::make_shared<OneDriveService>(server.config(), e);
  }

  // The browser plays Microsoft: after the consent page (which the server sees) it hands these links to the
  // program, in order; "<state>" stands for the state the sign-in sent.
  void browserRedirects(QStringList redirects) {
    edges.browser = [this, redirects](const QUrl& url) {
      server.consent(url);
      const QString state = QUrlQuery(url).queryItemValue(QStringLiteral("state"));
      for (QString link : redirects) {
        link.replace(QStringLiteral("<state>"), state);
        QTimer::singleShot(0, [this, link] { host.send("onDeepLink", ChannelValue(link)); });
      }
      return true;
    };
  }

  void signIn() {
    browserRedirects({QStringLiteral("kestravin://onedrive-auth?code=ms-code&state=<state>")});
    await(store->connect());
    ASSERT_TRUE(store->isSignedIn());
  }

  test::FakeCloudServer server;
  test::TestEdges edges;
  MessengerPair pair;
  test::FakeHostChannel host{pair.host(), DesktopDeepLinkService::kChannelName};
  std::shared_ptr<DesktopDeepLinkService> links =
      std::make_shared<DesktopDeepLinkService>(&pair.application(), edges.timers);
  std::shared_ptr<OneDriveService> store;
};

TEST_F(OneDriveTest, SignInPassesOverLinksThatAreNotItsAnswer) {
  // Another link of the scheme and a redirect with someone else's state come first; neither ends the sign-in.
  browserRedirects({QStringLiteral("kestravin://open-settings"),
                    QStringLiteral("kestravin://onedrive-auth?code=planted&state=not-ours"),
                    QStringLiteral("kestravin://onedrive-auth?code=ms-code&state=<state>")});
  await(store->connect());

  ASSERT_EQ(edges.opened.size(), 1u);
  const QUrlQuery authorize(edges.opened[0]);
  EXPECT_EQ(edges.opened[0].path(), QStringLiteral("/common/oauth2/v2.0/authorize"));
  EXPECT_EQ(authorize.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
  EXPECT_EQ(authorize.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded),
            QStringLiteral("kestravin://onedrive-auth"));
  const auto exchanges = server.requestsOf(QStringLiteral("ms-token"));
  ASSERT_EQ(exchanges.size(), 1u);
  EXPECT_EQ(exchanges[0].form(QStringLiteral("code")), QStringLiteral("ms-code"));
  EXPECT_EQ(codeChallengeFor(exchanges[0].form(QStringLiteral("code_verifier"))),
            authorize.queryItemValue(QStringLiteral("code_challenge")));

  EXPECT_TRUE(store->isSignedIn());
  EXPECT_EQ(store->connectedAccountLabel(), QStringLiteral("user@example.com"));
  EXPECT_EQ(store->accountLabelNotifier().state(), QStringLiteral("user@example.com"));
  EXPECT_EQ(edges.storage->contents.value(OneDriveService::kAccessTokenKey), QStringLiteral("ms-access-1"));
  EXPECT_EQ(edges.storage->contents.value(OneDriveService::kRefreshTokenKey), QStringLiteral("ms-refresh-1"));
  EXPECT_EQ(edges.storage->contents.value(OneDriveService::kAccountLabelKey), QStringLiteral("user@example.com"));
  EXPECT_EQ(store->expiresAtMs(), edges.clock->nowMs() + 3'600'000);
}

TEST_F(OneDriveTest, SignInFailures) {
  // Without an answer of its own the wait ends at its limit, however many other links came.
  browserRedirects({QStringLiteral("kestravin://onedrive-auth?code=planted&state=not-ours")});
  auto waiting = store->connect();
  test::drain();
  edges.clock->advance(DesktopDeepLinkService::kWaitForSchemeMs);
  EXPECT_TRUE(failsWith<DeepLinkTimeoutException>(failureOf(std::move(waiting))));
  EXPECT_EQ(server.countOf(QStringLiteral("ms-token")), 0);

  browserRedirects({QStringLiteral("kestravin://onedrive-auth?error=access_denied&state=<state>")});
  EXPECT_TRUE(failsWith<MicrosoftSignInException>(failureOf(store->connect()),
                                                  "Microsoft sign-in was cancelled or did not return a code"));
  edges.browser = [](const QUrl&) { return false; };
  EXPECT_TRUE(failsWith<MicrosoftSignInException>(failureOf(store->connect()),
                                                  "Could not launch browser for Microsoft authentication"));
  server.msIssuedCode = QStringLiteral("other");
  browserRedirects({QStringLiteral("kestravin://onedrive-auth?code=ms-code&state=<state>")});
  const std::exception_ptr refused = failureOf(store->connect());
  EXPECT_TRUE(failsWith<OneDriveRequestException>(refused, "OneDrive sign-in failed (400)"));
  EXPECT_FALSE(store->isSignedIn());

  auto unconfigured = server.config();
  unconfigured.oneDriveClientId.reset();
  OneDriveService bare(unconfigured, edges.edges());
  EXPECT_TRUE(failsWith<CloudNotConfiguredException>(failureOf(bare.connect())));
}

TEST_F(OneDriveTest, AHungTokenEndpointFailsTheSignInAfterThirtySeconds) {
  server.hangAlways(QStringLiteral("ms-token"));
  browserRedirects({QStringLiteral("kestravin://onedrive-auth?code=ms-code&state=<state>")});
  auto signing = store->connect();
  ASSERT_TRUE(test::spinUntil([&] { return server.countOf(QStringLiteral("ms-token")) == 1; }));
  edges.clock->advance(OneDriveService::kRequestTimeoutMs);
  const std::exception_ptr error = failureOf(std::move(signing));
  EXPECT_TRUE(failsWith<net::HttpClientException>(error));
  EXPECT_FALSE(store->isSignedIn());
}

TEST_F(OneDriveTest, ASignInWhoseTokensCannotBeKeptLeavesTheEarlierSessionInMemoryAndStorage) {
  // One case with a session from before, one without; the access token's write is the one refused, after the
  // refresh token's write went through.
  for (bool earlier : {true, false}) {
    SCOPED_TRACE(earlier);
    edges.storage->contents.clear();
    edges.storage->refuse.clear();
    if (earlier) {
      edges.storage->contents = {{OneDriveService::kAccessTokenKey, QStringLiteral("old-access")},
                                 {OneDriveService::kRefreshTokenKey, QStringLiteral("old-refresh")},
                                 {OneDriveService::kExpiresAtKey, QStringLiteral("2030-01-01T00:00:00.000")},
                                 {OneDriveService::kAccountLabelKey, QStringLiteral("old@example.com")}};
    }
    const QMap<QString, QString> before = edges.storage->contents;
    await(store->restoreSession());
    EXPECT_EQ(store->isSignedIn(), earlier);

    edges.storage->refuse = {OneDriveService::kAccessTokenKey};
    browserRedirects({QStringLiteral("kestravin://onedrive-auth?code=ms-code&state=<state>")});
    EXPECT_TRUE(failsWith<PlatformException>(failureOf(store->connect())));
    EXPECT_EQ(store->isSignedIn(), earlier);
    EXPECT_EQ(store->connectedAccountLabel(),
              earlier ? std::optional<QString>(QStringLiteral("old@example.com")) : std::nullopt);

    // The stored entries are the earlier ones again (the refused key kept its old value).
    edges.storage->refuse.clear();
    EXPECT_EQ(edges.storage->contents, before);
    if (!earlier) continue;
    // The earlier session is the one used.
    server.msAccessToken = QStringLiteral("old-access");
    server.oneDriveContent = QStringLiteral("remote");
    EXPECT_EQ(await(store->downloadBackup()), QStringLiteral("remote"));
    server.oneDriveContent.reset();
  }
}

TEST_F(OneDriveTest, VersionedDownloadAndConditionalUpload) {
  signIn();
  EXPECT_TRUE(await(store->downloadBackupWithVersion()).isEmpty());

  // Creating: no version expected, no file there.
  await(store->uploadBackupIfUnchanged(QStringLiteral("first"), std::nullopt));
  EXPECT_EQ(server.oneDriveContent, QStringLiteral("first"));
  const auto created = server.requestsOf(QStringLiteral("graph-put"));
  ASSERT_EQ(created.size(), 1u);
  EXPECT_TRUE(created[0].url.query(QUrl::FullyDecoded).contains(QLatin1String("conflictBehavior=fail")));
  EXPECT_EQ(created[0].headers.value("content-type"), "text/plain");

  const VersionedBackup read = await(store->downloadBackupWithVersion());
  EXPECT_EQ(read.content, QStringLiteral("first"));
  EXPECT_EQ(read.version, server.currentEtag());
  EXPECT_EQ(read.lastModifiedDateTime, QDateTime::fromString("2026-12-01T10:00:00Z", Qt::ISODate).toMSecsSinceEpoch());

  await(store->uploadBackupIfUnchanged(QStringLiteral("second"), read.version));
  EXPECT_EQ(server.requestsOf(QStringLiteral("graph-put")).back().headers.value("if-match"), read.version->toUtf8());
  EXPECT_EQ(server.oneDriveContent, QStringLiteral("second"));

  // The version read is stale now; and a file exists where none was expected.
  EXPECT_TRUE(failsWith<CloudBackupConflictException>(
      failureOf(store->uploadBackupIfUnchanged(QStringLiteral("third"), read.version))));
  EXPECT_TRUE(failsWith<CloudBackupConflictException>(
      failureOf(store->uploadBackupIfUnchanged(QStringLiteral("third"), std::nullopt))));
  EXPECT_EQ(server.oneDriveContent, QStringLiteral("second"));

  // Unconditional: neither header nor query.
  await(store->uploadBackup(QStringLiteral("forced")));
  const SeenRequest forced = server.requestsOf(QStringLiteral("graph-put")).back();
  EXPECT_FALSE(forced.headers.contains("if-match"));
  EXPECT_FALSE(forced.url.hasQuery());
  EXPECT_EQ(await(store->downloadBackup()), QStringLiteral("forced"));
}

TEST_F(OneDriveTest, SizeLimitBusyServersAndExpiredTokens) {
  signIn();
  server.oneDriveContent = QStringLiteral("x");
  server.script(QStringLiteral("graph-meta"), {200, R"({"eTag":"e","size":67108865})", {}});
  EXPECT_TRUE(failsWith<SyncFileTooLargeException>(failureOf(store->downloadBackupWithVersion())));
  EXPECT_EQ(server.countOf(QStringLiteral("graph-content")), 0);
  // An announced length past the limit.
  server.script(QStringLiteral("graph-meta"), {200, R"({"eTag":"e","size":1})", {}});
  server.script(QStringLiteral("graph-content"), {200, QByteArray(kSyncSizeLimit + 1, 'a'), {}});
  EXPECT_TRUE(failsWith<SyncFileTooLargeException>(failureOf(store->downloadBackupWithVersion())));

  // Busy, with a Retry-After obeyed exactly, then an answer.
  server.script(QStringLiteral("graph-content"), {503, {}, {{"Retry-After", "5"}}});
  edges.pauses.clear();
  EXPECT_EQ(await(store->downloadBackup()), QStringLiteral("x"));
  EXPECT_EQ(edges.pauses, std::vector<qint64>{5000});

  // The access token went stale at the server: one refresh, one resend.
  server.msAccessToken = QStringLiteral("rotated");
  server.msRefreshToken = QStringLiteral("ms-refresh-1");
  await(store->uploadBackup(QStringLiteral("after refresh")));
  EXPECT_EQ(server.oneDriveContent, QStringLiteral("after refresh"));
  EXPECT_EQ(edges.storage->contents.value(OneDriveService::kAccessTokenKey), server.msAccessToken);
  // A second 401 after the refresh is the upload's failure.
  server.script(QStringLiteral("graph-put"), {401, {}, {}});
  server.script(QStringLiteral("graph-put"), {401, {}, {}});
  EXPECT_TRUE(failsWith<OneDriveRequestException>(failureOf(store->uploadBackup(QStringLiteral("no"))),
                                                  "OneDrive upload failed (401)"));
}

TEST_F(OneDriveTest, EnsureAuthorizedRefreshesInsideTheMarginAndPublishesARefusal) {
  signIn();
  const qint64 expiry = *store->expiresAtMs();
  const int before = server.countOf(QStringLiteral("ms-token"));
  edges.clock->setNowMs(expiry - 121'000);
  await(store->ensureAuthorized());
  EXPECT_EQ(server.countOf(QStringLiteral("ms-token")), before);
  edges.clock->setNowMs(expiry - 119'000);
  await(store->ensureAuthorized());
  EXPECT_EQ(server.countOf(QStringLiteral("ms-token")), before + 1);
  // The answer had no refresh token: the old one is kept.
  EXPECT_EQ(server.requestsOf(QStringLiteral("ms-token")).back().form(QStringLiteral("refresh_token")),
            QStringLiteral("ms-refresh-1"));
  EXPECT_EQ(edges.storage->contents.value(OneDriveService::kRefreshTokenKey), QStringLiteral("ms-refresh-1"));

  server.msRefreshToken = QStringLiteral("revoked");
  edges.clock->advance(3'600'000);
  EXPECT_TRUE(failsWith<OneDriveSessionRefusedException>(failureOf(store->ensureAuthorized())));
  EXPECT_EQ(store->sessionProblem().state(), QStringLiteral("oauth-400-invalid_grant"));
  EXPECT_TRUE(store->isSignedIn());

  // A refreshed session whose save fails keeps working from memory with a keychain code.
  server.msRefreshToken = QStringLiteral("ms-refresh-1");
  edges.storage->refuse = {OneDriveService::kAccessTokenKey};
  await(store->ensureAuthorized());
  EXPECT_EQ(store->sessionProblem().state(), QStringLiteral("keychain--25299"));
  edges.storage->refuse.clear();
  await(store->ensureAuthorized());
  EXPECT_EQ(store->sessionProblem().state(), std::nullopt);
  EXPECT_EQ(edges.storage->contents.value(OneDriveService::kAccessTokenKey), server.msAccessToken);
}

TEST_F(OneDriveTest, RestoreAndDisconnect) {
  signIn();
  OneDriveService again(server.config(), edges.edges());
  await(again.restoreSession());
  EXPECT_TRUE(again.isSignedIn());
  EXPECT_EQ(again.connectedAccountLabel(), QStringLiteral("user@example.com"));
  EXPECT_EQ(again.expiresAtMs(), store->expiresAtMs());
  EXPECT_EQ(again.sessionRevision().state(), 1);

  await(again.disconnect());
  EXPECT_FALSE(again.isSignedIn());
  EXPECT_TRUE(edges.storage->contents.isEmpty());
  EXPECT_TRUE(failsWith<std::runtime_error>(failureOf(again.downloadBackup()), "OneDrive is not authorized"));
  EXPECT_TRUE(failsWith<std::runtime_error>(failureOf(again.ensureAuthorized()), "OneDrive is not connected"));
}

// Signing in again from the settings: the same account clears the store's failure, another one pauses sync until
// the user confirms it.
TEST_F(OneDriveTest, SigningInAgainComparesTheAccountWithTheOneSyncRemembers) {
  ScopedRootScope root;
  root.override<OneDriveService>(oneDriveServiceProvider, store);
  CloudAccountMemory::forgetAll();
  signIn();
  CloudSyncStatusNotifier& status = root.read(cloudSyncStatusProvider);
  status.recordFailure(CloudProvider::oneDrive, QStringLiteral("auth-expired"));
  browserRedirects({QStringLiteral("kestravin://onedrive-auth?code=ms-code&state=<state>")});
  EXPECT_EQ(await(signInToCloudAgainChecked(root, CloudProvider::oneDrive)), CloudSignInAgainResult::signedIn);
  EXPECT_EQ(status.of(CloudProvider::oneDrive).failureCode, std::nullopt);

  server.msProfile = R"({"mail":"other@example.com"})";
  EXPECT_EQ(await(signInToCloudAgainChecked(root, CloudProvider::oneDrive)), CloudSignInAgainResult::accountChanged);
  EXPECT_EQ(status.of(CloudProvider::oneDrive).failureCode, QStringLiteral("account-unconfirmed"));
  EXPECT_EQ(await(signInToCloudAgainChecked(root, CloudProvider::iCloud)), CloudSignInAgainResult::unsupported);
}

// Graph answers a content download with a redirect to a pre-authenticated address on another origin: the store
// reads the bytes there, without its token, every time, and the target's length is the one the cap checks.
TEST_F(OneDriveTest, DownloadsFollowGraphsRedirectWithoutTheTokenEveryTime) {
  signIn();
  await(store->uploadBackupIfUnchanged(QStringLiteral("from this device"), std::nullopt));
  EXPECT_EQ(await(store->downloadBackupWithVersion()).content, QStringLiteral("from this device"));
  // Another device replaces the file in between.
  server.oneDriveContent = QStringLiteral("from another device");
  ++server.oneDriveEtag;
  const VersionedBackup second = await(store->downloadBackupWithVersion());
  EXPECT_EQ(second.content, QStringLiteral("from another device"));
  EXPECT_EQ(second.version, server.currentEtag());

  const auto redirected = server.requestsOf(QStringLiteral("graph-download"));
  ASSERT_EQ(redirected.size(), 2u);
  for (const SeenRequest& hop : redirected) {
    EXPECT_FALSE(hop.headers.contains("authorization"));
    EXPECT_NE(hop.url.port(), QUrl(server.base()).port());
  }
  for (const SeenRequest& asked : server.requestsOf(QStringLiteral("graph-content"))) {
    EXPECT_EQ(asked.headers.value("authorization"), "Bearer " + server.msAccessToken.toUtf8());
  }

  // Past the limit at the end of the redirect.
  server.oneDriveContent = QString(kSyncSizeLimit + 1, u'a');
  server.script(QStringLiteral("graph-meta"), {200, R"({"eTag":"e","size":1})", {}});
  EXPECT_TRUE(failsWith<SyncFileTooLargeException>(failureOf(store->downloadBackupWithVersion())));
}

// A sign-out tries every delete; an entry left behind keeps a marker, so no later start signs back in with it.
// The sign-out itself completes: the session is gone in memory whatever storage refused.
TEST_F(OneDriveTest, ASignOutThatCannotDeleteEverythingNeverSignsBackIn) {
  signIn();
  edges.storage->refuse = {OneDriveService::kRefreshTokenKey};
  await(store->disconnect());
  EXPECT_FALSE(store->isSignedIn());
  EXPECT_EQ(edges.storage->contents.keys(), QStringList{OneDriveService::kRefreshTokenKey});
  EXPECT_EQ(edges.preferences->getBool(OneDriveService::kSignOutPendingKey), true);

  // The next start finds the marker: the leftover is deleted again, never restored.
  edges.storage->contents.insert(OneDriveService::kAccessTokenKey, QStringLiteral("ms-access-1"));
  OneDriveService nextStart(server.config(), edges.edges());
  await(nextStart.restoreSession());
  EXPECT_FALSE(nextStart.isSignedIn());
  EXPECT_EQ(edges.storage->contents.keys(), QStringList{OneDriveService::kRefreshTokenKey});
  EXPECT_TRUE(edges.preferences->getBool(OneDriveService::kSignOutPendingKey));

  edges.storage->refuse.clear();
  OneDriveService later(server.config(), edges.edges());
  await(later.restoreSession());
  EXPECT_FALSE(later.isSignedIn());
  EXPECT_TRUE(edges.storage->contents.isEmpty());
  EXPECT_FALSE(edges.preferences->containsKey(OneDriveService::kSignOutPendingKey));

  // With the marker gone a new sign-in is restored as usual.
  signIn();
  OneDriveService afterSignIn(server.config(), edges.edges());
  await(afterSignIn.restoreSession());
  EXPECT_TRUE(afterSignIn.isSignedIn());
}

// Signing in again after a sign-out that left an entry behind: the new session's saved tokens are what the next
// start restores, not more leftovers to clear.
TEST_F(OneDriveTest, ASignInAfterAnUnfinishedSignOutSurvivesTheNextStart) {
  signIn();
  edges.storage->refuse = {OneDriveService::kAccessTokenKey};
  await(store->disconnect());
  ASSERT_TRUE(edges.preferences->getBool(OneDriveService::kSignOutPendingKey).value_or(false));
  edges.storage->refuse.clear();

  server.msAccessToken = QStringLiteral("ms-access-2");
  signIn();
  EXPECT_FALSE(edges.preferences->containsKey(OneDriveService::kSignOutPendingKey));
  OneDriveService nextStart(server.config(), edges.edges());
  await(nextStart.restoreSession());
  EXPECT_TRUE(nextStart.isSignedIn());
  EXPECT_EQ(nextStart.connectedAccountLabel(), QStringLiteral("user@example.com"));
  EXPECT_EQ(edges.storage->contents.value(OneDriveService::kAccessTokenKey), QStringLiteral("ms-access-2"));

  // A sign-in whose tokens could not be kept clears nothing: the leftovers still go at the next start.
  edges.storage->refuse = {OneDriveService::kAccessTokenKey};
  await(store->disconnect());
  edges.storage->refuse = {OneDriveService::kRefreshTokenKey};
  browserRedirects({QStringLiteral("kestravin://onedrive-auth?code=ms-code&state=<state>")});
  EXPECT_TRUE(failsWith<PlatformException>(failureOf(store->connect())));
  EXPECT_TRUE(edges.preferences->getBool(OneDriveService::kSignOutPendingKey).value_or(false));
}

// A sign-in again whose code exchange fails leaves the session it had, label included, in memory and storage.
TEST_F(OneDriveTest, AFailedCodeExchangeKeepsTheAccountLabel) {
  signIn();
  for (const Scripted& refusal : {Scripted{400, R"({"error":"invalid_grant"})", {}}, Scripted{200, R"({"token":1})", {}},
                                  Scripted{503, {}, {}}}) {
    SCOPED_TRACE(refusal.status);
    server.script(QStringLiteral("ms-token"), refusal);
    browserRedirects({QStringLiteral("kestravin://onedrive-auth?code=ms-code&state=<state>")});
    EXPECT_TRUE(failureOf(store->connect()));
    EXPECT_TRUE(store->isSignedIn());
    EXPECT_EQ(store->connectedAccountLabel(), QStringLiteral("user@example.com"));
    EXPECT_EQ(edges.storage->contents.value(OneDriveService::kAccountLabelKey), QStringLiteral("user@example.com"));
  }
  OneDriveService nextStart(server.config(), edges.edges());
  await(nextStart.restoreSession());
  EXPECT_EQ(nextStart.connectedAccountLabel(), QStringLiteral("user@example.com"));
}

}  // namespace
}  // namespace kv
