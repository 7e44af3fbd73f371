/*
 * Checks how the window chrome service reads the host's replies and what it sends. Replies are
 * turned into state leniently: a part that is missing or malformed falls back to its default and
 * the rest is kept. The service tests use a fake host on the other end of a messenger pair, first
 * preparing an answer, then calling the service and looking at the arguments the host recorded.
 * Without an answer, or with an error, calls come back as off or false.
 */
#include "app/services/desktop/window_chrome_service.h"

#include <gtest/gtest.h>

#include "tests/app/desktop/fake_host.h"
#include "tests/support/await_task.h"

namespace kv {
namespace {

using test::FakeHostChannel;

// The left edge is a channel value, not a number, so that a test can build a malformed rectangle
// by passing text.
ChannelValue rect(ChannelValue left, double top, double width, double height) {
  return ChannelMap{{"left", std::move(left)}, {"top", top}, {"width", width}, {"height", height}};
}

TEST(WindowChromeStateTest, RepliesAreReadLeniently) {
  const WindowChromeState none = WindowChromeState::fromReply(ChannelValue("no"));
  EXPECT_EQ(none, WindowChromeState{});
  // Active is true by default, unlike enabled, so a reply that leaves it out does not make the
  // window inactive.
  EXPECT_TRUE(none.active);
  const WindowChromeState partial = WindowChromeState::fromReply(ChannelMap{{"captionHeight", 32}});
  EXPECT_FALSE(partial.enabled);
  EXPECT_TRUE(partial.active);
  EXPECT_EQ(partial.captionHeight, 32.0);
  const WindowChromeState full = WindowChromeState::fromReply(ChannelMap{
      {"enabled", true},
      {"active", false},
      {"buttonWidth", 46.0},
      {"buttons", ChannelMap{{"minimize", rect(10.0, 0, 46, 32)}, {"close", rect("x", 0, 46, 32)}}}});
  EXPECT_TRUE(full.enabled);
  EXPECT_FALSE(full.active);
  EXPECT_EQ(full.minimizeRect, QRectF(10, 0, 46, 32));
  EXPECT_EQ(full.maximizeRect, std::nullopt);
  // One bad field drops the whole rectangle: the text "x" as left edge loses the close button,
  // while the valid minimize rectangle beside it is kept.
  EXPECT_EQ(full.closeRect, std::nullopt);
  const WindowChromeState noButtons = WindowChromeState::fromReply(ChannelMap{{"buttons", 5}});
  EXPECT_EQ(noButtons.minimizeRect, std::nullopt);
}

class WindowChromeTest : public ::testing::Test {
 protected:
  MessengerPair pair;
  FakeHostChannel host{pair.host(), WindowsWindowChromeService::kChannelName};
  std::shared_ptr<WindowsWindowChromeService> service =
      std::make_shared<WindowsWindowChromeService>(&pair.application());
};

TEST_F(WindowChromeTest, TurningOnSendsTheMetricsAndFollowsTheHost) {
  host.answer("setCustomChrome", ChannelMap{{"enabled", true}, {"captionHeight", 32.0}});
  // Prepared for later: the change signal carries no state, so the service answers it by asking
  // getState, and the drain lets that reply arrive.
  host.answer("getState", ChannelMap{{"enabled", true}, {"maximized", true}});
  const WindowChromeState on = test::await(service->setCustomChrome(true, true));
  EXPECT_TRUE(on.enabled);
  EXPECT_EQ(host.callsOf("setCustomChrome").front().arguments,
            ChannelValue(ChannelMap{{"enabled", true}, {"captionHeight", 32.0}, {"buttonWidth", 46.0}, {"buttonsOnLeft", true}}));
  host.call("onWindowStateChanged");
  test::drain();
  ASSERT_TRUE(service->chromeState().state());
  EXPECT_TRUE(service->chromeState().state()->maximized);
  // This event brings its own data, so nothing has to be drained. The unknown name "bogus" is read
  // as no button and does not spoil the valid "close".
  host.call("onCaptionButtonState", ChannelMap{{"hovered", "close"}, {"pressed", "bogus"}});
  EXPECT_EQ(service->captionButtons().state(), (CaptionButtonsState{CaptionButton::close, std::nullopt}));
}

TEST_F(WindowChromeTest, OnlyTheFirst64RectanglesAreSent) {
  host.answer("setInteractiveRects", ChannelValue());
  QList<QRectF> rects;
  // The left edge is the index, so a last rectangle at 63 proves that the first 64 were sent in
  // order and the other 6 left out.
  for (int i = 0; i < 70; ++i) rects << QRectF(i, 0, 10, 5);
  test::await(service->setInteractiveRects(rects));
  const std::vector<MethodCall> calls = host.callsOf("setInteractiveRects");
  ASSERT_EQ(calls.size(), 1u);
  const ChannelList& sent = calls.front().arguments["rects"].toList();
  ASSERT_EQ(sent.size(), 64u);
  EXPECT_EQ(sent.back(), rect(63.0, 0, 10, 5));
}

TEST_F(WindowChromeTest, WithoutAHostEverythingIsOff) {
  EXPECT_FALSE(test::await(service->close()));
  const WindowChromeCapabilities caps = test::await(service->getCapabilities());
  EXPECT_EQ(caps.reason, QStringLiteral("unsupported"));
  EXPECT_FALSE(caps.supported);
  EXPECT_FALSE(test::await(service->setCustomChrome(true)).enabled);
  // An error from the host ends as false, just like a missing handler. The answer set afterwards
  // replaces it.
  host.fail("performAction", "BROKEN");
  EXPECT_FALSE(test::await(service->minimize()));
  host.answer("performAction", true);
  EXPECT_TRUE(test::await(service->toggleMaximize()));
  // The window actions share one channel method and differ in the name they pass; the last
  // recorded call is the one just made.
  EXPECT_EQ(host.callsOf("performAction").back().arguments, ChannelValue(ChannelMap{{"action", "toggleMaximize"}}));
}

}  // namespace
}  // namespace kv
