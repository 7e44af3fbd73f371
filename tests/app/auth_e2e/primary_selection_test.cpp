// Revealed secrets never reach the primary selection, which any program on the display reads with a middle
// click, past the clipboard's clear and past the lock; an ordinary field's selection still does. The offscreen
// platform has no selection, so the check runs the real app root again in a child process on an X server of the
// test's own.

#include "tests/app/auth_e2e/app_run_fixture.h"
#include "tests/app/auth_e2e/desktop_session.h"

#include "app/features/editor/add_item_screen.h"
#include "app/features/vault/vault_screen.h"
#include "platform/async/uncaught_errors.h"

#include <QAbstractScrollArea>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QToolButton>

namespace kv::test {
namespace {

constexpr char kChildFlag[] = "KV_PRIMARY_SELECTION_CHILD";
const QString kUser = QStringLiteral("alice");
const QString kSecret = QStringLiteral("Tangerine42Quill");

QString primary() { return QGuiApplication::clipboard()->text(QClipboard::Selection); }

// A double click selects the word under the pointer; the release after it hands the selection over.
void selectByDoubleClick(QWidget* input) {
  input->setFocus(Qt::MouseFocusReason);
  // A text area takes the mouse on its viewport.
  if (auto* area = qobject_cast<QAbstractScrollArea*>(input)) input = area->viewport();
  const QPoint at(12, input->height() / 2);
  QTest::mousePress(input, Qt::LeftButton, {}, at);
  QTest::mouseRelease(input, Qt::LeftButton, {}, at);
  QTest::mouseDClick(input, Qt::LeftButton, {}, at);
  QTest::mouseRelease(input, Qt::LeftButton, {}, at);
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

QString selectedText(QWidget* input) {
  if (auto* line = qobject_cast<QLineEdit*>(input)) return line->echoMode() == QLineEdit::Normal ? line->selectedText() : QString();
  if (auto* area = qobject_cast<QPlainTextEdit*>(input)) return area->textCursor().selectedText();
  return {};
}

QWidget* visibleNamed(const QString& name) {
  for (QWidget* w : QApplication::allWidgets()) {
    if (w->objectName() == name && w->isVisible()) return w;
  }
  return nullptr;
}

class PrimarySelectionChild : public AppRunTest {
 protected:
  void SetUp() override {
    if (qgetenv(kChildFlag) != "1") GTEST_SKIP() << "runs inside the X11 check";
    AppRunTest::SetUp();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(QGuiApplication::clipboard()->supportsSelection());
    createVault();
  }
};

TEST_F(PrimarySelectionChild, TheNarrowEditorKeepsARevealedPasswordOutOfThePrimarySelection) {
  auto* vault = slot->findChild<VaultScreen*>();
  ASSERT_NE(vault, nullptr);
  AddItemScreenArgs args;
  args.prefillUsername = kUser;
  args.prefillPassword = kSecret;
  startDetached([](VaultScreen* context, AddItemScreenArgs a) -> QCoro::Task<> {
    co_await AddItemScreen::open(context, std::move(a));
  }(vault, args));
  ASSERT_TRUE(until([] { return visibleNamed(QStringLiteral("field-password")) != nullptr; }));

  QWidget* username = visibleNamed(QStringLiteral("field-username"));
  ASSERT_NE(username, nullptr);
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
  QWidget* password = visibleNamed(QStringLiteral("field-password"));
  ASSERT_NE(password, nullptr);
  selectByDoubleClick(password);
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
  ASSERT_TRUE(until([&] { return vault->desktopShell() && vault->desktopShell()->isVisible(); }))
      << "the desktop shell at 1280 px";
  // The first visit's help sheet goes by Escape.
  if (until([] { return visibleNamed(QStringLiteral("help_sheet_all_topics")) != nullptr; })) {
    slot->activateWindow();
    (void)QTest::qWaitForWindowActive(slot.get(), 5000);
    QWidget* sheet = visibleNamed(QStringLiteral("help_sheet_all_topics"));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : sheet, Qt::Key_Escape);
    ASSERT_TRUE(until([] { return visibleNamed(QStringLiteral("help_sheet_all_topics")) == nullptr; }));
  }
  ASSERT_TRUE(until([] { return visibleNamed(QStringLiteral("desk_empty_new_item")) != nullptr; }));
  clickOn(visibleNamed(QStringLiteral("desk_empty_new_item")));
  ASSERT_TRUE(until([] { return visibleNamed(QStringLiteral("desk_new_type_credential")) != nullptr; }));
  clickOn(visibleNamed(QStringLiteral("desk_new_type_credential")));
  ASSERT_TRUE(until([] { return visibleNamed(QStringLiteral("desk_edit_field_password")) != nullptr; }));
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
  ASSERT_TRUE(until([] {
    auto* line = qobject_cast<QLineEdit*>(visibleNamed(QStringLiteral("desk_edit_field_password")));
    return line && line->echoMode() == QLineEdit::Normal;
  }));
  QWidget* password = visibleNamed(QStringLiteral("desk_edit_field_password"));
  selectByDoubleClick(password);
  EXPECT_TRUE(selectedText(password).contains(kSecret)) << "the shown password is selected";
  EXPECT_FALSE(primary().contains(kSecret)) << primary().toStdString();
}

// The parent: an X server of its own and the child on it.
TEST(PrimarySelectionOnX11, EveryEditorKeepsRevealedSecretsOutOfThePrimarySelection) {
  if (qgetenv(kChildFlag) == "1") GTEST_SKIP();
  XServer x;
  ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
  // One child for each editor: an app run keeps its home for the whole process.
  for (const char* name : {"TheNarrowEditorKeepsARevealedPasswordOutOfThePrimarySelection",
                           "TheDesktopPanesEditorKeepsARevealedPasswordOutOfThePrimarySelection"}) {
    SCOPED_TRACE(name);
    const ChildTestRun run =
        runTestOnDisplay(x.display(), kChildFlag, QStringLiteral("PrimarySelectionChild.") + QString::fromLatin1(name));
    EXPECT_TRUE(run.passed()) << run.output.constData();
  }
}

}  // namespace
}  // namespace kv::test
