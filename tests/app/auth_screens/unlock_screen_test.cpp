#include "tests/app/auth_screens/screen_fixture.h"

#include "app/features/vault/vault_desktop_host.h"
#include "app/l10n/language_menu.h"
#include "app/state/appearance_settings.h"
#include "platform/storage/memory_secure_key_value_store.h"
#include "platform/storage/secure_storage_facade.h"
#include "app/ui/theme/app_theme.h"
#include "app/ui/texts/unlock_wait_text.h"
#include "tests/support/await_task.h"
#include "tests/support/pixels.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QToolButton>

#include <cmath>

namespace kv::test {
namespace {

class UnlockScreenTest : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    startOwner();
    ASSERT_EQ(auth->state(), AuthState::locked);
  }
  QLabel* errorLine() const { return find<QLabel>("authErrorLine"); }
  QString shownError() const { return errorLine()->isVisible() ? errorLine()->text() : QString(); }
  void wrongPassword() {
    type(field(), QStringLiteral("wrong"));
    enter(field());
  }
};

// The top bar's buttons: the globe of the language menu on its round fill and the bare theme glyph, both
// glyphs in the accent colour; neither is boxed or carries a menu arrow (nothing in the text colour, nothing
// in the corners outside the round).
TEST_F(UnlockScreenTest, TopBarButtonsAreAccentGlyphsWithoutABoxOrMenuArrow) {
  const QString sheet = qApp->styleSheet();
  const QPalette palette = QApplication::palette();
  for (const bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    AppTheme::installOnApplication(dark ? AppTheme::darkTheme() : AppTheme::lightTheme());
    const KvSemanticColors kv(dark);
    open();
    for (const char* name : {"authLanguageMenu", "authThemeToggle"}) {
      SCOPED_TRACE(name);
      auto* button = find<QToolButton>(name);
      ASSERT_NE(button, nullptr);
      ASSERT_FALSE(button->hasFocus());
      const QImage page = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
      const QRect box(button->mapTo(window.get(), QPoint(0, 0)), button->size());
      // The bar's own colour, beside the button.
      const int beside = box.right() + 6 < page.width() ? box.right() + 6 : box.left() - 6;
      const QRgb bar = page.pixel(beside, box.center().y());
      const double radius = std::min(box.width(), box.height()) / 2.0;
      int corners = 0;
      int textColoured = 0;
      int accent = 0;
      int filled = 0;
      for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = box.left(); x <= box.right(); ++x) {
          const QRgb pixel = page.pixel(x, y);
          const QPointF d = QPointF(x + 0.5, y + 0.5) - QRectF(box).center();
          if (std::hypot(d.x(), d.y()) > radius + 1 && !nearColour(pixel, bar, 12)) ++corners;
          textColoured += nearColour(pixel, kv.textPrimary().rgb(), 40) ? 1 : 0;
          accent += nearColour(pixel, kv.accent().rgb(), 40) ? 1 : 0;
          filled += nearColour(pixel, kv.fill().rgb(), 3) ? 1 : 0;
        }
      }
      EXPECT_EQ(corners, 0) << "a box is drawn around the glyph";
      EXPECT_EQ(textColoured, 0) << "a menu arrow or a glyph in the text colour";
      EXPECT_GT(accent, 10) << "the glyph is not in the accent colour";
      if (QLatin1String(name) == QLatin1String("authLanguageMenu")) {
        EXPECT_GT(filled, 300) << "the globe has no round fill";
      } else {
        EXPECT_EQ(filled, 0);
      }
    }
  }
  qApp->setStyleSheet(sheet);
  QApplication::setPalette(palette);
}

// The language menu is filled when it first opens, not with the screen (the names in their own scripts would
// hold up its first paint): then it offers every language once, the current one checked, and a pick takes.
TEST_F(UnlockScreenTest, TheLanguageMenuIsFilledWhenItFirstOpensAndItsPickTakes) {
  // The choice is kept in the secure store.
  auto kept = std::make_shared<MemorySecureKeyValueStore>();
  SecureStorageFacade::setBackend(kept);
  const auto release = qScopeGuard([&] { SecureStorageFacade::releaseBackend(kept.get()); });
  open();
  auto* button = find<QToolButton>("authLanguageMenu");
  ASSERT_NE(button, nullptr);
  QPointer<QMenu> menu = button->menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->isEmpty());
  const auto codesShown = [&] {
    QStringList codes;
    for (QAction* action : menu->actions()) {
      codes << action->objectName().mid(QStringLiteral("authLanguage_").size());
    }
    return codes;
  };
  QStringList expected;
  for (const LanguageMenuEntry& entry : languageMenuEntries()) expected << QString::fromLatin1(entry.code);
  // Opens the menu by a click on the button and, while it is open, checks it and picks `code` with the keys.
  const auto openAndPick = [&](const QString& current, const QString& code) {
    bool seen = false;
    QTimer::singleShot(0, menu, [&] {
      seen = true;
      EXPECT_TRUE(menu->isVisible());
      EXPECT_EQ(codesShown(), expected);
      for (QAction* action : menu->actions()) {
        EXPECT_EQ(action->isChecked(), action->objectName() == QStringLiteral("authLanguage_") + current)
            << action->objectName().toStdString();
      }
      QAction* pick = menu->findChild<QAction*>(QStringLiteral("authLanguage_") + code);
      ASSERT_NE(pick, nullptr);
      menu->setActiveAction(pick);
      QTest::keyClick(menu, Qt::Key_Return);
    });
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
    EXPECT_TRUE(seen);
  };
  openAndPick(QStringLiteral("en"), QStringLiteral("de"));
  EXPECT_EQ(rootScope().read(localeProvider).state().canonicalLanguageCode(), QStringLiteral("de"));
  ASSERT_FALSE(menu.isNull());
  // What the app root does with the choice.
  LocalizationScope::instance().setLocale(rootScope().read(localeProvider).state());
  // A second opening neither repeats the entries nor loses the new choice.
  openAndPick(QStringLiteral("de"), QStringLiteral("en"));
  EXPECT_EQ(rootScope().read(localeProvider).state().canonicalLanguageCode(), QStringLiteral("en"));
}

// The unlock screen offers the recovery of a forgotten password; the set-up form offers the restore instead.
TEST_F(UnlockScreenTest, TheForgottenPasswordButtonShowsOnTheUnlockScreen) {
  open();
  EXPECT_NE(find<QPushButton>("authSubmitButton"), nullptr);
  QPushButton* forgot = find<QPushButton>("authForgotPasswordButton");
  ASSERT_NE(forgot, nullptr);
  EXPECT_EQ(forgot->text(), en().forgotMasterPassword());
  EXPECT_EQ(find<QPushButton>("firstLaunchRestoreFromCloud"), nullptr);
}

TEST_F(UnlockScreenTest, BlankPasswordIsRefusedWithoutAskingAndTypingClearsTheErrorButNotTheNotice) {
  offer->enabled = true;
  offer->reentryDue = true;
  open();
  QLabel* notice = find<QLabel>("authBiometricNotice");
  ASSERT_TRUE(notice->isVisible());
  for (const QString& text : {QString(), QStringLiteral("   ")}) {
    SCOPED_TRACE(text.toStdString());
    type(field(), text);
    enter(field());
    EXPECT_EQ(shownError(), en().emptyPasswordError());
    EXPECT_EQ(keys->passwordChecks, 0);
    QTest::keyClick(field(), Qt::Key_A);
    settle();
    EXPECT_EQ(shownError(), QString());
    EXPECT_TRUE(notice->isVisible());
  }
}

TEST_F(UnlockScreenTest, AWrongPasswordSentWithTheButtonLeavesTheFocusInThePasswordField) {
  open();
  window->activateWindow();
  field()->setFocus();
  type(field(), QStringLiteral("wrong"));
  // The button is pressed with the pointer, as a user does; it takes the focus and is shut while the check runs.
  QTest::mousePress(mainButton(), Qt::LeftButton, {}, mainButton()->rect().center());
  QTest::mouseRelease(mainButton(), Qt::LeftButton, {}, mainButton()->rect().center());
  settle();
  ASSERT_EQ(shownError(), en().incorrectPasswordError());
  ASSERT_TRUE(mainButton()->isEnabled());
  EXPECT_EQ(QApplication::focusWidget(), field()) << "the focus went on to a link";
  // What the user types next lands in the field.
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ly"));
  EXPECT_EQ(field()->text(), QStringLiteral("wrongly"));
}

TEST_F(UnlockScreenTest, ThirdWrongPasswordCountsDownFromThreeWhileBothWaysInAreShut) {
  offer->enabled = true;
  offer->offer = true;  // the quick-unlock button shows, so its state during the wait is seen
  open();
  QPushButton* quick = find<QPushButton>("authBiometricUnlockButton");
  ASSERT_TRUE(quick->isVisible());
  wrongPassword();
  wrongPassword();
  EXPECT_EQ(shownError(), en().incorrectPasswordError());
  EXPECT_EQ(screen->cooldownSeconds(), 0);
  wrongPassword();
  EXPECT_EQ(shownError(), en().incorrectPasswordError());
  EXPECT_EQ(mainButton()->text(), unlockWaitText(en(), 3));
  EXPECT_FALSE(mainButton()->isEnabled());
  EXPECT_FALSE(quick->isEnabled());
  const int checks = keys->passwordChecks;
  enter(field());
  EXPECT_EQ(keys->passwordChecks, checks);
  seconds(1);
  EXPECT_EQ(mainButton()->text(), unlockWaitText(en(), 2));
  seconds(1);
  EXPECT_EQ(mainButton()->text(), unlockWaitText(en(), 1));
  seconds(1);
  EXPECT_EQ(mainButton()->text(), en().unlockVaultButton());
  EXPECT_TRUE(mainButton()->isEnabled());
  EXPECT_TRUE(quick->isEnabled());
  type(field(), QStringLiteral("right password"));
  enter(field());
  EXPECT_EQ(auth->state(), AuthState::unlocked);
}

// A window wide enough for the desktop shell readies the shell's first build while the typed password's key is
// derived, once per attempt: the derivation is asked for first, so nothing readied holds up its start. A narrow
// window, which shows the list, readies nothing.
TEST_F(UnlockScreenTest, AWideWindowReadiesTheShellOnceThePasswordsKeyIsBeingDerived) {
  struct Case {
    int width;
    QStringList order;
  } cases[] = {{1280, {"derivation", "warm-up"}}, {500, {"derivation"}}};
  keys->derives = true;
  QStringList order;
  KdfService::_observeStartsForTesting([&](int) { order << QStringLiteral("derivation"); });
  auto shell = std::make_shared<DesktopShellFactory>();
  int checksAtWarmUp = -1;
  shell->warmUp = [&] {
    order << QStringLiteral("warm-up");
    checksAtWarmUp = keys->passwordChecks;
  };
  scope.override<DesktopShellFactory>(desktopShellFactoryProvider, shell);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    order.clear();
    checksAtWarmUp = -1;
    open(c.width);
    const int checks = keys->passwordChecks;
    type(field(), QStringLiteral("right password"));
    enter(field());
    ASSERT_TRUE(QTest::qWaitFor([&] { return auth->state() == AuthState::unlocked; }, 20'000));
    EXPECT_EQ(keys->passwordChecks, checks + 1);
    EXPECT_EQ(order, c.order);
    if (c.order.size() > 1) {
      EXPECT_EQ(checksAtWarmUp, checks + 1) << "readied within the attempt";
    }
    auth->lock();
    settle();
    ASSERT_EQ(auth->state(), AuthState::locked);
  }
  KdfService::_observeStartsForTesting({});
}

TEST_F(UnlockScreenTest, LongWaitShowsWholeMinutesUntilTheLastMinuteAndThenSeconds) {
  for (int i = 0; i < 20; ++i) await(throttle->recordFailure());  // a wait of 300 seconds
  open();
  EXPECT_EQ(screen->cooldownSeconds(), 300);
  seconds(210);
  struct Step {
    int advance;
    QString label;
  } steps[] = {{0, en().unlockTryAgainInMinutes(2)},
               {29, en().unlockTryAgainInMinutes(2)},
               {1, en().unlockTryAgainInMinutes(1)},
               {1, unlockWaitText(en(), 59)}};
  for (const Step& step : steps) {
    seconds(step.advance);
    SCOPED_TRACE(screen->cooldownSeconds());
    EXPECT_EQ(mainButton()->text(), step.label);
  }
  EXPECT_NE(unlockWaitText(en(), 59), en().unlockTryAgainInMinutes(1));
}

TEST_F(UnlockScreenTest, QuickUnlockOutcomesDecideNoticeButtonAndError) {
  struct Case {
    BiometricUnlockResult result;
    bool buttonStays;
    bool notice;
    bool error;
  } cases[] = {
      {BiometricUnlockResult::cancelled, true, false, false},
      {BiometricUnlockResult::usePassword, true, false, false},
      {BiometricUnlockResult::lockout, true, true, false},
      {BiometricUnlockResult::invalidated, false, true, false},
      {BiometricUnlockResult::unavailable, false, false, false},
      {BiometricUnlockResult::error, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.result));
    AuthScreen::resetAutoPromptForTesting();
    offer->enabled = true;
    offer->offer = true;
    keys->biometric = c.result;
    keys->prompts = 0;
    open();
    EXPECT_EQ(keys->prompts, 1);  // the automatic prompt of the run
    EXPECT_EQ(find<QPushButton>("authBiometricUnlockButton")->isVisible(), c.buttonStays);
    EXPECT_EQ(find<QLabel>("authBiometricNotice")->isVisible(), c.notice);
    EXPECT_EQ(shownError(), c.error ? en().biometricFailedOrCancelled() : QString());
    // Opened again in the same run: no prompt by itself.
    open();
    EXPECT_EQ(keys->prompts, 1);
  }
}

TEST_F(UnlockScreenTest, QuickUnlockSucceedsOnlyByTheButtonAfterTheFirstPageAndNeverInTheBackground) {
  offer->enabled = true;
  offer->offer = true;
  keys->biometric = BiometricUnlockResult::success;
  rootScope().read(appLifecycleProvider).report(AppLifecycleState::paused);
  open();
  EXPECT_EQ(keys->prompts, 0);
  rootScope().read(appLifecycleProvider).report(AppLifecycleState::resumed);
  open();
  EXPECT_EQ(keys->prompts, 0);  // the one automatic prompt was used up by the first page
  QTest::mouseClick(find<QPushButton>("authBiometricUnlockButton"), Qt::LeftButton);
  settle();
  EXPECT_EQ(keys->prompts, 1);
  EXPECT_EQ(auth->state(), AuthState::unlocked);
}

}  // namespace
}  // namespace kv::test
