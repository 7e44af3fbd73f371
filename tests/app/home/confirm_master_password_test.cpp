/*
 * Drives confirmMasterPassword from the calling screen to its yes or no answer, over a real key
 * service and a real throttle. start() launches the call as a task and turns the event loop; the
 * password page then stands on the navigator for typeAndContinue() to fill in, or does not open
 * because a wait is running. The result lands in answer, which answered() waits for. The tests
 * then compare the navigator's depth, the throttle's failure count and the notice in the snack
 * bar. SetUp has to unlock the vault and push a calling screen first, so a depth of 1 afterwards
 * means that the password page has gone.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <optional>

#include "app/features/auth/unlock_throttle.h"
#include "app/features/home/confirm_master_password.h"
#include "app/l10n/app_localizations.h"
#include "app/services/kdf_service.h"
#include "platform/storage/memory_secure_key_value_store.h"
#include "platform/storage/secure_storage_facade.h"
#include "platform/ui/snack_bar_host.h"
#include "tests/app/home/home_fixture.h"
#include "tests/app/services/key_service_fixture.h"
#include "tests/support/await_task.h"
#include "tests/support/test_unlock_throttle.h"

namespace kv::test {
namespace {

const QString kRight = QStringLiteral("correct horse");

// The gate over a real key service holding a vault under kRight and a real throttle over its own store.
class ConfirmMasterPasswordTest : public HomeFixture {
 protected:
  void SetUp() override {
    HomeFixture::SetUp();
    ASSERT_TRUE(keyPrefsDir.isValid());
    SecureStorageFacade::resetForTesting();
    SecureStorageFacade::setBackend(keys);
    CryptoService::resetForTesting();
    KdfService::setMessenger(nullptr);
    KdfService::resetForTesting();
    keyPrefs = std::make_unique<PreferencesStore>(keyPrefsDir.path());
    // The lambda looks keyPrefs up at each call and captures the fixture, so TearDown has to clear
    // the source before the fixture is destroyed.
    CryptoService::setPreferencesSource([this] { return keyPrefs.get(); });
    keys->setContents(VaultWraps::make(kRight, keyOf(40), 5).contents());
    ASSERT_TRUE(await(CryptoService::unlockWithPassword(kRight)));

    throttle = makeTestUnlockThrottle(throttleStore, clock, timers, nextId);
    scope.override<UnlockThrottle>(unlockThrottleProvider, throttle);
    navigator->push(new QWidget);  // the calling screen
    showWindow();
  }

  void TearDown() override {
    // The notice belongs to the window, so it is removed before the base class takes its own state
    // down.
    ui::SnackBarHost::of(&window).removeCurrent();
    HomeFixture::TearDown();
    CryptoService::setPreferencesSource({});
    SecureStorageFacade::resetForTesting();
  }

  QCoro::Task<> ask() {
    auto confirming = confirmMasterPassword(navigator, &ui::SnackBarHost::of(&window), englishAppLocalizations(),
                                            QStringLiteral("Master Password is required to unlock"),
                                            QStringLiteral("Password"));
    answer = co_await std::move(confirming);
  }
  void start() {
    answer.reset();
    running.emplace(ask());
    // Gives the page time to open without waiting for one: when a wait is running no page comes,
    // and a wait for it would only time out.
    for (int i = 0; i < 30; ++i) QCoreApplication::processEvents();
  }
  // The verification runs off the interface thread: wait for the answer, not for a time.
  bool answered() { return QTest::qWaitFor([this] { return answer.has_value(); }, 20000); }

  // Null when the current page is not a password page, for example when only the calling screen is
  // left.
  PasswordInputPage* page() const { return qobject_cast<PasswordInputPage*>(navigator->currentPage()); }
  void typeAndContinue(const QString& text) {
    PasswordInputPage* p = page();
    ASSERT_NE(p, nullptr);
    QTest::keyClicks(p->passwordField(), text);
    QTest::mouseClick(p->continueButton(), Qt::LeftButton);
  }
  qint64 failures() { return await(throttle->vault().failures()); }
  QString noticeKey() { return ui::SnackBarHost::of(&window).currentKey(); }
  bool noticeSays(const QString& text) {
    QWidget* bar = ui::SnackBarHost::of(&window).currentBar();
    if (!bar) return false;
    for (QLabel* label : bar->findChildren<QLabel*>()) {
      if (label->text() == text) return true;
    }
    return false;
  }
  // Records failures straight on the throttle, with no page and no password check. It is a quick
  // way to reach a given count.
  void backOff(int count) {
    for (int i = 0; i < count; ++i) await(throttle->recordFailure());
  }

  QTemporaryDir keyPrefsDir;
  std::shared_ptr<MemorySecureKeyValueStore> keys = std::make_shared<MemorySecureKeyValueStore>();
  std::unique_ptr<PreferencesStore> keyPrefs;
  MemorySecureKeyValueStore throttleStore;
  qint64 nextId = 0;
  std::shared_ptr<UnlockThrottle> throttle;
  std::optional<bool> answer;
  std::optional<QCoro::Task<>> running;
};

TEST_F(ConfirmMasterPasswordTest, TheRightPasswordConfirmsAndClosesThePage) {
  backOff(2);  // below the first wait
  // The second entry has spaces around the password and must be accepted too, so the input is
  // trimmed before the check.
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
  EXPECT_TRUE(CryptoService::isUnlocked());
}

TEST_F(ConfirmMasterPasswordTest, ARunningWaitRefusesWithoutAPageOrAVerification) {
  // The third failure is the first to bring a wait, here 3 s; two are still free, as the test of
  // the right password shows. The tenth gives 1 min, so the notice changes its unit as well.
  const struct {
    int failures;
    QString notice;
  } cases[] = {
      {3, QStringLiteral("Too many wrong attempts. Try again in 3 s.")},
      {10, QStringLiteral("Too many wrong attempts. Try again in 1 min.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failures);
    // Clears the count of the round before. Without it the second round would stand at 13 failures
    // and not at 10.
    await(throttle->recordSuccess());
    backOff(c.failures);
    start();
    // Nothing was typed, so an answer at this point shows that the refusal came before any page
    // asked for input.
    ASSERT_TRUE(answered());
    EXPECT_FALSE(*answer);
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_EQ(failures(), c.failures);
    EXPECT_EQ(noticeKey(), QStringLiteral("masterPasswordWaitNotice"));
    EXPECT_TRUE(noticeSays(c.notice));
  }
}

TEST_F(ConfirmMasterPasswordTest, AWaitThatStartsWhileThePageIsOpenStopsTheCheck) {
  start();
  ASSERT_NE(page(), nullptr);
  // The page opened with no wait running, so the throttle has to be asked again on Continue. The
  // count stays at 3: the attempt is neither added as a failure nor cleared as a success.
  backOff(3);
  typeAndContinue(kRight);
  ASSERT_TRUE(answered());
  EXPECT_FALSE(*answer);  // even the right password is not checked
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
         // Spaces alone count as empty after trimming, so no password check takes place.
         QTest::keyClicks(p->passwordField(), QStringLiteral("   "));
         QTest::keyClick(p->passwordField(), Qt::Key_Return);
       }},
  };
  // Starts at one failure so that both mistakes would show: a counted exit would give 2, an exit
  // taken for a success 0.
  backOff(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    ASSERT_NE(page(), nullptr);
    c.leave(page());
    ASSERT_TRUE(answered());
    EXPECT_FALSE(*answer);
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_EQ(failures(), 1);
    EXPECT_FALSE(ui::SnackBarHost::of(&window).isShowing());
  }
}

}  // namespace
}  // namespace kv::test
