// The cloud restore's steps, run straight on the assembled program's sync service and unlock throttle against the
// fake server: each answer the screen could give, and what the flow asks, checks and records for it.

#include "app/features/auth/vault_reset_flow.h"
#include "app/services/brake_ops.h"
#include "app/services/sync/cloud_restore_flow.h"
#include "app/services/sync/sync_service.h"
#include "tests/app/cloud/settings_cloud_run.h"

namespace kv {
namespace {

// What the flow asked and recorded on one run.
struct Seen {
  int backupAsks = 0;
  int currentAsks = 0;
  int foreignAsks = 0;
  int connects = 0;
  int checks = 0;
  int failures = 0;
  int successes = 0;
};

// Runs one restore at a time on the program's own sync service and OneDrive store. Canned answers
// stand in for the screen's pages, and each callback counts its calls, so a test can tell how far
// the flow got.
class CloudRestoreFlowTest : public test::SettingsCloudRunTest {
 protected:
  // The defaults give both password pages test::kPassword and set no wait. A case overrides only
  // the answer it is about, so `{}` is the run that goes through.
  struct Answers {
    std::optional<QString> backup = QString::fromLatin1(test::kPassword);
    std::optional<QString> current = QString::fromLatin1(test::kPassword);
    bool agreeToForeign = false;
    // Seconds the throttle says to wait from the start, and from the current-password page on.
    int waitAtStart = 0;
    int waitAfterCurrentPage = 0;
  };

  CloudRestoreOutcome run(const Answers& given, Seen& seen) {
    const std::shared_ptr<VaultBrake> real = scope->readShared(vaultBrakeProvider);
    // Shared by the throttle and the current-password page: the page writes waitAfterCurrentPage
    // into it, so a later remainingSeconds in the same run sees the new wait. With 0 and then 12,
    // the flow passes the start and is stopped after the page.
    auto wait = std::make_shared<int>(given.waitAtStart);
    auto brake = std::make_shared<VaultBrake>();
    // The wait is the case's; what the flow records goes to the program's throttle.
    brake->remainingSeconds = [wait]() -> QCoro::Task<int> { co_return *wait; };
    brake->recordFailure = [real, &seen] {
      ++seen.failures;
      return real->recordFailure();
    };
    brake->recordSuccess = [real, &seen] {
      ++seen.successes;
      return real->recordSuccess();
    };
    CloudRestoreFlow flow(
        scope->read(syncServiceProvider),
        [&seen](QString password) {
          ++seen.checks;
          return CryptoService::verifyMasterPassword(password);
        },
        brake);
    std::shared_ptr<CloudStorageProvider> store = scope->readShared(oneDriveServiceProvider);
    // Captures nothing and takes the answer by value, so the answer lives in the coroutine's own
    // frame for as long as the task does.
    auto asked = [](std::optional<QString> answer) -> QCoro::Task<std::optional<QString>> { co_return answer; };
    // The callbacks refer to this call's locals and to `given` and `seen`. Awaiting within the
    // same expression keeps the lambdas and all they refer to alive until the flow has ended.
    return test::await(flow.run(
        {},
        [&] {
          ++seen.backupAsks;
          return asked(given.backup);
        },
        [&, wait] {
          ++seen.currentAsks;
          *wait = given.waitAfterCurrentPage;
          return asked(given.current);
        },
        [&]() -> QCoro::Task<bool> {
          ++seen.foreignAsks;
          co_return given.agreeToForeign;
        },
        [&, store]() -> QCoro::Task<CloudRestoreFlow::Store> {
          ++seen.connects;
          co_return store;
        }));
  }
};

TEST_F(CloudRestoreFlowTest, EachAnswerEndsInItsStepAndTheCurrentPasswordIsCheckedOnceUnderTheThrottle) {
  createVault();
  ASSERT_NE(openSettings(), nullptr);
  connectOneDriveAndSync();

  struct Case {
    const char* name;
    Answers answers;
    CloudRestoreStep step;
    Seen seen;
    int waitSeconds = 0;
  };
  const QString wrong = QStringLiteral("not the password");
  // The cases share one vault and one running program. The wrong password's failure does reach the
  // program's throttle, but the cases after it still get their own wait, because run() replaces
  // remainingSeconds.
  const Case cases[] = {
      {"throttled at the start", {.waitAtStart = 30}, CloudRestoreStep::throttled, {}, 30},
      {"no backup password", {.backup = QString()}, CloudRestoreStep::cancelled, {.backupAsks = 1}},
      {"no current password",
       {.current = QStringLiteral("   ")},
       CloudRestoreStep::noCurrentPassword,
       {.backupAsks = 1, .currentAsks = 1, .connects = 1}},
      {"a wrong current password",
       {.current = wrong},
       CloudRestoreStep::wrongCurrentPassword,
       {.backupAsks = 1, .currentAsks = 1, .connects = 1, .checks = 1, .failures = 1}},
      {"a wait begun while the page was open",
       {.waitAfterCurrentPage = 12},
       CloudRestoreStep::throttled,
       {.backupAsks = 1, .currentAsks = 1, .connects = 1},
       12},
      {"the right current password",
       {},
       CloudRestoreStep::restored,
       {.backupAsks = 1, .currentAsks = 1, .connects = 1, .checks = 1, .successes = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    const CloudRestoreOutcome outcome = run(c.answers, seen);
    EXPECT_EQ(cloudRestoreStepName(outcome.step), cloudRestoreStepName(c.step));
    EXPECT_EQ(outcome.waitSeconds, c.waitSeconds);
    EXPECT_EQ(seen.backupAsks, c.seen.backupAsks);
    EXPECT_EQ(seen.currentAsks, c.seen.currentAsks);
    EXPECT_EQ(seen.connects, c.seen.connects);
    // The file in the cloud is this vault's own, so no case may lead to the question about a
    // foreign one.
    EXPECT_EQ(seen.foreignAsks, 0);
    EXPECT_EQ(seen.checks, c.seen.checks);
    EXPECT_EQ(seen.failures, c.seen.failures);
    EXPECT_EQ(seen.successes, c.seen.successes);
  }
  quit();
}

// Another vault's file: the user is asked first, and a no ends the restore before any password is checked.
TEST_F(CloudRestoreFlowTest, AnotherVaultsBackupIsRestoredOnlyWhenTheUserAgrees) {
  createVault();
  ASSERT_NE(openSettings(), nullptr);
  connectOneDriveAndSync();
  const QString earlier = server.oneDriveContent.value_or(QString());
  ASSERT_TRUE(test::await(runVaultReset(*scope)));
  quit();
  createVault();
  // Puts the first vault's file in the cloud while the second vault is in use. Writing the field
  // directly goes past the server's upload handling, so the eTag is raised by hand, as an upload
  // would raise it.
  server.oneDriveContent = earlier;
  ++server.oneDriveEtag;
  ASSERT_NE(openSettings(), nullptr);
  connectOneDrive();

  Seen refused;
  const CloudRestoreOutcome no = run({}, refused);
  EXPECT_EQ(cloudRestoreStepName(no.step), cloudRestoreStepName(CloudRestoreStep::cancelled));
  EXPECT_EQ(refused.foreignAsks, 1);
  // No ask here, together with the one foreign ask above, shows that the question about the file
  // comes before the current-password page.
  EXPECT_EQ(refused.currentAsks, 0);
  EXPECT_EQ(refused.checks, 0);
  EXPECT_EQ(server.oneDriveContent, earlier);

  Seen agreed;
  // Only the answer about the foreign file differs from the refused run, so the change from
  // cancelled to restored comes from that answer alone.
  const CloudRestoreOutcome yes = run({.agreeToForeign = true}, agreed);
  EXPECT_EQ(cloudRestoreStepName(yes.step), cloudRestoreStepName(CloudRestoreStep::restored));
  EXPECT_EQ(agreed.foreignAsks, 1);
  EXPECT_EQ(agreed.checks, 1);
  EXPECT_EQ(agreed.successes, 1);
  quit();
}

}  // namespace
}  // namespace kv
