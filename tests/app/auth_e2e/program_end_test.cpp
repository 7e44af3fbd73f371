// The real program with the real application library, on a vault made here, ends cleanly from every quit path once
// it was unlocked, also while its sync waits on the cloud: exit code 0, no sanitizer report, and the
// single-instance lock free for the next start. Around it only the desktop is the test's: the bus with the keyring
// daemon and the login manager on it, the notification-area panel, the X server the program draws on with its
// keyboard, and the fake cloud server program.

#include "tests/app/auth_e2e/app_run_fixture.h"
#include "tests/app/auth_e2e/desktop_session.h"

#include "app/services/cloud/active_cloud_provider.h"
#include "app/services/cloud/cloud_service_config.h"
#include "app/services/cloud/one_drive_service.h"
#include "app/state/preferences_store_provider.h"
#include "host/platform/single_instance.h"
#include "platform/storage/preferences_store.h"
#include "platform/storage/secure_storage_facade.h"
#include "tests/support/test_env.h"

#include <QElapsedTimer>

#include <xcb/xcb.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>

namespace kv {
namespace {

using test::KeyringDaemon;
using test::LoginManager;
using test::PrivateSessionBus;
using test::TrayPanel;
using test::XKeyboard;
using test::XServer;

class ProgramEndTest : public test::AppRunTest {
 protected:
  void SetUp() override {
    AppRunTest::SetUp();
    ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
    ASSERT_FALSE(x.display().isEmpty()) << "Xvfb did not start";
    // The key file's key goes to the keyring daemon, here as in the program.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
    keyring = std::make_unique<KeyringDaemon>(bus.address());
    ASSERT_TRUE(keyring->ready()) << "the keyring daemon did not start: " << keyring->output().constData();
    panel = std::make_unique<TrayPanel>(bus.address());
    ASSERT_TRUE(panel->listening());
    login = std::make_unique<LoginManager>(bus.address());
    ASSERT_TRUE(login->listening());
    protector.reset();
  }

  void TearDown() override {
    for (QProcess* process : {&program, &cloud}) {
      if (process->state() == QProcess::NotRunning) continue;
      process->kill();
      process->waitForFinished(10'000);
    }
    AppRunTest::TearDown();
  }

  // Runs the event loop (the panel answers the program there) until `done`, at most 180 s: the sanitized program
  // derives its key slowly.
  static bool within(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > 180'000) return false;
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
  }

  bool prints(const QByteArray& text) {
    return within([&] {
      output += program.readAllStandardError();
      return output.contains(text) || program.state() == QProcess::NotRunning;
    }) && output.contains(text);
  }

  // Opens the icon's menu about once a second, as a user might, until it shows the label.
  bool menuShows(const QString& label) {
    QElapsedTimer sinceOpened;
    return within([&] {
      output += program.readAllStandardError();
      if (program.state() == QProcess::NotRunning) return true;
      if (sinceOpened.isValid() && sinceOpened.elapsed() < 1'000) return false;
      sinceOpened.start();
      panel->openMenu();
      return panel->menuLabels().contains(label);
    }) && program.state() == QProcess::Running;
  }

  // A start of the program on this vault, up to the vault open in its window: the password typed into the unlock
  // screen and Enter.
  void startAndUnlock() {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(menuShows(en().trayQuit())) << output.constData();
    ASSERT_FALSE(panel->menuLabels().contains(en().trayLockVault()));
    XKeyboard keyboard(x.display());
    ASSERT_TRUE(keyboard.ready());
    keyboard.pointAt(640, 512);
    keyboard.type(QString::fromLatin1(test::kPassword));
    keyboard.pressReturn();
    ASSERT_TRUE(menuShows(en().trayLockVault())) << output.constData();
  }

  // A start of the program on this vault, up to its window shown.
  void start() {
    output.clear();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("DISPLAY"), x.display());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    // The login manager is on the same bus.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus.address());
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    program.setProcessEnvironment(env);
    program.start(test::binaryPath(QStringLiteral("kestravin")), {});
    ASSERT_TRUE(prints("start: window shown")) << output.constData();
  }

  void expectCleanEnd() {
    ASSERT_TRUE(program.waitForFinished(120'000)) << output.constData();
    output += program.readAllStandardError();
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << output.constData();
    EXPECT_EQ(program.exitCode(), 0) << output.constData();
    for (const char* report : {"ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer"}) {
      EXPECT_FALSE(output.contains(report)) << output.constData();
    }
    host::SingleInstanceLock next(host::InstanceFolder());
    EXPECT_EQ(next.acquire(0), host::SingleInstanceLock::Outcome::OnlyCopy);
  }

  // The fake cloud server program, holding every request of `heldRoute`, and the vault's sync pointed at it: a
  // OneDrive session as an earlier run saved it (its access token expiring at `expiresAt`), OneDrive the active
  // store. Answers false when the build takes no plain loopback endpoint.
  bool syncWithTheFakeCloud(const QString& heldRoute, const QString& expiresAt) {
    cloud.setProcessChannelMode(QProcess::SeparateChannels);
    cloud.start(test::binaryPath(QStringLiteral("kv_fake_cloud_server")), {QStringLiteral("--hold"), heldRoute});
    EXPECT_TRUE(within([&] {
      cloudOutput += cloud.readAllStandardOutput();
      return cloudOutput.contains('\n') || cloud.state() == QProcess::NotRunning;
    }));
    const QString base = QString::fromLatin1(cloudOutput.left(cloudOutput.indexOf('\n')).trimmed());
    EXPECT_TRUE(base.startsWith(QLatin1String("http://127.0.0.1:"))) << cloudOutput.constData();
    if (!isLoopbackTestEndpoint(base)) return false;

    PreferencesStore& preferences = scope->read(preferencesStoreProvider);
    preferences.setString(CloudServiceConfig::kMicrosoftLoginKey, base);
    preferences.setString(CloudServiceConfig::kMicrosoftGraphKey, base);
    preferences.setString(CloudServiceConfig::kOneDriveClientIdKey, QStringLiteral("ms-client"));
    SecureKeyValueStore& storage = SecureStorageFacade::backend();
    test::await(storage.write(OneDriveService::kAccessTokenKey, QStringLiteral("ms-access-1")));
    test::await(storage.write(OneDriveService::kRefreshTokenKey, QStringLiteral("ms-refresh-1")));
    test::await(storage.write(OneDriveService::kExpiresAtKey, expiresAt));
    test::await(storage.write(OneDriveService::kAccountLabelKey, QStringLiteral("user@example.com")));
    EXPECT_EQ(test::await(scope->read(activeCloudProviderProvider).change(CloudProvider::oneDrive)).provider,
              CloudProvider::oneDrive);
    return true;
  }

  // A start on a vault that syncs with the fake server, unlocked, and Quit from the tray while the server holds
  // the run's request of `heldRoute`; the server drops it once the quit has begun unless `neverAnswers`.
  void quitWhileTheCloudHolds(const QString& heldRoute, const QString& expiresAt, bool neverAnswers = false) {
    ASSERT_NO_FATAL_FAILURE(createVault());
    if (!syncWithTheFakeCloud(heldRoute, expiresAt)) GTEST_SKIP() << "this build takes only https endpoints";
    ASSERT_FALSE(HasFailure());
    quit();

    ASSERT_NO_FATAL_FAILURE(startAndUnlock());
    ASSERT_TRUE(serverTakes(heldRoute)) << output.constData() << cloudOutput.constData();
    ASSERT_TRUE(panel->click(en().trayQuit()));
    // The server drops the held request while the program ends, as a connection may close at any time.
    ASSERT_TRUE(prints("quit requested")) << output.constData();
    if (!neverAnswers) cloud.write("release\n");
    ASSERT_NO_FATAL_FAILURE(expectCleanEnd());
    EXPECT_FALSE(output.contains("outlived the services")) << output.constData();
    // The request ended while the window stood, not after it and its screens were gone.
    EXPECT_FALSE(output.contains("after the window was gone")) << output.constData();
    if (neverAnswers) {
      EXPECT_TRUE(output.contains("quit: 1 network requests ended before the window closed")) << output.constData();
    }
  }

  // Until the fake server has taken a request of `route`, while the program runs.
  bool serverTakes(const QString& route) {
    const QByteArray line = "request " + route.toUtf8() + '\n';
    return within([&] {
      cloudOutput += cloud.readAllStandardOutput();
      output += program.readAllStandardError();
      return cloudOutput.contains(line) || program.state() == QProcess::NotRunning;
    }) && cloudOutput.contains(line) && program.state() == QProcess::Running;
  }

  PrivateSessionBus bus;
  XServer x;
  std::unique_ptr<KeyringDaemon> keyring;
  std::unique_ptr<TrayPanel> panel;
  std::unique_ptr<LoginManager> login;
  QProcess program;
  QByteArray output;
  QProcess cloud;
  QByteArray cloudOutput;
};

TEST_F(ProgramEndTest, AnUnlockedProgramEndsCleanlyOnATerminationSignalFromTheTraysQuitAndWithTheSession) {
  ASSERT_NO_FATAL_FAILURE(createVault());
  quit();

  {
    SCOPED_TRACE("SIGTERM");
    ASSERT_NO_FATAL_FAILURE(startAndUnlock());
    const auto pid = static_cast<pid_t>(program.processId());
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    ASSERT_NO_FATAL_FAILURE(expectCleanEnd());
    EXPECT_TRUE(output.contains("quit: asking the application to lock and save (signal)")) << output.constData();
    EXPECT_TRUE(output.contains("quit step: prepared")) << output.constData();
  }
  {
    SCOPED_TRACE("tray Quit");
    ASSERT_NO_FATAL_FAILURE(startAndUnlock());
    ASSERT_TRUE(panel->click(en().trayQuit()));
    ASSERT_NO_FATAL_FAILURE(expectCleanEnd());
    EXPECT_TRUE(output.contains("quit requested")) << output.constData();
  }
  {
    SCOPED_TRACE("the session ends with the system");
    ASSERT_NO_FATAL_FAILURE(startAndUnlock());
    login->shutDown();
    ASSERT_NO_FATAL_FAILURE(expectCleanEnd());
    EXPECT_TRUE(output.contains("quit: asking the application to lock and save (shutdown)")) << output.constData();
    EXPECT_TRUE(output.contains("quit step: prepared")) << output.constData();
  }
}

// A desktop whose panel starts after the program: the program's entry appears in it once it is there, and its Quit
// ends the program cleanly.
TEST_F(ProgramEndTest, ATrayThatStartsAfterTheProgramShowsItsEntryAndItsQuitEndsIt) {
  ASSERT_NO_FATAL_FAILURE(createVault());
  quit();
  panel.reset();
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(prints("tray: no notification area yet")) << output.constData();
  panel = std::make_unique<TrayPanel>(bus.address());
  ASSERT_TRUE(panel->listening());
  ASSERT_TRUE(menuShows(en().trayQuit())) << output.constData();
  EXPECT_EQ(panel->items().size(), 1);
  ASSERT_TRUE(panel->click(en().trayQuit()));
  ASSERT_NO_FATAL_FAILURE(expectCleanEnd());
}

// An X11 notification area in the system tray convention: it owns the screen's tray selection, says so to the
// root window and takes the dock requests of icons.
class X11TrayManager {
 public:
  explicit X11TrayManager(const QString& display) {
    _connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(_connection)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(_connection)).data;
    _window = xcb_generate_id(_connection);
    xcb_create_window(_connection, XCB_COPY_FROM_PARENT, _window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    _opcode = atom("_NET_SYSTEM_TRAY_OPCODE");
    const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S0");
    xcb_set_selection_owner(_connection, _window, selection, XCB_CURRENT_TIME);
    xcb_client_message_event_t told{};
    told.response_type = XCB_CLIENT_MESSAGE;
    told.format = 32;
    told.window = screen->root;
    told.type = atom("MANAGER");
    told.data.data32[0] = XCB_CURRENT_TIME;
    told.data.data32[1] = selection;
    told.data.data32[2] = _window;
    xcb_send_event(_connection, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&told));
    xcb_flush(_connection);
  }
  ~X11TrayManager() { xcb_disconnect(_connection); }

  // Whether an icon has asked to be docked (opcode 0) since the last look.
  bool dockRequested() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(_connection)) {
      const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE && client->type == _opcode &&
          client->data.data32[1] == 0) {
        _docked = true;
      }
      free(event);
    }
    return _docked;
  }

 private:
  xcb_atom_t atom(const char* name) {
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(_connection, xcb_intern_atom(_connection, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t out = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return out;
  }
  xcb_connection_t* _connection = nullptr;
  xcb_window_t _window = 0;
  xcb_atom_t _opcode = XCB_ATOM_NONE;
  bool _docked = false;
};

// The same with an X11 notification area that starts after the program: its icon docks there.
TEST_F(ProgramEndTest, AnX11NotificationAreaThatStartsAfterTheProgramTakesItsIcon) {
  ASSERT_NO_FATAL_FAILURE(createVault());
  quit();
  panel.reset();
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(prints("tray: no notification area yet")) << output.constData();
  X11TrayManager area(x.display());
  ASSERT_TRUE(prints("tray: a notification area appeared; icon shown")) << output.constData();
  EXPECT_TRUE(within([&] { return area.dockRequested(); })) << output.constData();
  program.terminate();
  ASSERT_NO_FATAL_FAILURE(expectCleanEnd());
}

// Quitting while the start-up's sync run waits on the network: every request ends before the services that made
// it go, and the program exits 0.
TEST_F(ProgramEndTest, AProgramQuitWhileItsSyncUploadWaitsEndsCleanly) {
  ASSERT_NO_FATAL_FAILURE(quitWhileTheCloudHolds(QStringLiteral("graph-put"), QStringLiteral("2030-01-01T00:00:00.000")));
}

// The server never answers the upload: the program ends the request, and its caller goes on, before the window
// closes.
TEST_F(ProgramEndTest, AProgramQuitWhileItsSyncUploadNeverGetsAnAnswerEndsTheRequestBeforeItsWindowCloses) {
  ASSERT_NO_FATAL_FAILURE(
      quitWhileTheCloudHolds(QStringLiteral("graph-put"), QStringLiteral("2030-01-01T00:00:00.000"), true));
}

// The access token has expired: the run starts with a renewal of the sign-in, whose token exchange waits.
TEST_F(ProgramEndTest, AProgramQuitWhileItsSignInsTokenExchangeWaitsEndsCleanly) {
  ASSERT_NO_FATAL_FAILURE(quitWhileTheCloudHolds(QStringLiteral("ms-token"), QStringLiteral("2020-01-01T00:00:00.000")));
}

}  // namespace
}  // namespace kv
