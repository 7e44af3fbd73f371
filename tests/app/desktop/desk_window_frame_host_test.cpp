// The wide layout's window frame against the host's own window-chrome channel on one real window. The custom
// title bar settles on and off with the page: a switch must never hide the page, or the frame would take that for
// the page being covered and the two ends would switch the title bar back and forth for good.
#include "app/features/desktop_shell/desk_window_chrome.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "host/core/window_chrome_channel.h"
#include "tests/app/desktop/fake_host.h"

namespace kv::test {
namespace {

class WindowHides : public QObject {
 public:
  int count = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Hide) ++count;
    return QObject::eventFilter(watched, event);
  }
};

TEST(DeskWindowFrameOnHost, TheCustomTitleBarSettlesOnAndOffWithThePage) {
  MessengerPair pair;
  QWidget window;
  window.resize(1280, 800);
  new host::WindowChromeChannel(pair.host(), &window, &window);
  auto service = std::make_shared<WindowsWindowChromeService>(&pair.application());
  auto* layout = new QVBoxLayout(&window);
  auto* frame = new DeskWindowFrame(new QLabel(QStringLiteral("page")), service, false, &window);
  layout->addWidget(frame);
  WindowHides hides;
  window.installEventFilter(&hides);

  window.show();
  for (int round = 0; round < 10; ++round) drain();
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_LE(hides.count, 1) << "the title bar was switched again and again";

  // Covering the page within a shown window gives the native bar back.
  frame->hide();
  for (int round = 0; round < 10; ++round) drain();
  EXPECT_TRUE(window.isVisible());
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_LE(hides.count, 2);
}

}  // namespace
}  // namespace kv::test
