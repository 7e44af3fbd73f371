/*
 * Checks the wording shown for cloud and sync failures. Each case wraps an exception, hands it to
 * the formatter and compares the result with a text from the same English localizations the
 * formatter was given, so rewording a string does not break the tests. Skipped sync runs are also
 * checked for the code they report, and the banner is built as a real widget and searched for its
 * labels.
 */
#include "app/features/settings/cloud_sync_issue_banner.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "app/l10n/app_localizations.h"
#include "app/services/cloud/cloud_errors.h"
#include "app/services/sync/sync_errors.h"
#include "app/services/sync/sync_failure_code.h"
#include "platform/net/http_client.h"

namespace kv {
namespace {

const AppLocalizations& en() { return englishAppLocalizations(); }

// The exception is stored under the static type E, so a case must pass the concrete class: passed
// through a base type it would be sliced and lose its status.
template <typename E>
std::exception_ptr error(E e) {
  return std::make_exception_ptr(std::move(e));
}

// The kind of failure and the status it carries decide; words decide only for an error that carries neither, and
// a number in its words is never taken for a status.
TEST(FormatCloudExceptionTest, StatusAndFailureKindComeBeforeTheWords) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    QString text;
  };
  // The same number ends differently by where it stands: 403 as the OneDrive status means access
  // denied, 403 from Drive with a scope reason means insufficient scope, and 403 inside plain
  // words means nothing.
  const Case cases[] = {
      {"client timeout", error(net::HttpClientException(net::HttpFailure::timeout, "late")),
       en().settingsCloudErrorNetwork()},
      {"OneDrive 403", error(OneDriveRequestException(QStringLiteral("upload"), 403)),
       en().settingsCloudErrorAccessDenied()},
      {"Drive 403 for scope", error(DriveRequestException(403, {QStringLiteral("insufficientPermissions")})),
       en().settingsCloudErrorInsufficientScope()},
      {"Drive 404 with 403 nowhere but a reason", error(DriveRequestException(404, {QStringLiteral("notFound")})),
       en().unexpectedError()},
      {"OAuth access_denied", error(OAuthRequestException(400, Json{{"error", "access_denied"}})),
       en().settingsCloudErrorAccessDenied()},
      {"words with 403 only", error(std::runtime_error("item 403 of the list")), en().unexpectedError()},
      {"words with 12500 only", error(std::runtime_error("sent 12500 bytes")), en().unexpectedError()},
      {"network words before 403", error(std::runtime_error("SocketException: 403")), en().settingsCloudErrorNetwork()},
      {"scope words", error(std::runtime_error("Request had insufficient authentication scopes")),
       en().settingsCloudErrorInsufficientScope()},
      {"developer words", error(std::runtime_error("ApiException: 10 ")), en().settingsCloudErrorDeveloperError10()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(formatCloudException(c.error, en()), c.text);
  }
  // With a prefix given, an unrecognised failure keeps the general text but is led by the prefix,
  // a colon and a space.
  EXPECT_EQ(formatCloudException(error(std::runtime_error("nothing known")), en(), QStringLiteral("Google Drive error")),
            QStringLiteral("Google Drive error: ") + en().unexpectedError());
}

// A restore whose sync run did not run says what stopped it, in the words that condition has everywhere else.
TEST(FormatCloudExceptionTest, ASkippedRunSaysWhyItDidNotRun) {
  // The last two codes have no text of their own and get the general one; starting with "remote-"
  // is not enough to be taken for a backup problem.
  const std::pair<const char*, QString> cases[] = {
      {"account-unconfirmed", en().syncErrorAccountUnconfirmed()},
      {"key-renewal-pending", en().vaultKeyRenewalPending()},
      {"remote-tampered", en().syncBackupTampered()},
      {"remote-unsupportedVersion", en().syncBackupNewerFormat()},
      {"remote-olderGenerationUnreadable", en().syncBackupOlderKey()},
      {"not-run", en().unexpectedError()},
      {"remote-unreadable-record", en().unexpectedError()},
  };
  for (const auto& [code, text] : cases) {
    SCOPED_TRACE(code);
    const std::exception_ptr skipped = error(SyncRunSkippedException(QString::fromLatin1(code)));
    EXPECT_EQ(formatCloudException(skipped, en()), text);
    // The code comes through unchanged even where the wording fell back to the general text, so
    // the two unknown codes can still be told apart.
    EXPECT_EQ(syncFailureCode(skipped), QString::fromLatin1(code));
  }
}

TEST(CloudSyncIssueBannerTest, ATamperedBackupShowsItsTitleAndCode) {
  QWidget parent;
  // Both widgets are on the stack, so the banner must be declared after its parent: it is then
  // destroyed first and leaves the parent's child list, which the parent would otherwise delete.
  CloudSyncIssueBanner banner(QStringLiteral("issue"), CloudSyncIssue::unverifiedBackup, QStringLiteral("tampered"),
                              &parent);
  QStringList texts;
  for (QLabel* label : banner.findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(en().cloudSyncTamperedTitle()));
  EXPECT_TRUE(texts.contains(en().cloudSyncTamperedBody()));
  EXPECT_TRUE(texts.contains(en().cloudSyncIssueCode(QStringLiteral("tampered"))));
}

}  // namespace
}  // namespace kv
