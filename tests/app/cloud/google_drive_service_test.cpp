/*
 * Runs the Google Drive store against a fake server, with a session read back from storage instead
 * of a browser sign-in. The fixture fills the storage, lets the sign-in service restore from it
 * and hands that service to the store; the tests then check the server's files and request counts
 * as well as what the store returns. Retry pauses go to a callback that notes their length and
 * returns at once, and time-outs run on a clock that a test moves by hand. Between two moves the
 * event loop has to run, or the waiting coroutines do not get on.
 */
#include "app/services/cloud/google_drive_service.h"

#include <gtest/gtest.h>

#include "app/services/cloud/cloud_errors.h"
#include "tests/app/cloud/google_test_support.h"
#include "tests/support/await_task.h"

namespace kv {
namespace {

using test::await;
using test::failureOf;
using test::failsWith;
using W = WindowsCloudAuthService;

// The Drive store over the real desktop sign-in, restored from a saved session.
class GoogleDriveTest : public ::testing::Test, public test::GoogleFixture {
 protected:
  // The storage has to be filled before initialize reads it, and the client id has to be the
  // configured one, because tokens saved for another client are dropped. If the restore fails, the
  // closing assertion ends the test before its body runs.
  void SetUp() override {
    edges.storage->contents = {{W::kRefreshTokenKey, QStringLiteral("g-refresh-1")},
                               {W::kClientIdKey, QStringLiteral("g-client.apps")},
                               {W::kAccessTokenKey, QStringLiteral("g-access-1")},
                               {W::kExpiresAtKey, QStringLiteral("2030-01-01T00:00:00.000Z")},
                               {W::kUserEmailKey, QStringLiteral("person@gmail.test")}};
    auth = std::shared_ptr<W>(makeService().release());
    // The length goes into pauses and the coroutine ends at once, so the retry tests can check the
    // waits without sitting through them.
    store = std::make_unique<GoogleDriveService>(auth, server.config(), edges.timers, [this](qint64 ms) -> QCoro::Task<> {
      pauses.push_back(ms);
      co_return;
    });
    await(auth->initialize());
    ASSERT_TRUE(store->isSignedIn());
  }

  test::DriveFile file(const QString& id, const QString& content, qint64 version = 5) {
    return test::DriveFile{id, QStringLiteral("kestravin_sync.enc"), content, version};
  }

  std::shared_ptr<W> auth;
  std::unique_ptr<GoogleDriveService> store;
  // Milliseconds, in the order the store asked for them; a test clears the list between two
  // scenarios.
  std::vector<qint64> pauses;
};

// The second argument of the upload is what the caller believes is in the cloud: nullopt for no
// file, otherwise the version it last read.
TEST_F(GoogleDriveTest, CreateReadAndConditionalUpdate) {
  EXPECT_TRUE(await(store->downloadBackupWithVersion()).isEmpty());
  await(store->uploadBackupIfUnchanged(QStringLiteral("first"), std::nullopt));
  ASSERT_EQ(server.driveFiles.size(), 1u);
  EXPECT_EQ(server.driveFiles[0].content, QStringLiteral("first"));
  EXPECT_EQ(server.driveFiles[0].name, QStringLiteral("kestravin_sync.enc"));

  const VersionedBackup read = await(store->downloadBackupWithVersion());
  EXPECT_EQ(read.content, QStringLiteral("first"));
  EXPECT_EQ(read.version, QStringLiteral("1"));
  EXPECT_TRUE(read.lastModifiedDateTime.has_value());
  await(store->uploadBackupIfUnchanged(QStringLiteral("second"), read.version));
  EXPECT_EQ(server.driveFiles[0].content, QStringLiteral("second"));
  EXPECT_EQ(server.countOf(QStringLiteral("drive-update")), 1);

  // Stale version; a file where none was expected; a file gone since the download.
  EXPECT_TRUE(failsWith<CloudBackupConflictException>(failureOf(store->uploadBackupIfUnchanged(QStringLiteral("x"), read.version))));
  EXPECT_TRUE(failsWith<CloudBackupConflictException>(failureOf(store->uploadBackupIfUnchanged(QStringLiteral("x"), std::nullopt))));
  server.driveFiles.clear();
  EXPECT_TRUE(failsWith<CloudBackupConflictException>(failureOf(store->uploadBackupIfUnchanged(QStringLiteral("x"), QStringLiteral("2")))));
  // The refused upload must not bring back a file that was deleted elsewhere.
  EXPECT_TRUE(server.driveFiles.empty());
  // Still the one update from above: the refusals came before any content was sent.
  EXPECT_EQ(server.countOf(QStringLiteral("drive-update")), 1);
}

// Drive allows several files of one name, so the store has to pick the same one each time. It
// takes the first of the list and leaves the sorting to the orderBy of its query, which is why the
// query is checked too.
TEST_F(GoogleDriveTest, TheFileCreatedFirstIsTheSyncFile) {
  server.driveFiles = {file(QStringLiteral("older"), QStringLiteral("A")), file(QStringLiteral("newer"), QStringLiteral("B"))};
  EXPECT_EQ(await(store->downloadBackup()), QStringLiteral("A"));
  await(store->uploadBackup(QStringLiteral("C")));
  EXPECT_EQ(server.driveFiles[0].content, QStringLiteral("C"));
  EXPECT_EQ(server.driveFiles[1].content, QStringLiteral("B"));
  const auto lookup = server.requestsOf(QStringLiteral("drive-list")).back();
  EXPECT_EQ(QUrlQuery(lookup.url).queryItemValue(QStringLiteral("orderBy")), QStringLiteral("createdTime"));
  EXPECT_EQ(QUrlQuery(lookup.url).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded),
            GoogleDriveService::kLookupQuery);
}

// The listed size is 64 MiB plus one byte. It is enough to refuse the download, so the media is
// not requested; an upload is measured before the first request, lookup included.
TEST_F(GoogleDriveTest, SizeLimitBothWays) {
  server.script(QStringLiteral("drive-list"),
                {200, R"({"files":[{"id":"big","name":"kestravin_sync.enc","version":"3","size":"67108865"}]})", {}});
  EXPECT_TRUE(failsWith<SyncFileTooLargeException>(failureOf(store->downloadBackupWithVersion())));
  EXPECT_EQ(server.countOf(QStringLiteral("drive-media")), 0);
  const int before = static_cast<int>(server.requests().size());
  EXPECT_TRUE(failsWith<SyncFileTooLargeException>(failureOf(store->uploadBackup(QString(kSyncSizeLimit + 1, u'a')))));
  EXPECT_EQ(static_cast<int>(server.requests().size()), before);
}

TEST_F(GoogleDriveTest, BusyAnswersAreRetriedAndOtherFailuresAreNot) {
  server.driveFiles = {file(QStringLiteral("f"), QStringLiteral("A"))};
  server.script(QStringLiteral("drive-list"), {503, {}, {}});
  server.script(QStringLiteral("drive-list"), {503, {}, {}});
  EXPECT_EQ(await(store->downloadBackup()), QStringLiteral("A"));
  // Two refusals make two pauses: 1,000 ms, then double that, each with an addition of less than
  // 250 ms. The ranges leave room for that addition.
  ASSERT_EQ(pauses.size(), 2u);
  EXPECT_GE(pauses[0], 1000);
  EXPECT_LT(pauses[0], 1250);
  EXPECT_GE(pauses[1], 2000);
  EXPECT_LT(pauses[1], 2250);

  // Always busy: three lookups per attempt, three attempts.
  pauses.clear();
  // Nine of the twelve answers get used. The spare ones keep a tenth lookup from succeeding, so
  // that it would show in the count; they are cleared before the next scenario.
  for (int i = 0; i < 12; ++i) server.script(QStringLiteral("drive-list"), {503, {}, {}});
  const int lookups = server.countOf(QStringLiteral("drive-list"));
  EXPECT_TRUE(failsWith<DriveRequestException>(failureOf(store->downloadBackup())));
  EXPECT_EQ(server.countOf(QStringLiteral("drive-list")) - lookups, 9);

  // A 404 of the media is passed on at once.
  server.clearScripts();
  pauses.clear();
  server.script(QStringLiteral("drive-media"), {404, {}, {}});
  EXPECT_TRUE(failsWith<DriveRequestException>(failureOf(store->downloadBackup())));
  EXPECT_TRUE(pauses.empty());
}

TEST_F(GoogleDriveTest, NetworkFaultsAndTheTimeBudget) {
  // Nothing listens on the Drive host: every attempt is a network failure, 750 ms and 1,500 ms apart.
  auto config = server.config();
  config.googleApisBase = QStringLiteral("http://127.0.0.1:1");
  // A second store over the same session. The sign-in service keeps the addresses it was made
  // with; just this store's requests go to the dead port.
  GoogleDriveService unreachable(auth, config, edges.timers, [this](qint64 ms) -> QCoro::Task<> {
    pauses.push_back(ms);
    co_return;
  });
  // Nine tries with eight pauses between them: 750 and 1,500 within the first lookup, 750 before
  // the second, 750 and 1,500 within it, 1,500 before the third, and 750 and 1,500 within that.
  EXPECT_TRUE(failsWith<net::HttpClientException>(failureOf(unreachable.downloadBackup())));
  // Inside: the lookup's own three attempts, then the enclosing ones.
  EXPECT_EQ(pauses, (std::vector<qint64>{750, 1500, 750, 750, 1500, 1500, 750, 1500}));

  // A lookup server that never answers: requests and lookups time out and are tried again until the operation's
  // 240-s budget ends it, not before.
  server.hangAlways(QStringLiteral("drive-list"));
  bool done = false;
  std::exception_ptr failure;
  // The lambda object is gone at the end of this statement while its coroutine is still suspended,
  // so captures would dangle. Parameters are copied into the coroutine's frame, and the variables
  // they point to outlive it.
  auto running = [](GoogleDriveService* s, bool* finished, std::exception_ptr* error) -> QCoro::Task<> {
    try {
      auto downloading = s->downloadBackupWithVersion();
      co_await std::move(downloading);
    } catch (...) {
      *error = std::current_exception();
    }
    *finished = true;
  }(store.get(), &done, &failure);
  // 239 steps of one second. A single jump would fire the timers due now but not those that a
  // retry sets afterwards, so each step first lets the loop run.
  for (int second = 1; second < 240; ++second) {
    test::drain();
    edges.clock->advance(1000);
  }
  test::drain();
  EXPECT_FALSE(done);
  // The retried lookup goes over a real socket: on a busy machine it may reach the server a moment later.
  EXPECT_TRUE(test::spinUntil([&] { return server.countOf(QStringLiteral("drive-list")) >= 2; }));
  EXPECT_FALSE(done);
  // The 240th second, which uses up the budget.
  edges.clock->advance(1000);
  ASSERT_TRUE(test::spinUntil([&] { return done; }));
  ASSERT_TRUE(failsWith<GoogleDriveTimeoutException>(failure));
  try {
    std::rethrow_exception(failure);
  } catch (const GoogleDriveTimeoutException& e) {
    EXPECT_EQ(e.budgetMs, GoogleDriveService::kOperationBudgetMs);
    EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QLatin1String("Google Drive request did not finish")));
  }
  // The attempt still under way ends by itself at its request's time-out, and then stops.
  edges.clock->advance(31'000);
  test::drain();
}

// The two entry points report the missing session differently: a download with a runtime error of
// fixed text, ensureAuthorized with a type of its own that callers can catch.
TEST_F(GoogleDriveTest, WithoutASessionTheStoreIsNotAuthorized) {
  await(auth->signOut());
  EXPECT_FALSE(store->isSignedIn());
  const std::exception_ptr failure = failureOf(store->downloadBackup());
  try {
    std::rethrow_exception(failure);
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Google Drive is not authorized");
  }
  EXPECT_TRUE(failsWith<GoogleDriveNotConnectedException>(failureOf(store->ensureAuthorized())));
  // The revocation runs on its own; it ends before the test does.
  ASSERT_TRUE(test::spinUntil([&] { return server.countOf(QStringLiteral("google-revoke")) == 1; }));
  test::drain();
}

}  // namespace
}  // namespace kv
