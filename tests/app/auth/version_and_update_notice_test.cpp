/*
 * Tests three things around the unlocked app: the version label, the decision to reload after the
 * window comes back, and the notice about a new version. The label comes through a replaceable
 * reader, is shared by callers that wait for it and is kept after a successful read. The notice is
 * attached to an auth notifier, waits for the first unlock, then asks a fake services object for
 * an update on timers driven by a test clock. A build is marked as announced only after its snack
 * bar could be shown.
 */
#include "app/features/auth/app_root_services.h"
#include "app/features/auth/app_version.h"
#include "app/features/auth/update_notice.h"

#include "platform/log/log.h"
#include "tests/app/auth/auth_test_support.h"
#include "tests/support/await_task.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace kv {
namespace {

using kv::test::await;
using kv::test::settle;

// --- Version label ---

TEST(AppVersion, FormatAddsADifferentBuildOnly) {
  // Both parts are trimmed before they are compared, and the build is added only if it is not
  // empty and differs from the version. So " 57 " gives "(57)", while two spaces add nothing.
  struct Case {
    const char* version;
    const char* build;
    const char* label;
  } cases[] = {
      {"1.4.2", "57", "1.4.2 (57)"},
      {"1.4.2", "1.4.2", "1.4.2"},
      {"1.4.2", "", "1.4.2"},
      {" 1.4.2 ", " 57 ", "1.4.2 (57)"},
      {"1.4.2", "  ", "1.4.2"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppVersion::format(c.version, c.build), c.label) << c.version << " / " << c.build;
  }
}

class AppVersionFixture : public ::testing::Test {
 protected:
  // The reader is shared by the whole process. The fixture's last test sets none and expects the
  // build's own version, so a reader or label from an earlier test must not remain.
  ~AppVersionFixture() override { AppVersion::setReader({}); }
};

TEST_F(AppVersionFixture, LabelIsReadOnceAndSharedWhileItLoads) {
  int reads = 0;
  auto gate = std::make_shared<Completion>();
  // Captures live in the lambda object and not in the coroutine frame, so the reader has to stay
  // registered until the suspended read has finished.
  AppVersion::setReader([&reads, gate]() -> QCoro::Task<AppVersion::Installed> {
    ++reads;
    co_await *gate;
    AppVersion::Installed installed{QStringLiteral("1.4.2"), QStringLiteral("57")};
    co_return installed;
  });
  auto first = AppVersion::label();
  // Started while the first read still waits at the gate, so it has to join that read. The third
  // call below comes after the end and gets the kept label, which leaves the number of reads at 1.
  auto second = AppVersion::label();
  gate->complete();
  EXPECT_EQ(await(std::move(first)), "1.4.2 (57)");
  EXPECT_EQ(await(std::move(second)), "1.4.2 (57)");
  EXPECT_EQ(await(AppVersion::label()), "1.4.2 (57)");
  EXPECT_EQ(reads, 1);
}

TEST_F(AppVersionFixture, FailedReadAnswersEmptyAndIsTriedAgain) {
  int reads = 0;
  AppVersion::setReader([&reads]() -> QCoro::Task<AppVersion::Installed> {
    // A failure gives an empty label and is not kept, so the second call reads again. The third is
    // served from the successful read, hence two reads for three calls.
    if (++reads == 1) throw std::runtime_error("no version resource");
    AppVersion::Installed installed{QStringLiteral("2.0.0"), QString()};
    co_return installed;
  });
  EXPECT_EQ(await(AppVersion::label()), "");
  EXPECT_EQ(await(AppVersion::label()), "2.0.0");
  EXPECT_EQ(await(AppVersion::label()), "2.0.0");
  EXPECT_EQ(reads, 2);
}

TEST_F(AppVersionFixture, ProgramLabelIsTheBuildsVersionAndTheTextShowsIt) {
  EXPECT_EQ(await(AppVersion::label()), QStringLiteral(KV_VERSION));
  AppVersionText text(KvTextStyle{});
  settle();
  EXPECT_EQ(text.text(), QStringLiteral(KV_VERSION));
}

// --- Reload after the window comes back ---

TEST(VaultResumeReloadGate, ReloadsOnceAfterHiddenOrPaused) {
  using S = AppLifecycleState;
  struct Case {
    const char* name;
    std::vector<S> states;
    std::vector<bool> reloads;
  } cases[] = {
      {"resumed without being away", {S::resumed, S::inactive, S::resumed}, {false, false, false}},
      {"hidden, inactive, resumed", {S::hidden, S::inactive, S::resumed, S::resumed}, {false, false, true, false}},
      {"paused then resumed", {S::paused, S::resumed}, {false, true}},
      {"detached counts as not away", {S::detached, S::resumed}, {false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new gate for each row, because it remembers having been away. An inactive state in between
    // does not clear that memory but resumed does, so a second resumed in a row gives false.
    VaultResumeReloadGate gate;
    std::vector<bool> got;
    for (S s : c.states) got.push_back(gate.shouldReloadOn(s));
    EXPECT_EQ(got, c.reloads);
  }
}

// --- Update notice ---

class UpdateServices final : public AppRootServices {
 public:
  bool updateCheckSupported() override { return supported; }
  QCoro::Task<std::optional<AvailableUpdate>> checkForUpdate() override {
    // Counted before the wait and the throw, so an attempt that hangs or fails still shows up in
    // the number of checks.
    ++checks;
    if (gate) co_await *gate;
    // Looked at after the gate, so a test can decide that the check fails while it is already
    // waiting.
    if (checkThrows) throw std::runtime_error("offline");
    co_return update;
  }
  QCoro::Task<> markUpdateNotified(qint64 build) override {
    notified.push_back(build);
    co_return;
  }
  QString updateDownloadPage(const QString& languageCode) override {
    return QStringLiteral("https://download.example/") + languageCode;
  }
  bool showUpdateSnackBar(const QString& message, const QString& action, std::function<void()> onAction) override {
    shown << message + " | " + action;
    // Kept so that a test can press the button later. The member needs this-> because the
    // parameter has the same name.
    this->onAction = std::move(onAction);
    // False tells the notice that there was no place to show the message, although the text has
    // been recorded in shown.
    return canShow;
  }
  void openExternal(const QString& url) override {
    if (openThrows) throw std::runtime_error("no browser");
    opened << url;
  }

  bool supported = true;
  bool checkThrows = false;
  bool openThrows = false;
  bool canShow = true;
  std::shared_ptr<Completion> gate;
  std::optional<AvailableUpdate> update = AvailableUpdate{QStringLiteral("1.5.0"), 60};
  int checks = 0;
  std::vector<qint64> notified;
  QStringList shown;
  QStringList opened;
  std::function<void()> onAction;
};

class UpdateNoticeFixture : public ::testing::Test, protected test::AuthRig {
 protected:
  void attach() {
    auth = AuthRig::make();
    notice = std::make_unique<UpdateNotice>(services, *timers, [] { return QStringLiteral("en"); });
    // The flag is read each time the notice asks, so a test can change it after attaching.
    notice->attach(*auth, [this] { return mounted; });
  }
  // An ASSERT inside a helper returns from the helper only; the calling test goes on after a
  // failed unlock.
  void unlock() { ASSERT_TRUE(await(auth->unlockWithPassword("right"))); }
  void pass(qint64 ms) {
    // Advancing the clock makes due timers fire, and settling then lets the tasks they started run
    // on before a test looks at the results.
    clock->advance(ms);
    settle();
  }

  // Members are destroyed in reverse order, so the notice goes before the auth notifier and the
  // services it was given.
  UpdateServices services;
  std::shared_ptr<AuthNotifier> auth;
  std::unique_ptr<UpdateNotice> notice;
  bool mounted = true;
};

TEST_F(UpdateNoticeFixture, FirstUnlockChecksFiveSecondsLaterThenEverySixHours) {
  attach();
  pass(60'000);
  EXPECT_EQ(services.checks, 0);  // nothing before the first unlock
  unlock();
  pass(4'999);
  EXPECT_EQ(services.checks, 0);
  pass(1);
  EXPECT_EQ(services.checks, 1);
  EXPECT_EQ(services.shown, QStringList{"Kestravin 1.5.0 is available. | Download"});
  EXPECT_EQ(services.notified, std::vector<qint64>{60});
  services.onAction();
  EXPECT_EQ(services.opened, QStringList{"https://download.example/en"});
  // Later unlocks start no further timers; the periodic one runs whatever the lock state.
  auth->lock();
  unlock();
  pass(10'000);
  EXPECT_EQ(services.checks, 1);
  auth->lock();
  // Brings the time since the first unlock to exactly one period: 5,000 ms to the first check,
  // 10,000 ms after it, then the rest. The periodic timer thus counts from the unlock and not from
  // the first check, and it fires while locked.
  pass(UpdateNotice::kPeriodMs - 10'000 - 5'000);
  EXPECT_EQ(services.checks, 2);
}

TEST_F(UpdateNoticeFixture, NothingWhenUnsupportedOrUnmounted) {
  services.supported = false;
  attach();
  unlock();
  // A full period covers both the delayed first check and the first periodic one.
  pass(UpdateNotice::kPeriodMs);
  EXPECT_EQ(services.checks, 0);
  services.supported = true;
  mounted = false;
  attach();
  unlock();
  pass(5'000);
  EXPECT_EQ(services.checks, 0);
}

TEST_F(UpdateNoticeFixture, FailuresOnlyEndTheAttemptAndRunsDoNotOverlap) {
  attach();
  QStringList lines;
  log::setSink([&lines](const QString& line) { lines << line; });
  // Holds the first check open so that the second call really overlaps it. No unlock takes place
  // in this test; maybeShow() is called directly, without the timers.
  services.gate = std::make_shared<Completion>();
  auto first = notice->maybeShow();
  auto second = notice->maybeShow();  // one already runs: returns at once
  EXPECT_TRUE(notice->inProgress());
  services.checkThrows = true;
  services.gate->complete();
  // Awaiting returns normally although the check threw: the attempt ends with a log line and no
  // exception reaches the caller.
  await(std::move(first));
  await(std::move(second));
  EXPECT_EQ(services.checks, 1);
  EXPECT_FALSE(notice->inProgress());
  // No screen for the snack bar: the build is not marked as announced.
  services.gate.reset();
  services.checkThrows = false;
  services.canShow = false;
  await(notice->maybeShow());
  EXPECT_TRUE(services.notified.empty());
  // The browser cannot be opened.
  services.canShow = true;
  services.openThrows = true;
  await(notice->maybeShow());
  // Opening the page throws inside the button's action. The action has to catch and log that
  // itself, or the exception would come out of this call and fail the test.
  services.onAction();
  // Taken out before the list it refers to goes out of scope.
  log::setSink({});
  EXPECT_TRUE(lines.contains("UpdateNotice: skipped (runtime_error)")) << lines.join('\n').toStdString();
  EXPECT_TRUE(lines.contains("UpdateNotice: download page not opened (runtime_error)")) << lines.join('\n').toStdString();
}

}  // namespace
}  // namespace kv
