#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "platform/core/huge_pages.h"
#include "tests/support/test_env.h"

namespace kv::host {
namespace {

// The real program with a stand-in application library that copies a secret through the host at start and
// reports what it sees when it is asked to prepare the quit and when the program ends.
class SessionEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder.isValid() && runtime.isValid() && data.isValid());
    ASSERT_EQ(chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    program = QDir(folder.path()).filePath(QStringLiteral("kestravin"));
    ASSERT_TRUE(QFile::copy(test::binaryPath(QStringLiteral("kestravin")), program));
    ASSERT_TRUE(QFile::link(test::binaryPath(QStringLiteral("libkestravin_platform.so")),
                            QDir(folder.path()).filePath(QStringLiteral("libkestravin_platform.so"))));
    ASSERT_TRUE(QFile::link(test::binaryPath(QStringLiteral("libkv_stand_in_app.so")),
                            QDir(folder.path()).filePath(QStringLiteral("libkestravin_app.so"))));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
    env.insert(QStringLiteral("KESTRAVIN_TEST_NO_DIALOGS"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(env);
  }

  void TearDown() override {
    if (process.state() != QProcess::NotRunning) {
      process.kill();
      process.waitForFinished(10000);
    }
  }

  // Reads standard error until `text` shows up; false when the program ends or 30 s pass.
  bool prints(const QByteArray& text) {
    QElapsedTimer timer;
    timer.start();
    while (!output.contains(text)) {
      if (process.state() == QProcess::NotRunning || timer.elapsed() > 30000) return false;
      process.waitForReadyRead(1000);
      output += process.readAllStandardError();
    }
    return true;
  }

  QTemporaryDir folder;
  QTemporaryDir runtime;
  QTemporaryDir data;
  QString program;
  QProcess process;
  QByteArray output;
};

// Each way the session ends the program runs the quit protocol: the application is asked to lock and save
// while the secret is still on the clipboard, the host's copy is gone at the end, and the exit code is 0.
TEST_F(SessionEnd, TerminationSignalsQuitThroughTheProtocol) {
  const struct {
    const char* name;
    int number;
  } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    output.clear();
    process.start(program, {});
    ASSERT_TRUE(prints("start: window shown")) << output.constData();
    ASSERT_TRUE(prints("stand-in: copied (1)")) << output.constData();

    // A child that already ended has id 0, and kill(0, …) would signal our whole process group.
    const auto pid = static_cast<pid_t>(process.processId());
    ASSERT_GT(pid, 0) << output.constData();
    ASSERT_EQ(::kill(pid, c.number), 0);
    ASSERT_TRUE(process.waitForFinished(30000));
    output += process.readAllStandardError();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << output.constData();
    EXPECT_EQ(process.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("quit: asking the application to lock and save (signal)")) << output.constData();
    EXPECT_TRUE(output.contains("stand-in: prepareQuit (secret on the clipboard: 1)")) << output.constData();
    EXPECT_TRUE(output.contains("quit step: prepared")) << output.constData();
    EXPECT_TRUE(output.contains("stand-in: exit (secret on the clipboard: 0)")) << output.constData();
  }
}

// The program starts again in place with the allocator's huge-page setting where the system offers huge pages:
// the same process, with its arguments and the rest of its environment.
TEST_F(SessionEnd, TheProgramRunsWithTheAllocatorsHugePageSetting) {
  process.start(program, {QStringLiteral("--kept-argument")});
  ASSERT_TRUE(prints("start: window shown")) << output.constData();
  const auto pid = static_cast<pid_t>(process.processId());
  ASSERT_GT(pid, 0);
  QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
  ASSERT_TRUE(environ.open(QIODevice::ReadOnly));
  const QList<QByteArray> entries = environ.readAll().split('\0');
  QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
  ASSERT_TRUE(cmdline.open(QIODevice::ReadOnly));
  EXPECT_EQ(cmdline.readAll().split('\0').value(1), QByteArray("--kept-argument"));
  EXPECT_TRUE(entries.contains(QByteArray("KESTRAVIN_TEST_NO_DIALOGS=1")));

  std::ifstream modeFile("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string mode;
  std::getline(modeFile, mode);
  const QByteArray inherited = qgetenv("GLIBC_TUNABLES");
  const std::optional<std::string> expected =
      hugePageHeapTunables(inherited.isNull() ? nullptr : inherited.constData(), mode);
  QByteArray tunables;
  for (const QByteArray& entry : entries) {
    if (entry.startsWith("GLIBC_TUNABLES=")) tunables = entry.mid(15);
  }
  EXPECT_EQ(tunables, expected ? QByteArray::fromStdString(*expected) : inherited);
}

}  // namespace
}  // namespace kv::host
