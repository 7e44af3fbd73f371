// The master password, a recovery key and a backup password leave their fields only as a secret copy: marked
// for clipboard managers, gone after the clear's delay and at a lock. Hidden, they do not leave at all.

#include "tests/app/auth_e2e/secret_clipboard_fixture.h"

#include "app/features/settings/password_input_page.h"
#include "app/features/vault/vault_screen.h"
#include "app/services/desktop/clipboard_service.h"
#include "host/core/clipboard_channels.h"
#include "host/platform/sensitive_clipboard.h"
#include "platform/ui/navigator.h"
#include "tests/app/auth_e2e/forgot_password_page.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMimeData>

namespace kv::test {
namespace {

// Drives one secret field per case to its screen by presses and keys, then checks what copying
// from it leaves on the clipboard. reachField must run first: it sets the field and eye that the
// copy helpers work on and returns the secret to compare with. The test copies with the field
// hidden, then shown by keys, then shown through the context menu, and openVault carries the same
// screen on to an unlocked vault so that a lock can follow. The clipboard end, the text put there
// beforehand and the clock come from the base fixture.
const QString kNewPassword = QStringLiteral("Ember-Orchard-2041");

enum class Field { setUp, setUpConfirm, unlock, forgotKey, forgotNew, forgotConfirm, backupPassword };

// One case of the suite; the name becomes the end of the test's name, so it must be unique and
// made only of characters that gtest accepts there.
struct Case {
  Field field;
  const char* name;
};

class SecretFieldClipboardTest : public SecretClipboardRunTest, public ::testing::WithParamInterface<Case> {
 protected:

  // The field of the case on its screen, holding its secret, shown. Returns the secret.
  QString reachField() {
    switch (GetParam().field) {
      case Field::setUp:
      case Field::setUpConfirm: {
        launch();
        EXPECT_TRUE(untilState(AuthState::onboarding));
        // Four presses of next lead through the onboarding before the button that creates a vault
        // is pressed.
        for (int page = 0; page < 4; ++page) click(find<QPushButton>("onboarding_next"));
        click(find<QPushButton>("onboarding_create_vault"));
        EXPECT_TRUE(untilState(AuthState::firstLaunch));
        // Both fields get the same password in either case, because openVault later submits this
        // very form.
        fillField(find<QLineEdit>("authPasswordField"), QString::fromLatin1(kPassword));
        fillField(find<QLineEdit>("authConfirmField"), QString::fromLatin1(kPassword));
        field = find<QLineEdit>(GetParam().field == Field::setUp ? "authPasswordField" : "authConfirmField");
        // The confirm field is shown by the password field's eye, so the setUpConfirm case also
        // checks that one press uncovers both.
        eye = find<QToolButton>("authPasswordVisibility");
        return QString::fromLatin1(kPassword);
      }
      case Field::unlock:
        createLockedVault(recoveryKey);
        field = find<QLineEdit>("authPasswordField");
        fillField(field, QString::fromLatin1(kPassword));
        eye = find<QToolButton>("authPasswordVisibility");
        return QString::fromLatin1(kPassword);
      case Field::forgotKey:
      case Field::forgotNew:
      case Field::forgotConfirm: {
        createLockedVault(recoveryKey);
        click(find<QPushButton>("authForgotPasswordButton"));
        EXPECT_TRUE(untilShown(QStringLiteral("forgotPasswordRecoveryKey")));
        typeIntoField(app->homePage(), "forgotPasswordRecoveryKey", recoveryKey);
        typeIntoField(app->homePage(), "forgotPasswordNew", kNewPassword);
        typeIntoField(app->homePage(), "forgotPasswordConfirm", kNewPassword);
        const Field which = GetParam().field;
        field = find<QLineEdit>(which == Field::forgotKey   ? "forgotPasswordRecoveryKey"
                                : which == Field::forgotNew ? "forgotPasswordNew"
                                                            : "forgotPasswordConfirm");
        // The key is typed in the open; the new passwords have their eye.
        if (which != Field::forgotKey) eye = qobject_cast<QToolButton*>(shown(QStringLiteral("forgotPasswordNewVisibility")));
        return which == Field::forgotKey ? recoveryKey : kNewPassword;
      }
      case Field::backupPassword: {
        createVault();
        auto* vault = slot->findChild<VaultScreen*>();
        EXPECT_NE(vault, nullptr);
        ui::Navigator* navigator = vault ? ui::Navigator::of(vault) : nullptr;
        EXPECT_NE(navigator, nullptr);
        // EXPECT only records the failure and goes on, so this return keeps the null navigator
        // from being used; the test then stops at its HasFailure check.
        if (!navigator) return {};
        // The last argument asks for the page with a second field, which is filled below through
        // confirmField().
        page = new PasswordInputPage(QStringLiteral("Backup password"), QStringLiteral("Type it twice"), true);
        navigator->push(page);
        EXPECT_TRUE(until([&] { return page && page->isVisible(); }));
        field = page->passwordField();
        fillField(field, kNewPassword);
        fillField(page->confirmField(), kNewPassword);
        eye = page->eyeButton();
        return kNewPassword;
      }
    }
    return {};
  }

  // From the field's screen to an open vault, as its user goes on.
  void openVault() {
    switch (GetParam().field) {
      case Field::setUp:
      case Field::setUpConfirm:
        // Return goes to the confirm field in both set-up cases, whichever of the two is under
        // test. The recovery key shown next has to be pressed and confirmed before the vault is
        // open.
        QTest::keyClick(find<QLineEdit>("authConfirmField"), Qt::Key_Return);
        settle();
        ASSERT_TRUE(untilState(AuthState::showingRecoveryKey));
        click(find<QWidget>("recoveryKeyBox"));
        confirmRecoveryKey();
        return;
      case Field::unlock:
        QTest::keyClick(field, Qt::Key_Return);
        ASSERT_TRUE(untilState(AuthState::unlocked));
        return;
      case Field::forgotKey:
      case Field::forgotNew:
      case Field::forgotConfirm:
        click(find<QPushButton>("forgotPasswordReset"));
        ASSERT_TRUE(untilState(AuthState::unlocked));
        return;
      // createVault already left this vault open with the page on top of it, so there is nothing
      // to do.
      case Field::backupPassword:
        return;
    }
  }

  void fillField(QLineEdit* input, const QString& text) {
    // A failed ASSERT leaves only this helper; reachField goes on, and the test notices through
    // HasFailure.
    ASSERT_NE(input, nullptr);
    tap(input);
    QTest::keyClicks(input, text);
    settle();
  }

  // Ctrl A then Ctrl C, as the keyboard gives them.
  void copyByKeys() {
    // A press on the eye or a menu opened earlier can have taken the focus, so it is given back
    // before the keys.
    field->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    settle();
  }

  // Everything selected, then the field's context menu and its Copy entry.
  void copyByMenu() {
    field->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    const QPoint at = field->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, field->mapToGlobal(at));
    QApplication::sendEvent(field, &event);
    settle();
    QMenu* menu = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      // The menu is a window of its own, so it is looked for among the top-level widgets and told
      // by being visible.
      if (auto* shownMenu = qobject_cast<QMenu*>(top); shownMenu && shownMenu->isVisible()) menu = shownMenu;
    }
    ASSERT_NE(menu, nullptr) << "the field's context menu";
    QAction* copy = nullptr;
    for (QAction* action : menu->actions()) {
      // Only the start is compared, because Qt can add the shortcut after the entry's name.
      if (action->text().startsWith(QStringLiteral("&Copy"))) copy = action;
    }
    ASSERT_NE(copy, nullptr);
    ASSERT_TRUE(copy->isEnabled());
    const QRect place = menu->actionGeometry(copy);
    // The entry is pressed where the menu draws it instead of being triggered directly, so the
    // copy takes the way a user's press takes.
    QTest::mouseClick(menu, Qt::LeftButton, {}, place.center());
    settle();
  }

  QLineEdit* field = nullptr;
  QToolButton* eye = nullptr;
  // Becomes null when the page is deleted, which the wait in reachField allows for.
  QPointer<PasswordInputPage> page;
  // Filled by createLockedVault; in the forgotKey case it is also the secret under test.
  QString recoveryKey;
};

TEST_P(SecretFieldClipboardTest, ACopyIsMarkedForClipboardManagersAndGoesAfterTheDelayAndAtALock) {
  const QString secret = reachField();
  // HasFailure and not HasFatalFailure, because reachField reports its problems with EXPECT.
  ASSERT_FALSE(HasFailure());
  ASSERT_NE(field, nullptr);
  ASSERT_EQ(field->text(), secret);

  // The recovery key's field has no eye, so that case skips the hidden part and must already show
  // its text.
  if (eye) {
    // Hidden, as the toolkit's password mode: nothing is copied.
    ASSERT_NE(field->echoMode(), QLineEdit::Normal);
    copyByKeys();
    // The text from SetUp is still there, so the hidden copy neither put the secret on the
    // clipboard nor emptied it.
    EXPECT_EQ(boardText(), QStringLiteral("before"));
    tap(eye);
  }
  ASSERT_EQ(field->echoMode(), QLineEdit::Normal);

  copyByKeys();
  ASSERT_NO_FATAL_FAILURE(expectHintedCopyUntilTheDelayEnds(secret));

  // The first copy is gone by now, so a hinted copy found here can only come from the menu. The
  // clock is not advanced by this test after it, which leaves the clearing below to the lock.
  copyByMenu();
  ASSERT_TRUE(until([&] { return boardHoldsHintedCopy(secret); })) << "the clipboard holds: " << boardText().toStdString();
  // The lock has to start from an open vault, and most cases are still on a screen before it.
  openVault();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(auth->state(), AuthState::unlocked);
  app->lockNow();
  ASSERT_TRUE(untilState(AuthState::locked));
  EXPECT_TRUE(until([] { return boardText().isEmpty(); })) << boardText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(EverySecretField, SecretFieldClipboardTest,
                         ::testing::Values(Case{Field::setUp, "SetUp"}, Case{Field::setUpConfirm, "SetUpConfirm"},
                                           Case{Field::unlock, "Unlock"}, Case{Field::forgotKey, "ForgotKey"},
                                           Case{Field::forgotNew, "ForgotNew"},
                                           Case{Field::forgotConfirm, "ForgotConfirm"},
                                           Case{Field::backupPassword, "BackupPassword"}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::test
