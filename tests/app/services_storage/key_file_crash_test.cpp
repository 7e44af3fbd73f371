// A key-file commit killed at each of its steps: the next start must read the old or the new values, whole.
//
// The test binary itself is the child: started with the variables below, it does one write on the prepared
// folder, announces each file step on standard output and stops at the chosen one until the parent kills it.
#include "app/services/guarded_secure_storage.h"

#include "storage_test_support.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace kv {
namespace {

constexpr const char* kDirVariable = "KV_KEY_FILE_CRASH_DIR";
constexpr const char* kStepVariable = "KV_KEY_FILE_CRASH_STEP";

const KeyFileValues kOld{{"a", "old a"}, {"b", "old b"}};
const KeyFileValues kNew{{"a", "new a"}, {"b", "old b"}};

std::shared_ptr<TestKeyFileProtector> fixedKeyProtector() {
  return std::make_shared<TestKeyFileProtector>(SecureBytes(QByteArray(32, '\x5a')));
}

std::unique_ptr<GuardedSecureStorage> storageIn(const QString& folder,
                                                std::shared_ptr<KeyFileIo> io = nullptr) {
  GuardedSecureStorage::Dependencies deps;
  deps.protector = fixedKeyProtector();
  deps.io = std::move(io);
  return std::make_unique<GuardedSecureStorage>([folder]() -> QCoro::Task<QString> { co_return folder; },
                                                std::move(deps));
}

void announce(const std::string& line) {
  const std::string out = line + "\n";
  [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, out.data(), out.size());
}

// Runs before main when the process is the child; never returns then.
bool runAsCrashChildIfAsked() {
  const char* dir = std::getenv(kDirVariable);
  const char* stepText = std::getenv(kStepVariable);
  if (dir == nullptr || stepText == nullptr) return false;
  const int stopAt = std::atoi(stepText);
  int step = 0;
  auto io = std::make_shared<PosixKeyFileIo>([&](std::string_view name) {
    if (++step != stopAt) return;
    announce("stopped " + std::string(name));
    for (;;) ::pause();
  });
  auto storage = storageIn(QString::fromLocal8Bit(dir), io);
  auto writing = test::start(storage->write(QStringLiteral("a"), QStringLiteral("new a")));
  try {
    writing->get();
    announce("done");
    std::_Exit(0);
  } catch (...) {
    announce("failed");
    std::_Exit(1);
  }
}

const bool kIsCrashChild = runAsCrashChildIfAsked();

TEST(KeyFileCrash, AKillAtAnyStepOfACommitLeavesTheOldOrTheNewValuesWhole) {
  ASSERT_FALSE(kIsCrashChild);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folder = dir.path() + QStringLiteral("/data");
  QStringList stepsSeen;
  bool finished = false;
  for (int stopAt = 1; stopAt < 40 && !finished; ++stopAt) {
    SCOPED_TRACE(stopAt);
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    {
      auto prepare = storageIn(folder);
      for (const auto& [key, value] : kOld) test::await(prepare->write(key, value));
    }

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kDirVariable), folder);
    env.insert(QString::fromLatin1(kStepVariable), QString::number(stopAt));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_list_tests")});
    ASSERT_TRUE(child.waitForStarted(10000));
    QByteArray line;
    while (!line.endsWith('\n') && child.waitForReadyRead(20000)) line += child.readAllStandardOutput();
    line = line.trimmed();
    if (line.startsWith("stopped ")) {
      stepsSeen << QString::fromLatin1(line.mid(8));
      child.kill();
    } else {
      ASSERT_EQ(line, QByteArray("done")) << child.readAllStandardError().constData();
      finished = true;
    }
    child.waitForFinished(10000);

    // The next start.
    auto next = storageIn(folder);
    const KeyFileValues values = test::await(next->readAllOrdered());
    EXPECT_TRUE(values == kOld || values == kNew) << "old or new values, nothing else";
    if (finished) {
      EXPECT_EQ(values, kNew);
    }
    EXPECT_EQ(test::await(next->verify()), SecureStorageIntegrity::ok);
    // Nothing was set aside or lost, and the start check brought the backup up to date.
    const QStringList names = QDir(folder).entryList(QDir::Files);
    for (const QString& name : names) EXPECT_FALSE(name.contains(".corrupt-")) << name.toStdString();
    QFile main(folder + "/secure_storage.dat"), backup(folder + "/secure_storage.dat.bak");
    ASSERT_TRUE(main.open(QIODevice::ReadOnly));
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    EXPECT_EQ(main.readAll(), backup.readAll());
  }
  EXPECT_TRUE(finished);
  // Key file and backup: each a temporary written, flushed, renamed and its folder flushed.
  const QStringList commit{"opened", "written", "synced", "renamed", "folder-synced"};
  EXPECT_EQ(stepsSeen, commit + commit);
}

}  // namespace
}  // namespace kv
