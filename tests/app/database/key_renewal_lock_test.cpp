// A lock that arrives at any await of a key renewal's adoption, resume, completion or abandonment: afterwards the
// vault is locked and stays so, no key or renewal handle is left, the database closes on its timer, and the next
// unlock finds every row readable with nothing left pending.
#include "tests/app/database/database_test_support.h"
#include "tests/app/services/key_lifecycle_support.h"

namespace kv::test {
namespace {

using namespace key_store;

constexpr int kRows = 3;

// Forwards to a memory store and locks the vault as its n-th call begins, as a lock arriving while that await
// is pending.
class LockingStore final : public SteppingStore {
 public:
  using SteppingStore::SteppingStore;
  void arm(int lockAt) {
    lockAt_ = lockAt;
    calls_ = 0;
  }
  void disarm() { lockAt_ = -1; }
  int calls() const { return calls_; }

 private:
  void step(bool) override {
    if (lockAt_ >= 0 && ++calls_ == lockAt_) CryptoService::lock();
  }
  int lockAt_ = -1;
  int calls_ = 0;
};

class KeyRenewalLockTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    locking = std::make_shared<LockingStore>(memory);
    SecureStorageFacade::setBackend(locking);
  }

  // A set-up vault of the old key with its rows, unlocked, in a data folder and preferences of its own.
  void freshVault(int run) {
    if (service) await(service->closeDatabase());
    CryptoService::lock();
    const QString folder = dir.filePath(QStringLiteral("run-%1").arg(run));
    QDir().mkpath(folder + QStringLiteral("/prefs"));
    prefs = std::make_unique<PreferencesStore>(folder + QStringLiteral("/prefs"));
    QMap<QString, QString> contents;
    for (const auto& entry : wrapsFor(keyOf(1), 10)) contents.insert(entry.first, entry.second);
    contents.insert(kSetupComplete, QStringLiteral("true"));
    memory->setContents(contents);
    service = std::make_unique<WindowsDatabaseService>();
    service->setDataFolderForTesting([folder] { return folder; });
    CryptoService::_setDek(keyOf(1));
    for (int i = 0; i < kRows; ++i) insert(QStringLiteral("item-%1").arg(i), Json{{"notes", i}});
    vaultId = await(CryptoService::currentVaultIdentity())->vaultId;
  }

  DekRotation adopt() {
    return await(CryptoService::prepareDekAdoption(cloudFile(keyOf(60), 1, vaultId, keyOf(1), 0),
                                                   QString::fromLatin1(kPassword)));
  }

  // A renewal this device started and never uploaded.
  void writePreparedRecord() {
    const SecureBytes next = keyOf(61);
    const _PendingRotation record = preparedRecord(*await(CryptoService::currentVaultIdentity()), keyOf(1), next);
    await(CryptoService::_writePendingRotation(record, next.clone()));
  }

  void reencryptTo(const DekRotation& rotation) {
    auto db = await(service->database());
    auto transform = DatabaseService::keepUnreadableRows([rotation](const QString& t) { return rotation.reencrypt(t); });
    await(service->reencryptAllOn(db, transform, rotation.to.dekGeneration, rotation.to.dekId));
  }

  // After the lock: nothing holds a key and the database closes when its timer runs.
  void expectLockedAndClosed() {
    EXPECT_FALSE(CryptoService::isUnlocked());
    EXPECT_THROW(CryptoService::_requireDek(), StateError);
    EXPECT_EQ(CryptoService::liveRotationHandles(), 0);
    clock->advance(2000);
    EXPECT_FALSE(CryptoService::isUnlocked());
    EXPECT_FALSE(service->isOpen());
  }

  // The next unlock resumes whatever was left and opens every row.
  void expectReadableAfterUnlock() {
    ASSERT_TRUE(await(CryptoService::unlockWithPassword(QString::fromLatin1(kPassword))));
    const QList<VaultItem> items = await(service->getAllVaultItems());
    EXPECT_EQ(items.size(), kRows);
    for (const VaultItem& item : items) EXPECT_NO_THROW(open(item.encryptedPayload)) << item.id.toStdString();
    EXPECT_EQ(await(service->countSetAsideRows()), 0);
    EXPECT_FALSE(stored(kRotationPending).has_value());
  }

  struct Operation {
    const char* name;
    // Builds the state the operation starts from; the lock is armed after i
    std::function<void()> prepare;
    std::function<QCoro::Task<>()> run;
    // Whether a lock must end the operation with "Vault is locked".
    bool lockFails;
  };

  void runTable(const Operation& op) {
    SCOPED_TRACE(op.name);
    int lockAt = 1;
    for (;; ++lockAt) {
      SCOPED_TRACE(lockAt);
      freshVault(lockAt);
      op.prepare();
      locking->arm(lockAt);
      const std::exception_ptr error = failureOf(op.run());
      const bool locked = locking->calls() >= lockAt;
      locking->disarm();
      if (!locked) {
        EXPECT_FALSE(error) << "finished without a lock";
        EXPECT_TRUE(CryptoService::isUnlocked());
        break;
      }
      if (op.lockFails) {
        EXPECT_TRUE(error);
        if (error) {
          try {
            std::rethrow_exception(error);
          } catch (const StateError& e) {
            EXPECT_STREQ(e.what(), "Vault is locked");
          } catch (...) {
            ADD_FAILURE() << "another failure than the lock";
          }
        }
      }
      expectLockedAndClosed();
      expectReadableAfterUnlock();
      if (HasFailure()) break;
    }
    EXPECT_GT(lockAt, 3);
  }

  std::shared_ptr<LockingStore> locking;
  QString vaultId;
  std::optional<DekRotation> rotation;
};

TEST_F(KeyRenewalLockTest, ALockDuringAdoptionEndsItAndLeavesNothingUsable) {
  runTable({"adoption", [] {},
            [this]() -> QCoro::Task<> {
              auto adopting = CryptoService::prepareDekAdoption(cloudFile(keyOf(60), 1, vaultId, keyOf(1), 0),
                                                                QString::fromLatin1(kPassword));
              rotation = co_await adopting;
            },
            true});
}

TEST_F(KeyRenewalLockTest, ALockDuringTheResumeAfterUnlockLeavesTheVaultLocked) {
  runTable({"resume",
            [this] {
              adopt();
              await(service->closeDatabase());
              CryptoService::lock();
              ASSERT_TRUE(await(CryptoService::unlockWithPassword(QString::fromLatin1(kPassword))));
            },
            [this]() -> QCoro::Task<> {
              auto reading = service->getAllVaultItems();
              co_await reading;
            },
            false});
}

TEST_F(KeyRenewalLockTest, ALockDuringCompletionInstallsNoKey) {
  runTable({"completion",
            [this] {
              rotation = adopt();
              reencryptTo(*rotation);
            },
            [this]() -> QCoro::Task<> {
              auto completing = CryptoService::completeDekRotation(*rotation);
              co_await completing;
            },
            false});
}

TEST_F(KeyRenewalLockTest, ALockDuringAbandonmentPutsNoKeyBack) {
  runTable({"abandonment", [this] { writePreparedRecord(); },
            []() -> QCoro::Task<> {
              auto abandoning = CryptoService::abandonDekRotation(std::nullopt, 0, false);
              co_await abandoning;
            },
            false});
}

}  // namespace
}  // namespace kv::test
