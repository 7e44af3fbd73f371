// The forgotten master password, through the real program: the unlock screen's link, the recovery key and a
// new password; a wrong key counted by the throttle; and the vault deleted when no key is left.

#include "tests/app/auth_e2e/app_run_fixture.h"

#include "app/features/auth/forgot_password_screen.h"
#include "app/features/auth/unlock_throttle.h"
#include "tests/app/auth_e2e/forgot_password_page.h"
#include "tests/support/pixels.h"
#include "tests/support/refusing_key_file_io.h"
#include "app/ui/theme/semantic_colors.h"

#include <QFontInfo>
#include <QToolButton>

namespace kv {
namespace {

// Walks the forgotten-password page from a locked vault to one of its outcomes: a new master
// password, an error line, or a deleted vault. The fixture's tests call lockedVault() first,
// because it makes the vault and fills recoveryKey, and then openForgotPassword() from the unlock
// screen. They fill fields by object name, press a button and read the result from the auth state,
// the error line or the throttle's failure count. The closing plain test starts no program and
// checks only how the renewal message is put together.
class ForgotPasswordFlowTest : public test::AppRunTest {
 protected:
  // A vault made on this machine, locked, its recovery key kept.
  void lockedVault() { createLockedVault(recoveryKey); }

  // The page is looked up straight after the click, with no wait, and the result is null when it
  // is not there, so callers assert on it before they type.
  ForgotPasswordScreen* openForgotPassword() {
    click(find<QPushButton>("authForgotPasswordButton"));
    return app->homePage()->findChild<ForgotPasswordScreen*>();
  }

  // Typing replaces what the field held, so a test can correct one field and leave the others as
  // they were.
  void type(const char* field, const QString& text) { test::typeIntoField(app->homePage(), field, text); }

  // Empty while the line is missing or hidden, which lets a wait treat any text as the page's
  // answer.
  QString errorLine() const { return test::forgotPasswordErrorLine(app->homePage()); }

  QString recoveryKey;
};

TEST_F(ForgotPasswordFlowTest, TheRecoveryKeySetsANewMasterPasswordAndOpensTheVault) {
  lockedVault();
  ASSERT_FALSE(recoveryKey.isEmpty());
  ASSERT_NE(openForgotPassword(), nullptr);
  // Spaces around each field do not count.
  type("forgotPasswordRecoveryKey", QStringLiteral("  ") + recoveryKey.toLower() + QStringLiteral(" "));
  type("forgotPasswordNew", QStringLiteral("Ember-Orchard-2041"));
  // Only the confirmation ends in a space, so the two entries differ as typed and the reset passes
  // only if they are trimmed before they are compared.
  type("forgotPasswordConfirm", QStringLiteral("Ember-Orchard-2041 "));
  click(find<QPushButton>("forgotPasswordReset"));
  ASSERT_TRUE(untilState(AuthState::unlocked));

  auth->lock();
  ASSERT_TRUE(untilState(AuthState::locked));
  enterPassword(QString::fromLatin1(test::kPassword));
  // A refused password leaves the state at locked, so waiting for that state would return before
  // the check had finished; the end of busy marks it.
  ASSERT_TRUE(until([&] { return !authScreen()->busy(); }));
  EXPECT_EQ(auth->state(), AuthState::locked);
  EXPECT_EQ(authScreen()->error(), en().incorrectPasswordError());
  // A minute on the test's clock outlasts a wait the refused attempt may have started, so the new
  // password is not held up.
  clock->advance(60'000);
  settle();
  enterPassword(QStringLiteral("Ember-Orchard-2041"));
  EXPECT_TRUE(untilState(AuthState::unlocked));
}

// The recovery key and the new master password are typed in the monospaced face.
TEST_F(ForgotPasswordFlowTest, TheKeyAndTheNewPasswordTypeInTheMonospacedFace) {
  lockedVault();
  ASSERT_NE(openForgotPassword(), nullptr);
  for (const char* field : {"forgotPasswordRecoveryKey", "forgotPasswordNew", "forgotPasswordConfirm"}) {
    SCOPED_TRACE(field);
    auto* input = app->homePage()->findChild<QLineEdit*>(QString::fromLatin1(field));
    ASSERT_NE(input, nullptr);
    // QFontInfo gives the family really used for drawing, so a face that is merely requested but
    // not available fails here.
    EXPECT_EQ(QFontInfo(input->font()).family(), QStringLiteral("JetBrains Mono"));
  }
}

// Each press gets past one check and meets the next: empty fields, length, mismatch, then the key
// itself. Of the four presses only the last tries a key, hence a failure count of 1 at the end.
TEST_F(ForgotPasswordFlowTest, TheFieldsAreCheckedAndAWrongKeyIsCounted) {
  lockedVault();
  ASSERT_NE(openForgotPassword(), nullptr);
  click(find<QPushButton>("forgotPasswordReset"));
  EXPECT_EQ(errorLine(), en().fillInAllFields());
  {
    // The line starts with the warning triangle, drawn in the danger colour.
    auto* icon = find<QLabel>("forgotPasswordErrorIcon");
    ASSERT_NE(icon, nullptr) << "the error line has no warning triangle";
    EXPECT_TRUE(icon->isVisible());
    auto* line = find<QLabel>("forgotPasswordError");
    // Both positions are mapped to the page, since x values are comparable only in one coordinate
    // system.
    EXPECT_LT(icon->mapTo(app->homePage(), QPoint()).x(), line->mapTo(app->homePage(), QPoint()).x());
    EXPECT_GT(test::pixelsNear(icon, KvSemanticColors(false).danger(), 20), 5);
  }
  // The key has the shape of a real one, four groups of five and one of six, so it is turned down
  // for its value and not its form.
  type("forgotPasswordRecoveryKey", QStringLiteral("AAAAA-BBBBB-CCCCC-DDDDD-EEEEEE"));
  // Five characters against a minimum of 8; the length is reported even though the confirmation is
  // still empty.
  type("forgotPasswordNew", QStringLiteral("short"));
  click(find<QPushButton>("forgotPasswordReset"));
  EXPECT_EQ(errorLine(), en().masterPasswordTooShort(8));
  type("forgotPasswordNew", QStringLiteral("Ember-Orchard-2041"));
  type("forgotPasswordConfirm", QStringLiteral("Ember-Orchard-2042"));
  click(find<QPushButton>("forgotPasswordReset"));
  EXPECT_EQ(errorLine(), en().newPasswordsDoNotMatch());
  type("forgotPasswordConfirm", QStringLiteral("Ember-Orchard-2041"));
  click(find<QPushButton>("forgotPasswordReset"));
  // The text alone could still be the mismatch message from the press before, so the wait also
  // needs the button to be enabled again.
  ASSERT_TRUE(until([&] { return !errorLine().isEmpty() && find<QPushButton>("forgotPasswordReset")->isEnabled(); }));
  EXPECT_EQ(errorLine(), en().invalidRecoveryKey());
  EXPECT_EQ(auth->state(), AuthState::locked);
  EXPECT_EQ(test::await(scope->read(unlockThrottleProvider).vault().failures()), 1);
}

// The right key on a full disk is no wrong key: the page shows its general error line, the throttle counts
// nothing, and the old master password still opens the vault.
TEST_F(ForgotPasswordFlowTest, TheRightKeyOnAFullDiskShowsTheErrorAndCountsNoAttempt) {
  // The test keeps its own pointer to the file layer it hands to the program, so it can switch
  // refusal on and off while the program runs.
  auto disk = std::make_shared<test::RefusingKeyFileIo>();
  keyFileIo = disk;
  lockedVault();
  ASSERT_FALSE(recoveryKey.isEmpty());
  ASSERT_NE(openForgotPassword(), nullptr);
  // Refusal starts only now, because making the vault has to write the key file.
  disk->refusing = true;
  type("forgotPasswordRecoveryKey", recoveryKey);
  type("forgotPasswordNew", QStringLiteral("Ember-Orchard-2041"));
  type("forgotPasswordConfirm", QStringLiteral("Ember-Orchard-2041"));
  click(find<QPushButton>("forgotPasswordReset"));
  // The key file's writes are tried again on the test's clock before they give up.
  ASSERT_TRUE(until([&] {
    // The clock moves inside the polled condition because each retry sets its wait only after the
    // one before has failed; a single jump beforehand would not reach the later ones.
    clock->advance(200);
    return !errorLine().isEmpty() && find<QPushButton>("forgotPasswordReset")->isEnabled();
  }));
  EXPECT_EQ(errorLine(), en().unexpectedError());
  EXPECT_EQ(auth->state(), AuthState::locked);
  EXPECT_FALSE(CryptoService::isUnlocked());
  disk->refusing = false;
  EXPECT_EQ(test::await(scope->read(unlockThrottleProvider).vault().failures()), 0);

  click(app->homePage()->findChild<QToolButton*>(QStringLiteral("restorePageBack")));
  // Here null is the success: the unlock screen can take the password once the page is gone.
  ASSERT_TRUE(until([&] { return app->homePage()->findChild<ForgotPasswordScreen*>() == nullptr; }));
  enterPassword(QString::fromLatin1(test::kPassword));
  EXPECT_TRUE(untilState(AuthState::unlocked));
}

TEST_F(ForgotPasswordFlowTest, WithoutARecoveryKeyTheVaultIsDeletedAfterTheConfirmation) {
  lockedVault();
  ASSERT_NE(openForgotPassword(), nullptr);
  click(find<QPushButton>("vaultResetLink"));
  QLineEdit* word = nullptr;
  // The confirmation field is searched for in every top-level window, as a dialog need not sit
  // under the home page, and hidden copies are passed over.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (auto* field = top->findChild<QLineEdit*>(QStringLiteral("vaultResetConfirmField")); field && field->isVisible()) {
      word = field;
    }
  }
  ASSERT_NE(word, nullptr);
  QTest::keyClicks(word, en().resetVaultConfirmWord());
  click(dialogButton("vaultResetConfirm"));
  EXPECT_TRUE(untilState(AuthState::onboarding));
  EXPECT_FALSE(CryptoService::isUnlocked());
}

TEST(RenewalFirstMessage, ABlockedOrAnOwnRenewalSaysMoreThanTheWaitAlone) {
  const AppLocalizations& t = englishAppLocalizations();
  const QString blank = QStringLiteral("\n\n");
  struct Case {
    const char* name;
    std::optional<VaultKeyNotice> notice;
    std::optional<PendingRotationSnapshot> snapshot;
    QString message;
  };
  // The own and adopted cases differ only in the snapshot's second value: false adds the advice to
  // keep the key, true leaves the pending text alone. With neither notice nor snapshot the pending
  // text is still the answer.
  const QList<Case> cases = {
      {"blocked", VaultKeyNotice::blocked, PendingRotationSnapshot{std::nullopt, false, true},
       t.vaultKeyRenewalBlocked() + blank + t.vaultKeyRenewalPending()},
      {"own renewal", VaultKeyNotice::pending, PendingRotationSnapshot{QStringLiteral("next"), false, false},
       t.vaultKeyRenewalPending() + blank + t.vaultKeyRenewalPendingKeepKey()},
      {"adopted renewal", VaultKeyNotice::pending, PendingRotationSnapshot{QStringLiteral("next"), true, false},
       t.vaultKeyRenewalPending()},
      {"no snapshot", std::nullopt, std::nullopt, t.vaultKeyRenewalPending()},
  };
  for (const Case& c : cases) EXPECT_EQ(renewalFirstMessage(c.notice, c.snapshot, t), c.message) << c.name;
}

}  // namespace
}  // namespace kv
