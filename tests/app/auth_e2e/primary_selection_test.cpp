// Secrets, shown or hidden, never reach the primary selection, which any program on the display reads with a middle
// click, past the clipboard's clear and past the lock; an ordinary field's selection still does. The offscreen
// platform has no selection, so the check runs the real app root again in a child process on an X server of the
// test's own.

#include "tests/app/auth_e2e/app_run_fixture.h"
#include "tests/app/auth_e2e/desktop_session.h"

#include "app/features/editor/add_item_screen.h"
#include "app/features/home/share_copy_presenter.h"
#include "app/features/home/share_text_dialog.h"
#include "app/features/settings/password_input_page.h"
#include "app/features/vault/vault_screen.h"
#include "platform/ui/navigator.h"
#include "platform/async/uncaught_errors.h"

#include <QAbstractScrollArea>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QToolButton>

namespace kv::test {
namespace {

// Each child test opens one of the app's screens, selects a field's text as a user would and reads
// the display's selection back. The plain TEST at the end starts the X server and runs those tests
// one by one in child processes. This environment variable tells the two roles apart: the fixtures
// skip unless it is "1", the parent skips when it is. An empty selection alone proves little, so
// the tests also check that the same gestures publish an ordinary field's text and that the secret
// really was selected.
constexpr char kChildFlag[] = "KV_PRIMARY_SELECTION_CHILD";
const QString kUser = QStringLiteral("alice");
// One unbroken run of letters and digits, so a double click anywhere in it takes the whole secret
// as a single word.
const QString kSecret = QStringLiteral("Tangerine42Quill");

// Reads the selection, not the clipboard that Ctrl C fills; the share view's test looks at both
// and they must not be mixed up.
QString primary() { return QGuiApplication::clipboard()->text(QClipboard::Selection); }

// A double click selects the word under the pointer; the release after it hands the selection over.
void selectByDoubleClick(QWidget* input) {
  input->setFocus(Qt::MouseFocusReason);
  // A text area takes the mouse on its viewport.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(input)) input = area->viewport();
  // Twelve pixels in lands on the first word of left-to-right text. The height is read after the
  // switch to the viewport, so the point is in the coordinates of the widget that gets the events.
  const QPoint at(12, input->height() / 2);
  QTest::mousePress(input, Qt::LeftButton, {}, at);
  QTest::mouseRelease(input, Qt::LeftButton, {}, at);
  QTest::mouseDClick(input, Qt::LeftButton, {}, at);
  QTest::mouseRelease(input, Qt::LeftButton, {}, at);
  // Handling one event can post others, so the queue is run several times. This is a number of
  // passes, not a waiting time: processEvents returns at once when nothing is pending.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

// A masked line edit counts as having nothing selected, so a caller that expects the secret here
// also proves that the field shows it. Null or another kind of widget gives an empty string too.
QString selectedText(QWidget* input) {
  if (auto* line = qobject_cast<QLineEdit*>(input)) return line->echoMode() == QLineEdit::Normal ? line->selectedText() : QString();
  if (auto* area = qobject_cast<QPlainTextEdit*>(input)) return area->textCursor().selectedText();
  return {};
}

// Searches the widgets of the whole application, so dialogs in windows of their own are found as
// well. Hidden widgets of the same name are passed over; null therefore means "not showing", which
// the waits use both for opening and for closing.
QWidget* visibleNamed(const QString& name) {
  for (QWidget* w : QApplication::allWidgets()) {
    if (w->objectName() == name && w->isVisible()) return w;
  }
  return nullptr;
}

// The set-up, unlock and recovery screens, before or without an open vault.
class PrimarySelectionAuthChild : public AppRunTest {
 protected:
  void SetUp() override {
    // The skip comes before the base set-up, so an ordinary run of the test program does not start
    // the app here.
    if (qgetenv(kChildFlag) != "1") GTEST_SKIP() << "runs inside the X11 check";
    AppRunTest::SetUp();
    // On a platform without a selection every "is not in the selection" check would pass for
    // nothing, so a wrong platform fails the test at once.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(QGuiApplication::clipboard()->supportsSelection());
  }

  void lockAndWait() {
    auth->lock();
    ASSERT_TRUE(untilState(AuthState::locked));
  }
};

// The item editors, in an open vault.
class PrimarySelectionChild : public PrimarySelectionAuthChild {
 protected:
  void SetUp() override {
    PrimarySelectionAuthChild::SetUp();
    // A skip or a failed assertion returns only from the base SetUp, not from this one. Without
    // this line an ordinary run would go on to create a vault after the skip.
    if (IsSkipped() || HasFatalFailure()) return;
    createVault();
  }
};


TEST_F(PrimarySelectionChild, TheNarrowEditorKeepsARevealedPasswordOutOfThePrimarySelection) {
  auto* vault = slot->findChild<VaultScreen*>();
  ASSERT_NE(vault, nullptr);
  AddItemScreenArgs args;
  args.prefillUsername = kUser;
  args.prefillPassword = kSecret;
  // The lambda captures nothing and takes its values as parameters, which are kept in the
  // coroutine's frame. Captures would live in the temporary lambda object, which is gone after
  // this statement while the coroutine may still be suspended.
  startDetached([](VaultScreen* context, AddItemScreenArgs a) -> QCoro::Task<> {
    co_await AddItemScreen::open(context, std::move(a));
  }(vault, args));
  ASSERT_TRUE(until([] { return visibleNamed(QStringLiteral("field-password")) != nullptr; }));

  QWidget* username = visibleNamed(QStringLiteral("field-username"));
  ASSERT_NE(username, nullptr);
  // The ordinary field goes first: it shows that the gesture publishes on this display, and it
  // leaves a known, harmless text in the selection before the password is tried.
  selectByDoubleClick(username);
  EXPECT_EQ(primary(), kUser) << "an ordinary field's selection is the user's to paste";

  // A prefilled password opens shown; hidden, the reveal button shows it.
  if (auto* masked = qobject_cast<QLineEdit*>(visibleNamed(QStringLiteral("field-password")));
      masked && masked->echoMode() != QLineEdit::Normal) {
    auto* reveal = qobject_cast<QToolButton*>(visibleNamed(QStringLiteral("field-password-reveal")));
    ASSERT_NE(reveal, nullptr);
    QTest::mouseClick(reveal, Qt::LeftButton);
    settle();
  }
  // Looked up again after a possible reveal instead of reusing the earlier pointer. The field may
  // be a line edit or a text area; the two helpers below take either.
  QWidget* password = visibleNamed(QStringLiteral("field-password"));
  ASSERT_NE(password, nullptr);
  selectByDoubleClick(password);
  // Without this check a double click that missed the text would leave the selection free of the
  // secret and the next line would pass.
  EXPECT_TRUE(selectedText(password).contains(kSecret)) << "the shown password is selected";
  EXPECT_FALSE(primary().contains(kSecret)) << primary().toStdString();
}

// A mouse click as the window system delivers it: a press and a release.
void clickOn(QWidget* w) {
  const QPoint at = w->rect().center();
  QTest::mousePress(w, Qt::LeftButton, {}, at);
  QTest::mouseRelease(w, Qt::LeftButton, {}, at);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

void typeInto(QWidget* field, const QString& text) {
  clickOn(field);
  QTest::keyClicks(field, text);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

TEST_F(PrimarySelectionChild, TheDesktopPanesEditorKeepsARevealedPasswordOutOfThePrimarySelection) {
  auto* vault = slot->findChild<VaultScreen*>();
  ASSERT_NE(vault, nullptr);
  slot->resize(1280, 800);
  // The shell pointer can still be null right after the resize, so it is tested on every pass
  // before its visibility.
  ASSERT_TRUE(until([&] { return vault->desktopShell() && vault->desktopShell()->isVisible(); }))
      << "the desktop shell at 1280 px";
  // The first visit's help sheet goes by Escape.
  if (until([] { return visibleNamed(QStringLiteral("help_sheet_all_topics")) != nullptr; })) {
    slot->activateWindow();
    (void)QTest::qWaitForWindowActive(slot.get(), 5000);
    QWidget* sheet = visibleNamed(QStringLiteral("help_sheet_all_topics"));
    // Escape goes to the focused widget, as a real key press would, and to the sheet itself when
    // nothing has the focus. That is why the result of the wait for activation can be ignored.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet, Qt::Key_Escape);
    ASSERT_TRUE(until([] { return visibleNamed(QStringLiteral("help_sheet_all_topics")) == nullptr; }));
  }
  ASSERT_TRUE(until([] { return visibleNamed(QStringLiteral("desk_empty_new_item")) != nullptr; }));
  clickOn(visibleNamed(QStringLiteral("desk_empty_new_item")));
  ASSERT_TRUE(until([] { return visibleNamed(QStringLiteral("desk_new_type_credential")) != nullptr; }));
  clickOn(visibleNamed(QStringLiteral("desk_new_type_credential")));
  ASSERT_TRUE(until([] { return visibleNamed(QStringLiteral("desk_edit_field_password")) != nullptr; }));
  // This form opens empty, unlike the prefilled narrow editor, so both values are typed in.
  typeInto(visibleNamed(QStringLiteral("desk_edit_field_username")), kUser);
  typeInto(visibleNamed(QStringLiteral("desk_edit_field_password")), kSecret);

  selectByDoubleClick(visibleNamed(QStringLiteral("desk_edit_field_username")));
  EXPECT_EQ(primary(), kUser) << "an ordinary field's selection is the user's to paste";

  if (auto* masked = qobject_cast<QLineEdit*>(visibleNamed(QStringLiteral("desk_edit_field_password")));
      masked && masked->echoMode() != QLineEdit::Normal) {
    QWidget* reveal = visibleNamed(QStringLiteral("desk_edit_reveal_password"));
    ASSERT_NE(reveal, nullptr);
    clickOn(reveal);
    settle();
  }
  // The field is found anew on each pass, so the wait also holds if the reveal replaces the
  // widget. It ends only with a line edit that shows its text.
  ASSERT_TRUE(until([] {
    auto* line = qobject_cast<QLineEdit*>(visibleNamed(QStringLiteral("desk_edit_field_password")));
    return line && line->echoMode() == QLineEdit::Normal;
  }));
  QWidget* password = visibleNamed(QStringLiteral("desk_edit_field_password"));
  selectByDoubleClick(password);
  EXPECT_TRUE(selectedText(password).contains(kSecret)) << "the shown password is selected";
  EXPECT_FALSE(primary().contains(kSecret)) << primary().toStdString();
}

// Every way a user selects the whole text of a field: Ctrl A, a double click on a word, a drag across it.
enum class Gesture { selectAll, doubleClick, drag };

void select(QLineEdit* field, Gesture gesture) {
  QCoreApplication::processEvents();
  const int y = field->height() / 2;
  switch (gesture) {
    case Gesture::selectAll:
      // A line edit selects everything by itself when it gets the focus by Tab or a shortcut. This
      // focus reason does not, so the selection comes from Ctrl A alone.
      field->setFocus(Qt::OtherFocusReason);
      QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
      break;
    case Gesture::doubleClick:
      selectByDoubleClick(field);
      break;
    case Gesture::drag:
      field->setFocus(Qt::MouseFocusReason);
      // Scrolls a long text back to its start, so the drag begins at the first character.
      field->setCursorPosition(0);
      // The drag stays two pixels inside each edge: in a field 200 wide and 32 high it goes from x
      // 2 over 100 to 198, at y 16. The release ends the gesture, so it must come last.
      QTest::mousePress(field, Qt::LeftButton, {}, QPoint(2, y));
      QTest::mouseMove(field, QPoint(field->width() / 2, y));
      QTest::mouseMove(field, QPoint(field->width() - 2, y));
      QTest::mouseRelease(field, Qt::LeftButton, {}, QPoint(field->width() - 2, y));
      break;
  }
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

// The traces print these as numbers: 0 is Ctrl A, 1 the double click, 2 the drag.
constexpr Gesture kGestures[] = {Gesture::selectAll, Gesture::doubleClick, Gesture::drag};

// The gestures publish an ordinary field's selection on this display, so a secret field's empty selection
// is the guard's doing.
void expectGesturesPublish(QWidget* window) {
  // The trial field is a child of the window under test, so it meets the same conditions there as
  // the secret fields. Its text is one word, which lets the double click take all of it.
  auto* plain = new QLineEdit(window);
  plain->setText(QStringLiteral("Lighthouse"));
  plain->setGeometry(0, 0, 200, 32);
  plain->show();
  plain->raise();
  for (Gesture gesture : kGestures) {
    SCOPED_TRACE(static_cast<int>(gesture));
    // Emptied before each gesture, or the text published by the previous one would satisfy the
    // check.
    QGuiApplication::clipboard()->clear(QClipboard::Selection);
    plain->deselect();
    select(plain, gesture);
    EXPECT_EQ(primary(), QStringLiteral("Lighthouse"));
  }
  // Removed before the caller goes on, so it neither covers the real fields nor keeps the focus.
  delete plain;
}

// The field holds `secret`; no gesture hands it to the primary selection, hidden or shown.
void expectKeptOut(QLineEdit* field, const QString& secret) {
  ASSERT_NE(field, nullptr);
  // Shows that the typing arrived and that the field kept the text unchanged; otherwise the search
  // below would look for something the field never held.
  ASSERT_EQ(field->text(), secret);
  for (Gesture gesture : kGestures) {
    SCOPED_TRACE(static_cast<int>(gesture));
    QGuiApplication::clipboard()->clear(QClipboard::Selection);
    // Clears what the last gesture selected, so the check for selected text speaks for this
    // gesture alone.
    field->deselect();
    select(field, gesture);
    EXPECT_TRUE(field->hasSelectedText()) << "the gesture selected the field's text";
    // Only the beginning is searched for: with Tangerine42Quill it is "Tanger", so a selection
    // that stops short of the last letters is still noticed.
    EXPECT_FALSE(primary().contains(secret.left(6))) << primary().toStdString();
  }
}

void typeText(QLineEdit* field, const QString& text) {
  ASSERT_NE(field, nullptr);
  field->setFocus(Qt::OtherFocusReason);
  QTest::keyClicks(field, text);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

TEST_F(PrimarySelectionAuthChild, TheSetUpScreenKeepsBothPasswordsOutOfThePrimarySelection) {
  launch();
  ASSERT_TRUE(untilState(AuthState::onboarding));
  // Four steps lead from the first of the five pages to the last, where the button that creates
  // the vault is.
  for (int page = 0; page < 4; ++page) click(find<QPushButton>("onboarding_next"));
  click(find<QPushButton>("onboarding_create_vault"));
  ASSERT_TRUE(untilState(AuthState::firstLaunch));
  expectGesturesPublish(authScreen());

  auto* password = find<QLineEdit>("authPasswordField");
  auto* confirm = find<QLineEdit>("authConfirmField");
  typeText(password, kSecret);
  typeText(confirm, kSecret);
  expectKeptOut(password, kSecret);
  expectKeptOut(confirm, kSecret);
  // One button uncovers both fields, so both echo modes are checked before the second round, which
  // repeats the gestures on readable text.
  tap(find<QToolButton>("authPasswordVisibility"));
  ASSERT_EQ(password->echoMode(), QLineEdit::Normal);
  ASSERT_EQ(confirm->echoMode(), QLineEdit::Normal);
  expectKeptOut(password, kSecret);
  expectKeptOut(confirm, kSecret);
}

TEST_F(PrimarySelectionAuthChild, TheUnlockScreenKeepsTheMasterPasswordOutOfThePrimarySelection) {
  createVault();
  ASSERT_FALSE(HasFatalFailure());
  lockAndWait();
  expectGesturesPublish(authScreen());

  auto* password = find<QLineEdit>("authPasswordField");
  // This text is only selected, never submitted; the real master password is entered further down.
  typeText(password, kSecret);
  expectKeptOut(password, kSecret);
  tap(find<QToolButton>("authPasswordVisibility"));
  ASSERT_EQ(password->echoMode(), QLineEdit::Normal);
  expectKeptOut(password, kSecret);

  // The master password still unlocks; nothing it typed is left in the selection after.
  password->clear();
  enterPassword(QString::fromLatin1(kPassword));
  ASSERT_TRUE(untilState(AuthState::unlocked));
  EXPECT_FALSE(primary().contains(kSecret));
}

TEST_F(PrimarySelectionAuthChild, TheForgotPasswordPageKeepsTheRecoveryKeyAndNewPasswordsOut) {
  createVault();
  ASSERT_FALSE(HasFatalFailure());
  lockAndWait();
  tap(find<QPushButton>("authForgotPasswordButton"));
  ASSERT_TRUE(untilShown(QStringLiteral("forgotPasswordRecoveryKey")));
  auto* key = qobject_cast<QLineEdit*>(shown(QStringLiteral("forgotPasswordRecoveryKey")));
  auto* fresh = qobject_cast<QLineEdit*>(shown(QStringLiteral("forgotPasswordNew")));
  auto* confirm = qobject_cast<QLineEdit*>(shown(QStringLiteral("forgotPasswordConfirm")));
  ASSERT_NE(key, nullptr);
  ASSERT_NE(fresh, nullptr);
  ASSERT_NE(confirm, nullptr);
  ASSERT_EQ(key->echoMode(), QLineEdit::Normal) << "the recovery key is typed in the open";
  expectGesturesPublish(key->window());

  // The form is not submitted, so this need not be a key that opens the vault. It only has to stay
  // in the field exactly as typed.
  const QString recoveryKey = QStringLiteral("QWERT-YUIOP-ASDFG-HJKLZ-XCVBNM");
  typeText(key, recoveryKey);
  typeText(fresh, kSecret);
  typeText(confirm, kSecret);
  expectKeptOut(key, recoveryKey);
  tap(shown(QStringLiteral("forgotPasswordNewVisibility")));
  ASSERT_EQ(fresh->echoMode(), QLineEdit::Normal);
  expectKeptOut(fresh, kSecret);
  expectKeptOut(confirm, kSecret);
}

// The page every backup, import, export and gate password is typed on.
TEST_F(PrimarySelectionAuthChild, ThePasswordPageKeepsItsFieldsOutOfThePrimarySelection) {
  createVault();
  ASSERT_FALSE(HasFatalFailure());
  auto* vault = slot->findChild<VaultScreen*>();
  ASSERT_NE(vault, nullptr);
  ui::Navigator* navigator = ui::Navigator::of(vault);
  ASSERT_NE(navigator, nullptr);
  QPointer<PasswordInputPage> page =
      new PasswordInputPage(QStringLiteral("Backup password"), QStringLiteral("Type it twice"), true);
  // The page is held by a QPointer, which turns null if the page is deleted, so the wait below can
  // test it without touching a dead object.
  navigator->push(page);
  ASSERT_TRUE(until([&] { return page && page->isVisible(); }));
  expectGesturesPublish(page);

  typeText(page->passwordField(), kSecret);
  typeText(page->confirmField(), kSecret);
  expectKeptOut(page->passwordField(), kSecret);
  expectKeptOut(page->confirmField(), kSecret);
  tap(page->eyeButton());
  ASSERT_EQ(page->passwordField()->echoMode(), QLineEdit::Normal);
  expectKeptOut(page->passwordField(), kSecret);
  expectKeptOut(page->confirmField(), kSecret);
  page->leave();
  settle();
}

// The share view shows an item's whole text: no line of it reaches the primary selection by any gesture, Ctrl C
// puts the selection on the clipboard as plain text, and the lock takes it off again.
TEST_F(PrimarySelectionChild, TheShareViewKeepsItsTextOutOfThePrimarySelection) {
  // Three lines, matching the three line edits expected below; the password is in the last one,
  // which the copy step relies on.
  const QString text = QStringLiteral("Title: Mail\nUsername / Email: ") + kUser + QStringLiteral("\nPassword: ") + kSecret;
  bool closed = false;
  // The presenter and the text are parameters, so they live as long as the coroutine. The flag is
  // a local of the test reached by pointer; the wait for it after Cancel lets the coroutine finish
  // before the local goes away.
  startDetached([](ShareService::SharePresenter present, QString shown, bool* done) -> QCoro::Task<> {
    QCoro::Task<void> presenting = present(std::move(shown), QRect());
    co_await std::move(presenting);
    *done = true;
  }(shareCopyDialogPresenter(slot.get()), text, &closed));
  ASSERT_TRUE(until([] { return visibleNamed(QStringLiteral("share_text_dialog")) != nullptr; }));
  auto* dialog = qobject_cast<ShareTextDialog*>(visibleNamed(QStringLiteral("share_text_dialog")));
  ASSERT_NE(dialog, nullptr);
  ASSERT_EQ(dialog->lines().size(), 3);
  expectGesturesPublish(dialog->window());
  // Each line is tested with its own full text, the title and user name included, since the dialog
  // makes no difference between secret and ordinary lines.
  for (QLineEdit* line : dialog->lines()) expectKeptOut(line, line->text());

  QLineEdit* password = dialog->lines().back();
  select(password, Gesture::selectAll);
  QTest::keyClick(password, Qt::Key_C, Qt::ControlModifier);
  ASSERT_TRUE(until([] { return QGuiApplication::clipboard()->text().contains(kSecret); })) << "Ctrl C copied nothing";
  const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
  ASSERT_NE(copied, nullptr);
  // The whole list of formats is compared, so an additional one such as HTML fails the test.
  EXPECT_EQ(copied->formats(), QStringList{QStringLiteral("text/plain")}) << "only plain text";
  EXPECT_FALSE(primary().contains(kSecret)) << primary().toStdString();

  clickOn(dialog->cancelButton());
  ASSERT_TRUE(until([&] { return closed; }));
  EXPECT_FALSE(primary().contains(kSecret));
  lockAndWait();
  // Waits rather than checking once, because the clipboard may be emptied a little after the
  // locked state is reached.
  EXPECT_TRUE(until([] { return !QGuiApplication::clipboard()->text().contains(kSecret); })) << "the lock left the copy";
  EXPECT_FALSE(primary().contains(kSecret));
}

// The parent: an X server of its own and the child on it.
TEST(PrimarySelectionOnX11, EverySecretFieldKeepsItsSelectionOutOfThePrimarySelection) {
  // The child runs the same program, so this keeps it from starting an X server and children of
  // its own.
  if (qgetenv(kChildFlag) == "1") GTEST_SKIP();
  XServer x;
  ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
  // One child for each screen: an app run keeps its home for the whole process.
  for (const char* name : {"PrimarySelectionChild.TheNarrowEditorKeepsARevealedPasswordOutOfThePrimarySelection",
                           "PrimarySelectionChild.TheDesktopPanesEditorKeepsARevealedPasswordOutOfThePrimarySelection",
                           "PrimarySelectionChild.TheShareViewKeepsItsTextOutOfThePrimarySelection",
                           "PrimarySelectionAuthChild.TheSetUpScreenKeepsBothPasswordsOutOfThePrimarySelection",
                           "PrimarySelectionAuthChild.TheUnlockScreenKeepsTheMasterPasswordOutOfThePrimarySelection",
                           "PrimarySelectionAuthChild.TheForgotPasswordPageKeepsTheRecoveryKeyAndNewPasswordsOut",
                           "PrimarySelectionAuthChild.ThePasswordPageKeepsItsFieldsOutOfThePrimarySelection"}) {
    // The names must match the fixtures and tests above to the letter. A new child test has to be
    // added to the list as well, or it is only ever skipped.
    SCOPED_TRACE(name);
    const ChildTestRun run = runTestOnDisplay(x.display(), kChildFlag, QString::fromLatin1(name));
    EXPECT_TRUE(run.passed()) << run.output.constData();
  }
}

}  // namespace
}  // namespace kv::test
