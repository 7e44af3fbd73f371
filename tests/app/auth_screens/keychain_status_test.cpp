/*
 * Drives the screens shown when the key store cannot be used, and the notice about a failed data
 * move, by clicking real widgets and reading back what is visible. A test sets fixture flags such
 * as keyFilesUnavailable and damagedNotice, calls startOwner() so that the lock owner works out
 * its state from them, and then opens a page. Clicks go through click(), which lets pending work
 * settle before the next check. The flags also record results: a retry or a reset changes them or
 * their counters, and the tests compare these with auth->state().
 */
#include "tests/app/auth_screens/screen_fixture.h"

#include "app/ui/parts/desk_center_card.h"
#include "app/features/auth/keychain_status_screens.h"
#include "app/services/serial_queue.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar_host.h"

#include <QLabel>

namespace kv::test {
namespace {

class KeychainStatusTest : public ScreenTest {
 protected:
  // The factory is set through a free function, not on a fixture object, and the bound lambda
  // captures this. Left in place, it would point at a destroyed fixture and would make the restore
  // button appear in the test that expects none.
  void TearDown() override {
    setLockedCloudRestorePageFactory({});
    ScreenTest::TearDown();
  }
  // A missing label and a hidden one both give an empty string, so comparing with real text also
  // proves that the label is on screen.
  QString label(const char* name) const {
    auto* l = find<QLabel>(name);
    return l != nullptr && l->isVisible() ? l->text() : QString();
  }
  // Null means missing or hidden. Tests that need to prove a button was not even created use
  // find() directly.
  QPushButton* button(const char* name) const {
    auto* b = find<QPushButton>(name);
    return b != nullptr && b->isVisible() ? b : nullptr;
  }
  void click(const char* name) {
    QPushButton* b = button(name);
    // ASSERT leaves only this helper, not the calling test, so the checks after a failed click
    // still run.
    ASSERT_NE(b, nullptr) << name;
    QTest::mouseClick(b, Qt::LeftButton);
    settle();
  }
  // Empty when no snack bar is showing, which lets a test assert that an action stayed silent.
  QString snackText() const {
    QWidget* bar = ui::SnackBarHost::of(window.get()).currentBar();
    auto* text = bar != nullptr ? bar->findChild<QLabel*>(QStringLiteral("kvStatusSnackText")) : nullptr;
    return text != nullptr ? text->text() : QString();
  }
  // The page inside a navigator, as the locked restore is pushed onto it.
  ui::Navigator* openInNavigator() {
    // Filled in by the builder lambda, which captures it by reference, so it is valid only after
    // openWith has run the builder.
    ui::Navigator* navigator = nullptr;
    openWith([&](QWidget* parent) {
      navigator = new ui::Navigator(parent);
      navigator->push(new KeychainUnavailableScreen(navigator));
      return navigator;
    });
    return navigator;
  }
  int restorePagesMade = 0;
  void bindRestorePage() {
    setLockedCloudRestorePageFactory([this] {
      // Counts the pages built, so a test can tell a refused restore (0) from one that opened (1).
      ++restorePagesMade;
      auto* page = new QWidget;
      page->setObjectName(QStringLiteral("lockedCloudRestore"));
      return page;
    });
  }
};

// One lock owner per scope: each key-file state is a case of its own.
struct KeyFileCase {
  const char* name;
  bool unreadable;  // the key files cannot be opened at all
  bool damaged;     // the guard set a damaged file aside
  // Pointers to the text getters, not texts, so each string is fetched from en() while the test
  // runs.
  QString (AppLocalizations::*message)() const;
  QString (AppLocalizations::*hint)() const;
  bool reset;
};

class KeyFileStateTest : public KeychainStatusTest, public ::testing::WithParamInterface<KeyFileCase> {};

TEST_P(KeyFileStateTest, EachKeyFileStateHasItsMessageHintAndWaysOut) {
  const KeyFileCase& c = GetParam();
  // The throw makes the check fail; keyFilesUnavailable is what brings up the reset and its hint.
  // Both must be set before startOwner(), because the state is asserted right after it.
  keys->firstLaunchThrows = c.unreadable;
  keyFilesUnavailable = c.unreadable;
  damagedNotice = c.damaged;
  startOwner();
  ASSERT_EQ(auth->state(), AuthState::keychainUnavailable);
  bindRestorePage();
  openPage<KeychainUnavailableScreen>();
  EXPECT_EQ(label("keychainStatusTitle"), en().secureStorageUnavailableTitle());
  // The outer parentheses are needed: a call binds tighter than .*, so without them this would not
  // compile.
  EXPECT_EQ(label("keychainStatusMessage"), (en().*c.message)());
  EXPECT_EQ(label("keychainRestoreHint"), (en().*c.hint)());
  QPushButton* retry = button("keychainRetry");
  QPushButton* restore = button("keychainRestoreFromCloud");
  ASSERT_NE(retry, nullptr);
  ASSERT_NE(restore, nullptr);
  EXPECT_EQ(retry->text(), en().tryAgain());
  EXPECT_EQ(restore->text(), en().restoreFromCloudButton());
  EXPECT_LT(retry->y(), restore->y());
  QPushButton* reset = button("secureStorageReset");
  // Checks both directions: the unreadable case must show the reset, and the damaged case must
  // not.
  EXPECT_EQ(reset != nullptr, c.reset);
  if (reset != nullptr) {
    EXPECT_EQ(reset->text(), en().secureStorageResetButton());
    EXPECT_GT(reset->y(), find<QLabel>("keychainRestoreHint")->y());
  }
}

// The last argument turns each case's name into the test name suffix, so names must be unique and
// use only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    KeyFiles, KeyFileStateTest,
    ::testing::Values(KeyFileCase{"unreadable", true, false, &AppLocalizations::keychainUnavailableMessage,
                                  &AppLocalizations::secureStorageRestoreNeedsReset, true},
                      KeyFileCase{"damaged", false, true, &AppLocalizations::secureStorageDamagedMessage,
                                  &AppLocalizations::keychainRestoreFromCloudHint, false}),
    [](const ::testing::TestParamInfo<KeyFileCase>& info) { return std::string(info.param.name); });

// Until the cloud restore exists, no screen offers it: no button that does nothing, no hint about it.
TEST_F(KeychainStatusTest, WithoutTheCloudRestoreNoScreenOffersIt) {
  keys->firstLaunchThrows = true;
  keyFilesUnavailable = true;
  startOwner();
  openPage<KeychainUnavailableScreen>();
  EXPECT_NE(button("keychainRetry"), nullptr);
  EXPECT_NE(button("secureStorageReset"), nullptr);
  // find() also returns hidden widgets, so this demands that the button does not exist, not merely
  // that it is out of sight.
  EXPECT_EQ(find<QPushButton>("keychainRestoreFromCloud"), nullptr);
  EXPECT_EQ(find<QLabel>("keychainRestoreHint"), nullptr);
  openWith([](QWidget* parent) {
    return new PackagedImportNotice(
        PackagedVaultImportOutcome::failed,
        []() -> QCoro::Task<PackagedVaultImportOutcome> { co_return PackagedVaultImportOutcome::failed; }, parent);
  });
  EXPECT_NE(button("packagedImportRetry"), nullptr);
  EXPECT_EQ(find<QPushButton>("keychainRestoreFromCloud"), nullptr);
}

TEST_F(KeychainStatusTest, UnreadableFilesRestoreOnlyAfterAResetThatSetsThemAsideAndLeadsToOnboarding) {
  keys->firstLaunchThrows = true;
  keyFilesUnavailable = true;
  startOwner();
  bindRestorePage();
  openInNavigator();
  click("keychainRestoreFromCloud");
  EXPECT_EQ(snackText(), en().secureStorageRestoreNeedsReset());
  EXPECT_EQ(restorePagesMade, 0);

  // Cancel and a refused rename change nothing; the second says so.
  click("secureStorageReset");
  {
    // The question speaks of this desktop's keyring, not of another system's account.
    QPushButton* cancel = dialogButton("secureStorageResetCancel");
    ASSERT_NE(cancel, nullptr);
    QStringList texts;
    // window() climbs to the top-level widget holding the button, so this collects every label in
    // it, whichever one carries the question.
    for (QLabel* label : cancel->window()->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(en().secureStorageResetDialogMessageLinux())) << texts.join(u'|').toStdString();
    EXPECT_FALSE(texts.join(u' ').contains(QStringLiteral("Windows")));
  }
  QTest::mouseClick(dialogButton("secureStorageResetCancel"), Qt::LeftButton);
  settle();
  EXPECT_EQ(setAsideCalls, 0);
  // The attempt is still counted but fails, so the counter goes from 0 to 1 while the state stays
  // keychainUnavailable. The later successful attempt takes it to 2.
  setAsideFails = true;
  click("secureStorageReset");
  QTest::mouseClick(dialogButton("secureStorageResetConfirm"), Qt::LeftButton);
  settle();
  EXPECT_EQ(setAsideCalls, 1);
  EXPECT_EQ(auth->state(), AuthState::keychainUnavailable);
  EXPECT_EQ(snackText(), en().secureStorageResetFailed());

  setAsideFails = false;
  click("secureStorageReset");
  QTest::mouseClick(dialogButton("secureStorageResetConfirm"), Qt::LeftButton);
  settle();
  EXPECT_EQ(setAsideCalls, 2);
  EXPECT_EQ(auth->state(), AuthState::onboarding);
}

TEST_F(KeychainStatusTest, DamagedFileSetAsideOpensTheRestoreAndTryAgainLeadsToOnboarding) {
  damagedNotice = true;
  // With a first launch reported, the check that "Try again" runs ends in onboarding; the key
  // store notice test leaves this unset and ends in locked.
  keys->firstLaunch = true;
  startOwner();
  bindRestorePage();
  ui::Navigator* navigator = openInNavigator();
  click("keychainRestoreFromCloud");
  EXPECT_EQ(restorePagesMade, 1);
  ASSERT_NE(navigator->currentPage(), nullptr);
  EXPECT_EQ(navigator->currentPage()->objectName(), QStringLiteral("lockedCloudRestore"));
  EXPECT_EQ(snackText(), QString());
  // Return to the status page first, since click() needs its button to be visible.
  navigator->pop();
  settle();
  click("keychainRetry");
  EXPECT_FALSE(damagedNotice);  // the notice counts as seen
  EXPECT_EQ(auth->state(), AuthState::onboarding);
}

TEST_F(KeychainStatusTest, ScreenFollowsTheLockStateWhileShown) {
  // The damaged file was set aside, and the check keeps failing after "Try again".
  damagedNotice = true;
  // Only the check fails here; the key files still count as readable, so no reset is offered until
  // keyFilesUnavailable is set further down.
  keys->firstLaunchThrows = true;
  startOwner();
  bindRestorePage();
  auto* page = openPage<KeychainUnavailableScreen>();
  EXPECT_EQ(label("keychainStatusMessage"), en().secureStorageDamagedMessage());
  EXPECT_EQ(button("secureStorageReset"), nullptr);

  // The notice counts as seen: the same screen now shows the plain message.
  click("keychainRetry");
  ASSERT_EQ(auth->state(), AuthState::keychainUnavailable);
  EXPECT_EQ(label("keychainStatusMessage"), en().keychainUnavailableMessage());
  EXPECT_EQ(label("keychainRestoreHint"), en().keychainRestoreFromCloudHint());
  EXPECT_EQ(button("secureStorageReset"), nullptr);

  // The files now turn out unreadable: the reset and its hint appear.
  keyFilesUnavailable = true;
  click("keychainRetry");
  ASSERT_EQ(auth->state(), AuthState::keychainUnavailable);
  EXPECT_EQ(label("keychainRestoreHint"), en().secureStorageRestoreNeedsReset());
  EXPECT_NE(button("secureStorageReset"), nullptr);
  // findChildren counts hidden widgets too, so a button left over from the earlier content would
  // make this 2.
  EXPECT_EQ(window->findChildren<QPushButton*>(QStringLiteral("keychainRetry")).size(), 1);
  // The same page object must survive both retries, which shows that it updated in place and was
  // not replaced.
  EXPECT_EQ(find<KeychainUnavailableScreen>("keychainUnavailableScreen"), page);
}

TEST_F(KeychainStatusTest, KeyStoreNoticeContinuesToTheCheckOnce) {
  needsKeychainNotice = true;
  startOwner();
  ASSERT_EQ(auth->state(), AuthState::keychainNotice);
  openPage<KeychainNoticeScreen>();
  EXPECT_EQ(label("keychainStatusTitle"), en().keychainNoticeTitle());
  EXPECT_EQ(label("keychainStatusMessage"), en().keychainNoticeMessage());
  ASSERT_NE(button("keychainNoticeContinue"), nullptr);
  EXPECT_EQ(button("keychainNoticeContinue")->text(), en().keychainNoticeContinue());
  click("keychainNoticeContinue");
  EXPECT_FALSE(needsKeychainNotice);
  EXPECT_EQ(auth->state(), AuthState::locked);
}

TEST_F(KeychainStatusTest, DataMoveNoticeNamesItsOutcomeAndHoldsItsActionsWhileARetryRuns) {
  damagedNotice = true;  // any key-file state; the retry runs the check again
  keys->firstLaunch = true;
  startOwner();
  bindRestorePage();
  const struct {
    PackagedVaultImportOutcome outcome;
    QString message;
  } cases[] = {
      {PackagedVaultImportOutcome::blockedSourceInUse, en().packagedVaultImportBlockedMessage()},
      {PackagedVaultImportOutcome::failed, en().packagedVaultImportFailedMessage()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(packagedVaultImportOutcomeName(c.outcome).toStdString());
    // Holds the retry suspended at its co_await, so the busy state can be inspected for as long as
    // needed. The retry also refers to the local retries counter, so it must be completed before
    // the loop pass ends.
    auto gate = std::make_shared<Completion>();
    int retries = 0;
    auto* notice = static_cast<PackagedImportNotice*>(openWith([&](QWidget* parent) {
      return new PackagedImportNotice(
          c.outcome,
          [&retries, gate]() -> QCoro::Task<PackagedVaultImportOutcome> {
            ++retries;
            co_await *gate;
            co_return PackagedVaultImportOutcome::imported;
          },
          parent);
    }));
    EXPECT_EQ(label("packagedImportTitle"), en().packagedVaultImportTitle());
    EXPECT_EQ(label("packagedImportMessage"), c.message);
    EXPECT_EQ(label("packagedImportBackupHint"), en().packagedVaultImportBackupHint());
    const char* actions[] = {"packagedImportRetry", "keychainRestoreFromCloud", "packagedImportNewVault"};
    click("packagedImportRetry");
    EXPECT_TRUE(notice->busy());
    for (const char* name : actions) {
      SCOPED_TRACE(name);
      ASSERT_NE(button(name), nullptr);
      EXPECT_FALSE(button(name)->isEnabled());
    }
    // click() on a disabled button does nothing in Qt, so the retry count must stay at 1.
    notice->findChild<QPushButton*>(QStringLiteral("packagedImportRetry"))->click();
    settle();
    EXPECT_EQ(retries, 1);
    gate->complete();
    settle();
    EXPECT_FALSE(notice->busy());
    // Even after a retry that reports imported, the notice releases all of its actions again.
    for (const char* name : actions) EXPECT_TRUE(button(name)->isEnabled()) << name;
  }
  // The retry ran the check again: the damaged-file notice was seen, so on to onboarding.
  EXPECT_EQ(auth->state(), AuthState::onboarding);
}

TEST_F(KeychainStatusTest, DataMoveNoticeSitsInTheCentreCardOnlyOnWideWindows) {
  // The two widths on either side of the limit: 759 must give no card, 760 must give one.
  for (const int width : {759, 760}) {
    SCOPED_TRACE(width);
    openWith(
        [](QWidget* parent) {
          return new PackagedImportNotice(
              PackagedVaultImportOutcome::failed,
              []() -> QCoro::Task<PackagedVaultImportOutcome> { co_return PackagedVaultImportOutcome::failed; },
              parent);
        },
        width);
    // A dynamic_cast of null is null, so a missing card passes through to the check below.
    auto* card = dynamic_cast<DeskCenterCard*>(find<QWidget>("desk_center_card"));
    EXPECT_EQ(card != nullptr, width >= 760);
    if (card != nullptr) {
      // This notice uses a wider card than the 468 of the unlock screen.
      EXPECT_EQ(card->width(), 500);
    }
  }
}

}  // namespace
}  // namespace kv::test
