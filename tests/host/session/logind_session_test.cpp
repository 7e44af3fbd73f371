/*
 * Runs LogindSession against a fake logind on a private D-Bus, and checks what the application is
 * then asked to do. FakeLogind answers the blocking calls from its own thread and sends signals
 * over the connection that owns logind's name; a further connection plays an unrelated program.
 * From LogindSession the signals go through a SessionEventsChannel, or the full HostChannels, and
 * out over a messenger pair to handlers that record the calls. All of it arrives asynchronously,
 * so the tests wait on a condition while the event loop runs. Inhibitors are real pipes, so the
 * fake can tell when the client lets one go.
 */
#include "host/platform/logind_session.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "host/core/clipboard_channels.h"
#include "host/core/host_channels.h"
#include "host/core/host_window.h"
#include "host/core/session_channels.h"
#include "host/platform/sensitive_clipboard.h"
#include "platform/async/testing/test_clock.h"
#include "platform/channel/binary_messenger.h"
#include "tests/host/support/channel_call.h"
#include "tests/support/private_bus.h"

namespace kv::host {
namespace {

// Lies below kManagerPath, so the fake's one SubPath registration there also covers calls to the
// session object.
const QString kSessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");
const QString kManagerPath = QStringLiteral("/org/freedesktop/login1");

using test::PrivateBus;

// logind's manager and one session. Runs on a thread of its own: the code under test calls it blocking.
class FakeLogind final : public QDBusVirtualObject {
 public:
  explicit FakeLogind(QDBusConnection bus) : _bus(std::move(bus)) {}
  ~FakeLogind() override {
    // These are the read ends the fake kept; the write ends belong to the client.
    for (int fd : _inhibitors) ::close(fd);
  }

  QString introspect(const QString&) const override { return {}; }

  // Called on the fake's thread. Returning false leaves the message unhandled, and QtDBus then
  // answers the caller with an error.
  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString member = message.member();
    if (member == QLatin1String("GetSessionByPID") || member == QLatin1String("GetSession")) {
      connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(kSessionPath))));
      return true;
    }
    if (member == QLatin1String("Inhibit")) {
      int fds[2];
      // The read end must not block: heldInhibitors() reads from it while the client may still
      // hold the write end, and nothing is ever written.
      if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
      {
        std::lock_guard lock(_mutex);
        _inhibitors.push_back(fds[0]);
        _inhibitWhat.push_back(message.arguments().value(0).toString());
        // Only the sleep request's arguments are kept, because the client also takes a shutdown
        // inhibitor and would otherwise overwrite them, depending on the order of the two calls.
        if (_inhibitWhat.back() == QLatin1String("sleep")) _inhibitArgs = message.arguments();
      }
      // QDBusUnixFileDescriptor duplicates the descriptor, so the fake must close its own write
      // end afterwards. If it stayed open, the pipe would never reach end of file and the
      // inhibitor would look held for good.
      connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(fds[1]))));
      ::close(fds[1]);
      return true;
    }
    return false;
  }

  // Sends from the connection that owns logind's name, which is what sets these signals apart from
  // those sent through `other`. Pass kSessionPath or kManagerPath to match the interface.
  void emitSignal(const QString& path, const QString& interface, const QString& name,
                  const QVariantList& arguments = {}) {
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
    signal.setArguments(arguments);
    _bus.send(signal);
  }

  // Inhibitors of `what` handed out and still held by the client (the write end of the pipe not yet closed).
  int heldInhibitors(const QString& what = QStringLiteral("sleep")) {
    // The lists grow on the fake's thread while the test thread reads them here.
    std::lock_guard lock(_mutex);
    int held = 0;
    for (size_t i = 0; i < _inhibitors.size(); ++i) {
      char byte;
      // With a writer still open, a read of the empty pipe fails with EAGAIN and the entry counts
      // as held. Once the last write end is closed, read returns 0 and it does not. Asking again
      // gives the same answer, as there is no data to use up.
      if (_inhibitWhat[i] == what && ::read(_inhibitors[i], &byte, 1) < 0 && errno == EAGAIN) ++held;
    }
    return held;
  }
  // Counts every inhibitor of this kind ever handed out, released ones included: one taken at the
  // start and another after a resume give 2, even if only one is still held.
  int inhibitorsTaken(const QString& what = QStringLiteral("sleep")) {
    std::lock_guard lock(_mutex);
    return static_cast<int>(std::count(_inhibitWhat.begin(), _inhibitWhat.end(), what));
  }
  QVariantList inhibitArgs() {
    std::lock_guard lock(_mutex);
    return _inhibitArgs;
  }

 private:
  QDBusConnection _bus;
  std::mutex _mutex;
  std::vector<int> _inhibitors;
  // Runs parallel to _inhibitors: entry i says what the pipe at i was taken for, so both are
  // pushed under one lock.
  std::vector<QString> _inhibitWhat;
  QVariantList _inhibitArgs;
};

// Brings up the bus, three separate connections and the fake on its thread. Each test makes its
// own session, so it can change the bus before start() runs.
class LogindSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // dbus-daemon comes with scripts/install-deps.sh: a missing one is a failure, never a skip.
    const QString failed = bus.start();
    ASSERT_TRUE(failed.isEmpty()) << failed.toStdString();
    service = bus.connect(QStringLiteral("kv-fake-logind"));
    other = bus.connect(QStringLiteral("kv-other-program"));
    client = bus.connect(QStringLiteral("kv-logind-client"));
    ASSERT_TRUE(service.isConnected() && client.isConnected() && other.isConnected());
    fake = new FakeLogind(service);
    // The move comes before registration, so calls are handled on the fake's thread. On the test
    // thread, a blocking call from LogindSession would wait for a reply that same thread could not
    // give.
    fake->moveToThread(&fakeThread);
    fakeThread.start();
    ASSERT_TRUE(service.registerVirtualObject(kManagerPath, fake,
                                              QDBusConnection::VirtualObjectRegisterOption::SubPath));
    // The name is claimed last: whoever finds the service on the bus also finds its objects
    // answering.
    ASSERT_TRUE(service.registerService(QString::fromLatin1(LogindSession::kService)));
  }
  void TearDown() override {
    // The session goes first, while the fake and the client connection are still there for it.
    session.reset();
    // Null when SetUp stopped before it made the fake.
    if (fake) {
      service.unregisterObject(kManagerPath, QDBusConnection::UnregisterTree);
      // Deletes the fake on the thread it lives on and waits for that. The thread's event loop
      // must still be running, so this comes before quit(); afterwards the call would block
      // forever.
      QMetaObject::invokeMethod(
          fake, [f = fake] { delete f; }, Qt::BlockingQueuedConnection);
    }
    fakeThread.quit();
    fakeThread.wait();
    QDBusConnection::disconnectFromBus(QStringLiteral("kv-fake-logind"));
    QDBusConnection::disconnectFromBus(QStringLiteral("kv-other-program"));
    QDBusConnection::disconnectFromBus(QStringLiteral("kv-logind-client"));
  }

  PrivateBus bus;
  // QDBusConnection has no default constructor, so the three start as placeholders until SetUp
  // assigns the real ones.
  QDBusConnection service{QString()};
  QDBusConnection other{QString()};
  QDBusConnection client{QString()};
  QThread fakeThread;
  FakeLogind* fake = nullptr;
  std::unique_ptr<LogindSession> session;
};

TEST_F(LogindSessionTest, SessionSignalsBecomeLockRequests) {
  session = std::make_unique<LogindSession>(client);
  ASSERT_TRUE(session->start());
  EXPECT_EQ(session->sessionPath(), kSessionPath);
  ASSERT_TRUE(session->holdsSleepInhibitor());
  // The arguments of logind's Inhibit call in order: what, who, why and mode. "delay" only
  // postpones the sleep, where "block" would forbid it.
  EXPECT_EQ(fake->inhibitArgs(), (QVariantList{"sleep", "Kestravin", "Locking the vault", "delay"}));

  MessengerPair pair;
  QObject owner;
  kv::testing::TestClock clock;
  kv::testing::TestTimerFactory timers(clock);
  SessionEventsChannel* channel = registerSessionEventsChannel(pair.host(), &owner, {}, clock, timers);
  channel->attach(*session);
  MethodChannel app(QString::fromLatin1(SessionEventsChannel::kChannelName), pair.application());
  testing::CallRecorder recorder(app);

  const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
  fake->emitSignal(kSessionPath, sessionInterface, QStringLiteral("Lock"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.calls.size() == 1; }, 5000));
  EXPECT_EQ(recorder.calls[0], (MethodCall{"onLockRequested", "session_lock"}));
  fake->emitSignal(kSessionPath, sessionInterface, QStringLiteral("Unlock"));
  // Unlock makes no call to the application, so the channel's own state is watched instead. An
  // unexpected call would also break the exact count of 2 awaited below.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !channel->sessionLocked(); }, 5000));

  // Sleep: the lock is asked for, then the delay inhibitor goes so the machine may sleep.
  const QString manager = QStringLiteral("org.freedesktop.login1.Manager");
  fake->emitSignal(kManagerPath, manager, QStringLiteral("PrepareForSleep"), {true});
  // Both conditions are awaited together, since the call to the application and the closing of the
  // pipe reach the test by different routes.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return recorder.calls.size() == 2 && fake->heldInhibitors() == 0; }, 5000));
  EXPECT_EQ(recorder.calls[1], (MethodCall{"onLockRequested", "suspend"}));
  EXPECT_TRUE(channel->suspended());

  // Resume: a new inhibitor for the next sleep.
  fake->emitSignal(kManagerPath, manager, QStringLiteral("PrepareForSleep"), {false});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !channel->suspended(); }, 5000));
  // One taken by start() and one after the resume make 2 taken. Only the second is still held, as
  // the first was released for the sleep.
  EXPECT_EQ(fake->inhibitorsTaken(), 2);
  EXPECT_EQ(fake->heldInhibitors(), 1);
}

TEST_F(LogindSessionTest, SignalsFromAnotherProgramAreIgnored) {
  session = std::make_unique<LogindSession>(client);
  ASSERT_TRUE(session->start());
  // Accepting the forged signal as well would bring this to 2.
  int locks = 0;
  QObject::connect(session.get(), &LogindSession::sessionLocked, [&locks] { ++locks; });
  QDBusMessage forged =
      QDBusMessage::createSignal(kSessionPath, QStringLiteral("org.freedesktop.login1.Session"), "Lock");
  other.send(forged);
  // The genuine signal after it proves the forged one had its chance to arrive.
  fake->emitSignal(kSessionPath, QStringLiteral("org.freedesktop.login1.Session"), QStringLiteral("Lock"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return locks > 0; }, 5000));
  // Lets any further signal that is already queued be delivered before the count is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(locks, 1);
}

TEST_F(LogindSessionTest, NoLogindMeansNoSession) {
  // The bus stays up and only the name goes, as on a system that runs D-Bus without logind.
  service.unregisterService(QString::fromLatin1(LogindSession::kService));
  session = std::make_unique<LogindSession>(client);
  EXPECT_FALSE(session->start());
  EXPECT_FALSE(session->holdsSleepInhibitor());
}

// A lock that the desktop reports only through the session's LockedHint locks too, once per change; the
// hint after a Lock signal that already locked asks nothing more, and a forged hint counts for nothing.
TEST_F(LogindSessionTest, LockedHintLocksOncePerChange) {
  session = std::make_unique<LogindSession>(client);
  ASSERT_TRUE(session->start());
  MessengerPair pair;
  QObject owner;
  kv::testing::TestClock clock;
  kv::testing::TestTimerFactory timers(clock);
  SessionEventsChannel* channel = registerSessionEventsChannel(pair.host(), &owner, {}, clock, timers);
  channel->attach(*session);
  MethodChannel app(QString::fromLatin1(SessionEventsChannel::kChannelName), pair.application());
  testing::CallRecorder recorder(app);

  const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
  const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
  // The arguments of PropertiesChanged: the interface whose properties changed, the new values by
  // name, and the names of invalidated properties, here none.
  const auto hint = [&](bool locked) {
    return QVariantList{sessionInterface, QVariantMap{{QStringLiteral("LockedHint"), locked}}, QStringList()};
  };
  QDBusMessage forged = QDBusMessage::createSignal(kSessionPath, properties, QStringLiteral("PropertiesChanged"));
  forged.setArguments(hint(true));
  other.send(forged);
  // Comes from the right sender and path but names the manager's interface, so it says nothing
  // about the session's own hint.
  fake->emitSignal(kSessionPath, properties, QStringLiteral("PropertiesChanged"),
                   {QStringLiteral("org.freedesktop.login1.Manager"), QVariantMap{{"LockedHint", true}}, QStringList()});
  fake->emitSignal(kSessionPath, properties, QStringLiteral("PropertiesChanged"), hint(true));
  ASSERT_TRUE(QTest::qWaitFor([&] { return channel->sessionLocked(); }, 5000));
  fake->emitSignal(kSessionPath, properties, QStringLiteral("PropertiesChanged"), hint(true));
  fake->emitSignal(kSessionPath, properties, QStringLiteral("PropertiesChanged"), hint(false));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !channel->sessionLocked(); }, 5000));
  fake->emitSignal(kSessionPath, sessionInterface, QStringLiteral("Lock"));
  fake->emitSignal(kSessionPath, properties, QStringLiteral("PropertiesChanged"), hint(true));
  fake->emitSignal(kSessionPath, properties, QStringLiteral("PropertiesChanged"), hint(false));
  // The session is already unlocked when this wait begins, so that condition alone would pass at
  // once. The second call shows that Lock was handled, and being unlocked after it shows that the
  // last hint was too.
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorder.calls.size() >= 2 && !channel->sessionLocked(); }, 5000));
  QCoreApplication::processEvents();
  // The first true hint gives one call, its repeat none, and false only unlocks. Lock gives the
  // second call, and the true hint after it none, since the session is already locked. That makes
  // 2.
  EXPECT_EQ(recorder.calls, (std::vector<MethodCall>{{"onLockRequested", "session_lock"},
                                                     {"onLockRequested", "session_lock"}}));
}

// The system's shutdown runs the quit protocol under a delay inhibitor: the application is asked to lock and
// save, the host's clipboard copy goes, the window goes and the program ends.
TEST_F(LogindSessionTest, ShutdownRunsTheQuitUnderADelayInhibitor) {
  session = std::make_unique<LogindSession>(client);
  ASSERT_TRUE(session->start());
  EXPECT_TRUE(session->holdsShutdownInhibitor());
  EXPECT_EQ(fake->heldInhibitors(QStringLiteral("shutdown")), 1);

  MessengerPair pair;
  kv::testing::TestClock clock;
  kv::testing::TestTimerFactory timers(clock);
  SensitiveClipboard clipboard;
  int quits = 0;
  auto window = std::make_unique<HostWindow>();
  HostChannelOptions options;
  options.session = session.get();
  options.quitApplication = [&quits] { ++quits; };
  auto* channels = new HostChannels(pair.host(), *window, clipboard, clock, timers, std::move(options));
  MethodChannel appWindow(QString::fromLatin1(AppWindowChannel::kChannelName), pair.application());
  MethodChannel appClipboard(QString::fromLatin1(ClipboardChannel::kChannelName), pair.application());
  int prepares = 0;
  // Answers true to every call but counts only prepareQuit, since the application is asked for
  // other things too, such as the lock. The test clock is never advanced, so the quit has to come
  // from this answer and not from the timeout.
  appWindow.setMethodCallHandler([&](const MethodCall& call, MethodResult result) {
    if (call.method == QLatin1String("prepareQuit")) ++prepares;
    result.success(true);
  });
  ASSERT_EQ(testing::callAndWait(appClipboard, "copySensitive", ChannelValue(ChannelMap{{"text", "pw"}})),
            MethodResponse::success(true));
  // Makes sure the text really reached the clipboard; otherwise finding it empty after the quit
  // would show nothing.
  ASSERT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("pw"));

  fake->emitSignal(kManagerPath, QStringLiteral("org.freedesktop.login1.Manager"),
                   QStringLiteral("PrepareForShutdown"), {true});
  ASSERT_TRUE(QTest::qWaitFor([&] { return quits == 1; }, 5000));
  EXPECT_EQ(prepares, 1);
  EXPECT_TRUE(channels->windowDestroyed());
  EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
  // The inhibitor is held until the process ends, so the system waits for the quit.
  EXPECT_EQ(fake->heldInhibitors(QStringLiteral("shutdown")), 1);
}

}  // namespace
}  // namespace kv::host
