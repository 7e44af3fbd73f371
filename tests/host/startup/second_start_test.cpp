#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>
#include <vector>
#include <sys/stat.h>

namespace kv::host {
namespace {

// Two real starts of the program sharing one private runtime folder.
class SecondStart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtime.isValid());
    ASSERT_EQ(chmod(QFile::encodeName(runtime.path()).constData(), 0700), 0);
    env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    env.insert(QStringLiteral("KESTRAVIN_TEST_NO_DIALOGS"), QStringLiteral("1"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    first.setProcessEnvironment(env);
  }

  void TearDown() override {
    if (first.state() != QProcess::NotRunning) {
      first.terminate();
      if (!first.waitForFinished(10000)) {
        first.kill();
        first.waitForFinished(10000);
      }
    }
  }

  // Reads the first copy's standard error until `text` shows up; false when it ends or 30 s pass.
  bool firstPrints(const QByteArray& text) {
    QElapsedTimer timer;
    timer.start();
    while (!firstOutput.contains(text)) {
      if (first.state() == QProcess::NotRunning || timer.elapsed() > 30000) return false;
      first.waitForReadyRead(1000);
      firstOutput += first.readAllStandardError();
    }
    return true;
  }

  int runSecond(const QString& program, const QStringList& arguments, QByteArray* output) {
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(program, arguments);
    if (!second.waitForFinished(30000)) {
      second.kill();
      second.waitForFinished();
      return -1;
    }
    *output = second.readAllStandardError();
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
  }

  QTemporaryDir runtime;
  QProcessEnvironment env;
  QProcess first;
  QByteArray firstOutput;
};

TEST_F(SecondStart, HandsItsLinkToTheRunningCopyAndExits) {
  const QString program = test::binaryPath(QStringLiteral("kestravin"));
  first.start(program, {});
  ASSERT_TRUE(firstPrints("start: window shown")) << firstOutput.constData();

  QByteArray secondOutput;
  EXPECT_EQ(runSecond(program, {QStringLiteral("APPLE-OTPAUTH://totp/x?secret=AB")}, &secondOutput), 0)
      << secondOutput.constData();
  EXPECT_FALSE(secondOutput.contains("start: window shown")) << secondOutput.constData();
  // "otpauth://totp/x?secret=AB" after the rewrite: 26 bytes.
  EXPECT_TRUE(firstPrints("deep link: hand-off link accepted (26 bytes)")) << firstOutput.constData();
  EXPECT_EQ(first.state(), QProcess::Running);
}

// The same profile under another runtime folder, or none: the profile's lock finds the running copy and the
// link still reaches it; no second window is made.
TEST_F(SecondStart, AnotherRuntimeFolderOrNoneStillHandsOverOnTheSameProfile) {
  const QString program = test::binaryPath(QStringLiteral("kestravin"));
  first.start(program, {});
  ASSERT_TRUE(firstPrints("start: window shown")) << firstOutput.constData();
  QTemporaryDir otherRuntime;
  ASSERT_TRUE(otherRuntime.isValid());
  ASSERT_EQ(chmod(QFile::encodeName(otherRuntime.path()).constData(), 0700), 0);
  struct Case {
    const char* name;
    std::optional<QString> runtime;
    QByteArray link;
  };
  const std::vector<Case> cases{{"another runtime folder", otherRuntime.path(), "kestravin://other-runtime"},
                                {"no runtime folder", std::nullopt, "kestravin://no-runtime"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.runtime) {
      env.insert(QStringLiteral("XDG_RUNTIME_DIR"), *c.runtime);
    } else {
      env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    }
    QByteArray secondOutput;
    EXPECT_EQ(runSecond(program, {QString::fromLatin1(c.link)}, &secondOutput), 0) << secondOutput.constData();
    EXPECT_FALSE(secondOutput.contains("start: window shown")) << secondOutput.constData();
    EXPECT_TRUE(secondOutput.contains("instance: the profile is in use by another copy")) << secondOutput.constData();
    EXPECT_FALSE(secondOutput.contains("Another copy of Kestravin")) << secondOutput.constData();
    EXPECT_TRUE(firstPrints("deep link: hand-off link accepted (" + QByteArray::number(c.link.size()) + " bytes)"))
        << firstOutput.constData();
    EXPECT_EQ(first.state(), QProcess::Running);
  }
}

TEST_F(SecondStart, CopyInAnotherFolderExplainsAndExits) {
  QTemporaryDir other;
  ASSERT_TRUE(other.isValid());
  const QString copy = QDir(other.path()).filePath(QStringLiteral("kestravin"));
  ASSERT_TRUE(QFile::copy(test::binaryPath(QStringLiteral("kestravin")), copy));
  for (const QString& lib : {QStringLiteral("libkestravin_platform.so"), QStringLiteral("libkestravin_app.so")}) {
    ASSERT_TRUE(QFile::link(test::binaryPath(lib), QDir(other.path()).filePath(lib)));
  }
  first.start(test::binaryPath(QStringLiteral("kestravin")), {});
  ASSERT_TRUE(firstPrints("start: window shown")) << firstOutput.constData();

  QByteArray secondOutput;
  EXPECT_EQ(runSecond(copy, {QStringLiteral("kestravin://x")}, &secondOutput), 0) << secondOutput.constData();
  EXPECT_TRUE(secondOutput.contains("Another copy of Kestravin is already running")) << secondOutput.constData();
  EXPECT_FALSE(firstOutput.contains("hand-off link accepted"));
}

// An upgrade replaced the program file under the running copy, whose /proc/PID/exe now reads
// "<path> (deleted)": a start of the new file at the same path still hands its link over.
TEST_F(SecondStart, AfterAnUpgradeTheLinkStillReachesTheRunningCopy) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString program = QDir(folder.path()).filePath(QStringLiteral("kestravin"));
  ASSERT_TRUE(QFile::copy(test::binaryPath(QStringLiteral("kestravin")), program));
  for (const QString& lib : {QStringLiteral("libkestravin_platform.so"), QStringLiteral("libkestravin_app.so")}) {
    ASSERT_TRUE(QFile::link(test::binaryPath(lib), QDir(folder.path()).filePath(lib)));
  }
  first.start(program, {});
  ASSERT_TRUE(firstPrints("start: window shown")) << firstOutput.constData();

  const QString upgrade = program + QStringLiteral(".new");
  ASSERT_TRUE(QFile::copy(test::binaryPath(QStringLiteral("kestravin")), upgrade));
  ASSERT_EQ(::rename(QFile::encodeName(upgrade).constData(), QFile::encodeName(program).constData()), 0);
  ASSERT_TRUE(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(first.processId())).endsWith(" (deleted)"));

  QByteArray secondOutput;
  EXPECT_EQ(runSecond(program, {QStringLiteral("kestravin://after-upgrade")}, &secondOutput), 0)
      << secondOutput.constData();
  EXPECT_FALSE(secondOutput.contains("Another copy of Kestravin")) << secondOutput.constData();
  EXPECT_TRUE(firstPrints("deep link: hand-off link accepted (25 bytes)")) << firstOutput.constData();
  EXPECT_EQ(first.state(), QProcess::Running);
}

}  // namespace
}  // namespace kv::host
