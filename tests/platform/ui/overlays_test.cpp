/*
 * Checks what is laid over a window: short message bars, dialogs, bottom sheets and the region
 * that carries announcements, and also the switch for reduced motion. Bars take their time from a
 * test clock, so their durations pass only when a test advances it. Dialogs and sheets hand out a
 * shared result, taken before the closing input so that the answer can be read after the route has
 * closed. Positions and heights are worked out from the window's size.
 */
#include "platform/async/testing/test_clock.h"
#include "platform/ui/announce.h"
#include "platform/ui/modal_route.h"
#include "platform/ui/overlay_host.h"
#include "platform/ui/reduce_motion.h"
#include "platform/ui/snack_bar_host.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <vector>

namespace kv::ui {
namespace {

// Shows a window of 400 by 800, the size from which the tests derive their expected numbers unless
// they resize it.
class OverlayTest : public ::testing::Test {
 protected:
  OverlayTest() {
    window.resize(400, 800);
    window.show();
  }
  QWidget window;
};

using Closed = std::pair<QString, SnackBarClosedReason>;

// The clock feeds the timer factory and the factory feeds the host, so the members must stay
// declared in that order. Each close is recorded with its key and reason, which lets a test check
// the order and number of closes.
class SnackBarTest : public OverlayTest {
 protected:
  SnackBarTest() : timers(clock), host(&window, timers) {
    QObject::connect(&host, &SnackBarHost::closed, &window,
                     [this](const QString& key, SnackBarClosedReason reason) { closed.emplace_back(key, reason); });
  }
  SnackBarRequest request(const char* key, qint64 durationMs) {
    SnackBarRequest r;
    r.key = QString::fromLatin1(key);
    r.message = QStringLiteral("Copied");
    r.durationMs = durationMs;
    return r;
  }
  testing::TestClock clock;
  testing::TestTimerFactory timers;
  SnackBarHost host;
  std::vector<Closed> closed;
};

TEST_F(SnackBarTest, ClosesWhenItsDurationIsUpOnTheInjectedClock) {
  // The bar stands through 3999 ms and goes at exactly 4000, and its timer goes with it.
  host.show(request("copy", 4000));
  clock.advance(3999);
  EXPECT_TRUE(host.isShowing());
  clock.advance(1);
  EXPECT_FALSE(host.isShowing());
  EXPECT_EQ(closed, (std::vector<Closed>{{"copy", SnackBarClosedReason::timeout}}));
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(SnackBarTest, ANewBarReplacesTheShownOneAndRestartsTheDuration) {
  host.show(request("first", 4000));
  clock.advance(3000);
  // Shown at 3000 for 2000 ms, the second bar is due at 5000. The checks fall at 4500, past the
  // first bar's end at 4000, and at 5000.
  host.show(request("second", 2000));
  EXPECT_EQ(closed, (std::vector<Closed>{{"first", SnackBarClosedReason::replaced}}));
  EXPECT_EQ(host.currentKey(), QStringLiteral("second"));
  clock.advance(1500);  // the first one's time would be up here
  EXPECT_TRUE(host.isShowing());
  clock.advance(500);
  EXPECT_FALSE(host.isShowing());
  EXPECT_EQ(closed.back(), Closed("second", SnackBarClosedReason::timeout));
  EXPECT_EQ(closed.size(), 2u);  // nothing queued behind it
}

TEST_F(SnackBarTest, ActionClosesTheBarAndRunsOnce) {
  int pressed = 0;
  SnackBarRequest r = request("trash", 0);
  r.action = SnackBarAction{QStringLiteral("Undo"), [&] { ++pressed; }};
  QWidget* bar = host.show(r);
  auto* button = bar->findChild<QPushButton*>(QStringLiteral("kvSnackBarAction"));
  ASSERT_NE(button, nullptr);
  button->click();
  // The bar has closed by now, yet its button must still exist to take this click, so closing may
  // not delete the bar on the spot.
  button->click();
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(closed, (std::vector<Closed>{{"trash", SnackBarClosedReason::action}}));
  clock.advance(60'000);  // duration 0: no timer was armed
  EXPECT_EQ(closed.size(), 1u);
}

TEST_F(SnackBarTest, BarFloatsAtTheBottomWithinTheWindow) {
  QWidget* bar = host.show(request("copy", 0));
  const QRect g = bar->geometry();
  // QRect's bottom is the last row inside the rectangle, so one is added to get the edge: 800 - 16
  // = 784.
  EXPECT_EQ(g.bottom() + 1, window.height() - 16);
  EXPECT_EQ(g.left(), 16);
  EXPECT_EQ(g.width(), window.width() - 32);
  window.resize(1200, 800);
  // The margins alone would leave 1200 - 32 = 1168, so here the bar's greatest width of 560
  // applies and the bar is centred instead.
  EXPECT_EQ(bar->width(), 560);
  EXPECT_EQ(bar->geometry().center().x(), window.rect().center().x());
}

TEST_F(OverlayTest, DialogThatRefusesOutsideClicksStaysOpen) {
  const struct {
    bool barrierDismissible;
    bool closesOnOutsideClick;
  } cases[] = {{true, true}, {false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.barrierDismissible);
    DialogOptions options;
    options.barrierDismissible = c.barrierDismissible;
    auto* content = new QLabel(QStringLiteral("Delete?"));
    content->setMinimumSize(300, 120);
    DialogRoute* route = DialogHost::showDialog(&window, content, options);
    const auto result = route->result();
    EXPECT_FALSE(route->panel()->geometry().contains(QPoint(5, 5)));
    // The point lies outside the panel, on the barrier. Escape follows the same option as the
    // click, so a dialog that refuses one must refuse both to stay open.
    QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClick(route, Qt::Key_Escape);
    EXPECT_EQ(result->isCompleted(), c.closesOnOutsideClick);
    // A click on the panel never closes it.
    if (!result->isCompleted()) {
      QTest::mouseClick(route, Qt::LeftButton, {}, route->panel()->geometry().center());
      EXPECT_FALSE(result->isCompleted());
      // The content closes the dialog it sits in without holding the route, and its value becomes
      // the result. Refusing outside clicks does not block this way out.
      EXPECT_TRUE(ModalRoute::closeRouteOf(content, QStringLiteral("ok")));
      EXPECT_EQ(result->value(), QVariant(QStringLiteral("ok")));
    }
  }
}

TEST_F(OverlayTest, SheetHeightsFollowTheirOptions) {
  // Each sheet gets new content. Its minimum of 100 is below the heights expected here, so those
  // come from the options and not from the content.
  const auto content = [] {
    auto* w = new QWidget;
    w->setMinimumHeight(100);
    return w;
  };
  SheetOptions fixed;
  fixed.heightFactor = 0.85;
  SheetRoute* a = SheetHost::showModalBottomSheet(&window, content(), fixed);
  // 800 * 0.85 = 680, standing on the window's lower edge.
  EXPECT_EQ(a->panel()->height(), 680);
  EXPECT_EQ(a->panel()->geometry().bottom() + 1, 800);
  a->close();

  SheetOptions capped;
  // A tenth of 800 is 80, less than the minimum of 320, and the minimum wins over the cap.
  capped.maxHeightFactor = 0.1;
  capped.minHeight = 320;
  SheetRoute* b = SheetHost::showModalBottomSheet(&window, content(), capped);
  EXPECT_EQ(b->panel()->height(), 320);
  b->close();

  SheetOptions narrow;
  narrow.maxWidth = 650;
  narrow.showGrabHandle = true;
  window.resize(1000, 800);
  SheetRoute* c = SheetHost::showModalBottomSheet(&window, content(), narrow);
  EXPECT_EQ(c->panel()->width(), 650);
  // Centred in the widened window: (1000 - 650) / 2 = 175.
  EXPECT_EQ(c->panel()->x(), 175);
  ASSERT_NE(c->grabHandle(), nullptr);
  c->close();

  SheetOptions drag;
  // The sheet opens at the first number and may not grow past the last: 0.99 is held to 0.94,
  // which makes the panel 752 high.
  drag.draggable = SheetOptions::Draggable{0.82, 0.5, 0.94};
  SheetRoute* d = SheetHost::showModalBottomSheet(&window, content(), drag);
  EXPECT_DOUBLE_EQ(d->extent(), 0.82);
  d->setExtent(0.99);
  EXPECT_DOUBLE_EQ(d->extent(), 0.94);
  EXPECT_EQ(d->panel()->height(), qRound(800 * 0.94));
  d->close();
}

TEST_F(OverlayTest, DismissedSheetAnswersNull) {
  auto* content = new QWidget;
  SheetRoute* route = SheetHost::showModalBottomSheet(&window, content);
  const auto result = route->result();
  // Two pixels below the window's top edge, above the sheet. Once dismissed, the route must also
  // have left the host's entries, or it would still count as open.
  QTest::mouseClick(route, Qt::LeftButton, {}, QPoint(200, 2));
  ASSERT_TRUE(result->isCompleted());
  EXPECT_TRUE(result->value().isNull());
  EXPECT_TRUE(OverlayHost::of(&window).entries().isEmpty());
}

// The control that held the keyboard when a sheet opened went with its page while the sheet was open: the sheet's
// close gives the keyboard to its shown namesake in the page that came, if there is one, never to the hidden control.
TEST_F(OverlayTest, ASheetClosedAfterItsOpenersPageWentLeavesTheHiddenOpenerOut) {
  // Keyboard focus is only reported in an active window, so the focus checks below depend on this.
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  for (const bool namesake : {true, false}) {
    SCOPED_TRACE(namesake);
    auto* going = new QWidget(&window);
    auto* opener = new QPushButton(QStringLiteral("Filter"), going);
    opener->setObjectName(QStringLiteral("filter"));
    going->show();
    opener->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), opener);
    SheetRoute* route = SheetHost::showModalBottomSheet(&window, new QPushButton(QStringLiteral("Close")));
    going->hide();
    auto* coming = new QWidget(&window);
    auto* other = new QPushButton(QStringLiteral("Filter"), coming);
    // Both buttons read "Filter", so the object name alone decides whether the new one counts as
    // the namesake.
    other->setObjectName(namesake ? QStringLiteral("filter") : QStringLiteral("sort"));
    coming->show();
    route->close();
    // Lets pending events run before the focus is read. Both pages are deleted only after the
    // checks, which keeps the compared pointers valid.
    QTest::qWait(50);
    EXPECT_NE(QApplication::focusWidget(), opener) << "the keyboard went to a control nobody sees";
    if (namesake) {
      EXPECT_EQ(QApplication::focusWidget(), other);
    }
    delete going;
    delete coming;
  }
}

// Each announcement names the one region, a notification for a reader, by its text. Whether a reader hears it
// shown is the accessibility bus walk's check: without a bridge (the offscreen platform) Qt sends no events.
TEST_F(OverlayTest, EachAnnouncementNamesTheOneNotificationRegionByItsText) {
  auto* child = new QWidget(&window);
  announce(child, QStringLiteral("Copied to clipboard"));
  announce(child, QStringLiteral("Cleared"));
  QLabel* region = liveRegionOf(child);
  ASSERT_NE(region, nullptr);
  EXPECT_EQ(region->accessibleName(), QStringLiteral("Cleared"));
  // The search covers the whole window, so a second region made by the second announcement would
  // be found wherever it was placed.
  EXPECT_EQ(window.findChildren<QLabel*>(QString::fromLatin1(kLiveRegionName)).size(), 1);
  EXPECT_EQ(region->text(), QStringLiteral("Cleared"));
  EXPECT_TRUE(region->isVisible());
  QAccessibleInterface* readerView = QAccessible::queryAccessibleInterface(region);
  ASSERT_NE(readerView, nullptr);
  EXPECT_EQ(readerView->role(), QAccessible::Notification);
}

TEST(ReduceMotionTest, OverrideWinsAndRestores) {
  // Set first so that the machine's own setting cannot decide the test. Overrides nest: the inner
  // one wins while it lives, and its end brings back the outer one, not the environment's value.
  qputenv("KESTRAVIN_REDUCE_MOTION", "0");
  EXPECT_FALSE(reduceMotion());
  {
    ScopedReduceMotion on(true);
    EXPECT_TRUE(reduceMotion());
    {
      ScopedReduceMotion off(false);
      EXPECT_FALSE(reduceMotion());
    }
    EXPECT_TRUE(reduceMotion());
  }
  // The variable is read again after the first call, so a change takes effect once no override is
  // in force. It is removed at the end so that later tests in the process do not see it.
  qputenv("KESTRAVIN_REDUCE_MOTION", "1");
  EXPECT_TRUE(reduceMotion());
  qunsetenv("KESTRAVIN_REDUCE_MOTION");
}

}  // namespace
}  // namespace kv::ui
