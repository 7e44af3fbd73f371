// The real program with the real application library, on a vault made here, ends cleanly from every quit path once
// it was unlocked: exit code 0, no sanitizer report, and the single-instance lock free for the next start. Around
// it only the desktop is the test's: the bus with the keyring daemon and the login manager on it, the
// notification-area panel, and the X server the program draws on with its keyboard.

#include "tests/app/auth_e2e/app_run_fixture.h"
#include "tests/app/auth_e2e/desktop_session.h"

#include "host/platform/single_instance.h"
#include "tests/support/test_env.h"

#include <QElapsedTimer>

#include <csignal>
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
    if (program.state() != QProcess::NotRunning) {
      program.kill();
      program.waitForFinished(10'000);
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
    ASSERT_TRUE(menuShows(en().trayQuit())) << output.constData();
    ASSERT_FALSE(panel->menuLabels().contains(en().trayLockVault()));
    XKeyboard keyboard(x.display());
    ASSERT_TRUE(keyboard.ready());
    keyboard.pointAt(640, 512);
    keyboard.type(QString::fromLatin1(test::kPassword));
    keyboard.pressReturn();
    ASSERT_TRUE(menuShows(en().trayLockVault())) << output.constData();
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

  PrivateSessionBus bus;
  XServer x;
  std::unique_ptr<KeyringDaemon> keyring;
  std::unique_ptr<TrayPanel> panel;
  std::unique_ptr<LoginManager> login;
  QProcess program;
  QByteArray output;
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

}  // namespace
}  // namespace kv
