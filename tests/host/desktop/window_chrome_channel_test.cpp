/*
 * Tests a custom title bar on a real Qt window, with requests sent as the application would send
 * them. Replies carry the resulting state, while the window itself is inspected for flags,
 * geometry, palette and visibility. Some tests ask the channel directly what lies under a point;
 * another sends mouse events to the content widget, which covers the window at the start as the
 * application's view would. Calls in the other direction are caught by a recorder and need the
 * event loop to run before they can be read.
 */
#include "host/core/window_chrome_channel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include "platform/channel/binary_messenger.h"
#include "tests/host/support/channel_call.h"

namespace kv::host {
namespace {

using testing::callAndWait;
using testing::CallRecorder;

// Gives each test a window of 1000 by 600 that is not shown yet. Tests that depend on the native
// window show it themselves, so the state before the first show can be tested as well.
class WindowChromeTest : public ::testing::Test {
 protected:
  WindowChromeTest() {
    window.resize(1000, 600);
    content = new QWidget(&window);
    content->setGeometry(0, 0, 1000, 600);
    chrome = new WindowChromeChannel(pair.host(), &window, &window);
  }

  ChannelMap state() { return callAndWait(app, "getState").value().toMap(); }
  // Switches the custom title bar on, with optional further settings, and returns the raw response
  // so a test can check either its success or its state map.
  MethodResponse enable(ChannelMap extra = {}) {
    extra.insert("enabled", true);
    return callAndWait(app, "setCustomChrome", ChannelValue(extra));
  }

  MessengerPair pair;
  QWidget window;
  QWidget* content = nullptr;
  WindowChromeChannel* chrome = nullptr;
  MethodChannel app{QString::fromLatin1(WindowChromeChannel::kChannelName), pair.application()};
};

TEST_F(WindowChromeTest, SizesAreClampedAndOnlyFiniteNumbersCount) {
  // Each value is sent as both sizes: the caption is kept within 1 to 200 and the button within 0
  // to 120, so 500 gives 200 and 120. The rows share one channel and depend on their order: the
  // text "12" is ignored, and the 200 and 120 from the rows before it remain.
  const struct {
    ChannelValue value;
    double caption;
    double button;
  } cases[] = {
      {0, 1.0, 0.0},       {500, 200.0, 120.0}, {-5, 1.0, 0.0},
      {40.5, 40.5, 40.5},  {300, 200.0, 120.0}, {std::numeric_limits<double>::infinity(), 200.0, 120.0},
      {"12", 200.0, 120.0},
  };
  for (const auto& c : cases) {
    ChannelMap args{{"enabled", false}, {"captionHeight", c.value}, {"buttonWidth", c.value}};
    const ChannelMap answer = callAndWait(app, "setCustomChrome", ChannelValue(args)).value().toMap();
    EXPECT_EQ(answer.value("captionHeight").toDouble(), c.caption);
    EXPECT_EQ(answer.value("buttonWidth").toDouble(), c.button);
  }
  EXPECT_EQ(callAndWait(app, "setCustomChrome", ChannelValue("x")),
            MethodResponse::failure("INVALID_ARGS", "Expected a map"));
  // The number 1 does not pass for a bool.
  EXPECT_EQ(callAndWait(app, "setCustomChrome", ChannelMap{{"enabled", 1}}),
            MethodResponse::failure("INVALID_ARGS", "Expected {enabled: bool}"));
  EXPECT_EQ(callAndWait(app, "getCapabilities"),
            MethodResponse::success(ChannelMap{{"supported", true}, {"reason", "ok"}, {"osBuild", int64_t(0)}}));
}

// Counts the window's hides: a frame change that re-creates the native window hides and shows it again.
class HideCount : public QObject {
 public:
  int hides = 0;

 protected:
  // Only watches: the base class's answer lets the event go on to the window.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide) ++hides;
    return QObject::eventFilter(watched, event);
  }
};

// The frame changes on the shown window, which stays where the user sees it: frameless, the content takes the
// whole outer rectangle; with the native frame back, the content gives the frame its place again.
TEST_F(WindowChromeTest, TurningOnMakesTheShownWindowFramelessInPlaceAndReportsItsState) {
  CallRecorder recorder(app);
  window.show();
  // The frame is measured only after the window is exposed, because the rectangles below must
  // include the real native frame.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  HideCount hides;
  window.installEventFilter(&hides);
  QWindow* const native = window.windowHandle();
  const QRect outer = window.frameGeometry();
  // Within this test the name stands for the client rectangle and hides the fixture's widget of
  // the same name.
  const QRect content = window.geometry();

  const ChannelMap answer = enable().value().toMap();
  EXPECT_TRUE(answer.value("enabled").toBool());
  EXPECT_EQ(answer.value("reason").toString(), QStringLiteral("ok"));
  EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(native->flags() & Qt::FramelessWindowHint);
  // Without a frame the client area takes over the old outer rectangle, so nothing moves on the
  // screen.
  EXPECT_EQ(window.geometry(), outer);
  // No sizes were sent, so the defaults apply: a button 46 wide and 32 high. The close button ends
  // at the right edge; with an outer width of 1000 its left would be 954.
  EXPECT_EQ(answer.value("buttons").toMap().value("close"),
            ChannelValue(ChannelMap{{"left", outer.width() - 46.0}, {"top", 0.0}, {"width", 46.0}, {"height", 32.0}}));
  EXPECT_EQ(answer.value("resizeBorder").toDouble(), double(WindowChromeChannel::kResizeBorder));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !recorder.calls.empty(); }, 5000));
  EXPECT_EQ(recorder.calls[0].method, QStringLiteral("onWindowStateChanged"));

  const ChannelMap off = callAndWait(app, "setCustomChrome", ChannelMap{{"enabled", false}}).value().toMap();
  EXPECT_FALSE(off.value("enabled").toBool());
  EXPECT_FALSE(window.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_FALSE(native->flags() & Qt::FramelessWindowHint);
  // Both rectangles must return. Checking the outer one alone would miss a client area that had
  // grown by the size of the frame.
  EXPECT_EQ(window.geometry(), content);
  EXPECT_EQ(window.frameGeometry(), outer);

  EXPECT_EQ(hides.hides, 0) << "the window was hidden and shown again";
  // The same QWindow and a hide count of zero together show that the frame changed without a new
  // native window.
  EXPECT_EQ(window.windowHandle(), native);
  EXPECT_TRUE(window.isVisible());
}

// Before the first show the flags are only noted: the native window is made with them.
TEST_F(WindowChromeTest, AWindowNotShownYetIsMadeFrameless) {
  ASSERT_TRUE(enable().value().toMap().value("enabled").toBool());
  EXPECT_TRUE(window.windowFlags() & Qt::FramelessWindowHint);
  // Enabling must not create the native window early; this attribute would be set if it had.
  EXPECT_FALSE(window.testAttribute(Qt::WA_WState_Created));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  EXPECT_TRUE(window.windowHandle()->flags() & Qt::FramelessWindowHint);
}

TEST_F(WindowChromeTest, HitTestsFollowTheCaptionTheButtonsAndTheInteractiveParts) {
  ASSERT_TRUE(enable({{"buttonsOnLeft", false}}).isSuccess());
  // The first rectangle takes 100 to 150 out of the caption. The one without width and the entry
  // that is not a map have no effect, and the call still succeeds.
  ASSERT_EQ(callAndWait(app, "setInteractiveRects",
                        ChannelMap{{"rects", ChannelList{ChannelMap{{"left", 100}, {"top", 0}, {"width", 50},
                                                                    {"height", 32}},
                                                         ChannelMap{{"left", 300}, {"top", 0}, {"width", 0},
                                                                    {"height", 32}},
                                                         ChannelValue("junk")}}}),
            MethodResponse::success(true));
  using Hit = WindowChromeChannel::Hit;
  // With the width of 1000, minimize, maximize and close start at 862, 908 and 954. The resize
  // edge wins over the caption at (500, 2), the caption ends at 32, so (500, 40) is client area,
  // and (120, 20) is client area because of the interactive rectangle.
  const struct {
    QPointF point;
    Hit hit;
  } cases[] = {
      {{500, 2}, Hit::ResizeEdge},   {{500, 20}, Hit::Caption}, {{500, 40}, Hit::Client},
      {{120, 20}, Hit::Client},      {{310, 20}, Hit::Caption}, {{990, 20}, Hit::Close},
      {{940, 20}, Hit::Maximize},    {{880, 20}, Hit::Minimize}, {{2, 300}, Hit::ResizeEdge},
      {{500, 598}, Hit::ResizeEdge},
  };
  for (const auto& c : cases) {
    // Packs the point into one number for the failure message: (500, 20) is shown as 500020.
    SCOPED_TRACE(c.point.x() * 1000 + c.point.y());
    EXPECT_EQ(chrome->hitTest(c.point), c.hit);
  }
  Qt::Edges edges;
  EXPECT_EQ(chrome->hitTest({10, 2}, &edges), Hit::ResizeEdge);
  EXPECT_EQ(edges, Qt::TopEdge | Qt::LeftEdge);  // the top band's corner is twice as wide

  // Tests both sides of the limit: 65 rectangles are refused as a whole, and the same list with
  // one removed is accepted.
  ChannelList many;
  for (int i = 0; i < 65; ++i) many.push_back(ChannelMap{{"left", 0}, {"top", 0}, {"width", 1}, {"height", 1}});
  EXPECT_EQ(callAndWait(app, "setInteractiveRects", ChannelMap{{"rects", many}}),
            MethodResponse::failure("INVALID_ARGS", "Expected {rects: [...]} (at most 64)"));
  many.pop_back();
  EXPECT_EQ(callAndWait(app, "setInteractiveRects", ChannelMap{{"rects", many}}), MethodResponse::success(true));

  ASSERT_TRUE(enable({{"buttonsOnLeft", true}}).isSuccess());
  // On the left the order is mirrored: close takes 0 to 46 and minimize is third, from 92 to 138,
  // which contains 110.
  EXPECT_EQ(chrome->hitTest({20, 20}), Hit::Close);
  EXPECT_EQ(chrome->hitTest({110, 20}), Hit::Minimize);
}

TEST_F(WindowChromeTest, APressThatLeavesTheButtonDoesNotClose) {
  CallRecorder recorder(app);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(enable().isSuccess());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  // Lies in the close button, which is 46 wide at the right end of a caption 32 high.
  const QPoint close(980, 16);
  QTest::mouseMove(content, close);
  QTest::mousePress(content, Qt::LeftButton, {}, close);
  // Leaving the button gives up the press. Coming back and releasing over it must not bring the
  // press back to life.
  QTest::mouseMove(content, QPoint(500, 200));
  QTest::mouseMove(content, close);
  QTest::mouseRelease(content, Qt::LeftButton, {}, close);
  EXPECT_TRUE(window.isVisible());

  // The control case: a press and release without leaving closes the window, so the check above
  // did not pass merely because the button was dead.
  QTest::mousePress(content, Qt::LeftButton, {}, close);
  QTest::mouseRelease(content, Qt::LeftButton, {}, close);
  EXPECT_FALSE(window.isVisible());

  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Searches the whole record, since other calls such as window state changes may be mixed
        // in and the position of this one is not fixed.
        return std::any_of(recorder.calls.begin(), recorder.calls.end(), [](const MethodCall& call) {
          return call == MethodCall{"onCaptionButtonState", ChannelMap{{"hovered", "close"}, {"pressed", "close"}}};
        });
      },
      5000));
}

TEST_F(WindowChromeTest, ActionsAndBackground) {
  window.show();
  EXPECT_EQ(callAndWait(app, "performAction", ChannelMap{{"action", "toggleMaximize"}}),
            MethodResponse::success(true));
  EXPECT_TRUE(window.isMaximized());
  // A maximized window has no edges to drag, so the reported border drops to zero.
  EXPECT_EQ(state().value("resizeBorder").toDouble(), 0.0);
  EXPECT_EQ(callAndWait(app, "performAction", ChannelMap{{"action", "toggleMaximize"}}),
            MethodResponse::success(true));
  EXPECT_FALSE(window.isMaximized());
  // An unknown action, and arguments that are missing, are answered with false and not with an
  // error.
  EXPECT_EQ(callAndWait(app, "performAction", ChannelMap{{"action", "explode"}}), MethodResponse::success(false));
  EXPECT_EQ(callAndWait(app, "performAction", ChannelValue()), MethodResponse::success(false));

  // The colour is one ARGB number: the top byte 0xFF is the alpha, followed by red 0x1B, green
  // 0x1C and blue 0x1F.
  EXPECT_EQ(callAndWait(app, "setBackgroundColor", ChannelMap{{"color", int64_t(0xFF1B1C1F)}}),
            MethodResponse::success(true));
  EXPECT_EQ(chrome->backgroundColor(), QColor(0x1B, 0x1C, 0x1F));
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor(0x1B, 0x1C, 0x1F));
  EXPECT_EQ(callAndWait(app, "setBackgroundColor", ChannelMap{{"color", "red"}}),
            MethodResponse::failure("INVALID_ARGS", "Expected {color: int}"));
  EXPECT_EQ(callAndWait(app, "bogus"), MethodResponse::notImplemented());
}

// The caption's background is painted on the window while the custom title bar is on. With the native bar back,
// the window has its own background again and follows the application's palette, as before.
TEST_F(WindowChromeTest, TheNativeTitleBarGivesTheWindowItsOwnBackgroundBack) {
  // The palette belongs to the whole application, so it is kept here and put back at the end for
  // the tests that follow.
  const QPalette application = QApplication::palette();
  window.show();
  ASSERT_TRUE(enable().value().toMap().value("enabled").toBool());
  ASSERT_EQ(callAndWait(app, "setBackgroundColor", ChannelMap{{"color", int64_t(0xFFFFFFFF)}}),
            MethodResponse::success(true));
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor(Qt::white));
  EXPECT_TRUE(window.autoFillBackground());

  callAndWait(app, "setCustomChrome", ChannelMap{{"enabled", false}});
  // Both traces of the painted caption must go: the automatic fill and the window's own palette
  // colour.
  EXPECT_FALSE(window.autoFillBackground());
  QPalette themed = application;
  // A colour used nowhere before in this test: the window can show it only if it really follows
  // the application's palette again.
  themed.setColor(QPalette::Window, QColor(0xF2, 0xF2, 0xF7));
  QApplication::setPalette(themed);
  QCoreApplication::processEvents();  // the application's palette reaches its widgets by posted events
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor(0xF2, 0xF2, 0xF7));

  // On again: the next colour is painted, and given back at the next switch.
  ASSERT_TRUE(enable().value().toMap().value("enabled").toBool());
  callAndWait(app, "setBackgroundColor", ChannelMap{{"color", int64_t(0xFF1B1C1F)}});
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor(0x1B, 0x1C, 0x1F));
  callAndWait(app, "setCustomChrome", ChannelMap{{"enabled", false}});
  EXPECT_EQ(window.palette().color(QPalette::Window), QColor(0xF2, 0xF2, 0xF7));
  QApplication::setPalette(application);
}

// A colour that is not a finite number of 32 bits has no integer form: refused, and the background stays.
TEST_F(WindowChromeTest, ColoursOutsideThirtyTwoBitsAreRefused) {
  // Sets a known colour first, so that a refused value that still changed something would be
  // noticed.
  ASSERT_EQ(callAndWait(app, "setBackgroundColor", ChannelMap{{"color", int64_t(0xFF102030)}}),
            MethodResponse::success(true));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // 4294967296 is 2 to the power of 32, the first number that no longer fits, given both as a
  // double and as an integer. Negative and non-finite values are refused in the same way.
  const ChannelValue refused[] = {nan, inf, -inf, -1.0, int64_t(-1), 4294967296.0, int64_t(0x100000000), 1e300};
  for (const ChannelValue& color : refused) {
    EXPECT_EQ(callAndWait(app, "setBackgroundColor", ChannelMap{{"color", color}}),
              MethodResponse::failure("INVALID_ARGS", "Expected {color: int}"));
    EXPECT_EQ(chrome->backgroundColor(), QColor(0x10, 0x20, 0x30));
  }
  // A fraction is truncated; the largest colour still counts.
  EXPECT_EQ(callAndWait(app, "setBackgroundColor", ChannelMap{{"color", 4279966751.75}}),
            MethodResponse::success(true));
  EXPECT_EQ(chrome->backgroundColor(), QColor(0x1B, 0x1C, 0x1F));
  // This is 0xFFFFFFFF, the last value that fits: opaque white.
  EXPECT_EQ(callAndWait(app, "setBackgroundColor", ChannelMap{{"color", 4294967295.0}}),
            MethodResponse::success(true));
  EXPECT_EQ(chrome->backgroundColor(), QColor(0xFF, 0xFF, 0xFF));
}

}  // namespace
}  // namespace kv::host
