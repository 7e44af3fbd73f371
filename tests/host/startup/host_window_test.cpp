#include "host/core/host_window.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>

namespace kv::host {
namespace {

TEST(HostWindow, DefaultPlacementAndMinimum) {
  HostWindow window;
  EXPECT_EQ(window.geometry(), QRect(40, 40, 1280, 760));
  const QSize work = QGuiApplication::primaryScreen()->availableGeometry().size();
  EXPECT_EQ(window.minimumSize(), QSize(760, 560).boundedTo(work));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Kestravin"));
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

}  // namespace
}  // namespace kv::host
