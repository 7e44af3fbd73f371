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
  EXPECT_EQ(window.geometry(), QRect(40, 40, 1280, 760));
  const QSize work = QGuiApplication::primaryScreen()->availableGeometry().size();
  EXPECT_EQ(window.minimumSize(), QSize(760, 560).boundedTo(work));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Kestravin"));
}

// The window carries the logo, so the task switcher and the window manager show it, whatever the application's
// own icon is.
TEST(HostWindow, TheWindowShowsTheProgramsLogo) {
  HostWindow window;
  EXPECT_FALSE(window.windowIcon().isNull());
  EXPECT_TRUE(testing::looksLikeLogo(window.windowIcon()));
  window.show();
  ASSERT_NE(window.windowHandle(), nullptr);
  EXPECT_TRUE(testing::looksLikeLogo(window.windowHandle()->icon()));
}

TEST(HostWindow, RestorePlacementOnlyOnAScreen) {
  HostWindow window;
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect onScreen(screen.x() + 10, screen.y() + 20, 770, 580);
  EXPECT_TRUE(window.applyRestorePlacement(onScreen));
  EXPECT_EQ(window.geometry(), onScreen);

  HostWindow other;
  EXPECT_FALSE(other.applyRestorePlacement(QRect(screen.right() + 50000, 0, 800, 600)));
  EXPECT_EQ(other.geometry(), QRect(40, 40, 1280, 760));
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
  EXPECT_FALSE(window.receiveLinkPayload(QByteArray("kestravin://a\tb\0", 16)));
  EXPECT_EQ(window.pendingLink(), QStringLiteral("kestravin://first"));
  EXPECT_EQ(spy.count(), 0);
  EXPECT_TRUE(window.receiveLinkPayload(QByteArray("apple-otpauth://t\xc3\xa9\0", 20)));
  EXPECT_EQ(window.pendingLink(), QString::fromUtf8("apple-otpauth://t\xc3\xa9"));
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toString(), window.pendingLink());
}

// What this process writes to its standard error while it lives (the program's diagnostics lines go there).
class StandardErrorCapture {
 public:
  StandardErrorCapture() {
    _file.open();
    std::fflush(stderr);
    _saved = ::dup(STDERR_FILENO);
    ::dup2(_file.handle(), STDERR_FILENO);
  }
  ~StandardErrorCapture() { restore(); }
  QByteArray text() {
    restore();
    _file.seek(0);
    return _file.readAll();
  }

 private:
  void restore() {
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
    other->setFocus();
    window.repaint();
    turns();
    EXPECT_EQ(again.text().count("start: first input drawn"), 1);
  }
}

}  // namespace
}  // namespace kv::host
