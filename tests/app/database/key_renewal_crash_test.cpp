// A process killed at any stored step of a key renewal, a recovery-key reset or a set-up over an existing vault
// leaves a vault that opens afterwards, either at the old key or at the finished new one, with every item
// readable. The killed process is this test program itself, run again with a hidden helper test; it kills
// itself just before its n-th change of the key file, or half way through the re-encryption.
#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>

#include "app/services/guarded_secure_storage.h"
#include "app/services/master_wrap_upgrade.h"
#include "platform/storage/test_key_file_protector.h"
#include "tests/app/database/database_test_support.h"
#include "tests/app/services/key_lifecycle_support.h"

namespace kv::test {
namespace {

using namespace key_store;

constexpr char kFolderVariable[] = "KV_KR_FOLDER";
constexpr char kKillAtVariable[] = "KV_KR_KILL_AT";
constexpr char kModeVariable[] = "KV_KR_MODE";
constexpr int kRows = 30;
const QString kNewPassword = QStringLiteral("after reset");

// The key file of a data folder, with changes counted; the n-th change kills the process before it happens.
class KillingStore final : public SteppingStore {
 public:
  KillingStore(const QString& folder, int killAt) : SteppingStore(keyFileOf(folder)), killAt_(killAt) {}

 private:
  static std::shared_ptr<SecureKeyValueStore> keyFileOf(const QString& folder) {
    GuardedSecureStorage::Dependencies deps;
    deps.protector = std::make_shared<TestKeyFileProtector>(SecureBytes(QByteArray(32, '\x5a')));
    return std::make_shared<GuardedSecureStorage>([folder]() -> QCoro::Task<QString> { co_return folder; },
                                                  std::move(deps));
  }
  void step(bool change) override {
    if (change && ++changes_ == killAt_) ::raise(SIGKILL);
  }
  int killAt_;
  int changes_ = 0;
};

class KeyRenewalCrash : public DatabaseTest {
 protected:
  void useFolder(const QString& folder, int killAt = 0) {
    if (service) await(service->closeDatabase());
    CryptoService::resetForTesting();
    SecureStorageFacade::setBackend(std::make_shared<KillingStore>(folder, killAt));
    service = std::make_unique<WindowsDatabaseService>();
    service->setDataFolderForTesting([folder] { return folder; });
  }

  static QString oldKeyFile(const QString& folder) { return QDir(folder).filePath(QStringLiteral("old_key")); }

  // A vault of the old key with its rows, a cloud file renewing it, and a copy of the old key for the checks.
  void makeVault(const QString& folder) {
    QDir().mkpath(folder);
    useFolder(folder);
    const SecureBytes old = keyOf(1);
    for (const auto& entry : wrapsFor(old, 10)) await(SecureStorageFacade::backend().write(entry.first, entry.second));
    await(CryptoService::completeSetup());
    CryptoService::_setDek(old);
    for (int i = 0; i < kRows; ++i) insert(QStringLiteral("item-%1").arg(i), Json{{"notes", i}});
    const QString vaultId = await(CryptoService::currentVaultIdentity())->vaultId;
    QFile cloud(QDir(folder).filePath(QStringLiteral("cloud.json")));
    ASSERT_TRUE(cloud.open(QIODevice::WriteOnly));
    cloud.write(dumpJson(cloudFile(keyOf(60), 1, vaultId, old, 0)));
    cloud.close();
    await(service->closeDatabase());
    CryptoService::lock();
  }

  static void copyFolder(const QString& from, const QString& to) {
    QDir(to).removeRecursively();
    QDir().mkpath(to);
    for (const QFileInfo& entry : QDir(from).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
      QFile::copy(entry.absoluteFilePath(), QDir(to).filePath(entry.fileName()));
    }
  }

  // Runs the helper in `mode` against `folder`, killed at the n-th key-file change; true when it finished.
  bool runChild(const QString& mode, const QString& folder, int killAt) {
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kFolderVariable), folder);
    env.insert(QString::fromLatin1(kKillAtVariable), QString::number(killAt));
    env.insert(QString::fromLatin1(kModeVariable), mode);
    env.insert(QStringLiteral("TMPDIR"), dir.path());
    // A killed child never reaches the leak check at exit; recording every allocation's full stack for it would
    // only make each of the many starts slower in the sanitized build.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("abort_on_error=1:detect_leaks=0:fast_unwind_on_malloc=1"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=KeyRenewalCrashHelper.DISABLED_RunUntilKilled"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    EXPECT_TRUE(child.waitForStarted());
    EXPECT_TRUE(child.waitForFinished(60000));
    const QByteArray out = child.readAllStandardOutput();
    if (child.exitStatus() == QProcess::NormalExit) {
      EXPECT_TRUE(out.contains("KV-KR finished")) << out.toStdString() << child.readAllStandardError().toStdString();
      return true;
    }
    return false;
  }

  // Runs the helper in `mode` on a copy of `source`, killed at each key-file change in turn, and checks the folder
  // each kill left, until a run outlives its kill point (answered) or a check fails.
  int forEachKillPoint(const QString& mode, const QString& source, int limit, const std::function<void(const QString&)>& check) {
    const QString run = dir.filePath(QStringLiteral("run"));
    int killAt = 1;
    for (; killAt < limit; ++killAt) {
      copyFolder(source, run);
      if (runChild(mode, run, killAt)) break;
      SCOPED_TRACE(killAt);
      check(run);
      if (HasFailure()) break;
    }
    return killAt;
  }

  // After a restart: the vault unlocks, any interrupted renewal is resumed, and every row opens.
  void expectReadableVault(const QString& folder, const QStringList& passwords, const char* where) {
    expectReadableVaultAfter(folder, [&passwords] {
      bool unlocked = false;
      for (const QString& password : passwords) unlocked = unlocked || await(CryptoService::unlockWithPassword(password));
      return unlocked;
    }, where);
  }

  // The same, unlocked by `unlock` with the recovery key of the old or of the renewed vault.
  void expectReadableVaultWithRecoveryKey(const QString& folder, const char* where) {
    expectReadableVaultAfter(folder, [] {
      return await(CryptoService::unlockWithRecoveryKey(testRecoveryKey(10))) ||
             await(CryptoService::unlockWithRecoveryKey(testRecoveryKey(40)));
    }, where);
  }

  void expectReadableVaultAfter(const QString& folder, const std::function<bool()>& unlock, const char* where) {
    SCOPED_TRACE(where);
    useFolder(folder);
    ASSERT_TRUE(unlock());
    const QList<VaultItem> items = await(service->getAllVaultItems());
    EXPECT_EQ(items.size(), kRows);
    EXPECT_EQ(await(service->countSetAsideRows()), 0);
    EXPECT_FALSE(stored(kRotationPending).has_value());
  }

  std::optional<QString> stored(const QString& key) { return await(SecureStorageFacade::backend().read(key)); }
};

using KeyRenewalCrashHelper = KeyRenewalCrash;

TEST_F(KeyRenewalCrashHelper, DISABLED_RunUntilKilled) {
  const QString folder = qEnvironmentVariable(kFolderVariable);
  if (folder.isEmpty()) GTEST_SKIP() << "run by the crash tests only";
  const QString mode = qEnvironmentVariable(kModeVariable);
  const int killAt = qEnvironmentVariable(kKillAtVariable).toInt();
  useFolder(folder, mode == QStringLiteral("reencrypt") ? 0 : killAt);
  if (mode == QStringLiteral("renew") || mode == QStringLiteral("reencrypt")) {
    ASSERT_TRUE(await(CryptoService::unlockWithPassword(QString::fromLatin1(kPassword))));
    await(service->getAllVaultItems());
    QFile cloud(QDir(folder).filePath(QStringLiteral("cloud.json")));
    ASSERT_TRUE(cloud.open(QIODevice::ReadOnly));
    const DekRotation rotation =
        await(CryptoService::prepareDekAdoption(parseJson(cloud.readAll()), QString::fromLatin1(kPassword)));
    if (mode == QStringLiteral("reencrypt")) {
      // Killed inside the one transaction of the re-encryption, after `killAt` rows.
      auto db = await(service->database());
      auto seen = std::make_shared<int>(0);
      DatabaseService::PayloadTransform transform = [rotation, seen, killAt](const QString& text) {
        if (++*seen == killAt) ::raise(SIGKILL);
        return rotation.reencrypt(text);
      };
      await(service->reencryptAllOn(db, transform, rotation.to.dekGeneration, rotation.to.dekId));
    }
    // The renewal goes on as after any unlock: at the first database access.
    CryptoService::lock();
    ASSERT_TRUE(await(CryptoService::unlockWithPassword(QString::fromLatin1(kPassword))));
    ASSERT_EQ(await(service->getAllVaultItems()).size(), kRows);
  } else if (mode == QStringLiteral("upgrade")) {
    // The unlock of the real program replaces the weak master wrap before it answers.
    CryptoService::hooks().upgradeMasterWrapIfLegacy = &upgradeMasterWrapOfInstalledKey;
    ASSERT_TRUE(await(CryptoService::unlockWithPassword(QString::fromLatin1(kPassword))));
  } else if (mode == QStringLiteral("reset")) {
    ASSERT_TRUE(await(CryptoService::resetMasterPasswordWithRecoveryKey(testRecoveryKey(10), kNewPassword)));
  } else if (mode == QStringLiteral("setup")) {
    await(CryptoService::setupMasterPassword(QStringLiteral("second vault")));
    // Killed while the new recovery key is shown, before the set-up is confirmed.
    ::raise(SIGKILL);
  }
  std::fprintf(stdout, "KV-KR finished\n");
  std::fflush(stdout);
}

using KeyRenewalCrashTest = KeyRenewalCrash;

TEST_F(KeyRenewalCrashTest, ARenewalKilledAtAnyStoredStepResumesToTheOldOrTheNewKey) {
  const QString source = dir.filePath(QStringLiteral("source"));
  makeVault(source);
  const QString run = dir.filePath(QStringLiteral("run"));
  int killAt = 1;
  int completed = 0;
  int old = 0;
  for (; killAt < 200; ++killAt) {
    copyFolder(source, run);
    if (runChild(QStringLiteral("renew"), run, killAt)) break;
    // The recovery key opens the vault as the password does, before the password has resumed anything.
    const QString recoveryRun = run + QStringLiteral("-recovery");
    copyFolder(run, recoveryRun);
    expectReadableVaultWithRecoveryKey(recoveryRun, "killed at a key-file change, unlocked with the recovery key");
    const bool renewedByRecovery = CryptoService::_sameBytes(CryptoService::_requireDek(), keyOf(60));
    expectReadableVault(run, {QString::fromLatin1(kPassword)}, "killed at a key-file change");
    const bool renewed = CryptoService::_sameBytes(CryptoService::_requireDek(), keyOf(60));
    const bool kept = CryptoService::_sameBytes(CryptoService::_requireDek(), keyOf(1));
    EXPECT_TRUE(renewed || kept) << "kill point " << killAt;
    EXPECT_EQ(renewedByRecovery, renewed) << "kill point " << killAt;
    (renewed ? completed : old)++;
    if (HasFailure()) break;
  }
  // Every kill point from the adoption's first write to the completion's last was met.
  EXPECT_GT(killAt, 15);
  EXPECT_GT(completed, 5);
  EXPECT_GT(old, 0);
}

TEST_F(KeyRenewalCrashTest, ARenewalKilledInsideTheReEncryptionKeepsEveryRowUnderOneKey) {
  const QString source = dir.filePath(QStringLiteral("source"));
  makeVault(source);
  const QString run = dir.filePath(QStringLiteral("run"));
  for (int row : {1, kRows / 2, kRows}) {
    copyFolder(source, run);
    EXPECT_FALSE(runChild(QStringLiteral("reencrypt"), run, row));
    expectReadableVault(run, {QString::fromLatin1(kPassword)}, "killed inside the transaction");
    EXPECT_TRUE(CryptoService::_sameBytes(CryptoService::_requireDek(), keyOf(60)));
    EXPECT_EQ(await(service->dekGeneration()), 1);
  }
}

TEST_F(KeyRenewalCrashTest, AResetKilledAtAnyStepLeavesAPasswordAndTheRecoveryKeyThatOpen) {
  const QString source = dir.filePath(QStringLiteral("source"));
  makeVault(source);
  const int outlived = forEachKillPoint(QStringLiteral("reset"), source, 100, [this](const QString& run) {
    expectReadableVault(run, {QString::fromLatin1(kPassword), kNewPassword}, "killed during the reset");
    EXPECT_TRUE(CryptoService::_sameBytes(CryptoService::_requireDek(), keyOf(1)));
    CryptoService::lock();
    EXPECT_TRUE(await(CryptoService::unlockWithRecoveryKey(testRecoveryKey(10))));
  });
  EXPECT_GT(outlived, 4);
}

TEST_F(KeyRenewalCrashTest, AMasterWrapUpgradeKilledAtAnyStepLeavesAVaultThatOpensAndIsUpgradedAfter) {
  const QString source = dir.filePath(QStringLiteral("source"));
  makeVault(source);
  const int outlived = forEachKillPoint(QStringLiteral("upgrade"), source, 40, [this](const QString& run) {
    // The restarted program unlocks with the same upkeep, which finishes the upgrade.
    expectReadableVaultAfter(run, [] {
      CryptoService::hooks().upgradeMasterWrapIfLegacy = &upgradeMasterWrapOfInstalledKey;
      return await(CryptoService::unlockWithPassword(QString::fromLatin1(kPassword)));
    }, "killed during the upgrade");
    EXPECT_TRUE(stored(kMasterSalt)->startsWith(QStringLiteral("600000$")));
    EXPECT_TRUE(CryptoService::_sameBytes(CryptoService::_requireDek(), keyOf(1)));
    CryptoService::lock();
    EXPECT_TRUE(await(CryptoService::unlockWithRecoveryKey(testRecoveryKey(10))));
  });
  EXPECT_GT(outlived, 2);
  // The finished upgrade: the master wrap now has the iterations of a new wrap and still opens the same key.
  useFolder(dir.filePath(QStringLiteral("run")));
  EXPECT_TRUE(stored(kMasterSalt)->startsWith(QStringLiteral("600000$")));
  EXPECT_TRUE(await(CryptoService::unlockWithPassword(QString::fromLatin1(kPassword))));
  EXPECT_TRUE(CryptoService::_sameBytes(CryptoService::_requireDek(), keyOf(1)));
}

TEST_F(KeyRenewalCrashTest, TheMasterWrapUpgradeWaitsWhileARenewalIsPending) {
  const QString source = dir.filePath(QStringLiteral("source"));
  makeVault(source);
  useFolder(source);
  const QString legacySalt = *stored(kMasterSalt);
  ASSERT_TRUE(legacySalt.startsWith(QStringLiteral("100000$")));
  ASSERT_TRUE(await(CryptoService::unlockWithPassword(QString::fromLatin1(kPassword))));
  QFile cloud(QDir(source).filePath(QStringLiteral("cloud.json")));
  ASSERT_TRUE(cloud.open(QIODevice::ReadOnly));
  await(CryptoService::prepareDekAdoption(parseJson(cloud.readAll()), QString::fromLatin1(kPassword)));
  CryptoService::lock();
  // The unlock of the real program, with a renewal pending: the weak wrap is left for after the renewal.
  CryptoService::hooks().upgradeMasterWrapIfLegacy = &upgradeMasterWrapOfInstalledKey;
  ASSERT_TRUE(await(CryptoService::unlockWithPassword(QString::fromLatin1(kPassword))));
  EXPECT_EQ(stored(kMasterSalt), legacySalt);
  EXPECT_TRUE(stored(kRotationPending).has_value());
}

TEST_F(KeyRenewalCrashTest, ASetupKilledAtAnyStepOverAVaultCanBeRunAgainAndArchivesTheOldWraps) {
  const QString source = dir.filePath(QStringLiteral("source"));
  makeVault(source);
  // A vault the start-up sends to the set-up: its own set-up was never confirmed.
  useFolder(source);
  await(CryptoService::markSetupIncomplete());
  const QString run = dir.filePath(QStringLiteral("run"));
  // Before and after the archive append, among the deletes of the old values, among the new wraps, and (0) while
  // the recovery key is shown.
  for (int killAt : {1, 2, 17, 20, 0}) {
    copyFolder(source, run);
    EXPECT_FALSE(runChild(QStringLiteral("setup"), run, killAt));
    SCOPED_TRACE(killAt);
    useFolder(run);
    // The restarted program decides as at any start: the set-up was not confirmed, so it runs again.
    ASSERT_TRUE(await(CryptoService::isFirstLaunch()));
    const QString recoveryKey = await(CryptoService::setupMasterPassword(QStringLiteral("third vault")));
    EXPECT_FALSE(recoveryKey.isEmpty());
    const Json archives = await(CryptoService::listVaultArchives());
    bool oldKeyArchived = false;
    for (const Json& record : archives) {
      const std::optional<SecureBytes> opened =
          await(CryptoService::unwrapArchivedVaultDek(record, QString::fromLatin1(kPassword)));
      oldKeyArchived = oldKeyArchived || (opened && CryptoService::_sameBytes(*opened, keyOf(1)));
    }
    EXPECT_TRUE(oldKeyArchived);
    CryptoService::lock();
    EXPECT_TRUE(await(CryptoService::unlockWithPassword(QStringLiteral("third vault"))));
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace kv::test
