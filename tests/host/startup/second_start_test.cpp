#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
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

  // Ends the first copy, so the next case starts it anew.
  void endFirst() {
    first.terminate();
    if (!first.waitForFinished(30000)) first.kill();
    first.waitForFinished(10000);
    firstOutput.clear();
  }

  // Both copies, when told so, meet a data folder that takes no lock on itself, as on NFS.
  void folderLockFails(bool fails) {
    const QString name = QStringLiteral("KESTRAVIN_TEST_FOLDER_LOCK_FAILS");
    if (fails) {
      env.insert(name, QStringLiteral("1"));
    } else {
      env.remove(name);
    }
    first.setProcessEnvironment(env);
  }

  // A second start with `env` as it is now hands `link` over to the running first copy and makes no window.
  void expectHandOver(const QByteArray& link) {
    QByteArray secondOutput;
    EXPECT_EQ(runSecond(test::binaryPath(QStringLiteral("kestravin")), {QString::fromLatin1(link)}, &secondOutput), 0)
        << secondOutput.constData();
    EXPECT_FALSE(secondOutput.contains("start: window shown")) << secondOutput.constData();
    EXPECT_TRUE(secondOutput.contains("instance: the profile is in use by another copy")) << secondOutput.constData();
    EXPECT_FALSE(secondOutput.contains("Another copy of Kestravin")) << secondOutput.constData();
    EXPECT_TRUE(firstPrints("deep link: hand-off link accepted (" + QByteArray::number(link.size()) + " bytes)"))
        << firstOutput.constData();
    EXPECT_EQ(first.state(), QProcess::Running);
  }

  static QString lockFilePath() {
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(dataHome).filePath(QStringLiteral("Kestravin/Kestravin/kestravin.lock"));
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
// link still reaches it; no second window is made. The lock file decides, so this holds where the data folder
// itself takes no lock as well.
TEST_F(SecondStart, AnotherRuntimeFolderOrNoneStillHandsOverOnTheSameProfile) {
  const QString program = test::binaryPath(QStringLiteral("kestravin"));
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
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the data folder takes no lock on itself" : "the data folder is locked too");
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    folderLockFails(fails);
    first.start(program, {});
    ASSERT_TRUE(firstPrints("start: window shown")) << firstOutput.constData();
    EXPECT_FALSE(firstOutput.contains("no lock of any kind")) << firstOutput.constData();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.runtime) {
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), *c.runtime);
      } else {
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
      }
      expectHandOver(c.link);
    }
    endFirst();
  }
}

// The lock file deleted, or another file put in its place, while the program runs: the running copy locks the
// new file and writes its hand-off address into it, so a later start still hands over, with or without the
// folder's own lock.
TEST_F(SecondStart, ALockFileReplacedUnderTheRunningCopyIsTakenAgainAndLaterStartsHandOver) {
  const QString program = test::binaryPath(QStringLiteral("kestravin"));
  QTemporaryDir otherRuntime;
  ASSERT_TRUE(otherRuntime.isValid());
  ASSERT_EQ(chmod(QFile::encodeName(otherRuntime.path()).constData(), 0700), 0);
  const QByteArray taken = "instance: the profile's lock file was replaced; its lock is taken again";
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the data folder takes no lock on itself" : "the data folder is locked too");
    folderLockFails(fails);
    first.start(program, {});
    ASSERT_TRUE(firstPrints("start: window shown")) << firstOutput.constData();
    QFile lock(lockFilePath());
    ASSERT_TRUE(lock.open(QIODevice::ReadOnly)) << lockFilePath().toStdString();
    const QByteArray address = lock.readAll();
    lock.close();
    ASSERT_TRUE(address.endsWith("instance.sock")) << address.constData();
    for (const bool deleted : {false, true}) {
      SCOPED_TRACE(deleted ? "deleted" : "replaced by another file");
      firstOutput.clear();
      if (deleted) {
        ASSERT_TRUE(QFile::remove(lockFilePath()));
      } else {
        const QString other = lockFilePath() + QStringLiteral(".other");
        QFile made(other);
        ASSERT_TRUE(made.open(QIODevice::WriteOnly));
        made.close();
        ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(lockFilePath()).constData()), 0);
      }
      ASSERT_TRUE(firstPrints(taken)) << firstOutput.constData();
      QFile renewed(lockFilePath());
      ASSERT_TRUE(renewed.open(QIODevice::ReadOnly));
      EXPECT_EQ(renewed.readAll(), address);
      env.insert(QStringLiteral("XDG_RUNTIME_DIR"), otherRuntime.path());
      expectHandOver(deleted ? "kestravin://after-delete" : "kestravin://after-replace");
      env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    }
    endFirst();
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
