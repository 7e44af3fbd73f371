// The window frame's requests over the window-chrome channel, against the host's end of the channel: the
// enable sequence, a host without custom chrome, and requests that overtake each other.
#include "app/features/desktop_shell/desk_window_chrome.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QVBoxLayout>

#include "app/ui/theme/app_theme.h"
#include "tests/app/desktop/fake_host.h"

namespace kv::test {
namespace {

// Runs the window frame's requests against a scripted host at the other end of a messenger pair
// and judges them by the calls that host recorded. SetUp gives a willing answer to each of the
// four channel methods; a test then replaces an answer, or holds one so that its reply stays
// pending until released. Requests and replies travel only when drain() runs, so several calls
// made before it count as arriving together. The last suite needs no host: it lays out the caption
// strip alone and checks its geometry.
class DeskWindowChromeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chrome.answer("getCapabilities", ChannelValue(ChannelMap{{"supported", true}, {"reason", "ok"}}));
    // Echoes the flag it was sent, so an enable and a disable are each confirmed with their own
    // value.
    chrome.answerWith("setCustomChrome", [](const MethodCall& call) {
      return MethodResponse::success(ChannelValue(ChannelMap{{"enabled", call.arguments["enabled"]}}));
    });
    chrome.answer("setInteractiveRects", ChannelValue());
    chrome.answer("setBackgroundColor", ChannelValue());
  }

  // The reference lasts until the next make() or the fixture's end. `dark` is captured by value
  // because the callback outlives this call.
  DeskChromeRequests& make(bool dark = false) {
    requests = std::make_unique<DeskChromeRequests>(service, false, [dark] { return dark; }, [this] { ++changes; });
    return *requests;
  }
  // In sending order; an argument other than true counts as false.
  std::vector<bool> enabledSent() const {
    std::vector<bool> out;
    for (const MethodCall& c : chrome.callsOf("setCustomChrome")) out.push_back(c.arguments["enabled"] == ChannelValue(true));
    return out;
  }

  // Declared first, so destroyed last: the host channel and the service are both built on its two
  // ends.
  MessengerPair pair;
  FakeHostChannel chrome{pair.host(), WindowsWindowChromeService::kChannelName};
  std::shared_ptr<WindowsWindowChromeService> service = std::make_shared<WindowsWindowChromeService>(&pair.application());
  std::unique_ptr<DeskChromeRequests> requests;
  int changes = 0;
};

TEST_F(DeskWindowChromeTest, EnablingAsksCapabilitiesThenSetsChromeRectsAndColour) {
  DeskChromeRequests& r = make(true);
  r.sync(true);
  drain();
  EXPECT_EQ(chrome.methods(), (std::vector<QString>{"getCapabilities", "setCustomChrome", "setInteractiveRects",
                                                   "setBackgroundColor"}));
  EXPECT_TRUE(r.customChromeOn());
  const MethodCall colour = chrome.callsOf("setBackgroundColor").at(0);
  // The unsigned literal widens to the positive 4279966751; read as a signed 32-bit number it
  // would be -15000545 and not match.
  EXPECT_EQ(colour.arguments["color"], ChannelValue(static_cast<long long>(0xFF1B1C1Fu)));
  r.sync(false);
  drain();
  EXPECT_EQ(enabledSent(), (std::vector<bool>{true, false}));
  EXPECT_FALSE(r.customChromeOn());
}

TEST_F(DeskWindowChromeTest, AHostWithoutCustomChromeGetsNoRequest) {
  // Replaces SetUp's answer, so the sequence has to end at the capability query.
  chrome.answer("getCapabilities", ChannelValue(ChannelMap{{"supported", false}}));
  DeskChromeRequests& r = make();
  r.sync(true);
  drain();
  EXPECT_TRUE(chrome.callsOf("setCustomChrome").empty());
  EXPECT_FALSE(r.customChromeOn());
}

TEST_F(DeskWindowChromeTest, ALateEnableReplyAfterANewerDisableShowsNoStrip) {
  // Holds the last step of the enable, so setCustomChrome has already gone out when the disable
  // comes.
  chrome.hold("setBackgroundColor");
  DeskChromeRequests& r = make();
  r.sync(true);
  drain();
  ASSERT_EQ(chrome.pending.size(), 1u);
  // The page is covered while the host still works on the enable.
  r.sync(false);
  drain();
  EXPECT_EQ(enabledSent(), (std::vector<bool>{true, false}));
  // This completes the older enable; its success must not undo the newer disable.
  chrome.release(MethodResponse::success(ChannelValue()));
  drain();
  EXPECT_FALSE(r.customChromeOn()) << "the strip would sit over the native title bar";
}

TEST_F(DeskWindowChromeTest, TwoQuickChangesBeforeTheCapabilityAnswerLetOnlyTheNewestGoOn) {
  chrome.hold("getCapabilities");
  DeskChromeRequests& r = make();
  r.sync(true);
  r.sync(false);
  r.sync(true);
  drain();
  chrome.release(MethodResponse::success(ChannelValue(ChannelMap{{"supported", true}})));
  drain();
  // Had every sync gone on, the host would have seen true, false, true.
  EXPECT_EQ(enabledSent(), std::vector<bool>{true});
  EXPECT_TRUE(r.customChromeOn());
}

// Switching the title bar re-creates the native window, which then draws whatever the page shows: while the
// window holds its frame the switch waits, and a page covered meanwhile asks for nothing.
TEST_F(DeskWindowChromeTest, ASwitchAskedForWhileTheWindowHoldsItsFrameWaitsForTheHoldsEnd) {
  DeskChromeRequests& r = make();
  r.setDrawingHeld(true);
  r.sync(true);
  drain();
  EXPECT_TRUE(chrome.calls.empty());
  // The wish is recorded at once, though not even the capability query has been sent.
  EXPECT_TRUE(r.requested());
  // Ending the hold starts the waiting switch by itself, with no second sync.
  r.setDrawingHeld(false);
  drain();
  EXPECT_EQ(enabledSent(), std::vector<bool>{true});
  EXPECT_TRUE(r.customChromeOn());
}

TEST_F(DeskWindowChromeTest, APageCoveredBeforeTheHoldEndsAsksForNoSwitch) {
  DeskChromeRequests& r = make();
  r.setDrawingHeld(true);
  r.sync(true);
  // Withdraws the wish inside the hold, so nothing is left to send when it ends.
  r.sync(false);
  r.setDrawingHeld(false);
  drain();
  EXPECT_TRUE(chrome.calls.empty());
  EXPECT_FALSE(r.customChromeOn());
}

TEST_F(DeskWindowChromeTest, TheFrameUnderTheTestEnvironmentSendsNothing) {
  auto* child = new QLabel(QStringLiteral("content"));
  // The last argument is what silences the frame; the tests below pass false and do reach the
  // host.
  DeskWindowFrame frame(child, service, true);
  frame.show();
  drain();
  frame.hide();
  drain();
  EXPECT_TRUE(chrome.calls.empty());
  EXPECT_FALSE(frame.strip()->isVisible());
}

TEST_F(DeskWindowChromeTest, AShownFrameShowsTheStripOnceTheHostAgrees) {
  auto* child = new QLabel(QStringLiteral("content"));
  // Held by pointer so that the test can destroy the frame midway and see what its closing sends.
  auto frame = std::make_unique<DeskWindowFrame>(child, service, false);
  frame->resize(800, 600);
  frame->show();
  drain();
  EXPECT_TRUE(frame->strip()->isVisible());
  EXPECT_EQ(frame->strip()->height(), 32);
  frame.reset();
  drain();
  EXPECT_EQ(enabledSent(), (std::vector<bool>{true, false})) << "closing sends the disable";
}

// A theme chosen while the frame shows, as in the settings beside the vault: the host's background behind the
// caption takes the new theme's colour, and only a change of colour is sent.
TEST_F(DeskWindowChromeTest, AThemeChosenWhileTheFrameShowsRecoloursTheHostsBackground) {
  // Set before the frame is built, so that the first colour sent is known to be white.
  AppTheme::installOnApplication(AppTheme::lightTheme());
  auto* child = new QLabel(QStringLiteral("content"));
  auto frame = std::make_unique<DeskWindowFrame>(child, service, false);
  frame->resize(800, 600);
  frame->show();
  drain();
  // Reads the whole history on each call, so every later expectation repeats the earlier colours
  // and a duplicate would show as an extra entry.
  const auto colours = [&] {
    std::vector<long long> out;
    for (const MethodCall& c : chrome.callsOf("setBackgroundColor")) out.push_back(c.arguments["color"].toInt64());
    return out;
  };
  ASSERT_EQ(colours(), (std::vector<long long>{0xFFFFFFFFll}));
  AppTheme::installOnApplication(AppTheme::darkTheme());
  drain();
  EXPECT_EQ(colours(), (std::vector<long long>{0xFFFFFFFFll, 0xFF1B1C1Fll}));
  // Checks the way back too, and leaves the application-wide theme light.
  AppTheme::installOnApplication(AppTheme::lightTheme());
  drain();
  EXPECT_EQ(colours(), (std::vector<long long>{0xFFFFFFFFll, 0xFF1B1C1Fll, 0xFFFFFFFFll}));
}

}  // namespace
}  // namespace kv::test

namespace kv::test {
namespace {

TEST(DeskCaptionStripTitle, TheTitleStaysBesideItsGlyphAndClearOfTheButtonsInBothDirections) {
  for (const Qt::LayoutDirection direction : {Qt::LeftToRight, Qt::RightToLeft}) {
    SCOPED_TRACE(direction == Qt::RightToLeft ? "right to left" : "left to right");
    DeskCaptionStrip strip(nullptr);
    strip.setLayoutDirection(direction);
    strip.resize(1280, 32);
    strip.show();
    // Lets the pending layout run, so that the rectangles read below are settled.
    QCoreApplication::processEvents();
    const QRect title = strip.titleRect();
    EXPECT_GT(title.width(), 0);
    const QList<QAbstractButton*> buttons = strip.findChildren<QAbstractButton*>();
    // Guards the loop below, which would pass without checking anything if no button were found.
    ASSERT_EQ(buttons.size(), 3);
    for (QAbstractButton* button : buttons) EXPECT_FALSE(title.intersects(button->geometry()));
    // The title sits on the glyph's side: the left in left-to-right, the right in right-to-left.
    if (direction == Qt::RightToLeft) {
      // The whole title must lie in its half: at a width of 1280 its left edge is beyond 640 here,
      // and in the other direction its right edge is short of 640.
      EXPECT_GT(title.left(), strip.width() / 2);
    } else {
      EXPECT_LT(title.right(), strip.width() / 2);
    }
  }
}

}  // namespace
}  // namespace kv::test
