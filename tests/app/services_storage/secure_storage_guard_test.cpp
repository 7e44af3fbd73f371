/*
 * Checks the process-wide guard that installs file-based secure storage behind the facade,
 * verifies it at start-up and wipes it on request. The fixture installs it on a temporary folder
 * with a test clock and key protectors, one of which can be held back to imitate a key store that
 * does not answer. Tests place key files directly or write through the facade, then read the
 * guard's result, log lines and notices. Since guard and facade outlive a single test, the fixture
 * resets the guard before and after each one.
 */
#include "app/services/secure_storage_guard.h"

#include "app/services/crypto_service.h"

#include "storage_test_support.h"

#include "platform/state/provider.h"
#include "platform/storage/memory_secure_key_value_store.h"
#include "platform/storage/preferences_store.h"
#include "platform/storage/secure_storage_facade.h"

#include <QFile>

namespace kv {
namespace {

using test::await;

// Secure storage whose first `failures` calls of deleteAll fail.
class FailingDeleteStore final : public SecureKeyValueStore {
 public:
  // Starts with one entry, so that an empty store afterwards proves a delete went through.
  explicit FailingDeleteStore(int failures) : _failures(failures) {
    _inner.setContents({{QStringLiteral("k"), QStringLiteral("v")}});
  }
  QCoro::Task<std::optional<QString>> read(QString key) override { return _inner.read(key); }
  QCoro::Task<QMap<QString, QString>> readAll() override { return _inner.readAll(); }
  QCoro::Task<> write(QString key, std::optional<QString> value) override { return _inner.write(key, value); }
  QCoro::Task<> delete_(QString key) override { return _inner.delete_(key); }
  QCoro::Task<> deleteAll() override {
    // The count rises on failed calls too. With `_failures` at 1, call 0 fails (0 < 1) and call 1
    // succeeds. The failure is raised by the inner store, hence its own exception type.
    if (deleteAllCalls++ < _failures) _inner.failNextCall();
    return _inner.deleteAll();
  }
  const QMap<QString, QString>& contents() const { return _inner.contents(); }
  int deleteAllCalls = 0;

 private:
  MemorySecureKeyValueStore _inner;
  int _failures;
};

class SecureStorageGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SecureStorageGuard::resetForTesting();
    ASSERT_TRUE(dir.isValid());
  }
  // Order matters: release the held protector, let waiting coroutines run, and only then reset the
  // guard they may still use.
  void TearDown() override {
    // Checks that outlived a test finish before the storage goes.
    if (gated) gated->release();
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    SecureStorageGuard::resetForTesting();
  }

  // Without an argument the fixture's protector is used. The folder is copied into the callback,
  // which therefore does not depend on the fixture.
  void install(std::shared_ptr<KeyFileProtector> p = nullptr) {
    SecureStorageGuard::InstallOptions options;
    options.protector = p ? p : protector;
    const QString folder = dir.path();
    options.folder = [folder]() -> QCoro::Task<QString> { co_return folder; };
    options.clock = clock;
    options.timers = timers;
    SecureStorageGuard::installForWindows(std::move(options));
  }
  // Writes past the storage, as a damaged or foreign file would appear. It replaces existing
  // content but does not create folders.
  void put(const char* name, const QByteArray& bytes) {
    QFile f(dir.path() + u'/' + QString::fromLatin1(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

  QTemporaryDir dir;
  std::shared_ptr<testing::TestClock> clock = std::make_shared<testing::TestClock>();
  std::shared_ptr<testing::TestTimerFactory> timers = std::make_shared<testing::TestTimerFactory>(*clock);
  std::shared_ptr<TestKeyFileProtector> protector = std::make_shared<TestKeyFileProtector>();
  std::shared_ptr<test::GatedProtector> gated;
};

// The start check gives no value here rather than `empty`, which is kept for an installed storage
// without files. A flush succeeds at once, having nothing to wait for.
TEST_F(SecureStorageGuardTest, NothingInstalledMeansNoCheckAndNothingToWaitFor) {
  EXPECT_EQ(await(SecureStorageGuard::verifyAtStartup()), std::nullopt);
  EXPECT_FALSE(await(SecureStorageGuard::setAsideUnavailableKeyFiles()));
  EXPECT_TRUE(await(SecureStorageGuard::flushPendingWrites(1500)));
  EXPECT_FALSE(SecureStorageGuard::keyFilesUnavailable());
  EXPECT_FALSE(SecureStorageGuard::damagedKeyFileNoticePending());
}

TEST_F(SecureStorageGuardTest, InstallsOnceAsTheFacadeBackend) {
  install();
  auto first = SecureStorageGuard::installedStorage();
  // A second install is ignored even though it brings another protector; replacing the storage
  // would leave two of them working on the same files.
  install(std::make_shared<TestKeyFileProtector>());
  EXPECT_EQ(SecureStorageGuard::installedStorage(), first);
  EXPECT_EQ(&SecureStorageFacade::backend(), first.get());
  await(SecureStorageFacade::backend().write(QStringLiteral("k"), QStringLiteral("v")));
  EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/secure_storage.dat")));
}

// The program's scope ends inside `main`: the storage it installed, with its timers and cached key, goes with it,
// and a backend installed after it is left alone.
TEST_F(SecureStorageGuardTest, TheInstalledStorageEndsWithTheScopeThatInstalledIt) {
  // In the first round the guard's storage is still the backend and must be removed with the
  // scope; in the second the facade holds another one, which must stay.
  for (const bool replacedAfterwards : {false, true}) {
    SCOPED_TRACE(replacedAfterwards ? "another backend installed since" : "the guard's storage installed");
    auto other = std::make_shared<MemorySecureKeyValueStore>();
    // A weak pointer, because a shared one held by the test would itself keep the storage alive
    // past the scope.
    std::weak_ptr<GuardedSecureStorage> installed;
    {
      ScopedRootScope scope;
      install();
      installed = SecureStorageGuard::installedStorage();
      ASSERT_FALSE(installed.expired());
      ASSERT_EQ(&SecureStorageFacade::backend(), installed.lock().get());
      if (replacedAfterwards) SecureStorageFacade::setBackend(other);
    }
    EXPECT_TRUE(installed.expired());
    EXPECT_EQ(SecureStorageGuard::installedStorage(), nullptr);
    EXPECT_EQ(SecureStorageFacade::hasBackend(), replacedAfterwards);
    if (replacedAfterwards) {
      EXPECT_EQ(&SecureStorageFacade::backend(), other.get());
    }
    SecureStorageGuard::resetForTesting();
  }
}

// An empty folder yields `empty` and one log line. After a write, a fresh storage on the same
// folder yields `ok` and logs nothing.
TEST_F(SecureStorageGuardTest, StartCheckLogsEveryIntegrityButOk) {
  {
    install();
    test::LogCapture log;
    EXPECT_EQ(await(SecureStorageGuard::verifyAtStartup()), SecureStorageIntegrity::empty);
    EXPECT_EQ(log.lines, QStringList{"SecureStorageGuard: start check empty"});
    await(SecureStorageFacade::backend().write(QStringLiteral("k"), QStringLiteral("v")));
  }
  // Needed so that the next `install` takes effect and the file is read by a new storage, not
  // answered from the old one's memory.
  SecureStorageGuard::resetForTesting();
  install();
  test::LogCapture log;
  EXPECT_EQ(await(SecureStorageGuard::verifyAtStartup()), SecureStorageIntegrity::ok);
  EXPECT_TRUE(log.lines.isEmpty());
}

// The held protector keeps the check from finishing, so only the time limit can end the wait.
TEST_F(SecureStorageGuardTest, AHangingStartCheckLetsStartUpGoOnAfterFiveSeconds) {
  gated = std::make_shared<test::GatedProtector>(protector);
  // A file must exist for the check to need the protector; its content matters only after the
  // release.
  put("secure_storage.dat", "whatever is there");
  install(gated);
  test::LogCapture log;
  auto check = test::start(SecureStorageGuard::verifyAtStartup());
  // Stops one millisecond short of the limit, so the next step of 1 pins the exact moment at which
  // waiting ends.
  clock->advance(SecureStorageGuard::kStartCheckLimitMs - 1);
  test::drive(check);
  EXPECT_FALSE(check->done);
  clock->advance(1);
  test::drive(check);
  ASSERT_TRUE(check->done);
  // A timeout gives the same empty result as no installed storage; the log line is what tells them
  // apart.
  EXPECT_EQ(check->get(), std::nullopt);
  EXPECT_EQ(log.lines, QStringList{"SecureStorageGuard: start check failed (TimeoutException)"});

  // The check goes on in the queue and records its result when the key store answers.
  gated->release();
  // The flush waits behind the check in the same queue, so its completion means the late result
  // has been recorded. The file then proves unopenable.
  auto flushed = test::start(SecureStorageGuard::flushPendingWrites(1500));
  test::drive(flushed);
  EXPECT_TRUE(flushed->get());
  EXPECT_TRUE(SecureStorageGuard::keyFilesUnavailable());
}

// Damage and unavailability exclude each other here: 40 zero bytes raise the damage notice, while
// a file of unknown kind is only reported as unavailable.
TEST_F(SecureStorageGuardTest, NoticesFollowTheRecordedIntegrity) {
  struct Case {
    const char* name;
    QByteArray keyFile;
    bool unavailable;
    bool damagedNotice;
  };
  // Keep the unopenable file last: the set-aside after the loop works on the storage this case
  // leaves installed.
  const Case cases[] = {
      {"damaged key file", QByteArray(40, '\0'), false, true},
      {"key file of unknown kind", QByteArray("foreign"), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SecureStorageGuard::resetForTesting();
    // Clears what the previous case left, including files the storage may have added beside the
    // key file.
    QDir(dir.path()).removeRecursively();
    QDir().mkpath(dir.path());
    put("secure_storage.dat", c.keyFile);
    install();
    test::LogCapture log;
    await(SecureStorageGuard::verifyAtStartup());
    EXPECT_EQ(SecureStorageGuard::keyFilesUnavailable(), c.unavailable);
    EXPECT_EQ(SecureStorageGuard::damagedKeyFileNoticePending(), c.damagedNotice);
    // Once handled, the notice must stay down although the recorded damage has not changed.
    SecureStorageGuard::setKeyFileNoticeHandled(true);
    EXPECT_FALSE(SecureStorageGuard::damagedKeyFileNoticePending());
  }
  // The user's set-aside of unopenable files lets a new vault start.
  EXPECT_TRUE(await(SecureStorageGuard::setAsideUnavailableKeyFiles()));
  EXPECT_FALSE(SecureStorageGuard::keyFilesUnavailable());
  // Reading now finds no value instead of failing on the foreign file.
  EXPECT_EQ(await(SecureStorageFacade::backend().read(QStringLiteral("k"))), std::nullopt);
}

TEST_F(SecureStorageGuardTest, WipeLocksTheKeyServiceAndEmptiesTheKeyFile) {
  install();
  // A copy set aside earlier may still hold old secrets, so the wipe has to remove it along with
  // the current values.
  put("secure_storage.dat.corrupt-12", "set aside earlier");
  await(SecureStorageFacade::backend().write(QStringLiteral("wrapped_dek_master"), QStringLiteral("w")));
  // Gives the key service a key in memory, without which the locked state after the wipe would
  // prove nothing.
  CryptoService::_setDek(byteView(QByteArray(32, '\x11')));
  ASSERT_TRUE(CryptoService::isUnlocked());
  await(StartupKeychainGuard::wipeAllSecureStorage());
  EXPECT_FALSE(CryptoService::isUnlocked());
  EXPECT_TRUE(await(SecureStorageFacade::backend().readAll()).isEmpty());
  EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/secure_storage.dat.corrupt-12")));
  // The fixture resets the guard only, so the key service's static state is cleared here.
  CryptoService::resetForTesting();
}

TEST_F(SecureStorageGuardTest, WipePassesOnAFailedDeleteOnly) {
  // The key service's own delete fails first and is ignored; the wipe's delete then decides.
  struct Case {
    const char* name;
    int failures;
    bool fails;
  };
  // With 1 failure the first delete fails and the second empties the store, so nothing is thrown.
  // With 2 the second fails as well and its exception reaches the caller.
  for (const Case c : {Case{"key service's delete fails", 1, false}, Case{"both deletes fail", 2, true}}) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<FailingDeleteStore>(c.failures);
    // Set directly on the facade without `install`, so the wipe is shown to work on whatever
    // backend is current.
    SecureStorageFacade::setBackend(store);
    if (c.fails) {
      EXPECT_THROW(await(StartupKeychainGuard::wipeAllSecureStorage()), MemorySecureStoreFailure);
    } else {
      EXPECT_NO_THROW(await(StartupKeychainGuard::wipeAllSecureStorage()));
      EXPECT_TRUE(store->contents().isEmpty());
    }
    // Two calls in both cases: the first failure must not keep the second delete from being tried.
    EXPECT_EQ(store->deleteAllCalls, 2);
  }
  CryptoService::resetForTesting();
}

// The gate must be open as soon as the call returns, with no event loop run in between, and the
// answer must be stored under the exact name read back here.
TEST_F(SecureStorageGuardTest, AcknowledgedNoticeOpensTheGateAndIsRemembered) {
  PreferencesStore preferences(dir.path() + QStringLiteral("/prefs"));
  StartupKeychainGuard::acknowledgeAclNotice(preferences);
  EXPECT_TRUE(StartupKeychainGuard::keychainAccessAllowed().isCompleted());
  EXPECT_EQ(preferences.getBool(QStringLiteral("keychain_acl_notice_v1")), true);
}

}  // namespace
}  // namespace kv
