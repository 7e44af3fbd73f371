// The vault-key notice as the program shows it: a card above the narrow list and a strip in the shell, the
// stop-renewal flow with each of its outcomes, and the way out of an unverified cloud renewal, all through the
// real app root and real mouse and key input.
#include "tests/app/desktop_shell/desktop_shell_app_fixture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>

#include "app/features/auth/auth_notifier.h"
#include "app/features/settings/password_input_page.h"
#include "app/features/vault/vault_key_flows.h"
#include "app/features/vault/vault_key_notice.h"
#include "app/services/cloud/cloud_storage_provider.h"
#include "app/services/sync/sync_errors.h"
#include "platform/async/uncaught_errors.h"
#include "platform/ui/snack_bar_host.h"
#include "tests/support/visible_widget.h"

namespace kv::test {
namespace {

// A store that is never reached: the flows under test end before they read it.
class UnreachedStore final : public CloudStorageProvider {
 public:
  bool isSignedIn() const override { return true; }
  std::optional<QString> connectedAccountLabel() const override { return std::nullopt; }
  // This and the two calls below throw instead of handing back an empty result that a flow could
  // quietly go on with.
  QCoro::Task<> ensureAuthorized() override { throw std::runtime_error("not reached"); }
  QCoro::Task<std::optional<QString>> downloadBackup() override { throw std::runtime_error("not reached"); }
  QCoro::Task<> uploadBackup(QString) override { throw std::runtime_error("not reached"); }
};

// The notice lives in one provider, which the tests set and read directly, and the scripted flows
// are given the same notifier. That is why a test can set a notice, run a flow on it and then
// check what the flow left there.
class VaultKeyBannerTest : public DesktopShellAppTest {
 protected:
  VaultKeyNoticeNotifier& notice() { return scope->read(vaultKeyNoticeProvider); }
  static QWidget* shownNamed(const QString& name) { return findVisibleWidget<QWidget>(name); }
  // A missing button ends this helper but not the calling test, so the caller runs on to its next
  // check. The button is looked up by name at each click, so no pointer from before a rebuild is
  // used.
  static void clickButton(const QString& name) {
    auto* button = findVisibleWidget<QAbstractButton>(name);
    ASSERT_NE(button, nullptr) << name.toStdString();
    QTest::mousePress(button, Qt::LeftButton);
    QTest::mouseRelease(button, Qt::LeftButton);
    settle();
  }
  // Every text the snack bar shows now.
  QStringList snackTexts() {
    QWidget* bar = ui::SnackBarHost::of(slot.get()).currentBar();
    QStringList out;
    if (bar == nullptr) return out;
    for (QLabel* label : bar->findChildren<QLabel*>()) out.append(label->text());
    return out;
  }
  // The notice set and its banner shown, in the shell at 1280 or the narrow list at 700.
  QWidget* shownBanner(int width, VaultKeyNotice shown) {
    // The sample and the width come before the notice, so the banner is built straight into the
    // layout under test. The result is null if no banner with that notice's name is visible; for
    // the pending one the name is vault_key_banner_pending.
    storeSample();
    widen(width);
    dismissHelpSheet();
    notice().set(shown);
    settle();
    return shownNamed(QStringLiteral("vault_key_banner_") + vaultKeyNoticeName(shown));
  }
  // Runs the stop flow with scripted steps; `ended` turns true when it is over.
  void startDrop(VaultKeyDropSteps steps, bool* ended) {
    // The flow has to write its outcome to the notifier the tests read. The caller therefore
    // scripts only the two steps, the question about the password and the stop itself.
    steps.notices = scope->readShared(vaultKeyNoticeProvider);
    // Nobody awaits the flow, so the caller has to keep the event loop turning until the flag is
    // set.
    startDetached(dropFlow(vault(), std::move(steps), ended));
  }
  // The steps are taken by value so that they live in the coroutine itself. The flag is a plain
  // pointer and must outlive the flow; it stays false if the flow throws.
  static QCoro::Task<> dropFlow(QWidget* context, VaultKeyDropSteps steps, bool* ended) {
    co_await runVaultKeyRenewalDrop(context, std::move(steps));
    *ended = true;
  }
  // Empty while no message dialog is visible, which lets a test poll it until the dialog opens.
  QString messageText() {
    auto* text = findVisibleWidget<QLabel>(QStringLiteral("vault_key_message_text"));
    return text ? text->text() : QString();
  }
};

TEST_F(VaultKeyBannerTest, TheNarrowListShowsTheCardAndOnlyAPendingRenewalOffersAStop) {
  // At 700 px the narrow list is shown instead of the shell, which the next check confirms before
  // the card is judged.
  QWidget* card = shownBanner(700, VaultKeyNotice::pending);
  ASSERT_FALSE(shellShown());
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(vault()->isAncestorOf(card));
  // Above the list, and the whole text wraps in it rather than being cut.
  auto* list = vault()->findChild<QWidget*>(QStringLiteral("vault_list"));
  ASSERT_NE(list, nullptr);
  // Both edges are mapped into the vault screen, since the card and the list may have different
  // parents. A card at y 10 that is 80 high ends at 90, so the list has to start at 90 or lower
  // down.
  EXPECT_LE(card->mapTo(vault(), QPoint(0, card->height())).y(), list->mapTo(vault(), QPoint(0, 0)).y());
  auto* text = card->findChild<QLabel*>(QStringLiteral("vault_key_banner_text"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->text(), en().vaultKeyRenewalPending() + QStringLiteral(" ") + en().vaultKeyRenewalPendingKeepKey());
  auto* drop = card->findChild<QAbstractButton*>(QStringLiteral("vault_key_banner_drop"));
  ASSERT_NE(drop, nullptr);
  EXPECT_TRUE(drop->isVisible());
  EXPECT_EQ(drop->text(), en().vaultKeyRenewalDrop());

  for (VaultKeyNotice other : {VaultKeyNotice::blocked, VaultKeyNotice::abandoned}) {
    notice().set(other);
    settle();
    QWidget* shown = shownNamed(QStringLiteral("vault_key_banner_") + vaultKeyNoticeName(other));
    ASSERT_NE(shown, nullptr) << vaultKeyNoticeName(other).toStdString();
    // Looked for among all visible widgets, not just in this card, so a stop button left over from
    // the pending card would fail here too.
    EXPECT_EQ(findVisibleWidget<QWidget>(QStringLiteral("vault_key_banner_drop")), nullptr);
  }

  // Dismissed on the narrow card, it is gone from the shell's strip as well.
  notice().set(VaultKeyNotice::pending);
  settle();
  clickButton(QStringLiteral("vault_key_banner_ok"));
  // The button clears the notice itself and does not merely hide the card, so widening the window
  // afterwards has nothing to build a strip from.
  EXPECT_FALSE(notice().state().has_value());
  widen(1280);
  ASSERT_TRUE(shellShown());
  EXPECT_EQ(shownNamed(QStringLiteral("vault_key_banner_pending")), nullptr);
}

// Each row starts from a pending notice, answers the question with yes and lets the scripted stop
// return one outcome. For "deferred" the notice is still pending at the end and the snack bar says
// so; for "completed" the notice is gone and the snack bar reports the renewed key.
TEST_F(VaultKeyBannerTest, EachOutcomeOfAStopSetsTheNoticeAndTellsTheUser) {
  storeSample();
  widen(700);
  dismissHelpSheet();
  struct Case {
    const char* name;
    DekRotationResume outcome;
    bool changesPassword;
    // The notice expected at the end; no value means that the flow has cleared it.
    std::optional<VaultKeyNotice> after;
    QString snack;    // the snack bar's text, or none
    QString message;  // the message dialog's text, or none
  };
  const QList<Case> cases = {
      {"none", DekRotationResume::none, false, std::nullopt, {}, {}},
      {"completed", DekRotationResume::completed, false, std::nullopt, en().vaultKeyRenewed(), {}},
      {"abandoned", DekRotationResume::abandoned, false, std::nullopt, {}, en().vaultKeyRenewalDropped()},
      {"abandoned, password", DekRotationResume::abandoned, true, std::nullopt, {}, en().vaultKeyRenewalDroppedPassword()},
      {"blocked", DekRotationResume::blocked, false, VaultKeyNotice::blocked, {}, {}},
      {"deferred", DekRotationResume::deferred, false, VaultKeyNotice::pending, en().vaultKeyRenewalPending(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A bar left by the row before would spoil this one: "completed" shows a bar, and the
    // "abandoned" row after it expects none.
    ui::SnackBarHost::of(slot.get()).hideCurrent();
    notice().set(VaultKeyNotice::pending);
    int drops = 0;
    VaultKeyDropSteps steps;
    steps.changesPassword = [c]() -> QCoro::Task<bool> { co_return c.changesPassword; };
    // The counter is captured by reference, so the flow must be over before the loop body ends;
    // the wait for the end flag sees to that.
    steps.drop = [&drops, c]() -> QCoro::Task<DekRotationResume> {
      ++drops;
      co_return c.outcome;
    };
    bool ended = false;
    startDrop(std::move(steps), &ended);
    // The question opens only once the loop has run, so its text is read after this wait. The
    // wording depends on the answer of the first scripted step.
    ASSERT_TRUE(until([] { return findVisibleWidget<QWidget>(QStringLiteral("vault_key_drop_dialog")) != nullptr; }));
    auto* question = findVisibleWidget<QLabel>(QStringLiteral("vault_key_drop_dialog_text"));
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), c.changesPassword ? en().vaultKeyRenewalDropConfirmPassword()
                                                  : en().vaultKeyRenewalDropConfirm());
    clickButton(QStringLiteral("vault_key_drop_confirm"));
    // Only the two abandoned rows bring a message dialog. It is closed here, before the wait for
    // the end, so that it does not stay open over the next row.
    if (!c.message.isEmpty()) {
      ASSERT_TRUE(until([&] { return !messageText().isEmpty(); }));
      EXPECT_EQ(messageText(), c.message);
      clickButton(QStringLiteral("vault_key_message_ok"));
    }
    ASSERT_TRUE(until([&] { return ended; }));
    EXPECT_EQ(drops, 1);
    EXPECT_EQ(notice().state(), c.after);
    // An empty text means that no bar may show at all, not merely that its wording is different.
    if (c.snack.isEmpty()) {
      EXPECT_FALSE(ui::SnackBarHost::of(slot.get()).isShowing()) << snackTexts().join(u'|').toStdString();
    } else {
      EXPECT_TRUE(snackTexts().contains(c.snack)) << snackTexts().join(u'|').toStdString();
    }
  }

  // Cancelled, nothing is stopped; failed, the notice stays and the user hears of it.
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing" : "cancelled");
    ui::SnackBarHost::of(slot.get()).hideCurrent();
    notice().set(VaultKeyNotice::pending);
    int drops = 0;
    VaultKeyDropSteps steps;
    // Both rounds fail at this step, and the question must still come up. An unreadable kind may
    // not keep the user from stopping a renewal.
    steps.changesPassword = []() -> QCoro::Task<bool> { throw std::runtime_error("unknown"); };
    steps.drop = [&drops]() -> QCoro::Task<DekRotationResume> {
      ++drops;
      // Reached only in the failing round; in the cancelled one the counter stays at 0.
      throw std::runtime_error("offline");
    };
    bool ended = false;
    startDrop(std::move(steps), &ended);
    ASSERT_TRUE(until([] { return findVisibleWidget<QWidget>(QStringLiteral("vault_key_drop_dialog")) != nullptr; }));
    // The kind could not be read: it counts as a renewal that keeps the password.
    EXPECT_EQ(findVisibleWidget<QLabel>(QStringLiteral("vault_key_drop_dialog_text"))->text(),
              en().vaultKeyRenewalDropConfirm());
    clickButton(fails ? QStringLiteral("vault_key_drop_confirm") : QStringLiteral("vault_key_drop_cancel"));
    ASSERT_TRUE(until([&] { return ended; }));
    EXPECT_EQ(drops, fails ? 1 : 0);
    EXPECT_EQ(notice().state(), std::optional<VaultKeyNotice>(VaultKeyNotice::pending));
    // One check covers both rounds: the error text must show after the failed stop and must not
    // show after a cancel.
    EXPECT_EQ(snackTexts().contains(en().error()), fails) << snackTexts().join(u'|').toStdString();
  }
}

// The steps are not scripted here: the press on the strip's own button starts the flow, so this
// also covers how the banner is wired to it.
TEST_F(VaultKeyBannerTest, StopRenewalOnTheStripRunsTheRealStopOnceWhilePressedTwice) {
  // The notice outlived a renewal that is no longer pending: the real stop finds nothing and clears it.
  QWidget* strip = shownBanner(1280, VaultKeyNotice::pending);
  ASSERT_TRUE(shellShown());
  ASSERT_NE(strip, nullptr);
  ASSERT_TRUE(shell()->isAncestorOf(strip));
  auto* banner = qobject_cast<VaultKeyBanner*>(strip);
  ASSERT_NE(banner, nullptr);
  auto* drop = strip->findChild<QAbstractButton*>(QStringLiteral("vault_key_banner_drop"));
  ASSERT_NE(drop, nullptr);
  QTest::mousePress(drop, Qt::LeftButton);
  QTest::mouseRelease(drop, Qt::LeftButton);
  settle();
  ASSERT_TRUE(until([] { return findVisibleWidget<QWidget>(QStringLiteral("vault_key_drop_dialog")) != nullptr; }));
  // The banner counts as busy while the question is open, not just while the stop runs, and the
  // disabled button is what swallows the second press.
  EXPECT_TRUE(banner->busy());
  EXPECT_FALSE(drop->isEnabled());
  // A second press while the question is open does nothing.
  QTest::mousePress(drop, Qt::LeftButton);
  QTest::mouseRelease(drop, Qt::LeftButton);
  settle();
  int dialogs = 0;
  // A lookup by name gives back one dialog and would not reveal a second, so all widgets are
  // counted. Hidden ones are left out, as a closed dialog may still exist.
  for (QWidget* w : QApplication::allWidgets()) {
    if (w->objectName() == QStringLiteral("vault_key_drop_dialog") && w->isVisible()) ++dialogs;
  }
  EXPECT_EQ(dialogs, 1);
  clickButton(QStringLiteral("vault_key_drop_confirm"));
  // The banner started this flow, so there is no end flag to wait for; the cleared notice is the
  // sign that the stop has run.
  ASSERT_TRUE(until([&] { return !notice().state().has_value(); }));
  EXPECT_EQ(shownNamed(QStringLiteral("vault_key_banner_pending")), nullptr);
}

TEST_F(VaultKeyBannerTest, LeavingTheUnverifiedFlowsPasswordPageChangesNothing) {
  storeSample();
  widen(1280);
  ASSERT_TRUE(shellShown());
  dismissHelpSheet();
  // Set to a known value at the start, so that the check at the end can show that the flow left it
  // alone.
  notice().set(VaultKeyNotice::blocked);
  std::shared_ptr<AuthNotifier> auth = scope->readShared(authProvider);
  // The flag has to be down beforehand, or finding it raised later would not prove that the flow
  // raised it.
  ASSERT_FALSE(auth->ignoreLifecycle());
  bool ended = false;
  // The coroutine reaches its captures through this lambda object, so the lambda needs a name and
  // has to live until the flow ends. Calling a temporary would leave the captures dangling after
  // the first suspension.
  auto flow = [&]() -> QCoro::Task<> {
    co_await runVaultKeyUnverified(vault(), *scope, std::make_shared<UnreachedStore>());
    ended = true;
  };
  startDetached(flow());
  ASSERT_TRUE(until([] { return shownNamed(QStringLiteral("vault_key_unverified_dialog")) != nullptr; }));
  // "Not now" is the safe answer and holds the focus first.
  auto* notNow = findVisibleWidget<QPushButton>(QStringLiteral("vault_key_unverified_not_now"));
  ASSERT_NE(notNow, nullptr);
  EXPECT_TRUE(until([&] { return notNow->hasFocus(); }));
  // Replacing the local key takes two answers, this one and a second confirmation, before the
  // password page opens.
  clickButton(QStringLiteral("vault_key_unverified_use_cloud"));
  ASSERT_TRUE(until([] { return shownNamed(QStringLiteral("vault_key_unverified_confirm_dialog")) != nullptr; }));
  clickButton(QStringLiteral("vault_key_unverified_confirm"));
  PasswordInputPage* page = nullptr;
  ASSERT_TRUE(until([&] {
    page = findVisibleWidget<PasswordInputPage>(QString());
    return page != nullptr;
  }));
  // From the confirmation on, a lifecycle event does not lock the vault.
  EXPECT_TRUE(auth->ignoreLifecycle());
  // Escape leaves the page without a password, so the flow has to end by itself and never gets as
  // far as the store, whose calls throw.
  QTest::keyClick(page->passwordField(), Qt::Key_Escape);
  settle();
  ASSERT_TRUE(until([&] { return ended; }));
  // Leaving early must lower the flag again. If it stayed up, later lifecycle events would no
  // longer lock the vault.
  EXPECT_FALSE(auth->ignoreLifecycle());
  EXPECT_EQ(notice().state(), std::optional<VaultKeyNotice>(VaultKeyNotice::blocked));
  EXPECT_EQ(shownNamed(QStringLiteral("vault_key_progress")), nullptr);
}

// Needs no window or fixture, since the function only turns an error and a set of texts into one
// string. Two different error types share the wrong-password text, and a backup of another vault
// reads the same as a tampered one. An unknown error gets the general text, so its own "boom" is
// not shown.
TEST(VaultKeyUnverifiedErrorText, NamesTheCauseFirstThenTheSyncTextThenTheNetwork) {
  const AppLocalizations& t = englishAppLocalizations();
  struct Case {
    const char* name;
    // Held as an exception pointer because that keeps the concrete type, which the choice of text
    // depends on.
    std::exception_ptr error;
    QString text;
  };
  const QList<Case> cases = {
      {"wrong secret", std::make_exception_ptr(DekAdoptionException(DekAdoptionFailure::wrongSecret)),
       t.incorrectPasswordError()},
      {"wrong backup password", std::make_exception_ptr(WrongBackupPasswordException()), t.incorrectPasswordError()},
      {"other vault", std::make_exception_ptr(DekAdoptionException(DekAdoptionFailure::otherVault)),
       t.syncBackupTampered()},
      {"tampered", std::make_exception_ptr(DekAdoptionException(DekAdoptionFailure::tampered)),
       t.syncBackupTampered()},
      {"anything else", std::make_exception_ptr(std::runtime_error("boom")), t.error()},
  };
  // A row that fails is reported by its name and the remaining rows are still checked.
  for (const Case& c : cases) EXPECT_EQ(vaultKeyUnverifiedErrorText(c.error, t), c.text) << c.name;
}

}  // namespace
}  // namespace kv::test
