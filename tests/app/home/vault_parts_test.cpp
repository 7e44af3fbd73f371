/*
 * Tests the passkey card, the import suggestion sheet and the share dialog through their widgets.
 * Text copied from the card or the dialog goes through the fixture's clipboard service to the fake
 * host and lands in copies, or in the plain board when the host declines. The sheet and the dialog
 * finish through coroutines: a small lambda awaits the result into a local while the test finds
 * the newest modal route, presses a button or dismisses it, and runs the event loop until the
 * local is filled. Draining between rounds lets a closed route go before the next is looked for.
 */
#include <QAccessible>
#include <QAccessibleInterface>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "app/features/home/share_copy_presenter.h"
#include "app/features/vault/import_suggestion_sheet.h"
#include "app/features/vault/passkey_card.h"
#include "app/l10n/app_localizations.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/theme/semantic_colors.h"
#include "app/features/home/share_text_dialog.h"
#include "tests/app/home/home_fixture.h"
#include "tests/support/await_task.h"

namespace kv {
namespace {

using test::until;

// Up to 20 characters stay whole; longer ids keep the first 10 and the last 8 around an ellipsis.
// The 21 letters a to u are the first case to change: k, l and m drop out and 19 characters
// remain. An empty id stays empty.
TEST(PasskeyCardText, CredentialIdIsShortenedPastTwentyCharacters) {
  struct Case {
    QString id, shown;
  } cases[] = {
      {QString(), QString()},
      {QStringLiteral("abcdefghijklmnopqrst"), QStringLiteral("abcdefghijklmnopqrst")},
      {QStringLiteral("abcdefghijklmnopqrstu"), QStringLiteral("abcdefghij…nopqrstu")},
      {QStringLiteral("0123456789-middle-part-ABCDEFGH"), QStringLiteral("0123456789…ABCDEFGH")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id.toStdString());
    EXPECT_EQ(PasskeyCardWidget::shortCredentialId(c.id), c.shown);
  }
}

class PasskeyCardTest : public test::HomeFixture {
 protected:
  // The seed and the user handle have values that occur nowhere else, so finding either in a label
  // proves a leak. The id has 26 letters and is therefore shown shortened.
  PasskeyCredential credential() {
    PasskeyCredential c;
    c.rpId = QStringLiteral("example.com");
    c.credentialId = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    c.publicKey = QStringLiteral("pk-public-bytes");
    c.privateKeySeed = QStringLiteral("never-shown-seed");
    c.userHandle = QStringLiteral("handle-42");
    // Zero is a real count and has to appear as "0", not as a blank.
    c.signCount = 0;
    return c;
  }
};

TEST_F(PasskeyCardTest, ShowsPublicFactsAndCopiesThePublicKey) {
  auto* card = new PasskeyCardWidget(credential(), &window);
  card->resize(400, 200);
  showWindow();
  card->show();
  EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("passkey_sign_count"))->toolTip(), QStringLiteral("0"));
  EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("passkey_credential_id"))->toolTip(),
            QStringLiteral("abcdefghij…stuvwxyz"));
  // Goes through every label on the card instead of the named ones, so a label added later is
  // covered too.
  for (QLabel* label : card->findChildren<QLabel*>()) {
    EXPECT_FALSE(label->text().contains(QStringLiteral("never-shown-seed")));
    EXPECT_FALSE(label->text().contains(QStringLiteral("handle-42")));
  }
  EXPECT_EQ(card->copyButton()->toolTip(), englishAppLocalizations().copyAction());
  QTest::mouseClick(card->copyButton(), Qt::LeftButton);
  // The toast follows the finished copy, so copies can be checked right after it without another
  // wait.
  ASSERT_TRUE(until([&] { return TovikToast::current() != nullptr; }));
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0], QStringLiteral("pk-public-bytes"));
  // The key is public, but its copy is still scheduled to be cleared from the clipboard.
  EXPECT_TRUE(clipboard->clearPending());
  // Compares just the beginning, the action and the site's id; what may follow is left open.
  EXPECT_TRUE(TovikToast::current()->message().startsWith(englishAppLocalizations().copyAction() +
                                                           QStringLiteral(": example.com")));
}

TEST_F(PasskeyCardTest, CardClosedDuringTheCopyCopiesWithoutAToast) {
  // Holding the host's reply opens a gap between the click and the finished copy, in which the
  // card can be deleted.
  host.hold("copySensitive");
  auto* card = new PasskeyCardWidget(credential(), &window);
  showWindow();
  card->show();
  QTest::mouseClick(card->copyButton(), Qt::LeftButton);
  // The request must have reached the host before the card goes; otherwise this would test a copy
  // that had not begun.
  ASSERT_TRUE(until([&] { return !host.pending.empty(); }));
  delete card;
  host.release(MethodResponse::success(false));  // the host declines: the plain clipboard takes it
  // The copy still completes through the service, which lives on without the card.
  ASSERT_TRUE(until([&] { return board->text_.has_value(); }));
  EXPECT_EQ(*board->text_, QStringLiteral("pk-public-bytes"));
  // A toast would come after the copy, so the loop runs on before its absence is checked.
  test::drain();
  EXPECT_EQ(TovikToast::current(), nullptr);
}

// For the two transfer kinds the primary button merely acknowledges, so its answer is false and
// the file import sits on the secondary button. For the other three the primary button imports.
// Only the Apple kinds name a source; browser and otherApp leave it open.
TEST(ImportSuggestionKinds, TextsSourcesAndButtonAnswers) {
  const AppLocalizations& en = englishAppLocalizations();
  struct Case {
    ImportSuggestionKind kind;
    QString title, body;
    std::optional<QString> source;
    QString primary, secondary;
    bool primaryGives;
  } cases[] = {
      {ImportSuggestionKind::appleTransferIos, en.importSuggestionAppleTitle(),
       en.importSuggestionAppleTransferIosBody(), QStringLiteral("applePasswords"), en.importSuggestionGotIt(),
       en.importSuggestionUseFile(), false},
      {ImportSuggestionKind::appleTransferMac, en.importSuggestionAppleTitle(),
       en.importSuggestionAppleTransferMacBody(), QStringLiteral("applePasswords"), en.importSuggestionGotIt(),
       en.importSuggestionUseFile(), false},
      {ImportSuggestionKind::appleFile, en.importSuggestionAppleTitle(), en.importSuggestionAppleFileBody(),
       QStringLiteral("applePasswords"), en.importSuggestionImport(), en.importSuggestionNotNow(), true},
      {ImportSuggestionKind::browser, en.importSuggestionBrowserTitle(), en.importSuggestionBrowserBody(),
       std::nullopt, en.importSuggestionImport(), en.importSuggestionNotNow(), true},
      {ImportSuggestionKind::otherApp, en.importSuggestionOtherAppTitle(), en.importSuggestionOtherAppBody(),
       std::nullopt, en.importSuggestionImport(), en.importSuggestionNotNow(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(title(c.kind, en), c.title);
    EXPECT_EQ(body(c.kind, en), c.body);
    EXPECT_EQ(fileSource(c.kind), c.source);
    // Built without a parent and not shown: the button texts and the primary answer have to be
    // ready after construction.
    ImportSuggestionSheet sheet(c.kind);
    EXPECT_EQ(sheet.primaryButton()->text(), c.primary);
    EXPECT_EQ(sheet.secondaryButton()->text(), c.secondary);
    EXPECT_EQ(sheet.primaryAnswer(), c.primaryGives);
  }
}

class ImportSuggestionSheetTest : public test::HomeFixture {
 protected:
  // Opens the sheet, lets act close it and gives the sheet's answer.
  std::optional<std::optional<bool>> run(ImportSuggestionKind kind,
                                         const std::function<void(ui::ModalRoute*)>& act) {
    // Two levels of optional keep three results apart: the outer one is empty when the sheet did
    // not open or gave no answer, the inner one is empty when it was dismissed, and otherwise it
    // holds the button's true or false.
    std::optional<std::optional<bool>> answer;
    auto asking = [](QWidget* context, ImportSuggestionKind k,
                     std::optional<std::optional<bool>>* out) -> QCoro::Task<> {
      *out = co_await showImportSuggestionSheet(context, k);
    };
    asking(&window, kind, &answer);
    if (!until([&] { return !routes().isEmpty(); })) return std::nullopt;
    act(routes().back());
    // The result of the wait is not used here; after a timeout the outer optional is still empty
    // and the caller's ASSERT_TRUE reports it.
    until([&] { return answer.has_value(); });
    test::drain();
    return answer;
  }
  // Returns void because ASSERT_NE needs that. A missing button ends just this function; run then
  // gets no answer and the calling test fails on that.
  static void press(ui::ModalRoute* route, const char* name) {
    auto* button = route->findChild<QPushButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
  }
};

// True means "import a file", whichever button says so: the primary one for a browser, the
// secondary one for a transfer.
TEST_F(ImportSuggestionSheetTest, ButtonsAndDismissal) {
  showWindow();
  struct Case {
    const char* name;
    ImportSuggestionKind kind;
    const char* button;  // null: dismissed from outside
    std::optional<bool> answer;
  } cases[] = {
      {"browser import", ImportSuggestionKind::browser, "import_suggestion_primary", true},
      {"browser not now", ImportSuggestionKind::browser, "import_suggestion_secondary", false},
      {"transfer got it", ImportSuggestionKind::appleTransferIos, "import_suggestion_primary", false},
      {"transfer use a file", ImportSuggestionKind::appleTransferMac, "import_suggestion_secondary", true},
      {"dismissed", ImportSuggestionKind::browser, nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = run(c.kind, [&](ui::ModalRoute* route) {
      EXPECT_NE(route->findChild<QWidget*>(QStringLiteral("import_suggestion_sheet")), nullptr);
      if (c.button != nullptr) {
        press(route, c.button);
      } else {
        route->dismissFromOutside();
      }
    });
    ASSERT_TRUE(answer.has_value());
    // Compares the inner optional, so a dismissal must give nullopt; a false would count as a
    // pressed "not now" and fail.
    EXPECT_EQ(*answer, c.answer);
  }
}

TEST_F(ImportSuggestionSheetTest, ThisDesktopTakesNoDirectTransfer) {
  // The fixture does not override this provider, so the program's own binding is what answers.
  ImportSuggestionTransferSupport& support = scope.read(importSuggestionTransferSupportedProvider);
  EXPECT_FALSE(test::await(support.supported()));
}

class ShareDialogTest : public test::HomeFixture {};

TEST_F(ShareDialogTest, CopyGoesThroughTheClipboardServiceAndCancelCopiesNothing) {
  showWindow();
  // One presenter serves both rounds, so it must be able to open a second dialog after the first
  // has closed.
  ShareService::SharePresenter present = shareCopyDialogPresenter(&window);
  const QString text = QStringLiteral("Mail\nUsername: ann\nPassword: s3cret");
  for (const char* button : {"share_text_cancel", "share_text_copy"}) {
    SCOPED_TRACE(button);
    copies.clear();
    bool closed = false;
    // Presenter and text are taken by value, so the coroutine's frame owns them while the dialog
    // is open and the calling expression is long over.
    auto showing = [](ShareService::SharePresenter p, QString t, bool* done) -> QCoro::Task<> {
      QCoro::Task<void> presenting = p(std::move(t), QRect());
      co_await std::move(presenting);
      *done = true;
    };
    showing(present, text, &closed);
    ASSERT_TRUE(until([&] { return !routes().isEmpty(); }));
    auto* dialog = routes().back()->findChild<ShareTextDialog*>(QStringLiteral("share_text_dialog"));
    ASSERT_NE(dialog, nullptr);
    QStringList lines;
    for (QLineEdit* line : dialog->lines()) {
      lines << line->text();
      EXPECT_TRUE(line->isReadOnly());
    }
    // Each line of the text has its own read-only field; joined with line breaks they must give
    // back the exact text, so no line is lost, merged or reordered.
    EXPECT_EQ(lines.join(u'\n'), text);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(dialog->body())->text(QAccessible::Name),
              englishAppLocalizations().share());
    EXPECT_EQ(dialog->copyButton()->text(), englishAppLocalizations().copy());
    QTest::mouseClick(dialog->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
    // The presenter's task ends after Cancel as well as after Copy; a caller awaiting it would
    // otherwise hang.
    ASSERT_TRUE(until([&] { return closed; }));
    if (QString::fromLatin1(button) == u"share_text_copy") {
      // No further wait is needed: when the task has ended, the copy has already reached the host.
      ASSERT_EQ(copies.size(), 1u);
      EXPECT_EQ(copies[0], text);
      EXPECT_TRUE(clipboard->clearPending());  // cleared after 60 seconds like every secret
    } else {
      EXPECT_TRUE(copies.empty());
    }
    test::drain();
  }
}

// Copy is the one primary action and Cancel a text button; each shows the accent ring where the keyboard reaches it
// and none after a press; the dialog is as wide as its longest line, which shows whole.
TEST_F(ShareDialogTest, CopyIsThePrimaryActionBothActionsShowTheKeyboardRingAndTheTextFits) {
  // The program's own style sheet draws the buttons.
  AppTheme::installOnApplication(AppTheme::lightTheme());
  // Wider than the fixture's 420 pixels, to give the dialog room to grow to its longest line.
  window.resize(1100, 800);
  showWindow();
  ShareService::SharePresenter present = shareCopyDialogPresenter(&window);
  const QString longest = QStringLiteral("Notes: the spare key is under the third flower pot from the left");
  auto showing = [](ShareService::SharePresenter p, QString t) -> QCoro::Task<> {
    QCoro::Task<void> presenting = p(std::move(t), QRect());
    co_await std::move(presenting);
  };
  showing(present, QStringLiteral("Title: Mail\n") + longest);
  ASSERT_TRUE(until([&] { return !routes().isEmpty(); }));
  auto* dialog = routes().back()->findChild<ShareTextDialog*>(QStringLiteral("share_text_dialog"));
  ASSERT_NE(dialog, nullptr);
  // Lets layout and styling settle before widths are measured and pixels read.
  test::drain();
  // The kvButton property selects the button's look in the style sheet. Cancel carries the text
  // kind; Copy must have no such property at all, as an unmarked button gets the filled look.
  EXPECT_EQ(dialog->cancelButton()->property("kvButton").toString(), AppTheme::buttonKindName(KvButtonKind::text));
  EXPECT_FALSE(dialog->copyButton()->property("kvButton").isValid()) << "Copy keeps the filled look";
  for (QLineEdit* line : dialog->lines()) {
    // The field must be at least as wide as its text drawn in its own font, or the end would be
    // scrolled out of sight.
    EXPECT_GE(line->width(), line->fontMetrics().horizontalAdvance(line->text())) << line->text().toStdString();
  }
  const QColor accent = KvThemeBuildContext::kv(dialog).accent();
  // Reads one pixel in the middle of the button's top row, away from the corners, and compares it
  // with the accent. Each channel may differ by up to 11, which allows for blending: an accent red
  // of 100 accepts 89 to 111.
  const auto ringed = [&](QPushButton* button) {
    const QColor top = button->grab().toImage().pixelColor(button->width() / 2, 0);
    return std::abs(top.red() - accent.red()) < 12 && std::abs(top.green() - accent.green()) < 12 &&
           std::abs(top.blue() - accent.blue()) < 12;
  };
  // A press gives the focus without a ring; Tab and Shift Tab move it with the ring.
  dialog->cancelButton()->setFocus(Qt::MouseFocusReason);
  test::drain();
  // The reason passed to setFocus decides: focus given by the mouse must not draw the ring, though
  // the button has the focus.
  EXPECT_FALSE(ringed(dialog->cancelButton())) << "a ring after a press";
  QTest::keyClick(dialog->cancelButton(), Qt::Key_Tab);
  test::drain();
  ASSERT_TRUE(dialog->copyButton()->hasFocus());
  EXPECT_TRUE(ringed(dialog->copyButton())) << "Copy shows no ring";
  EXPECT_FALSE(ringed(dialog->cancelButton()));
  // Qt reports Shift and Tab as its own key, Key_Backtab, so a plain Key_Tab with the modifier
  // would not be the same event.
  QTest::keyClick(dialog->copyButton(), Qt::Key_Backtab, Qt::ShiftModifier);
  test::drain();
  ASSERT_TRUE(dialog->cancelButton()->hasFocus());
  EXPECT_TRUE(ringed(dialog->cancelButton())) << "Cancel shows no ring";
  // Closes the dialog and waits for its route to go, so it is not still open when TearDown runs.
  QTest::keyClick(dialog->cancelButton(), Qt::Key_Escape);
  ASSERT_TRUE(until([&] { return routes().isEmpty(); }));
}

}  // namespace
}  // namespace kv
