// The new recovery key the program owes after a set-up that locked before its key was confirmed, or after a
// restore that could not verify the recovery data: offered at the next unlock, shown on its own page, and
// owed again when the vault locks before the user confirmed it.

#include "tests/app/auth_e2e/app_run_fixture.h"

#include "app/services/guarded_secure_storage.h"
#include "app/services/recovery_key_replacement.h"
#include "app/state/sensitive_reveal_hold.h"
#include "platform/ui/modal_route.h"
#include "tests/support/memory_scan.h"

namespace kv {
namespace {

class RecoveryKeyReplacementFlowTest : public test::AppRunTest {
 protected:
  // A first set-up locked while its recovery key was still shown.
  void lockedBeforeConfirmation() {
    createVault([this] {
      firstKey = find<QLabel>("recoveryKeyText")->text();
      return false;
    });
    auth->lock();
    ASSERT_TRUE(untilState(AuthState::locked));
  }

  // Unlocks with the password and waits out the pause before the offer.
  void unlockAndWaitForOffer() {
    enterPassword(QString::fromLatin1(test::kPassword));
    ASSERT_TRUE(untilState(AuthState::unlocked));
    clock->advance(KestravinApp::kReplacementOfferPauseMs);
    settle();
  }

  static QWidget* visible(const char* name) {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      for (QWidget* widget : top->findChildren<QWidget*>(QString::fromLatin1(name))) {
        if (widget->isVisible()) return widget;
      }
    }
    return nullptr;
  }

  // A press and a release, as a mouse gives them.
  void press(QWidget* target) {
    ASSERT_NE(target, nullptr);
    QTest::mousePress(target, Qt::LeftButton);
    QTest::mouseRelease(target, Qt::LeftButton);
    settle();
  }

  bool flagOwed() { return test::await(CryptoService::recoveryKeyNeedsReplacement()); }
  int sensitiveScreens() { return scope->read(sensitiveScreensProvider).sensitiveScreens(); }

  // Through the explanation to the page, the key revealed; answers the key shown.
  QString openPage() {
    QWidget* dialog = visible("recovery_key_replaced_dialog");
    if (dialog == nullptr) return {};
    press(dialog->findChild<QPushButton*>(QStringLiteral("recoveryKeyReplacedShow")));
    if (!until([] { return visible("recovery_key_replaced_page") != nullptr; })) return {};
    QWidget* page = visible("recovery_key_replaced_page");
    press(page->findChild<QWidget*>(QStringLiteral("recoveryKeyBox")));
    return page->findChild<QLabel*>(QStringLiteral("recoveryKeyText"))->text();
  }

  QString firstKey;
};

TEST_F(RecoveryKeyReplacementFlowTest, AnUnconfirmedSetUpGetsANewKeyAtTheNextUnlock) {
  lockedBeforeConfirmation();
  ASSERT_TRUE(flagOwed());
  unlockAndWaitForOffer();

  QWidget* dialog = visible("recovery_key_replaced_dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("recoveryKeyReplacedMessage"))->text(),
            en().recoveryKeyNotConfirmedMessage());
  // Neither Escape nor a click beside it closes the explanation.
  auto* route = ui::ModalRoute::of(dialog);
  ASSERT_NE(route, nullptr);
  QTest::keyClick(route, Qt::Key_Escape);
  press(route);
  EXPECT_NE(visible("recovery_key_replaced_dialog"), nullptr);

  const QString key = openPage();
  ASSERT_FALSE(key.isEmpty());
  EXPECT_NE(key, firstKey);
  EXPECT_GE(sensitiveScreens(), 1);
  press(visible("recoveryKeySaved"));
  press(dialogButton("recoveryKeyConfirmSaved"));
  ASSERT_TRUE(until([] { return visible("recovery_key_replaced_page") == nullptr; }));
  EXPECT_TRUE(until([&] { return !flagOwed(); }));
  EXPECT_FALSE(scope->read(recoveryKeyReplacementProvider).pending());
  EXPECT_EQ(sensitiveScreens(), 0);

  // Nothing is owed any more: the next unlock offers nothing.
  app->lockNow();
  ASSERT_TRUE(untilState(AuthState::locked));
  unlockAndWaitForOffer();
  EXPECT_EQ(visible("recovery_key_replaced_dialog"), nullptr);
}

TEST_F(RecoveryKeyReplacementFlowTest, ALockOnThePageClosesItAndTheKeyIsOwedAgain) {
  lockedBeforeConfirmation();
  unlockAndWaitForOffer();
  const QString shown = openPage();
  ASSERT_FALSE(shown.isEmpty());
  // The confirmation is open above the page when the vault locks.
  press(visible("recoveryKeySaved"));
  ASSERT_NE(dialogButton("recoveryKeyConfirmSaved"), nullptr);
  auth->lock();
  ASSERT_TRUE(untilState(AuthState::locked));
  EXPECT_EQ(visible("recovery_key_replaced_page"), nullptr);
  EXPECT_EQ(dialogButton("recoveryKeyConfirmSaved"), nullptr);
  EXPECT_TRUE(flagOwed());
  EXPECT_EQ(sensitiveScreens(), 0);

  // Offered again, with yet another key.
  unlockAndWaitForOffer();
  const QString again = openPage();
  ASSERT_FALSE(again.isEmpty());
  EXPECT_NE(again, shown);
}

TEST_F(RecoveryKeyReplacementFlowTest, ALockDuringTheExplanationMakesNoKey) {
  lockedBeforeConfirmation();
  unlockAndWaitForOffer();
  ASSERT_NE(visible("recovery_key_replaced_dialog"), nullptr);
  auth->lock();
  ASSERT_TRUE(untilState(AuthState::locked));
  EXPECT_EQ(visible("recovery_key_replaced_dialog"), nullptr);
  EXPECT_TRUE(flagOwed());
}

TEST_F(RecoveryKeyReplacementFlowTest, AnUnverifiedCloudKeyExplainsTheRestore) {
  createVault();
  auth->lock();
  ASSERT_TRUE(untilState(AuthState::locked));
  // What a restore that replaced an unverifiable recovery wrap leaves behind.
  test::await(SecureStorageGuard::installedStorage()->write(key_store::kRecoveryKeyUnconfirmed, QStringLiteral("true")));
  unlockAndWaitForOffer();
  QWidget* dialog = visible("recovery_key_replaced_dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("recoveryKeyReplacedMessage"))->text(),
            en().recoveryKeyReplacedMessage());
}

// The new key's text goes with its page: once the user confirmed it, no copy is left in memory.
TEST_F(RecoveryKeyReplacementFlowTest, TheNewKeyLeavesNoCopyInMemoryOnceItsPageIsGone) {
  lockedBeforeConfirmation();
  unlockAndWaitForOffer();
  // The scan is handed the key with each unit one higher, so the test keeps no copy of its own.
  std::u16string shifted;
  {
    QString key = openPage();
    ASSERT_FALSE(key.isEmpty());
    for (const QChar c : key) shifted.push_back(char16_t(c.unicode() + 1));
    key.clear();
  }
  ASSERT_TRUE(test::memoryHoldsShifted(shifted.c_str())) << "the scan finds the key the page shows";
  const QPointer<QWidget> page = visible("recovery_key_replaced_page");
  press(visible("recoveryKeySaved"));
  press(dialogButton("recoveryKeyConfirmSaved"));
  ASSERT_TRUE(until([&] { return page.isNull(); }));
  if (!test::kFreedBlocksQuarantined) {
    EXPECT_FALSE(test::memoryHoldsShifted(shifted.c_str()));
  }
}

}  // namespace
}  // namespace kv
