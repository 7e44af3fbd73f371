#include "app/features/onboarding/onboarding_screen.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "app/state/appearance_settings.h"
#include "app/state/secure_storage_service.h"
#include "platform/async/testing/test_clock.h"
#include "platform/storage/memory_secure_key_value_store.h"
#include "platform/storage/preferences_store.h"
#include "platform/ui/reduce_motion.h"

namespace kv {
namespace {

class OnboardingScreenTest : public ::testing::Test {
 protected:
  // A language store in a fresh folder, or one whose writes fail (its folder lies under a regular file).
  void makeLocale(const QString& deviceTag, bool failingWrites = false, const QString& preset = {}) {
    QString folder = dir.filePath(QStringLiteral("data%1").arg(++_stores));
    if (failingWrites) {
      QFile blocker(dir.filePath(QStringLiteral("blocker")));
      ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
      folder = dir.filePath(QStringLiteral("blocker/data"));
    }
    preferences = std::make_unique<PreferencesStore>(folder);
    service = std::make_shared<SecureStorageService>(*preferences, secure, [] { return noBiometric(); });
    if (!preset.isEmpty()) preferences->setString(QStringLiteral("app_language"), preset);
    locale = std::make_unique<LocaleNotifier>(service, [deviceTag] { return deviceTag; });
  }
  static QCoro::Task<bool> noBiometric() { co_return false; }

  void open(bool reduceMotion) {
    motion = std::make_unique<ui::ScopedReduceMotion>(reduceMotion);
    screen = std::make_unique<OnboardingScreen>(locale.get(), timers);
    screen->resize(480, 760);
    screen->show();
  }
  QPushButton* button(const char* name) const {
    return screen->findChild<QPushButton*>(QString::fromLatin1(name));
  }
  void click(const char* name) {
    QPushButton* b = button(name);
    ASSERT_NE(b, nullptr) << name;
    QTest::mouseClick(b, Qt::LeftButton);
  }
  void settle() {
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  }
  // Drags the page view horizontally by a share of its width (negative: towards the previous page).
  void drag(double share) {
    QWidget* view = screen->findChild<QWidget*>(QStringLiteral("onboarding_page_view"));
    ASSERT_NE(view, nullptr);
    const QPointF start(view->width() / 2.0, view->height() / 2.0);
    const QPointF end(start.x() - share * view->width(), start.y());
    QTest::mousePress(view, Qt::LeftButton, {}, start.toPoint());
    QMouseEvent move(QEvent::MouseMove, end, view->mapToGlobal(end), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, Qt::LeftButton, {}, end.toPoint());
  }
  double textOpacity(int page) const {
    QWidget* text = screen->findChild<QWidget*>(QStringLiteral("onboarding_page_text_%1").arg(page));
    auto* effect = text ? qobject_cast<QGraphicsOpacityEffect*>(text->graphicsEffect()) : nullptr;
    return effect ? effect->opacity() : 1.0;
  }
  std::optional<QString> storedLanguage() const {
    return preferences->getString(QStringLiteral("app_language"));
  }

  QTemporaryDir dir;
  int _stores = 0;
  MemorySecureKeyValueStore secure;
  std::unique_ptr<PreferencesStore> preferences;
  std::shared_ptr<SecureStorageService> service;
  std::unique_ptr<LocaleNotifier> locale;
  testing::TestClock clock;
  testing::TestTimerFactory timers{clock};
  std::unique_ptr<ui::ScopedReduceMotion> motion;
  std::unique_ptr<OnboardingScreen> screen;
};

TEST_F(OnboardingScreenTest, NextSkipAndCreateFollowThePages) {
  open(/*reduceMotion=*/true);
  for (int i = 0; i < 5; ++i)
    ASSERT_NE(screen->findChild<QWidget*>(QStringLiteral("onboarding_page_%1").arg(i)), nullptr);
  EXPECT_EQ(screen->page(), 0);
  EXPECT_TRUE(button("onboarding_skip")->isVisible());
  EXPECT_FALSE(button("onboarding_create_vault")->isVisible());
  for (int expected = 1; expected <= 4; ++expected) {
    click("onboarding_next");
    EXPECT_EQ(screen->page(), expected);
  }
  // Last page: Skip and Next gone, Create My Vault shown; Next run again stays on the last page.
  EXPECT_FALSE(button("onboarding_skip")->isVisible());
  EXPECT_FALSE(button("onboarding_next")->isEnabled());
  EXPECT_FALSE(button("onboarding_next")->isVisible());
  EXPECT_TRUE(button("onboarding_create_vault")->isVisible());
  EXPECT_TRUE(button("onboarding_create_vault")->isEnabled());
  screen->goToNextPage();
  EXPECT_EQ(screen->page(), 4);
  EXPECT_EQ(screen->pagePosition(), 4);

  // Swiping back brings them back; a short drag springs back.
  drag(-0.4);
  EXPECT_EQ(screen->page(), 3);
  EXPECT_TRUE(button("onboarding_skip")->isVisible());
  EXPECT_TRUE(button("onboarding_next")->isEnabled());
  EXPECT_FALSE(button("onboarding_create_vault")->isVisible());
  drag(0.1);
  EXPECT_EQ(screen->page(), 3);
  drag(0.3);
  EXPECT_EQ(screen->page(), 4);
}

// By keyboard alone: Space on a focused Next walks the pages, and on the last one the focus is on Create My Vault,
// where Next stood, not thrown back to the top of the screen.
TEST_F(OnboardingScreenTest, TheKeyboardFocusGoesFromNextToCreateMyVaultOnTheLastPage) {
  open(/*reduceMotion=*/true);
  screen->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
  QPushButton* next = button("onboarding_next");
  next->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(next->hasFocus());
  for (int expected = 1; expected <= 4; ++expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(screen->page(), expected);
  }
  EXPECT_TRUE(button("onboarding_create_vault")->hasFocus())
      << "the focus is on " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
}

// The focus ring of Skip and Next takes no room from their labels: inside the ring, a focused button looks as it
// does unfocused, so no letter is cut or moved.
TEST_F(OnboardingScreenTest, TheFocusRingLeavesSkipAndNextTheirLabelsWhole) {
  open(/*reduceMotion=*/true);
  screen->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(screen.get()));
  for (const char* name : {"onboarding_skip", "onboarding_next"}) {
    SCOPED_TRACE(name);
    QPushButton* b = button(name);
    // The band across the middle, clear of the ring and its rounded corners.
    const QRect inside = b->rect().adjusted(3, 10, -3, -10);
    const QImage whole = b->grab().toImage();
    const QImage unfocused = b->grab(inside).toImage();
    b->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(b->hasFocus());
    EXPECT_NE(b->grab().toImage(), whole) << "no ring";
    EXPECT_EQ(b->grab(inside).toImage(), unfocused) << "the ring moved or cut the label";
    b->clearFocus();
  }
}

TEST_F(OnboardingScreenTest, SkipAndCreateStoreALanguageThenFinish) {
  const struct {
    const char* device;
    const char* preset;  // stored before the screen opens; empty: none
    const char* chosen;  // empty: nothing chosen on the screen
    const char* action;
    const char* stored;
  } cases[] = {
      {"ja_JP", "", "", "onboarding_skip", "ja"},
      {"nl_NL", "", "", "onboarding_skip", "en"},      // the device language is not offered
      {"ja_JP", "", "de", "onboarding_skip", "de"},    // a language chosen here stays
      // A language stored in an earlier run (chosen here, then the program quit) stays, chosen again or not.
      {"ja_JP", "de", "de", "onboarding_skip", "de"},
      {"ja_JP", "de", "", "onboarding_skip", "de"},
      {"ja_JP", "ar", "", "onboarding_create_vault", "ar"},
      {"tr_TR", "", "fr", "onboarding_create_vault", "fr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.device) + " " + c.chosen + " " + c.action);
    makeLocale(QString::fromLatin1(c.device), false, QString::fromLatin1(c.preset));
    settle();
    open(true);
    QSignalSpy finished(screen.get(), &OnboardingScreen::finished);
    if (*c.chosen) {
      [[maybe_unused]] auto task = screen->chooseLanguage(QString::fromLatin1(c.chosen));
      settle();
    }
    if (std::string(c.action) == "onboarding_create_vault") {
      for (int i = 0; i < 4; ++i) screen->goToNextPage();
    }
    click(c.action);
    settle();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(storedLanguage(), QString::fromLatin1(c.stored));
    screen.reset();
    motion.reset();
  }
}

TEST_F(OnboardingScreenTest, FailedLanguageWriteKeepsTheScreen) {
  makeLocale(QStringLiteral("de_DE"), /*failingWrites=*/true);
  open(true);
  QSignalSpy finished(screen.get(), &OnboardingScreen::finished);
  click("onboarding_skip");
  settle();
  EXPECT_EQ(finished.count(), 0);
  EXPECT_TRUE(button("onboarding_skip")->isEnabled());
  // It can be tried again; it fails the same way and still does not finish.
  click("onboarding_skip");
  settle();
  EXPECT_EQ(finished.count(), 0);
}

TEST_F(OnboardingScreenTest, ReduceMotionJumpsAndShowsStillFrames) {
  open(true);
  EXPECT_EQ(clock.activeTimerCount(), 0);  // nothing ticks
  for (int i = 0; i < 5; ++i) EXPECT_EQ(screen->sceneTime(i), std::nullopt) << i;
  EXPECT_EQ(textOpacity(0), 1.0);  // no entrance
  click("onboarding_next");
  EXPECT_EQ(screen->pagePosition(), 1.0);  // no page animation
  EXPECT_EQ(textOpacity(1), 1.0);
  EXPECT_EQ(screen->sceneTime(1), std::nullopt);
}

TEST_F(OnboardingScreenTest, AnimatedPagesEnterSlideAndRestartTheirScenes) {
  open(false);
  // The entrance of the first page: its text starts hidden and has fully risen after 780 ms.
  EXPECT_LT(textOpacity(0), 0.01);
  clock.advance(800);
  EXPECT_EQ(textOpacity(0), 1.0);
  ASSERT_TRUE(screen->sceneTime(0).has_value());
  EXPECT_NEAR(*screen->sceneTime(0), 0.8, 0.02);
  EXPECT_EQ(screen->sceneTime(1), 0.0);  // pages out of view stand at time 0

  click("onboarding_next");
  EXPECT_EQ(screen->page(), 0);  // animates, does not jump
  clock.advance(304);
  EXPECT_GT(screen->pagePosition(), 0.5);
  EXPECT_LT(screen->pagePosition(), 1.0);
  clock.advance(320);
  EXPECT_EQ(screen->page(), 1);
  EXPECT_EQ(screen->pagePosition(), 1.0);
  EXPECT_EQ(screen->sceneTime(0), 0.0);
  clock.advance(300);
  ASSERT_TRUE(screen->sceneTime(1).has_value());
  // Started from 0 when its page came into view during the slide, not when the screen opened.
  EXPECT_LT(*screen->sceneTime(1), 0.93);
  EXPECT_GT(*screen->sceneTime(1), 0.3);

  // Dragging the page halfway fades its text while the page stays.
  QWidget* view = screen->findChild<QWidget*>(QStringLiteral("onboarding_page_view"));
  const QPointF start(view->width() / 2.0, 100);
  const QPointF half(start.x() - 0.25 * view->width(), 100);
  QTest::mousePress(view, Qt::LeftButton, {}, start.toPoint());
  QMouseEvent move(QEvent::MouseMove, half, view->mapToGlobal(half), Qt::NoButton, Qt::LeftButton,
                   Qt::NoModifier);
  QApplication::sendEvent(view, &move);
  EXPECT_NEAR(textOpacity(1), 1 - 1.2 * 0.25, 0.02);
  QTest::mouseRelease(view, Qt::LeftButton, {}, half.toPoint());
  clock.advance(640);
  EXPECT_EQ(screen->page(), 2);

  // Going back restarts the earlier page's scene from 0.
  screen->goToPage(1);
  clock.advance(640);
  EXPECT_EQ(screen->page(), 1);
  ASSERT_TRUE(screen->sceneTime(1).has_value());
  EXPECT_LT(*screen->sceneTime(1), 0.7);
}

}  // namespace
}  // namespace kv
