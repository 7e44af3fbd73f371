#include "platform/ui/frame_hold.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

#include "platform/async/testing/test_clock.h"
#include "tests/support/paint_counter.h"

namespace kv::ui {
namespace {

void drain() {
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

// A shown window with one label that has drawn its first frame.
class FrameHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window.resize(300, 200);
    label = new QLabel(QStringLiteral("before"), &window);
    (new QVBoxLayout(&window))->addWidget(label);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    drain();
    counter = std::make_unique<test::PaintCounter>(label);
  }
  // The label changed as a page does while its content is on its way.
  void change(const QString& text) {
    label->setText(text);
    drain();
  }

  testing::TestClock clock;
  testing::TestTimerFactory timers{clock};
  QWidget window;
  QLabel* label = nullptr;
  std::unique_ptr<test::PaintCounter> counter;
};

// However the hold ends, nothing changed during it was drawn, and the window draws it all afterwards.
TEST_F(FrameHoldTest, NothingIsDrawnDuringTheHoldAndEverythingAfterIt) {
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<FrameHold>&, testing::TestClock&)> end;
  };
  const Case cases[] = {
      {"released", [](std::unique_ptr<FrameHold>& hold, testing::TestClock&) { hold->release(); }},
      {"its end", [](std::unique_ptr<FrameHold>& hold, testing::TestClock&) { hold.reset(); }},
      {"the bound", [](std::unique_ptr<FrameHold>&, testing::TestClock& c) { c.advance(200); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    counter->paints = 0;
    auto hold = std::make_unique<FrameHold>(&window, timers, 200);
    EXPECT_TRUE(hold->holding());
    change(QStringLiteral("loading"));
    clock.advance(199);
    change(QStringLiteral("ready"));
    EXPECT_EQ(counter->paints, 0) << "a state inside the hold was drawn";
    c.end(hold, clock);
    EXPECT_TRUE(window.updatesEnabled());
    EXPECT_TRUE(label->updatesEnabled());
    drain();
    EXPECT_GE(counter->paints, 1) << "the window did not draw after the hold";
    if (hold) {
      EXPECT_FALSE(hold->holding());
    }
  }
}

// Updates someone else turned off stay off: the hold neither takes them nor gives them back.
TEST_F(FrameHoldTest, AWindowAlreadyHeldIsLeftAsItIs) {
  window.setUpdatesEnabled(false);
  {
    FrameHold hold(&window, timers, 150);
    EXPECT_FALSE(hold.holding());
    clock.advance(150);
  }
  EXPECT_FALSE(window.updatesEnabled());
  window.setUpdatesEnabled(true);
}

// The window may go first; the hold's end then touches nothing.
TEST_F(FrameHoldTest, AWindowGoneDuringTheHoldEndsItQuietly) {
  auto other = std::make_unique<QWidget>();
  other->show();
  FrameHold hold(other.get(), timers, 150);
  EXPECT_TRUE(hold.holding());
  other.reset();
  EXPECT_FALSE(hold.holding());
  clock.advance(150);
  hold.release();
}

}  // namespace
}  // namespace kv::ui
