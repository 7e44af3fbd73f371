// Two processes on one profile change the master password at the same moment, round after round: the first to
// write holds the profile's writer lock, the other's change is refused, and the vault always opens with the one
// password that was reported changed. The same where the data folder takes no lock on itself (NFS): the lock
// file decides.
//
// The test binary itself is each child: started with the variables below, it opens the vault in the given
// folder, says "ready", waits for a line on standard input, changes the password, says how that went and
// waits for one more line before it ends, so the two children overlap however the timing falls.
#include "app/services/crypto_service.h"
#include "app/services/kdf_service.h"
#include "app/services/secure_storage_guard.h"
#include "platform/async/time_providers.h"
#include "platform/state/provider.h"
#include "platform/storage/test_key_file_protector.h"
#include "tests/support/await_task.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <initializer_list>
#include <iostream>
#include <string>
#include <utility>

namespace kv {
namespace {

constexpr const char* kDirVariable = "KV_TWO_WRITERS_DIR";
constexpr const char* kPasswordVariable = "KV_TWO_WRITERS_PASSWORD";
const QString kOldPassword = QStringLiteral("Copper-Window-Lantern-17");

// Both processes read the same key file: one fixed protector key.
std::shared_ptr<TestKeyFileProtector> sharedProtector() {
  return std::make_shared<TestKeyFileProtector>(SecureBytes(QByteArray(32, '\x3c')));
}

// The key service on the guarded key file of `folder`, as the program's start-up installs it.
class KeyFileRun {
 public:
  explicit KeyFileRun(const QString& folder) {
    KdfService::setMessenger(nullptr);
    KdfService::resetForTesting();
    CryptoService::resetForTesting();
    SecureStorageGuard::resetForTesting();
    SecureStorageGuard::InstallOptions options;
    options.protector = sharedProtector();
    options.folder = [folder]() -> QCoro::Task<QString> { co_return folder; };
    options.timers = std::make_shared<QtTimerFactory>();
    SecureStorageGuard::installForWindows(std::move(options));
    test::await(SecureStorageGuard::verifyAtStartup());
  }
  ~KeyFileRun() {
    test::await(SecureStorageGuard::flushPendingWrites(5000));
    CryptoService::resetForTesting();
    SecureStorageGuard::resetForTesting();
  }

  static bool opensWith(const QString& password) {
    const bool opened = test::await(CryptoService::unlockWithPassword(password));
    CryptoService::lock();
    return opened;
  }

 private:
  ScopedRootScope _scope;
};

void say(const char* line) { std::cout << "two-writers: " << line << std::endl; }

TEST(TwoWritersChild, ChangesTheMasterPasswordWhenTold) {
  const QString folder = qEnvironmentVariable(kDirVariable);
  if (folder.isEmpty()) GTEST_SKIP() << "run by TwoWriters only";
  KeyFileRun run(folder);
  ASSERT_TRUE(test::await(CryptoService::unlockWithPassword(kOldPassword)));
  say("ready");
  std::string line;
  std::getline(std::cin, line);
  try {
    test::await(CryptoService::changeMasterPassword(qEnvironmentVariable(kPasswordVariable)));
    say("changed");
  } catch (...) {
    say("refused");
  }
  std::getline(std::cin, line);
}

struct Child {
  QProcess process;
  QByteArray output;

  bool says(const QByteArray& word) const { return output.contains("two-writers: " + word); }
  // Until one of the words is said; false when the child ends or stays silent for two minutes.
  bool waitFor(std::initializer_list<QByteArray> words) {
    for (;;) {
      output += process.readAllStandardOutput();
      for (const QByteArray& word : words) {
        if (says(word)) return true;
      }
      if (!process.waitForReadyRead(120'000)) return false;
    }
  }
};

TEST(TwoWriters, SimultaneousPasswordChangesLeaveAVaultThatTheReportedPasswordOpens) {
  if (!qEnvironmentVariable(kDirVariable).isEmpty()) GTEST_SKIP();
  QTemporaryDir base;
  ASSERT_TRUE(base.isValid());
  const QString prepared = base.filePath(QStringLiteral("prepared"));
  ASSERT_TRUE(QDir().mkpath(prepared));
  {
    KeyFileRun run(prepared);
    test::await(CryptoService::setupMasterPassword(kOldPassword));
    test::await(CryptoService::completeSetup());
  }
  // Without the folder's lock every round of the old code wrote twice: a few rounds tell.
  for (const auto& [folderLockFails, rounds] : {std::pair{false, 12}, std::pair{true, 4}}) {
    SCOPED_TRACE(folderLockFails ? "the data folder takes no lock on itself" : "the data folder is locked too");
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(round);
      const QString folder = base.filePath(QStringLiteral("round-%1-%2").arg(int(folderLockFails)).arg(round));
      ASSERT_TRUE(QDir().mkpath(folder));
      for (const QString& name : QDir(prepared).entryList(QDir::Files)) {
        ASSERT_TRUE(QFile::copy(QDir(prepared).filePath(name), QDir(folder).filePath(name)));
      }
      const QString passwords[2] = {QStringLiteral("Amber-Falcon-Meadow-%1").arg(round),
                                    QStringLiteral("Basalt-Heron-Willow-%1").arg(round)};
      Child children[2];
      for (int i = 0; i < 2; ++i) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kDirVariable), folder);
        env.insert(QString::fromLatin1(kPasswordVariable), passwords[i]);
        if (folderLockFails) env.insert(QStringLiteral("KESTRAVIN_TEST_FOLDER_LOCK_FAILS"), QStringLiteral("1"));
        children[i].process.setProcessEnvironment(env);
        children[i].process.start(QCoreApplication::applicationFilePath(),
                                  {QStringLiteral("--gtest_filter=TwoWritersChild.*")});
      }
      for (Child& child : children) ASSERT_TRUE(child.waitFor({"ready"})) << child.output.constData();
      // Both at once.
      for (Child& child : children) child.process.write("go\n");
      bool changed[2] = {false, false};
      for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(children[i].waitFor({"changed", "refused"})) << children[i].output.constData();
        changed[i] = children[i].says("changed");
      }
      for (Child& child : children) {
        child.process.write("end\n");
        ASSERT_TRUE(child.process.waitForFinished(60'000));
        EXPECT_EQ(child.process.exitCode(), 0) << child.output.constData();
      }
      EXPECT_NE(changed[0], changed[1]) << "exactly one change is made";

      KeyFileRun check(folder);
      for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(KeyFileRun::opensWith(passwords[i]), changed[i]) << passwords[i].toStdString();
      }
      EXPECT_FALSE(KeyFileRun::opensWith(kOldPassword));
    }
  }
}

}  // namespace
}  // namespace kv
