#include "host/platform/screen_saver.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTest>
#include <memory>

#include "host/core/session_channels.h"
#include "platform/async/testing/test_clock.h"
#include "platform/channel/binary_messenger.h"
#include "tests/host/support/channel_call.h"
#include "tests/support/private_bus.h"

namespace kv::host {
namespace {

using test::PrivateBus;

// The desktop's screen saver and display configuration on a private session bus, and the session channel that
// follows them.
class ScreenSaverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // dbus-daemon comes with scripts/install-deps.sh: a missing one is a failure, never a skip.
    const QString failed = bus.start();
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    desktop = bus.connect(QStringLiteral("kv-fake-desktop"));
    other = bus.connect(QStringLiteral("kv-other-program"));
    client = bus.connect(QStringLiteral("kv-screensaver-client"));
    ASSERT_TRUE(desktop.isConnected() && other.isConnected() && client.isConnected());
    for (const char* name : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver", "org.gnome.Mutter.DisplayConfig"}) {
      ASSERT_TRUE(desktop.registerService(QString::fromLatin1(name)));
    }
    SessionEventsChannel::Hooks hooks;
    hooks.deviceLost = [] { return true; };
    channel = registerSessionEventsChannel(pair.host(), &owner, hooks, clock, timers);
    saver = std::make_unique<DesktopScreenSaver>(client);
    ASSERT_TRUE(saver->start());
    channel->attach(*saver);
  }
  void TearDown() override {
    saver.reset();
    for (const char* name : {"kv-fake-desktop", "kv-other-program", "kv-screensaver-client"}) {
      QDBusConnection::disconnectFromBus(QString::fromLatin1(name));
    }
  }

  static void emitFrom(QDBusConnection& connection, const char* path, const char* interface, const char* name,
                       const QVariantList& arguments) {
    QDBusMessage signal =
        QDBusMessage::createSignal(QString::fromLatin1(path), QString::fromLatin1(interface), QString::fromLatin1(name));
    signal.setArguments(arguments);
    connection.send(signal);
  }
  static QVariantList powerSaveMode(int mode) {
    return {QStringLiteral("org.gnome.Mutter.DisplayConfig"), QVariantMap{{QStringLiteral("PowerSaveMode"), mode}},
            QStringList()};
  }
  // A render stall counts (here: starts a recovery) only while the display is on and the session unlocked.
  bool stallCounts() { return callAndWaitValue("renderStalled"); }
  bool callAndWaitValue(const char* method) { return testing::callAndWait(app, method).value().toBool(); }

  PrivateBus bus;
  QDBusConnection desktop{QString()};
  QDBusConnection other{QString()};
  QDBusConnection client{QString()};
  MessengerPair pair;
  QObject owner;
  kv::testing::TestClock clock;
  kv::testing::TestTimerFactory timers{clock};
  SessionEventsChannel* channel = nullptr;
  std::unique_ptr<DesktopScreenSaver> saver;
  MethodChannel app{QString::fromLatin1(SessionEventsChannel::kChannelName), pair.application()};
};

TEST_F(ScreenSaverTest, EitherScreenSaverLocksTheSessionOnce) {
  const struct {
    const char* path;
    const char* interface;
  } savers[] = {{"/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver"},
                {"/org/gnome/ScreenSaver", "org.gnome.ScreenSaver"}};
  for (const auto& s : savers) {
    SCOPED_TRACE(s.interface);
    testing::CallRecorder recorder(app);
    // Another program cannot start a lock by speaking for the screen saver.
    emitFrom(other, s.path, s.interface, "ActiveChanged", {true});
    emitFrom(desktop, s.path, s.interface, "ActiveChanged", {true});
    emitFrom(desktop, s.path, s.interface, "ActiveChanged", {true});
    ASSERT_TRUE(QTest::qWaitFor([&] { return channel->sessionLocked(); }, 5000));
    emitFrom(desktop, s.path, s.interface, "ActiveChanged", {false});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !channel->sessionLocked(); }, 5000));
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.calls, (std::vector<MethodCall>{{"onLockRequested", "session_lock"}}));
  }
}

TEST_F(ScreenSaverTest, TheDisplaysPowerFeedsDisplayOff) {
  const char* path = "/org/gnome/Mutter/DisplayConfig";
  const char* properties = "org.freedesktop.DBus.Properties";
  ASSERT_TRUE(stallCounts());
  // Another program's word on the display counts for nothing; the screen saver's round trip after it shows that
  // it had its chance to arrive.
  emitFrom(other, path, properties, "PropertiesChanged", powerSaveMode(3));
  emitFrom(desktop, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {true});
  ASSERT_TRUE(QTest::qWaitFor([&] { return channel->sessionLocked(); }, 5000));
  emitFrom(desktop, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", {false});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !channel->sessionLocked(); }, 5000));
  clock.advance(SessionEventsChannel::kResumeGraceMs);
  EXPECT_TRUE(stallCounts());

  emitFrom(desktop, path, properties, "PropertiesChanged", powerSaveMode(3));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !stallCounts(); }, 5000));
  emitFrom(desktop, path, properties, "PropertiesChanged", powerSaveMode(0));
  // Back on: the stall counts again once the grace after the display's return has passed.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        clock.advance(SessionEventsChannel::kResumeGraceMs);
        return stallCounts();
      },
      5000));
}

}  // namespace
}  // namespace kv::host
