#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>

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

// One start is one program image: the program never starts itself again, and nothing it starts inherits an
// allocator setting from it.
TEST_F(SessionEnd, AStartIsOneExecAndNoChildGetsAllocatorTunables) {
  const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
  if (strace.isEmpty()) GTEST_SKIP() << "strace is not installed";
  QProcessEnvironment env = process.processEnvironment();
  env.remove(QStringLiteral("GLIBC_TUNABLES"));
  process.setProcessEnvironment(env);
  const QString trace = QDir(folder.path()).filePath(QStringLiteral("execve.txt"));
  process.start(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-v"), QStringLiteral("-s"),
                         QStringLiteral("4096"), QStringLiteral("-e"), QStringLiteral("trace=execve"),
                         QStringLiteral("-e"), QStringLiteral("signal=none"), QStringLiteral("-o"), trace, program,
                         QStringLiteral("--kept-argument")});
  ASSERT_TRUE(prints("start: window shown")) << output.constData();
  QFile traced(trace);
  ASSERT_TRUE(traced.open(QIODevice::ReadOnly));
  const QByteArray first = traced.readLine();
  const pid_t pid = first.left(first.indexOf(' ')).toInt();
  ASSERT_GT(pid, 0) << first.constData();
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  ASSERT_TRUE(process.waitForFinished(30000));
  output += process.readAllStandardError();
  EXPECT_EQ(process.exitCode(), 0) << output.constData();

  traced.seek(0);
  const QList<QByteArray> lines = traced.readAll().split('\n');
  int programImages = 0;
  for (const QByteArray& line : lines) {
    if (!line.contains("execve(")) continue;
    if (line.startsWith(QByteArray::number(pid) + ' ')) ++programImages;
    EXPECT_FALSE(line.contains("GLIBC_TUNABLES=")) << line.constData();
  }
  EXPECT_EQ(programImages, 1) << lines.join('\n').constData();
}

}  // namespace
}  // namespace kv::host
