/*
 * Tests the main window: where it is first placed and restored, its icon, how it is brought to the
 * front, how it takes a link handed over by another start, and the log line for the first drawn
 * input. Most tests build a fresh HostWindow and read its state directly. The logging test instead
 * redirects the standard error of the process into a temporary file, and runs the event loop by
 * hand so that focus and paint events are handled before the text is read.
 */
#include "host/core/host_window.h"

#include "tests/host/support/program_logo.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <unistd.h>

namespace kv::host {
namespace {

TEST(HostWindow, DefaultPlacementAndMinimum) {
  HostWindow window;
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(window.geometry(), HostWindow::defaultPlacement(work));
  // On a work area smaller than 760 by 560 the minimum shrinks with it, or the window could not
  // fit.
  EXPECT_EQ(window.minimumSize(), QSize(760, 560).boundedTo(work.size()));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Kestravin"));
}

// The default rectangle where it fits with room for a frame; on a smaller work area the whole window, its
// caption buttons included, stays on screen.
TEST(HostWindow, TheFirstPlacementKeepsTheWholeWindowOnTheScreen) {
  // The size is at most 1280 by 760 and leaves 40 on each side: a width of 1280 gives 1280 - 80 =
  // 1200, and a height of 768 gives 688. It does not go below 760 by 560 while that fits; the
  // margin shrinks instead, so a width of 800 leaves (800 - 760) / 2 = 20. Below the minimum the
  // window fills the work area. Positions count from the work area's own corner, so a top of 48
  // gives 88.
  const struct {
    const char* name;
    QRect workArea;
    QRect expected;
  } cases[] = {
      {"room to spare", QRect(0, 0, 1920, 1080), QRect(40, 40, 1280, 760)},
      {"exactly the default with its margins", QRect(0, 0, 1360, 840), QRect(40, 40, 1280, 760)},
      {"1280 by 800", QRect(0, 0, 1280, 800), QRect(40, 40, 1200, 720)},
      {"1366 by 768", QRect(0, 0, 1366, 768), QRect(40, 40, 1280, 688)},
      {"a panel above the work area", QRect(0, 48, 1920, 1032), QRect(40, 88, 1280, 760)},
      {"a second screen to the right", QRect(1920, 0, 1280, 1024), QRect(1960, 40, 1200, 760)},
      {"just above the minimum", QRect(0, 0, 800, 600), QRect(20, 20, 760, 560)},
      {"smaller than the minimum", QRect(0, 0, 700, 500), QRect(0, 0, 700, 500)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QRect placed = HostWindow::defaultPlacement(c.workArea);
    EXPECT_EQ(placed, c.expected);
    EXPECT_TRUE(c.workArea.contains(placed));
  }
}

// The window carries the logo, so the task switcher and the window manager show it, whatever the application's
// own icon is.
TEST(HostWindow, TheWindowShowsTheProgramsLogo) {
  HostWindow window;
  EXPECT_FALSE(window.windowIcon().isNull());
  EXPECT_TRUE(testing::looksLikeLogo(window.windowIcon()));
  window.show();
  // A widget has no window handle until its native window is made, which show() does.
  ASSERT_NE(window.windowHandle(), nullptr);
  EXPECT_TRUE(testing::looksLikeLogo(window.windowHandle()->icon()));
}

TEST(HostWindow, RestorePlacementOnlyOnAScreen) {
  HostWindow window;
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // Larger than the minimum of 760 by 560, so the size limit does not alter the rectangle.
  const QRect onScreen(screen.x() + 10, screen.y() + 20, 770, 580);
  EXPECT_TRUE(window.applyRestorePlacement(onScreen));
  EXPECT_EQ(window.geometry(), onScreen);

  HostWindow other;
  // A rectangle off the screen is refused and the default placement stays.
  EXPECT_FALSE(other.applyRestorePlacement(QRect(screen.right() + 50000, 0, 800, 600)));
  EXPECT_EQ(other.geometry(), HostWindow::defaultPlacement(QGuiApplication::primaryScreen()->availableGeometry()));
}

TEST(HostWindow, ActivationShowsAHiddenOrMinimizedWindow) {
  HostWindow window;
  ASSERT_FALSE(window.isVisible());
  EXPECT_TRUE(window.showAndActivate());
  EXPECT_TRUE(window.isVisible());
  window.showMinimized();
  EXPECT_TRUE(window.showAndActivate());
  EXPECT_FALSE(window.isMinimized());
}

TEST(HostWindow, HandedLinkBecomesPendingAndIsAnnounced) {
  HostWindow window;
  window.setPendingLink(QStringLiteral("kestravin://first"));
  QSignalSpy spy(&window, &HostWindow::deepLinkReceived);
  // The length of 16 takes in the closing zero byte. The tab makes the payload unacceptable, so
  // the earlier link stays pending and no signal is sent.
  EXPECT_FALSE(window.receiveLinkPayload(QByteArray("kestravin://a\tb\0", 16)));
  EXPECT_EQ(window.pendingLink(), QStringLiteral("kestravin://first"));
  EXPECT_EQ(spy.count(), 0);
  EXPECT_TRUE(window.receiveLinkPayload(QByteArray("apple-otpauth://t\xc3\xa9\0", 20)));
  // The 20 bytes are 19 of text and the closing zero, which is not part of the link; the two bytes
  // of the accented letter are decoded as UTF-8.
  EXPECT_EQ(window.pendingLink(), QString::fromUtf8("apple-otpauth://t\xc3\xa9"));
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toString(), window.pendingLink());
}

// What this process writes to its standard error while it lives (the program's diagnostics lines go there).
class StandardErrorCapture {
 public:
  StandardErrorCapture() {
    _file.open();
    // Text still buffered belongs to the old target and must leave before the descriptor is
    // switched.
    std::fflush(stderr);
    _saved = ::dup(STDERR_FILENO);
    ::dup2(_file.handle(), STDERR_FILENO);
  }
  ~StandardErrorCapture() { restore(); }
  // Ends the capture: anything written after the first call goes to the real standard error and is
  // not returned.
  QByteArray text() {
    restore();
    // The duplicated descriptor shares its file position with this handle, so it stands after the
    // last write and must be moved back.
    _file.seek(0);
    return _file.readAll();
  }

 private:
  void restore() {
    // Makes a second call harmless, since the destructor also runs after text() has restored the
    // descriptor.
    if (_saved < 0) return;
    std::fflush(stderr);
    ::dup2(_saved, STDERR_FILENO);
    ::close(_saved);
    _saved = -1;
  }
  QTemporaryFile _file;
  int _saved = -1;
};

void turns() {
  // Several passes, because handling one event can post further ones.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

// The start-up figure: the first paint of a control of the application that holds the keyboard focus is logged,
// once; a window shown with nothing to type into logs nothing, and later focus and paints add nothing.
TEST(HostWindow, TheFirstDrawnFocusedControlOfTheApplicationIsLoggedOnce) {
  StandardErrorCapture capture;
  {
    HostWindow window;
    auto* page = new QWidget(window.rootSlot());
    window.rootSlot()->layout()->addWidget(page);
    auto* column = new QVBoxLayout(page);
    column->addWidget(new QLabel(QStringLiteral("Loading"), page));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    turns();
    window.repaint();
    turns();
    const qsizetype before = QByteArray(capture.text()).count("start: first input drawn");
    EXPECT_EQ(before, 0);
  }
  // The first capture has ended with its text() call, so this one saves the real standard error
  // and not the first temporary file.
  StandardErrorCapture again;
  {
    HostWindow window;
    auto* field = new QLineEdit(window.rootSlot());
    auto* other = new QLineEdit(window.rootSlot());
    window.rootSlot()->layout()->addWidget(field);
    window.rootSlot()->layout()->addWidget(other);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    field->setFocus();
    turns();
    ASSERT_TRUE(field->hasFocus());
    // A second control takes the focus and is painted, which must not add a second line.
    other->setFocus();
    window.repaint();
    turns();
    EXPECT_EQ(again.text().count("start: first input drawn"), 1);
  }
}

}  // namespace
}  // namespace kv::host
