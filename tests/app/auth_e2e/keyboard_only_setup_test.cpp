// A new vault set up with the keyboard alone, through the real app root: Tab moves to a control, Enter presses
// it (Space too, but Enter is what a keyboard user tries first), from the introduction to the open vault.

#include <QAbstractScrollArea>
#include <QPushButton>

#include "tests/app/auth_e2e/app_run_fixture.h"

namespace kv {
namespace {

using test::kPassword;

class KeyboardOnlySetUpTest : public test::AppRunTest {
 protected:
  // Tab from wherever the focus is until `name` holds it; false when a round of the screen does not reach it.
  bool tabTo(const char* name) {
    for (int step = 0; step < 30; ++step) {
      QWidget* focus = QApplication::focusWidget();
      if (focus && focus->objectName() == QLatin1String(name)) return true;
      QTest::keyClick(focus ? focus : slot.get(), Qt::Key_Tab);
      settle();
    }
    return false;
  }
  void enter(Qt::Key key = Qt::Key_Return) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    QTest::keyClick(focus, key, key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    settle();
  }
};

TEST_F(KeyboardOnlySetUpTest, TabAndEnterTakeANewUserFromTheIntroductionToTheOpenVault) {
  launch();
  ASSERT_TRUE(untilState(AuthState::onboarding));
  for (int page = 0; page < 4; ++page) {
    SCOPED_TRACE(page);
    ASSERT_TRUE(tabTo("onboarding_next"));
    const QString before = find<QWidget>("onboarding_dots")->accessibleName();
    enter(page % 2 == 0 ? Qt::Key_Return : Qt::Key_Enter);
    ASSERT_TRUE(until([&] { return find<QWidget>("onboarding_dots")->accessibleName() != before; }))
        << "Enter on Next did not turn the page";
  }
  ASSERT_TRUE(until([&] { return shown(QStringLiteral("onboarding_create_vault")) != nullptr; }));
  ASSERT_TRUE(tabTo("onboarding_create_vault"));
  enter();
  ASSERT_TRUE(untilState(AuthState::firstLaunch));

  // The password field holds the focus; Enter moves to the confirmation and sends the form from there.
  QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(kPassword));
  enter();
  ASSERT_EQ(QApplication::focusWidget()->objectName().toStdString(), "authConfirmField");
  QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(kPassword));
  enter();
  ASSERT_TRUE(untilState(AuthState::showingRecoveryKey));

  ASSERT_TRUE(tabTo("recoveryKeyBox"));
  enter();
  auto* key = find<QLabel>("recoveryKeyText");
  ASSERT_NE(key, nullptr);
  EXPECT_FALSE(key->text().trimmed().isEmpty()) << "Enter on the box did not reveal the key";
  // A round of Tab stops only at controls, never at the page's scrolling frame, which shows no focus.
  for (int step = 0; step < 6; ++step) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(qobject_cast<QAbstractScrollArea*>(focus), nullptr)
        << "Tab stopped at " << focus->metaObject()->className();
    QTest::keyClick(focus, Qt::Key_Tab);
    settle();
  }
  ASSERT_TRUE(tabTo("recoveryKeySaved"));
  enter();
  ASSERT_TRUE(until([&] { return dialogButton("recoveryKeyConfirmSaved") != nullptr; }));
  ASSERT_TRUE(tabTo("recoveryKeyConfirmSaved"));
  enter();
  ASSERT_TRUE(untilState(AuthState::unlocked));
}

}  // namespace
}  // namespace kv
