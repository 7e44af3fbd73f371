#include <gtest/gtest.h>

#include <QSet>

#include "app/services/crypto_service.h"
#include "tests/app/services/key_service_fixture.h"

namespace kv::test {
namespace {

using namespace key_store;

struct Interrupted : std::runtime_error {
  Interrupted() : std::runtime_error("interrupted") {}
};

// Secure storage that stops (as a crash would) before its next change once `changesLeft` reaches zero, and can
// drop the writes of one key to model a value that does not read back.
class FlakyStore final : public SecureKeyValueStore {
 public:
  explicit FlakyStore(std::shared_ptr<MemorySecureKeyValueStore> inner) : inner_(std::move(inner)) {}

  QCoro::Task<std::optional<QString>> read(QString key) override { return inner_->read(key); }
  QCoro::Task<QMap<QString, QString>> readAll() override { return inner_->readAll(); }
  QCoro::Task<> write(QString key, std::optional<QString> value) override {
    change();
    if (key == dropWritesTo) co_return;
    co_await inner_->write(key, value);
  }
  QCoro::Task<> delete_(QString key) override {
    change();
    co_await inner_->delete_(key);
  }
  QCoro::Task<> deleteAll() override {
    change();
    co_await inner_->deleteAll();
  }

  int changesLeft = -1;  // negative: never interrupted
  int changes = 0;
  QString dropWritesTo;

 private:
  void change() {
    if (changesLeft == 0) throw Interrupted();
    if (changesLeft > 0) --changesLeft;
    ++changes;
  }
  std::shared_ptr<MemorySecureKeyValueStore> inner_;
};

class StoredValuesTest : public KeyServiceTest {
 protected:
  void SetUp() override {
    KeyServiceTest::SetUp();
    flaky = std::make_shared<FlakyStore>(memory);
    SecureStorageFacade::resetForTesting();
    SecureStorageFacade::setBackend(flaky);
  }

  QStringList setAsideKeys() const {
    QStringList keys;
    for (const QString& key : memory->contents().keys()) {
      if (key.endsWith(kMisplacedSuffix)) keys << key;
    }
    return keys;
  }

  std::shared_ptr<FlakyStore> flaky;
};

TEST_F(StoredValuesTest, AbsentOrEqualValuesGetNoSetAsideCopy) {
  const VaultWraps wraps = VaultWraps::make(QStringLiteral("pw"), keyOf(1), 1);
  await(CryptoService::_replaceStoredValues(wraps.values()));
  EXPECT_EQ(memory->contents(), wraps.contents());

  // Same values again: no copies written; an older copy of such a key is cleaned up.
  memory->setContents([&] {
    auto c = wraps.contents();
    c.insert(kMasterSalt + kMisplacedSuffix, QStringLiteral("older"));
    return c;
  }());
  flaky->changes = 0;
  await(CryptoService::_replaceStoredValuesVerified(wraps.values()));
  EXPECT_EQ(memory->contents(), wraps.contents());
  EXPECT_EQ(flaky->changes, 10);  // five writes and five deletes, no set-aside writes
}

TEST_F(StoredValuesTest, AValueThatDoesNotReadBackFailsTheVerifiedFormAndKeepsTheCopies) {
  const VaultWraps oldWraps = VaultWraps::make(QStringLiteral("old"), keyOf(1), 1);
  const VaultWraps newWraps = VaultWraps::make(QStringLiteral("new"), keyOf(2), 5);
  memory->setContents(oldWraps.contents());
  flaky->dropWritesTo = kWrappedDekRecovery;
  EXPECT_EQ(failureMessage<StateError>(CryptoService::_replaceStoredValuesVerified(newWraps.values())),
            "A new key wrap could not be verified after writing");
  EXPECT_EQ(setAsideKeys().size(), 5);
  EXPECT_EQ(stored(kWrappedDekMaster + kMisplacedSuffix), oldWraps.wrappedMaster);

  // The unverified form never reads back.
  memory->setContents(oldWraps.contents());
  await(CryptoService::_replaceStoredValues(newWraps.values()));
  EXPECT_TRUE(setAsideKeys().isEmpty());
  EXPECT_EQ(stored(kWrappedDekRecovery), oldWraps.wrappedRecovery);
}

// A replacement of the five wraps by another vault's (another password, another key), stopped after each of
// its changes: 5 set-aside writes, 5 writes, 5 deletes. Whichever secret still unlocks, the unlock opens
// that secret's key and settles the storage so the same secret keeps working.
TEST_F(StoredValuesTest, CandidatesUnlockAcrossAnInterruptedReplacement) {
  const SecureBytes oldKey = keyOf(10);
  const SecureBytes newKey = keyOf(90);
  const VaultWraps oldWraps = VaultWraps::make(QStringLiteral("old secret"), oldKey, 1);
  const VaultWraps newWraps = VaultWraps::make(QStringLiteral("new secret"), newKey, 5);
  const struct {
    const char* point;
    int changesDone;
    bool oldUnlocks;
    bool newUnlocks;
  } cases[] = {
      {"before anything", 0, true, false},
      {"master salt set aside", 1, true, false},
      {"all five set aside", 5, true, false},
      {"new master salt written", 6, true, false},
      {"new master wrap written", 7, true, false},
      {"new recovery wrap written", 9, true, false},
      {"new token written", 10, true, true},
      {"master salt copy removed", 11, false, true},
      {"all copies removed", 15, false, true},
  };
  for (const auto& c : cases) {
    for (const bool useNew : {false, true}) {
      SCOPED_TRACE(std::string(c.point) + (useNew ? " / new secret" : " / old secret"));
      memory->setContents(oldWraps.contents());
      CryptoService::lock();
      flaky->changesLeft = c.changesDone;
      const std::exception_ptr interruption = failureOf(CryptoService::_replaceStoredValues(newWraps.values()));
      EXPECT_EQ(interruption != nullptr, c.changesDone < 15);
      flaky->changesLeft = -1;

      const QString password = useNew ? QStringLiteral("new secret") : QStringLiteral("old secret");
      const bool expected = useNew ? c.newUnlocks : c.oldUnlocks;
      ASSERT_EQ(await(CryptoService::unlockWithPassword(password)), expected);
      if (!expected) continue;
      EXPECT_EQ(CryptoService::dekIdFor(CryptoService::_requireDek()),
                CryptoService::dekIdFor(useNew ? newKey : oldKey));
      for (const QString& key : {kMasterSalt, kWrappedDekMaster, kVerificationToken}) {
        EXPECT_FALSE(stored(key + kMisplacedSuffix).has_value()) << key.toStdString();
      }
      CryptoService::lock();
      EXPECT_TRUE(await(CryptoService::unlockWithPassword(password)));
    }
  }
}

TEST_F(StoredValuesTest, AnInterruptedMasterWrapReplacementUnlocksWithEitherPassword) {
  const SecureBytes dek = keyOf(40);
  const VaultWraps wraps = VaultWraps::make(QStringLiteral("before"), dek, 1);
  CryptoService::_setDek(dek);
  const VaultWraps changed = VaultWraps::make(QStringLiteral("after"), dek, 7);
  for (const bool useAfter : {false, true}) {
    SCOPED_TRACE(useAfter ? "new password" : "old password");
    memory->setContents(wraps.contents());
    flaky->changesLeft = 4;  // both set aside and both new values written, copies not yet removed
    EXPECT_TRUE(failureOf(CryptoService::_replaceMasterWrap(changed.masterSalt, changed.wrappedMaster)));
    flaky->changesLeft = -1;
    CryptoService::lock();
    EXPECT_TRUE(await(CryptoService::unlockWithPassword(useAfter ? QStringLiteral("after") : QStringLiteral("before"))));
    EXPECT_EQ(stored(kMasterSalt), useAfter ? changed.masterSalt : wraps.masterSalt);
    EXPECT_TRUE(setAsideKeys().isEmpty());
  }
}

}  // namespace
}  // namespace kv::test
