#include "app/services/guarded_secure_storage.h"

#include "storage_test_support.h"

#include "platform/crypto/random.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace kv {
namespace {

using test::await;

constexpr qint64 kNowMs = 1'700'000'000'000;

class GuardedSecureStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    folder = dir.path();
    makeStorage();
  }

  void makeStorage(std::shared_ptr<KeyFileProtector> p = nullptr) {
    GuardedSecureStorage::Dependencies deps;
    deps.protector = p ? p : protector;
    deps.io = io;
    deps.clock = clock;
    deps.timers = timers;
    const QString path = folder;
    storage = std::make_unique<GuardedSecureStorage>([path]() -> QCoro::Task<QString> { co_return path; },
                                                     std::move(deps));
  }

  QString file(const QString& name) const { return folder + u'/' + name; }
  QByteArray bytesOf(const QString& name) const {
    QFile f(file(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  void put(const QString& name, const QByteArray& bytes) const {
    QFile f(file(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  QStringList files() const { return QDir(folder).entryList(QDir::Files, QDir::Name); }

  // The bytes of a key file holding one value, sealed by `p` (the test's protector by default).
  QByteArray sealed(const QString& key, const QString& value, KeyStoreProtector* p = nullptr) {
    const QByteArray json = "{\"" + key.toUtf8() + "\":\"" + value.toUtf8() + "\"}";
    return await((p ? p : protector.get())->protect(SecureBytes(json)));
  }

  QTemporaryDir dir;
  QString folder;
  std::shared_ptr<testing::TestClock> clock = std::make_shared<testing::TestClock>(kNowMs);
  std::shared_ptr<testing::TestTimerFactory> timers = std::make_shared<testing::TestTimerFactory>(*clock);
  std::shared_ptr<TestKeyFileProtector> protector = std::make_shared<TestKeyFileProtector>();
  std::shared_ptr<test::FaultyIo> io = std::make_shared<test::FaultyIo>();
  std::unique_ptr<GuardedSecureStorage> storage;
};

TEST_F(GuardedSecureStorageTest, FirstStartIsEmptyAndTheFirstWriteCreatesKeyFileAndEqualBackup) {
  EXPECT_EQ(await(storage->verify()), SecureStorageIntegrity::empty);
  EXPECT_EQ(await(storage->read(QStringLiteral("a"))), std::nullopt);
  EXPECT_TRUE(files().isEmpty());

  await(storage->write(QStringLiteral("a"), QStringLiteral("1")));
  EXPECT_EQ(files(), (QStringList{"secure_storage.dat", "secure_storage.dat.bak"}));
  EXPECT_EQ(bytesOf("secure_storage.dat"), bytesOf("secure_storage.dat.bak"));
  for (const char* name : {"secure_storage.dat", "secure_storage.dat.bak"}) {
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file(name)).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }
  // Nothing is cached: a second storage on the same folder sees the value.
  makeStorage();
  EXPECT_EQ(await(storage->read(QStringLiteral("a"))), QStringLiteral("1"));
  EXPECT_EQ(await(storage->verify()), SecureStorageIntegrity::ok);
}

TEST_F(GuardedSecureStorageTest, UnchangedWritesAndAbsentDeletesTouchNoFile) {
  await(storage->write(QStringLiteral("a"), QStringLiteral("1")));
  const int writes = io->writes;
  await(storage->write(QStringLiteral("a"), QStringLiteral("1")));
  await(storage->delete_(QStringLiteral("missing")));
  await(storage->write(QStringLiteral("missing"), std::nullopt));
  EXPECT_EQ(io->writes, writes);
  await(storage->write(QStringLiteral("a"), std::nullopt));
  EXPECT_GT(io->writes, writes);
  EXPECT_EQ(await(storage->read(QStringLiteral("a"))), std::nullopt);
}

TEST_F(GuardedSecureStorageTest, KeepsInsertionOrderAndNonAsciiText) {
  await(storage->write(QStringLiteral("b"), QStringLiteral("1")));
  await(storage->write(QStringLiteral("a"), QStringLiteral("ü ✓")));
  await(storage->write(QStringLiteral("b"), QStringLiteral("2")));  // keeps its place
  await(storage->write(QStringLiteral("c"), QStringLiteral("3")));
  await(storage->delete_(QStringLiteral("a")));
  await(storage->write(QStringLiteral("a"), QStringLiteral("ü ✓")));  // goes last
  const KeyFileValues expected{{"b", "2"}, {"c", "3"}, {"a", QStringLiteral("ü ✓")}};
  EXPECT_EQ(await(storage->readAllOrdered()), expected);
}

// The start check on each combination of key file and backup copy.
TEST_F(GuardedSecureStorageTest, StartCheckTellsDamagedFromUnavailableAndRestoresFromTheBackup) {
  TestKeyFileProtector other(crypto::randomBytes(32));
  const QByteArray good = sealed("k", "backed-up");
  QByteArray tampered = good;
  tampered[tampered.size() - 1] = static_cast<char>(tampered[tampered.size() - 1] ^ 1);
  const QByteArray foreign = sealed("k", "x", &other);

  enum class Result { restored, damaged, unrecoverable, unavailable };
  struct Case {
    const char* name;
    std::optional<QByteArray> main;
    std::optional<QByteArray> backup;
    Result result;
  };
  const Case cases[] = {
      {"empty key file, good backup", QByteArray(), good, Result::restored},
      {"zeroed key file, good backup", QByteArray(64, '\0'), good, Result::restored},
      {"tampered key file, good backup", tampered, good, Result::restored},
      {"missing key file, good backup", std::nullopt, good, Result::restored},
      {"tampered key file, no backup", tampered, std::nullopt, Result::damaged},
      {"damaged key file, damaged backup", QByteArray(), tampered, Result::damaged},
      {"no key file, damaged backup", std::nullopt, tampered, Result::unrecoverable},
      {"foreign bytes, no backup", QByteArray("not a key file at all"), std::nullopt, Result::unavailable},
      {"other key, damaged backup", foreign, tampered, Result::unavailable},
      {"damaged key file, other-key backup", QByteArray(), foreign, Result::unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    if (c.main) put("secure_storage.dat", *c.main);
    if (c.backup) put("secure_storage.dat.bak", *c.backup);
    makeStorage();
    const QStringList before = files();
    const QString stamp = QString::number(clock->nowMs());

    switch (c.result) {
      case Result::restored:
        EXPECT_EQ(await(storage->verify()), SecureStorageIntegrity::restoredFromBackup);
        EXPECT_EQ(await(storage->read(QStringLiteral("k"))), QStringLiteral("backed-up"));
        EXPECT_EQ(bytesOf("secure_storage.dat"), good);
        EXPECT_EQ(bytesOf("secure_storage.dat.bak"), good);
        if (c.main) {
          EXPECT_TRUE(QFile::exists(file("secure_storage.dat.corrupt-" + stamp)));
          EXPECT_EQ(bytesOf("secure_storage.dat.corrupt-" + stamp), *c.main);
        }
        break;
      case Result::damaged:
        EXPECT_THROW(await(storage->verify()), SecureStorageDamagedException);
        EXPECT_EQ(storage->integrity(), SecureStorageIntegrity::unrecoverable);
        EXPECT_TRUE(QFile::exists(file("secure_storage.dat.corrupt-" + stamp)));
        EXPECT_EQ(bytesOf("secure_storage.dat.corrupt-" + stamp), *c.main);
        EXPECT_FALSE(QFile::exists(file("secure_storage.dat")));
        // The storage carries on empty, and the first change starts a new key file.
        EXPECT_EQ(await(storage->read(QStringLiteral("k"))), std::nullopt);
        await(storage->write(QStringLiteral("k"), QStringLiteral("new")));
        makeStorage();
        EXPECT_EQ(await(storage->read(QStringLiteral("k"))), QStringLiteral("new"));
        break;
      case Result::unrecoverable:
        EXPECT_EQ(await(storage->verify()), SecureStorageIntegrity::unrecoverable);
        EXPECT_EQ(files(), QStringList{"secure_storage.dat.bak.corrupt-" + stamp});
        break;
      case Result::unavailable:
        EXPECT_THROW(await(storage->verify()), SecureStorageUnavailableException);
        EXPECT_EQ(storage->integrity(), SecureStorageIntegrity::unavailable);
        EXPECT_THROW(await(storage->write(QStringLiteral("k"), QStringLiteral("v"))),
                     SecureStorageUnavailableException);
        EXPECT_EQ(files(), before);
        if (c.main) {
          EXPECT_EQ(bytesOf("secure_storage.dat"), *c.main);
        }
        break;
    }
  }
}

TEST_F(GuardedSecureStorageTest, AnUnreachableKeyStoreMovesNothingAndTheNextCallChecksAgain) {
  await(storage->write(QStringLiteral("k"), QStringLiteral("v")));
  makeStorage();
  const QStringList before = files();
  protector->setUnavailable(true);
  EXPECT_THROW(await(storage->read(QStringLiteral("k"))), SecureStorageUnavailableException);
  EXPECT_EQ(storage->integrity(), SecureStorageIntegrity::unavailable);
  EXPECT_EQ(files(), before);

  protector->setUnavailable(false);
  EXPECT_EQ(await(storage->read(QStringLiteral("k"))), QStringLiteral("v"));
  EXPECT_EQ(storage->integrity(), SecureStorageIntegrity::ok);
}

TEST_F(GuardedSecureStorageTest, SetAsideOfUnavailableFilesOnlyWhileTheyDoNotOpen) {
  await(storage->write(QStringLiteral("k"), QStringLiteral("v")));
  EXPECT_FALSE(await(storage->setAsideUnavailableFiles()));
  EXPECT_EQ(files(), (QStringList{"secure_storage.dat", "secure_storage.dat.bak"}));

  protector->setKey(crypto::randomBytes(32));  // the files are now sealed under another key
  makeStorage();
  EXPECT_THROW(await(storage->read(QStringLiteral("k"))), SecureStorageUnavailableException);
  const QByteArray oldMain = bytesOf("secure_storage.dat");
  EXPECT_TRUE(await(storage->setAsideUnavailableFiles()));
  const QString stamp = QString::number(kNowMs);
  EXPECT_EQ(files(), (QStringList{"secure_storage.dat.bak.unavailable-" + stamp,
                                  "secure_storage.dat.unavailable-" + stamp}));
  EXPECT_EQ(bytesOf("secure_storage.dat.unavailable-" + stamp), oldMain);
  EXPECT_EQ(storage->integrity(), SecureStorageIntegrity::setAsideByUser);
  EXPECT_EQ(await(storage->read(QStringLiteral("k"))), std::nullopt);
  await(storage->write(QStringLiteral("k"), QStringLiteral("fresh")));
  EXPECT_EQ(await(storage->read(QStringLiteral("k"))), QStringLiteral("fresh"));
}

TEST_F(GuardedSecureStorageTest, DeleteAllLeavesAnEmptyKeyFileAndRemovesOnlyLeftovers) {
  await(storage->write(QStringLiteral("k"), QStringLiteral("v")));
  for (const char* name : {"secure_storage.dat.corrupt-17", "secure_storage.dat.bak.unavailable-18",
                           "secure_storage.dat.tmp", "secure_storage.dat.bak.tmp", "kestravin.db",
                           "secure_storage.dat.corrupt-", "secure_storage.dat.corrupt-12x"}) {
    put(name, "x");
  }
  await(storage->deleteAll());
  EXPECT_EQ(files(), (QStringList{"kestravin.db", "secure_storage.dat", "secure_storage.dat.bak",
                                  "secure_storage.dat.corrupt-", "secure_storage.dat.corrupt-12x"}));
  EXPECT_TRUE(await(storage->readAllOrdered()).empty());
  EXPECT_EQ(bytesOf("secure_storage.dat"), bytesOf("secure_storage.dat.bak"));
}

TEST_F(GuardedSecureStorageTest, DeleteAllGoesOnOverADamagedKeyFileButNotOverAnUnavailableOne) {
  put("secure_storage.dat", QByteArray(32, '\0'));
  await(storage->deleteAll());
  EXPECT_EQ(await(storage->verify()), SecureStorageIntegrity::unrecoverable);
  EXPECT_TRUE(QFile::exists(file("secure_storage.dat")));

  put("secure_storage.dat", "foreign bytes");
  QFile::remove(file("secure_storage.dat.bak"));
  makeStorage();
  EXPECT_THROW(await(storage->deleteAll()), SecureStorageUnavailableException);
  EXPECT_EQ(bytesOf("secure_storage.dat"), QByteArray("foreign bytes"));
}

TEST_F(GuardedSecureStorageTest, AFailedCommitLeavesTheOldFilesUntouched) {
  await(storage->write(QStringLiteral("k"), QStringLiteral("old")));
  const QByteArray main = bytesOf("secure_storage.dat");
  const QByteArray backup = bytesOf("secure_storage.dat.bak");
  struct Case {
    const char* name;
    bool corruptWrites;
    bool renameBusy;
    const char* message;
  };
  const Case cases[] = {
      {"written file does not read back", true, false, "SecureStorageGuard: written key file did not verify"},
      {"rename keeps failing", false, true, "rename failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture log;
    io->corruptWrites = c.corruptWrites;
    int renames = 0;
    io->fault = [&](const char* op, const QString& path) {
      if (c.renameBusy && QByteArray(op) == "replace") {
        ++renames;
        throw FileSystemException(QStringLiteral("rename failed"), path, EBUSY);
      }
    };
    auto writing = test::start(storage->write(QStringLiteral("k"), QStringLiteral("new")));
    test::drive(writing, clock.get());
    try {
      writing->get();
      ADD_FAILURE() << "write succeeded";
    } catch (const FileSystemException& e) {
      EXPECT_EQ(e.message(), QString::fromLatin1(c.message));
    }
    if (c.corruptWrites) {
      EXPECT_TRUE(log.lines.contains(QStringLiteral("SecureStorageGuard: written key file did not verify")));
    }
    if (c.renameBusy) {
      EXPECT_EQ(renames, 9);
    }
    io->corruptWrites = false;
    io->fault = {};
    EXPECT_EQ(files(), (QStringList{"secure_storage.dat", "secure_storage.dat.bak"}));
    EXPECT_EQ(bytesOf("secure_storage.dat"), main);
    EXPECT_EQ(bytesOf("secure_storage.dat.bak"), backup);
    EXPECT_EQ(await(storage->read(QStringLiteral("k"))), QStringLiteral("old"));
  }
}

// The open rule: the bytes decide damaged or not; only string members are values.
TEST_F(GuardedSecureStorageTest, OpensOnlyAJsonObjectAndKeepsItsStringMembers) {
  struct Case {
    const char* name;
    QByteArray plaintext;
    bool damaged;
    std::optional<KeyFileValues> values;
  };
  const Case cases[] = {
      {"object with other member kinds", R"({"a":"1","n":5,"o":{"x":"y"},"l":["z"],"b":"2"})", false,
       KeyFileValues{{"a", "1"}, {"b", "2"}}},
      {"empty object", "{}", false, KeyFileValues{}},
      {"array", "[]", true, std::nullopt},
      {"string", R"("x")", true, std::nullopt},
      {"malformed JSON", R"({"a":)", true, std::nullopt},
      {"malformed UTF-8", "{\"a\":\"\xff\"}", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray blob = await(protector->protect(SecureBytes(c.plaintext)));
    const GuardedSecureStorage::Opened opened = await(GuardedSecureStorage::openKeyFile(*protector, blob));
    EXPECT_EQ(opened.damaged, c.damaged);
    EXPECT_EQ(opened.values, c.values);
  }
  // No bytes at all: damaged, without asking the key store.
  protector->setUnavailable(true);
  EXPECT_TRUE(await(GuardedSecureStorage::openKeyFile(*protector, QByteArray())).damaged);
}

TEST_F(GuardedSecureStorageTest, AFailedBackupUpdateIsLoggedAndTriedAgainBeforeTheNextOperation) {
  await(storage->write(QStringLiteral("k"), QStringLiteral("1")));
  test::LogCapture log;
  bool failBackup = true;
  io->fault = [&](const char* op, const QString& path) {
    if (failBackup && QByteArray(op) == "replace" && path.endsWith(".bak")) {
      throw FileSystemException(QStringLiteral("rename failed"), path, ENOSPC);
    }
  };
  await(storage->write(QStringLiteral("k"), QStringLiteral("2")), clock.get());
  EXPECT_NE(bytesOf("secure_storage.dat"), bytesOf("secure_storage.dat.bak"));
  EXPECT_FALSE(QFile::exists(file("secure_storage.dat.bak.tmp")));
  EXPECT_TRUE(log.lines.contains(
      QStringLiteral("SecureStorageGuard: backup copy not updated (FileSystemException); will retry")));

  failBackup = false;
  EXPECT_EQ(await(storage->read(QStringLiteral("k"))), QStringLiteral("2"));
  EXPECT_EQ(bytesOf("secure_storage.dat"), bytesOf("secure_storage.dat.bak"));
}

TEST_F(GuardedSecureStorageTest, FileFailuresAreTriedAgainEightTimesWithGrowingWaits) {
  await(storage->write(QStringLiteral("k"), QStringLiteral("v")));
  struct Case {
    const char* name;
    int failures;
    bool succeeds;
  };
  for (const Case c :
       {Case{"recovers after three", 3, true}, Case{"gives up after eight retries", 100, false}}) {
    SCOPED_TRACE(c.name);
    int attempts = 0;
    io->fault = [&](const char* op, const QString& path) {
      if (QByteArray(op) == "read" && path.endsWith("secure_storage.dat") && attempts++ < c.failures) {
        throw FileSystemException(QStringLiteral("read failed"), path, EIO);
      }
    };
    const qint64 started = clock->monotonicMs();
    auto running = test::start(storage->read(QStringLiteral("k")));
    EXPECT_FALSE(running->done);
    test::drive(running, clock.get());
    ASSERT_TRUE(running->done);
    if (c.succeeds) {
      EXPECT_EQ(running->get(), QStringLiteral("v"));
      EXPECT_EQ(attempts, 4);
      EXPECT_GE(clock->monotonicMs() - started, 20 + 40 + 60);
    } else {
      EXPECT_THROW(running->get(), FileSystemException);
      EXPECT_EQ(attempts, 9);
      EXPECT_GE(clock->monotonicMs() - started, 720);
    }
    io->fault = {};
  }
}

TEST_F(GuardedSecureStorageTest, OperationsRunOneAtATimeAndAFailureDoesNotBlockTheQueue) {
  auto gated = std::make_shared<test::GatedProtector>(protector);
  makeStorage(gated);
  auto first = test::start(storage->write(QStringLiteral("a"), QStringLiteral("1")));
  auto second = test::start(storage->read(QStringLiteral("a")));
  EXPECT_FALSE(first->done);
  EXPECT_FALSE(second->done);
  EXPECT_EQ(gated->calls, 1);  // the read has not started while the write runs

  auto flushed = test::start(storage->flush(100));
  clock->advance(100);
  test::drive(flushed);
  EXPECT_FALSE(flushed->get());
  EXPECT_FALSE(first->done);

  gated->release();
  test::drive(second);
  first->get();
  EXPECT_EQ(second->get(), QStringLiteral("1"));
  EXPECT_TRUE(await(storage->flush(100)));

  protector->setUnavailable(true);
  auto failing = test::start(storage->write(QStringLiteral("b"), QStringLiteral("2")));
  test::drive(failing);
  EXPECT_THROW(failing->get(), std::exception);
  protector->setUnavailable(false);
  EXPECT_EQ(await(storage->read(QStringLiteral("a"))), QStringLiteral("1"));
}

TEST(GuardedSecureStorageNames, LeftoversAreTheTemporariesAndMarkedCopiesOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"secure_storage.dat.tmp", true},
      {"secure_storage.dat.bak.tmp", true},
      {"secure_storage.dat.corrupt-1", true},
      {"secure_storage.dat.bak.corrupt-170000", true},
      {"secure_storage.dat.unavailable-9", true},
      {"secure_storage.dat.bak.unavailable-9", true},
      {"secure_storage.dat", false},
      {"secure_storage.dat.bak", false},
      {"secure_storage.dat.corrupt-", false},
      {"secure_storage.dat.corrupt-12.tmp", false},
      {"Secure_storage.dat.tmp", false},
      {"secure_storage.dat.unavailable-1x", false},
      {"secure_storage.dat.tmp\n", false},
  };
  for (const auto& [name, leftover] : cases) {
    EXPECT_EQ(GuardedSecureStorage::isLeftoverName(QString::fromLatin1(name)), leftover) << name;
  }
}

}  // namespace
}  // namespace kv
