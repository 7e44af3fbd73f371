/*
 * Drives the master password prompt through real widgets: a coroutine pushes a password page, the
 * test types and clicks, and the outcome lands in an optional that stays empty while the prompt
 * runs. The first fixture verifies against a real vault and a throttle that counts wrong tries and
 * imposes waits; the second pushes the page alone, with its confirmation field and validator. In
 * both, a shared counter tells how many sensitive pages are held. Removed pages are deleted later,
 * so the tests flush deferred deletions before they expect that counter to be back at zero.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <optional>

#include "app/features/auth/unlock_throttle.h"
#include "app/state/sensitive_reveal_hold.h"
#include "app/features/settings/master_password_gate.h"
#include "app/l10n/app_localizations.h"
#include "app/services/kdf_service.h"
#include "platform/storage/memory_secure_key_value_store.h"
#include "platform/storage/secure_storage_facade.h"
#include "platform/ui/snack_bar_host.h"
#include "tests/support/snack_bar_text.h"
#include "tests/app/home/home_fixture.h"
#include "tests/app/services/key_service_fixture.h"
#include "tests/support/await_task.h"
#include "tests/support/test_unlock_throttle.h"

namespace kv::test {
namespace {

// The inner blank matters: trimming may take blanks from the ends only.
const QString kRight = QStringLiteral("correct horse");

// The gate over a real key service holding a vault under kRight and a real throttle over its own store.
class ConfirmMasterPasswordTest : public HomeFixture {
 protected:
  // The key services are static and keep state between tests, so they are reset before this test's
  // backend and preferences are put in. The vault is planted straight into the backend and
  // unlocked once; if that fails, the setup stops here. The provider overrides come before a
  // prompt is opened, so the prompt finds this throttle and this counter.
  void SetUp() override {
    HomeFixture::SetUp();
    ASSERT_TRUE(keyPrefsDir.isValid());
    SecureStorageFacade::resetForTesting();
    SecureStorageFacade::setBackend(keys);
    CryptoService::resetForTesting();
    KdfService::setMessenger(nullptr);
    KdfService::resetForTesting();
    keyPrefs = std::make_unique<PreferencesStore>(keyPrefsDir.path());
    CryptoService::setPreferencesSource([this] { return keyPrefs.get(); });
    keys->setContents(VaultWraps::make(kRight, keyOf(40), 5).contents());
    ASSERT_TRUE(await(CryptoService::unlockWithPassword(kRight)));

    throttle = makeTestUnlockThrottle(throttleStore, clock, timers, nextId);
    scope.override<UnlockThrottle>(unlockThrottleProvider, throttle);
    scope.override<SensitiveScreens>(sensitiveScreensProvider, holds);
    navigator->push(new QWidget);  // the calling screen
    // Counts page changes that leave a password page on top. Connected after the calling screen is
    // pushed, and that screen is no password page, so the count starts at zero.
    QObject::connect(navigator, &ui::Navigator::pageChanged, navigator, [this] {
      if (page()) ++pagesOpened;
    });
    showWindow();
  }

  void TearDown() override {
    ui::SnackBarHost::of(&window).removeCurrent();
    HomeFixture::TearDown();
    // The source lambda captures this fixture, so it must be taken out of the static service
    // before the fixture is gone.
    CryptoService::setPreferencesSource({});
    SecureStorageFacade::resetForTesting();
  }

  QCoro::Task<> ask() {
    auto confirming = confirmMasterPassword(navigator, &ui::SnackBarHost::of(&window), englishAppLocalizations(),
                                            QStringLiteral("Master Password is required to unlock"),
                                            QStringLiteral("Password"));
    answer = co_await std::move(confirming);
  }
  // Clears the last answer first, so a loop over several cases cannot mistake the former round's
  // outcome for its own. The event rounds give the page time to appear; they do not wait for an
  // answer.
  void start() {
    answer.reset();
    running.emplace(ask());
    for (int i = 0; i < 30; ++i) QCoreApplication::processEvents();
  }
  // The verification runs off the interface thread: wait for the answer, not for a time.
  bool answered() { return QTest::qWaitFor([this] { return answer.has_value(); }, 20000); }

  // Null when the top page is something else, which is also how the page counter tells a prompt
  // from other pages.
  PasswordInputPage* page() const { return qobject_cast<PasswordInputPage*>(navigator->currentPage()); }
  // A failed assertion here leaves only this helper, not the test; without a page the caller goes
  // on and fails at its own check of the answer.
  void typeAndContinue(const QString& text) {
    PasswordInputPage* p = page();
    ASSERT_NE(p, nullptr);
    QTest::keyClicks(p->passwordField(), text);
    QTest::mouseClick(p->continueButton(), Qt::LeftButton);
  }
  qint64 failures() { return await(throttle->vault().failures()); }
  QString noticeKey() { return ui::SnackBarHost::of(&window).currentKey(); }
  bool noticeSays(const QString& text) { return snackBarSays(&window, text); }
  // Records failures directly on the throttle, with no page and no password check, so a long wait
  // is reached quickly.
  void backOff(int count) {
    for (int i = 0; i < count; ++i) await(throttle->recordFailure());
  }

  // Declared before the preferences store that works in it, so the folder is removed only after
  // the store is destroyed.
  QTemporaryDir keyPrefsDir;
  std::shared_ptr<MemorySecureKeyValueStore> keys = std::make_shared<MemorySecureKeyValueStore>();
  std::unique_ptr<PreferencesStore> keyPrefs;
  MemorySecureKeyValueStore throttleStore;
  qint64 nextId = 0;
  std::shared_ptr<UnlockThrottle> throttle;
  // Empty means the prompt is still running; false means it ended without a confirmation.
  std::optional<bool> answer;
  int pagesOpened = 0;
  std::shared_ptr<SensitiveScreenCounter> holds = std::make_shared<SensitiveScreenCounter>();
  std::optional<QCoro::Task<>> running;
};

TEST_F(ConfirmMasterPasswordTest, TheRightPasswordConfirmsAndClosesThePage) {
  backOff(2);  // below the first wait
  // The second round types two blanks before the password and one after, which must verify just
  // the same.
  for (const QString& typed : {kRight, QStringLiteral("  ") + kRight + QStringLiteral(" ")}) {
    SCOPED_TRACE(typed.toStdString());
    start();
    PasswordInputPage* p = page();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->findChild<QLabel*>(QStringLiteral("password_input_title"))->text(), QStringLiteral("Password"));
    EXPECT_EQ(p->findChild<QLabel*>(QStringLiteral("password_input_message"))->text(),
              QStringLiteral("Master Password is required to unlock"));
    EXPECT_EQ(p->passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(p->passwordField()->inputMethodHints().testFlags(Qt::ImhSensitiveData | Qt::ImhNoPredictiveText));
    EXPECT_EQ(p->continueButton()->text(), QStringLiteral("Continue"));
    typeAndContinue(typed);
    ASSERT_TRUE(answered());
    EXPECT_TRUE(*answer);
    // A page that was taken away may exist until its deferred deletion runs, so that is forced
    // before the hold is counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(holds->sensitiveScreens(), 0);
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_EQ(failures(), 0);  // a success clears the count
    EXPECT_FALSE(ui::SnackBarHost::of(&window).isShowing());
  }
}

TEST_F(ConfirmMasterPasswordTest, AWrongPasswordIsRefusedWithItsNoticeAndCounts) {
  start();
  typeAndContinue(QStringLiteral("correct horsf"));
  ASSERT_TRUE(answered());
  EXPECT_FALSE(*answer);
  EXPECT_EQ(navigator->depth(), 1);  // one try per prompt; the action ends
  EXPECT_EQ(failures(), 1);
  EXPECT_EQ(noticeKey(), QStringLiteral("masterPasswordWrongPassword"));
  EXPECT_TRUE(noticeSays(QStringLiteral("Incorrect password")));
  // A wrong confirmation is only refused; it does not lock the vault that is already open.
  EXPECT_TRUE(CryptoService::isUnlocked());
}

TEST_F(ConfirmMasterPasswordTest, ARunningWaitRefusesWithoutAPageOrAVerification) {
  // The wait grows with the count of failures: 3 bring 3 s, 7 bring 30 s, 10 bring 60 s and 20
  // bring 300 s.
  const struct {
    int failures;
    qint64 elapsedMs;
    QString notice;
  } cases[] = {
      {3, 0, QStringLiteral("Too many wrong attempts. Try again in 3 s.")},
      {7, 0, QStringLiteral("Too many wrong attempts. Try again in 30 s.")},
      {10, 0, QStringLiteral("Too many wrong attempts. Try again in 1 min.")},
      // 300 s, 225 of them gone: 75 s still to wait, shown in whole minutes rounded up.
      {20, 225'000, QStringLiteral("Too many wrong attempts. Try again in 2 min.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    // Starts the case from zero; otherwise the counts would add up, and the second case would
    // stand at 3 + 7 = 10 failures instead of 7.
    await(throttle->recordSuccess());
    backOff(c.failures);
    clock->advance(c.elapsedMs);
    start();
    ASSERT_TRUE(answered());
    EXPECT_FALSE(*answer);
    EXPECT_EQ(navigator->depth(), 1);
    // The counter is not reset between cases, so a page opened in an earlier case would show here
    // too.
    EXPECT_EQ(pagesOpened, 0);
    // A try refused by the wait is not counted, so asking again does not lengthen it.
    EXPECT_EQ(failures(), c.failures);
    EXPECT_EQ(noticeKey(), QStringLiteral("masterPasswordWaitNotice"));
    EXPECT_TRUE(noticeSays(c.notice));
  }
}

TEST_F(ConfirmMasterPasswordTest, AWaitThatStartsWhileThePageIsOpenStopsTheCheck) {
  start();
  ASSERT_NE(page(), nullptr);
  // The wait begins behind the open page, so looking at the throttle only when the page opens
  // would not be enough; it has to be asked again on Continue.
  backOff(3);
  typeAndContinue(kRight);
  ASSERT_TRUE(answered());
  EXPECT_FALSE(*answer);  // even the right password is not checked
  // Neither 0 nor 4: the refused try counts as no success and as no failure.
  EXPECT_EQ(failures(), 3);
  EXPECT_EQ(noticeKey(), QStringLiteral("masterPasswordWaitNotice"));
}

TEST_F(ConfirmMasterPasswordTest, LeavingThePageOrContinuingEmptyAnswersFalseAndCountsNothing) {
  const struct {
    const char* name;
    std::function<void(PasswordInputPage*)> leave;
  } cases[] = {
      {"close button",
       [](PasswordInputPage* p) {
         QTest::mouseClick(p->findChild<QToolButton*>(QStringLiteral("password_input_close")), Qt::LeftButton);
       }},
      {"escape", [](PasswordInputPage* p) { QTest::keyClick(p->passwordField(), Qt::Key_Escape); }},
      {"navigator pop", [this](PasswordInputPage*) { navigator->pop(); }},
      {"empty", [](PasswordInputPage* p) {
         // Three blanks trim down to nothing, so this is an empty entry and not a wrong password.
         QTest::keyClicks(p->passwordField(), QStringLiteral("   "));
         QTest::keyClick(p->passwordField(), Qt::Key_Return);
       }},
  };
  // One failure is on record beforehand, so either mistake would show below: a success recorded by
  // accident would give 0, a failure 2.
  backOff(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    ASSERT_NE(page(), nullptr);
    EXPECT_EQ(holds->sensitiveScreens(), 1);  // kept out of captures while it shows
    c.leave(page());
    ASSERT_TRUE(answered());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(holds->sensitiveScreens(), 0);
    EXPECT_FALSE(*answer);
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_EQ(failures(), 1);
    EXPECT_FALSE(ui::SnackBarHost::of(&window).isShowing());
  }
}

TEST_F(ConfirmMasterPasswordTest, AskingGivesTheTrimmedPasswordOnlyWhenItVerifies) {
  // The outer optional tells that the request has ended, the inner one whether it gave a password.
  std::optional<std::optional<QString>> given;
  // The closure needs its own name and must live until the coroutine ends: the coroutine reads its
  // captures through the closure, and a temporary one would be gone after the first suspension.
  auto run = [&]() -> QCoro::Task<> {
    auto asking = askMasterPassword(navigator, &ui::SnackBarHost::of(&window), englishAppLocalizations(),
                                    QStringLiteral("m"), QStringLiteral("t"), QStringLiteral("w"),
                                    QStringLiteral("x"));
    given = co_await std::move(asking);
  };
  QCoro::Task<> task = run();
  for (int i = 0; i < 30; ++i) QCoreApplication::processEvents();
  typeAndContinue(QStringLiteral(" ") + kRight + QStringLiteral("  "));
  ASSERT_TRUE(QTest::qWaitFor([&] { return given.has_value(); }, 20000));
  EXPECT_EQ(*given, std::optional<QString>(kRight));
}

TEST_F(ConfirmMasterPasswordTest, APageLostWithTheLockReleasesItsHold) {
  start();
  ASSERT_NE(page(), nullptr);
  EXPECT_EQ(holds->sensitiveScreens(), 1);
  // The lock path takes every page away.
  navigator->popToFirst();
  // Removing the page from outside has to end the waiting coroutine with false; it must not stay
  // suspended for good.
  ASSERT_TRUE(answered());
  EXPECT_FALSE(*answer);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(holds->sensitiveScreens(), 0);
  EXPECT_EQ(failures(), 0);
}

// The page as the backup, import and archive flows use it: a second field and a validator.
class PasswordPageTest : public HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    scope.override<SensitiveScreens>(sensitiveScreensProvider, holds);
    navigator->push(new QWidget);
    showWindow();
  }
  // Pushes the page and returns while the coroutine still waits for its result. Callers keep the
  // pointer in a QPointer, because the page is deleted some time after it closes.
  PasswordInputPage* open(bool confirm, PasswordInputPage::Validator validator = {}) {
    result.reset();
    auto* page = new PasswordInputPage(QStringLiteral("Backup"), QStringLiteral("Choose a password"), confirm,
                                       std::move(validator));
    // This lambda is a temporary, so it captures nothing: navigator, page and result pointer are
    // passed as parameters, which are copied into the coroutine and outlast the lambda. The result
    // pointer leads to a fixture member, which is still there when the page closes.
    running.emplace([](ui::Navigator* n, QWidget* p, std::optional<QVariant>* out) -> QCoro::Task<> {
      auto pushing = n->pushForResult(p);
      *out = co_await std::move(pushing);
    }(navigator, page, &result));
    drain();
    return page;
  }
  // Adds to what the field already holds; it does not replace it.
  static void type(QLineEdit* field, const QString& text) {
    field->setFocus();
    QTest::keyClicks(field, text);
  }
  std::shared_ptr<SensitiveScreenCounter> holds = std::make_shared<SensitiveScreenCounter>();
  // Has a value as soon as the page is closed, even without a password; the variant then reads as
  // an empty string.
  std::optional<QVariant> result;
  std::optional<QCoro::Task<>> running;
};

TEST_F(PasswordPageTest, TheConfirmationFieldMustRepeatAFilledPassword) {
  QPointer<PasswordInputPage> page = open(true);
  ASSERT_NE(page->confirmField(), nullptr);
  // Both fields are empty, yet only the first one reports an error; the comparison is not made
  // until there is a password to repeat.
  QTest::mouseClick(page->continueButton(), Qt::LeftButton);
  EXPECT_TRUE(page->passwordError()->isVisible());
  EXPECT_EQ(page->passwordError()->text(), QStringLiteral("Password cannot be empty"));
  EXPECT_FALSE(page->confirmError()->isVisible());
  type(page->passwordField(), QStringLiteral("alpha"));
  EXPECT_FALSE(page->passwordError()->isVisible());  // the next change clears it
  // Return in the first field goes on to the second.
  QTest::keyClick(page->passwordField(), Qt::Key_Return);
  EXPECT_TRUE(page->confirmField()->hasFocus());
  type(page->confirmField(), QStringLiteral("alphb"));
  QTest::keyClick(page->confirmField(), Qt::Key_Return);
  EXPECT_FALSE(page->passwordError()->isVisible());
  EXPECT_EQ(page->confirmError()->text(), QStringLiteral("Passwords do not match"));
  EXPECT_FALSE(result.has_value());
  QTest::keyClick(page->confirmField(), Qt::Key_Backspace);
  EXPECT_FALSE(page->confirmError()->isVisible());
  // Backspace left "alph", so the field now reads "alpha " with a trailing blank, and it matches
  // the first field only because the ends are trimmed.
  type(page->confirmField(), QStringLiteral("a "));
  QTest::mouseClick(page->continueButton(), Qt::LeftButton);
  ASSERT_TRUE(until([&] { return result.has_value(); }));
  EXPECT_EQ(result->toString(), QStringLiteral("alpha"));
}

TEST_F(PasswordPageTest, TheValidatorRunsOnlyOnAFilledPassword) {
  int runs = 0;
  QPointer<PasswordInputPage> page = open(false, [&runs](const QString& text) -> std::optional<QString> {
    ++runs;
    if (text.size() < 8) return QStringLiteral("Too short");
    return std::nullopt;
  });
  EXPECT_EQ(page->confirmField(), nullptr);
  // Five characters, below the validator's eight: its text is shown and the page stays open.
  type(page->passwordField(), QStringLiteral("short"));
  QTest::keyClick(page->passwordField(), Qt::Key_Return);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(page->passwordError()->text(), QStringLiteral("Too short"));
  EXPECT_FALSE(result.has_value());
  page->passwordField()->selectAll();
  QTest::keyClick(page->passwordField(), Qt::Key_Delete);
  QTest::keyClick(page->passwordField(), Qt::Key_Return);
  EXPECT_EQ(runs, 1);  // empty: closes without a password, the validator not asked
  ASSERT_TRUE(until([&] { return result.has_value(); }));
  // Closed with an empty result. On a page with a confirmation field the same empty entry is an
  // error and keeps the page open.
  EXPECT_EQ(result->toString(), QString());
}

TEST_F(PasswordPageTest, TheEyeShowsBothFieldsAndStaysOutOfTheTabOrder) {
  QPointer<PasswordInputPage> page = open(true);
  QToolButton* eye = page->eyeButton();
  // Without focus of its own, the button leaves the cursor in the password field when clicked.
  EXPECT_EQ(eye->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(eye->toolTip(), QStringLiteral("Show password"));
  QTest::mouseClick(eye, Qt::LeftButton);
  EXPECT_EQ(page->passwordField()->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(page->confirmField()->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(eye->toolTip(), QStringLiteral("Hide password"));
  QTest::mouseClick(eye, Qt::LeftButton);
  EXPECT_EQ(page->passwordField()->echoMode(), QLineEdit::Password);
  EXPECT_EQ(page->confirmField()->echoMode(), QLineEdit::Password);
  // One hold for the page, not one for each field, and showing the text does not change it.
  EXPECT_EQ(holds->sensitiveScreens(), 1);
  QTest::keyClick(page->passwordField(), Qt::Key_Escape);
  ASSERT_TRUE(until([&] { return result.has_value(); }));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The QPointer turns null only when the page is really destroyed, so Escape must lead to
  // deletion and not just to a hidden page.
  EXPECT_TRUE(page.isNull());
  EXPECT_EQ(holds->sensitiveScreens(), 0);
}

}  // namespace
}  // namespace kv::test
