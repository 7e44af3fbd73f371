// The store contract's size limit and bounded read, the retry policy, the failure codes and the status keeper.
#include <gtest/gtest.h>

#include <QDateTime>

#include "app/services/sync/sync_failure_code.h"
#include "app/models/format_exception.h"
#include "app/services/cloud/cloud_errors.h"
#include "app/services/cloud/cloud_request_policy.h"
#include "app/services/cloud/cloud_storage_provider.h"
#include "app/services/cloud/cloud_sync_status.h"
#include "app/services/cloud/icloud_sync_service.h"
#include "app/services/crypto_errors.h"
#include "app/services/key_lifecycle_types.h"
#include "app/services/sync/sync_errors.h"
#include "platform/net/http_client.h"
#include "tests/support/await_task.h"

namespace kv::test {
namespace {

// The limit counts encoded UTF-8 bytes, not string units. It is inclusive in both directions: a
// size equal to the limit passes and one more byte throws.
TEST(SyncSizeLimitTest, ExactlyTheLimitPassesAndOneByteMoreFailsBothWays) {
  const QString atLimit(kSyncSizeLimit, u'a');
  EXPECT_EQ(encodeSyncFileForUpload(atLimit).size(), kSyncSizeLimit);
  EXPECT_THROW(encodeSyncFileForUpload(atLimit + u'a'), SyncFileTooLargeException);
  // Two bytes per unit: half the limit in units is the whole limit in bytes.
  EXPECT_THROW(encodeSyncFileForUpload(QString(kSyncSizeLimit / 2, QChar(0xe9)) + u'a'), SyncFileTooLargeException);

  EXPECT_NO_THROW(checkSyncFileSize(kSyncSizeLimit));
  // An unknown size passes this check, so a response without a length has to be limited while it
  // is read, as the reader below does.
  EXPECT_NO_THROW(checkSyncFileSize(std::nullopt));
  EXPECT_THROW(checkSyncFileSize(kSyncSizeLimit + 1), SyncFileTooLargeException);

  const QByteArray half(kSyncSizeLimit / 2, 'b');
  EXPECT_EQ(readBoundedUtf8({half, half}).size(), kSyncSizeLimit);
  BoundedUtf8Reader reader;
  reader.add(half);
  reader.add(half);
  // The reader counts across chunks and throws on the add that goes over, without waiting for the
  // end of the data.
  EXPECT_THROW(reader.add("c"), SyncFileTooLargeException);
}

TEST(SyncSizeLimitTest, TheBoundedReadDecodesStrictly) {
  EXPECT_EQ(readBoundedUtf8({}), QString());
  // A character split across chunks is whole once joined; a byte order mark is kept as text.
  EXPECT_EQ(readBoundedUtf8({"caf\xc3", "\xa9"}), QString::fromUtf8("caf\xc3\xa9"));
  // Four bytes become two units: the three-byte mark decodes to one character, followed by x.
  EXPECT_EQ(readBoundedUtf8({"\xef\xbb\xbfx"}).size(), 2);
  // A byte that cannot start a character, a two-byte character cut short, and an encoded surrogate
  // half. Each must throw instead of turning into a replacement character.
  for (const QByteArray& bad : {QByteArray("\xff"), QByteArray("a\xc3"), QByteArray("\xed\xa0\x80")}) {
    EXPECT_THROW(readBoundedUtf8({bad}), FormatException);
  }
}

// One scripted server answer; retryAfter is the raw header text, empty when the server sent none.
struct Answer {
  int status;
  std::optional<QString> retryAfter;
};

// Feeds the retry policy scripted answers, a recording pause and a fixed time, so the tests check
// exact request counts and waits without sleeping.
class RetryTest : public ::testing::Test {
 protected:
  // Runs the policy over scripted answers; records every pause asked for.
  Answer run(QList<Answer> script) {
    // Held through a shared pointer because the request lambda is not mutable but must take
    // answers off the list across several calls.
    auto next = std::make_shared<QList<Answer>>(std::move(script));
    requests = 0;
    // Requests and pauses start afresh on each run, so a test may call run repeatedly. The
    // discarded count carries on, and only a test with a single run reads it.
    pauses.clear();
    return await(CloudRequestPolicy::retryBusyServer<Answer>(
        [this, next]() -> QCoro::Task<Answer> {
          ++requests;
          // An exhausted script acts as a network failure: the request throws and there is no
          // status to judge.
          if (next->isEmpty()) throw std::runtime_error("SocketException: no network");
          co_return next->takeFirst();
        },
        QStringLiteral("Test"), [](const Answer& a) { return a.retryAfter; }, [](const Answer& a) { return a.status; },
        [this](Answer&) -> QCoro::Task<> {
          ++discarded;
          co_return;
        },
        [this](qint64 ms) -> QCoro::Task<> {
          pauses.append(ms);
          co_return;
        },
        [] { return kNow; }));
  }

  // A whole number of seconds, so header dates, which carry no milliseconds, give exact pauses.
  static constexpr std::int64_t kNow = 1'700'000'000'000;
  int requests = 0;
  int discarded = 0;
  QList<qint64> pauses;
};

TEST_F(RetryTest, BusyAnswersAreTriedThreeTimesWithGrowingPauses) {
  // The 200 in fourth place is not reached: after three tries the last 503 is returned to the
  // caller instead of an exception.
  const Answer last = run({{503, {}}, {503, {}}, {503, {}}, {200, {}}});
  EXPECT_EQ(last.status, 503);
  EXPECT_EQ(requests, 3);
  ASSERT_EQ(pauses.size(), 2);
  EXPECT_GE(pauses[0], 1000);
  // The pause doubles from 1000 to 2000 ms, each time with up to 250 ms on top, so the test checks
  // ranges.
  EXPECT_LT(pauses[0], 1250);
  EXPECT_GE(pauses[1], 2000);
  EXPECT_LT(pauses[1], 2250);
  // Only the two answers followed by a retry are discarded; the third belongs to the caller.
  EXPECT_EQ(discarded, 2);
}

TEST_F(RetryTest, RetryAfterIsObeyedUpToTwentySeconds) {
  const QString pastDate = QDateTime::fromMSecsSinceEpoch(kNow - 60'000, Qt::UTC).toString(Qt::RFC2822Date);
  const QString futureDate = QDateTime::fromMSecsSinceEpoch(kNow + 10'000, Qt::UTC).toString(Qt::RFC2822Date);
  struct Case {
    const char* name;
    std::optional<QString> value;
    int requests;
    std::optional<qint64> pause;
  };
  // A wait above twenty seconds is not shortened: 21 ends the retries and hands back the 429.
  // Negative values and past dates still retry, with a pause of 0, and spaces around a number are
  // ignored.
  const Case cases[] = {
      {"five seconds", QStringLiteral("5"), 2, 5000},
      {"twenty seconds", QStringLiteral(" 20 "), 2, 20'000},
      {"twenty-one seconds", QStringLiteral("21"), 1, std::nullopt},
      {"negative", QStringLiteral("-3"), 2, 0},
      {"past date", pastDate, 2, 0},
      {"future date", futureDate, 2, 10'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer last = run({{429, c.value}, {200, {}}});
    EXPECT_EQ(requests, c.requests);
    EXPECT_EQ(last.status, c.requests == 1 ? 429 : 200);
    EXPECT_EQ(pauses.isEmpty() ? std::nullopt : std::optional<qint64>(pauses[0]), c.pause);
  }
  // Neither a number nor a date: the default back-off.
  run({{429, QStringLiteral("soon")}, {200, {}}});
  ASSERT_EQ(pauses.size(), 1);
  EXPECT_GE(pauses[0], 1000);
  EXPECT_LT(pauses[0], 1250);
}

TEST_F(RetryTest, OtherStatusesAndFailuresAreNeverRetried) {
  for (int status : {200, 401, 404, 409, 412}) {
    SCOPED_TRACE(status);
    // The 200 placed second would show up as a second request if the policy retried any of these
    // statuses.
    EXPECT_EQ(run({{status, {}}, {200, {}}}).status, status);
    EXPECT_EQ(requests, 1);
  }
  // The empty script throws on the first request, and the exception passes through without a
  // retry.
  EXPECT_THROW(run({}), std::runtime_error);
  EXPECT_EQ(requests, 1);
}

TEST(SyncFailureCodeTest, EveryErrorGetsItsToken) {
  // Taking the error as auto keeps its concrete type, so the exception pointer holds the derived
  // class that the code is chosen from.
  auto code = [](auto error) { return syncFailureCode(std::make_exception_ptr(error)); };
  EXPECT_EQ(code(CloudAccountUnconfirmedException()), "account-unconfirmed");
  EXPECT_EQ(code(ICloudBackupPendingException()), "icloud-pending");
  EXPECT_EQ(code(CloudBackupConflictException()), "conflict");
  EXPECT_EQ(code(SyncFileTooLargeException()), "remote-tooLarge");
  EXPECT_EQ(code(VaultKeyRenewedElsewhereException()), "key-renewed-elsewhere");
  EXPECT_EQ(code(TamperedBackupException()), "tampered");
  // The same exception gives two codes: the flag selects retired-key, and the default gives
  // older-key.
  EXPECT_EQ(code(StaleBackupGenerationException(true)), "retired-key");
  EXPECT_EQ(code(StaleBackupGenerationException()), "older-key");
  EXPECT_EQ(code(DekAdoptionException(DekAdoptionFailure::unverified)), "key-renewal-unverified");
  EXPECT_EQ(code(UnsupportedSyncFileVersionException(3)), "newer-format");
  EXPECT_EQ(code(DekRotationPendingException()), "key-renewal-pending");
  EXPECT_EQ(code(CloudNotConfiguredException()), "not-configured");
  // An error word that is not recognised is left out and only the status remains, whereas
  // invalid_grant is added to the code.
  EXPECT_EQ(code(OAuthRequestException(401, Json{{"error", "made_up"}})), "oauth-401");
  EXPECT_EQ(code(OAuthRequestException(400, Json{{"error", "invalid_grant"}})), "oauth-400-invalid_grant");
  EXPECT_EQ(code(OAuthRequestException(0, Json())), "oauth-0");
  EXPECT_EQ(code(OAuthConsentRefusedException()), "oauth-denied");
  EXPECT_EQ(code(PlatformException(QStringLiteral("has space"), {})), "platform-other");
  EXPECT_EQ(code(PlatformException(QStringLiteral("busy"), {})), "platform-busy");
  // A host error with a number is the credential store's own code, as the store reports it.
  EXPECT_EQ(code(PlatformException(QStringLiteral("-25299"), {})), "keychain--25299");
  EXPECT_EQ(code(PlatformException(QStringLiteral("1312"), {})), "keychain-1312");
  // The whole text must be a number, with an optional minus sign; 12a falls back to
  // platform-other.
  EXPECT_EQ(code(PlatformException(QStringLiteral("12a"), {})), "platform-other");
  // The reasons are searched in order: rate2 and x-y are passed over and quotaExceeded is used.
  // When none fits, as with r1 below, the code ends at the status.
  EXPECT_EQ(code(DriveRequestException(403, {QStringLiteral("rate2"), QStringLiteral("x-y"),
                                             QStringLiteral("quotaExceeded")})),
            "drive-403-quotaExceeded");
  EXPECT_EQ(code(DriveRequestException(500, {QStringLiteral("r1")})), "drive-500");
  EXPECT_EQ(code(OneDriveSessionRefusedException(400, QStringLiteral("invalid_client"))), "oauth-400-invalid_client");
  EXPECT_EQ(code(OneDriveRequestException(507)), "onedrive-507");
  EXPECT_EQ(code(net::HttpClientException(net::HttpFailure::timeout, "x")), "network");
  // Plain runtime errors are told apart by their message, without regard to case. Anything
  // unmatched gets other- and its type name.
  EXPECT_EQ(code(std::runtime_error("Failed host lookup: graph")), "network");
  EXPECT_EQ(code(std::runtime_error("Store is NOT CONNECTED")), "not-connected");
  EXPECT_EQ(code(std::logic_error("x")), "other-logic_error");
}

TEST(SyncFailureCodeTest, SignInAgainIsAskedForExactlyTheSessionCodes) {
  for (const char* yes : {"no-session", "not-connected", "oauth-denied", "drive-401", "onedrive-401",
                          "drive-401-authError", "oauth-401", "oauth-401-invalid_grant", "oauth-400-invalid_grant",
                          "oauth-400-invalid_client", "oauth-400-unauthorized_client"}) {
    EXPECT_TRUE(needsSignInAgain(QString::fromLatin1(yes))) << yes;
  }
  // A code is not matched by its first characters alone: onedrive-4010 is refused although it
  // begins like onedrive-401. Status 400 counts only with certain error words.
  for (const char* no : {"oauth-400-invalid_request", "drive-403", "network", "conflict", "onedrive-4010"}) {
    EXPECT_FALSE(needsSignInAgain(QString::fromLatin1(no))) << no;
  }
}

TEST(CloudSyncStatusTest, FailuresKeepTheLastSuccessAndAClearWithoutCodePublishesNothing) {
  std::int64_t now = 10;
  CloudSyncStatusNotifier status([&] { return now; });
  int changes = 0;
  QObject context;
  status.listen(&context, [&] { ++changes; });
  status.recordFailure(CloudProvider::oneDrive, QStringLiteral("network"));
  EXPECT_EQ(status.of(CloudProvider::oneDrive), (CloudSyncStatus{std::nullopt, QStringLiteral("network")}));
  status.recordSuccess(CloudProvider::oneDrive);
  now = 20;
  status.recordFailure(CloudProvider::oneDrive, QStringLiteral("account-unconfirmed"));
  // The success time stays at 10 although this failure is recorded at 20, so the last good sync
  // can still be shown beside the error.
  EXPECT_EQ(status.of(CloudProvider::oneDrive), (CloudSyncStatus{10, QStringLiteral("account-unconfirmed")}));
  EXPECT_TRUE(status.of(CloudProvider::oneDrive).needsAccountConfirmation());
  status.clearFailure(CloudProvider::oneDrive);
  // Two failures, one success and one effective clear make four notices. The two clears that
  // follow find no code and add none.
  EXPECT_EQ(changes, 4);
  status.clearFailure(CloudProvider::oneDrive);
  status.clearFailure(CloudProvider::googleDrive);
  EXPECT_EQ(changes, 4);
  EXPECT_EQ(cloudSyncIssueOf(QStringLiteral("tampered")), CloudSyncIssue::unverifiedBackup);
  EXPECT_EQ(cloudSyncIssueOf(QStringLiteral("conflict")), std::nullopt);
}

TEST(CloudAccountMemoryTest, TheFingerprintIgnoresCaseAndSpacesButNotTheStore) {
  const QString a = CloudAccountMemory::fingerprint(CloudProvider::oneDrive, QStringLiteral("  User@Example.com "));
  EXPECT_EQ(a, CloudAccountMemory::fingerprint(CloudProvider::oneDrive, QStringLiteral("user@example.com")));
  EXPECT_NE(a, CloudAccountMemory::fingerprint(CloudProvider::googleDrive, QStringLiteral("user@example.com")));
  EXPECT_EQ(a.size(), 22);
  // No fingerprint exists for iCloud or for a label that is blank after trimming, so callers must
  // handle an empty result.
  EXPECT_FALSE(CloudAccountMemory::fingerprintOf(CloudProvider::iCloud, QStringLiteral("x")));
  EXPECT_FALSE(CloudAccountMemory::fingerprintOf(CloudProvider::oneDrive, QStringLiteral("  ")));
  EXPECT_TRUE(CloudAccountMemory::sameAccount(QStringLiteral(" A@b "), QStringLiteral("a@B")));
  // Two unknown accounts do not count as the same one, so a missing label cannot pass as a match.
  EXPECT_FALSE(CloudAccountMemory::sameAccount(std::nullopt, std::nullopt));
}

// No native side here: every operation but the session restore fails at once with the same error.
TEST(ICloudStoreTest, EveryOperationFailsBeforeTheChannel) {
  ICloudSyncService store;
  const std::string text = "iCloud Drive is only supported on iOS and macOS devices";
  EXPECT_EQ(failureMessage<ICloudUnsupportedException>(store.connect()), text);
  EXPECT_EQ(failureMessage<ICloudUnsupportedException>(store.ensureAuthorized()), text);
  EXPECT_EQ(failureMessage<ICloudUnsupportedException>(store.downloadBackup()), text);
  EXPECT_EQ(failureMessage<ICloudUnsupportedException>(store.downloadBackupWithVersion()), text);
  EXPECT_EQ(failureMessage<ICloudUnsupportedException>(store.uploadBackup(QStringLiteral("x"))), text);
  EXPECT_EQ(failureMessage<ICloudUnsupportedException>(store.uploadBackupIfUnchanged(QStringLiteral("x"), {})), text);
  // Restoring a session completes without an error but leaves the store signed out, so it can be
  // called on any platform.
  EXPECT_FALSE(failureOf(store.restoreSession()));
  EXPECT_FALSE(store.isSignedIn());
  EXPECT_EQ(store.cloudProvider(), CloudProvider::iCloud);
}

}  // namespace
}  // namespace kv::test
