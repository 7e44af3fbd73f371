#pragma once

#include <gtest/gtest.h>

#include <QSemaphore>
#include <QStringList>
#include <QTemporaryDir>
#include <QThreadPool>

#include <memory>
#include <mutex>

#include "app/services/crypto_service.h"
#include "app/services/kdf_service.h"
#include "platform/async/testing/test_clock.h"
#include "platform/async/time_providers.h"
#include "platform/crypto/aes_gcm.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/kdf.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/storage/memory_secure_key_value_store.h"
#include "platform/storage/preferences_store.h"
#include "platform/storage/secure_storage_facade.h"
#include "tests/support/await_task.h"

namespace kv::test {

inline constexpr char kVerificationText[] = "kestravin-verification-text";

// The lowest accepted count keeps the derivations of these tests quick.
inline QString fastSalt(uint8_t seed) {
  QByteArray salt(32, char(seed));
  return QStringLiteral("100000$") + crypto::toBase64(byteView(salt));
}

// A byte envelope built here with the crypto layer directly, independent of the service's own sealing.
inline QString sealIndependently(ByteView key, ByteView plaintext) {
  const crypto::AesGcmSealed sealed = crypto::aesGcmEncryptWithRandomNonce(key, plaintext);
  return crypto::toBase64(byteView(sealed.nonce + sealed.ciphertextAndTag));
}

// The five wraps of a vault under `password`, with salts of 100,000 iterations.
struct VaultWraps {
  QString masterSalt, wrappedMaster, recoverySalt, wrappedRecovery, token;

  static VaultWraps make(const QString& password, ByteView dek, uint8_t seed) {
    VaultWraps w;
    w.masterSalt = fastSalt(seed);
    w.recoverySalt = fastSalt(uint8_t(seed + 1));
    const QByteArray pw = password.toUtf8();
    const SecureBytes kek = crypto::pbkdf2HmacSha256(byteView(pw), crypto::fromBase64(w.masterSalt.mid(7))->span(),
                                                     100000, 32);
    w.wrappedMaster = sealIndependently(kek, dek);
    w.wrappedRecovery = sealIndependently(kek, dek);  // never opened here
    w.token = sealIndependently(dek, byteView(QByteArray(kVerificationText)));
    return w;
  }

  CryptoService::StoredValues values() const {
    return {{key_store::kMasterSalt, masterSalt},
            {key_store::kWrappedDekMaster, wrappedMaster},
            {key_store::kRecoverySalt, recoverySalt},
            {key_store::kWrappedDekRecovery, wrappedRecovery},
            {key_store::kVerificationToken, token}};
  }

  QMap<QString, QString> contents() const {
    QMap<QString, QString> map;
    for (const auto& entry : values()) map.insert(entry.first, entry.second);
    return map;
  }
};

// Holds the only thread of the global pool, so background work waits until release().
class PoolBlocker {
 public:
  PoolBlocker() {
    QThreadPool* pool = QThreadPool::globalInstance();
    previousMax_ = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    pool->start([this] {
      started_.release();
      release_.acquire();
    });
    started_.acquire();
  }
  ~PoolBlocker() {
    release();
    QThreadPool::globalInstance()->setMaxThreadCount(previousMax_);
  }
  void release() {
    if (!released_) release_.release();
    released_ = true;
  }

 private:
  QSemaphore started_, release_;
  int previousMax_ = 0;
  bool released_ = false;
};

// Forwards every call to another store, telling `step` first whether the call changes anything: the place where
// a test interrupts, counts or locks.
class SteppingStore : public SecureKeyValueStore {
 public:
  explicit SteppingStore(std::shared_ptr<SecureKeyValueStore> inner) : inner_(std::move(inner)) {}
  QCoro::Task<std::optional<QString>> read(QString key) override {
    step(false);
    return inner_->read(key);
  }
  QCoro::Task<QMap<QString, QString>> readAll() override {
    step(false);
    return inner_->readAll();
  }
  QCoro::Task<> write(QString key, std::optional<QString> value) override {
    step(true);
    return inner_->write(key, value);
  }
  QCoro::Task<> delete_(QString key) override {
    step(true);
    return inner_->delete_(key);
  }
  QCoro::Task<> deleteAll() override {
    step(true);
    return inner_->deleteAll();
  }

 protected:
  virtual void step(bool change) = 0;

 private:
  std::shared_ptr<SecureKeyValueStore> inner_;
};

inline SecureBytes keyOf(uint8_t seed) {
  SecureBytes key(32);
  for (size_t i = 0; i < 32; ++i) key[i] = uint8_t(seed + i);
  return key;
}

// A fresh key service over an in-memory secure store, a preferences file of its own, a test clock and no host
// channel; diagnostics lines are collected.
class KeyServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    memory = std::make_shared<MemorySecureKeyValueStore>();
    SecureStorageFacade::resetForTesting();
    SecureStorageFacade::setBackend(memory);
    CryptoService::resetForTesting();
    KdfService::setMessenger(nullptr);
    KdfService::resetForTesting();
    prefs = std::make_unique<PreferencesStore>(dir.path());
    CryptoService::setPreferencesSource([this] { return prefs.get(); });
    scope.override<Clock>(clockProvider, clock);
    log::setSink([this](const QString& line) {
      std::lock_guard lock(logMutex);
      lines << line;
    });
  }

  void TearDown() override {
    log::setSink({});
    CryptoService::resetForTesting();
    CryptoService::setPreferencesSource({});
    SecureStorageFacade::resetForTesting();
  }

  QStringList logLines() {
    std::lock_guard lock(logMutex);
    return lines;
  }

  std::optional<QString> stored(const QString& key) const {
    const auto& c = memory->contents();
    return c.contains(key) ? std::optional<QString>(c.value(key)) : std::nullopt;
  }

  QTemporaryDir dir;
  std::shared_ptr<MemorySecureKeyValueStore> memory;
  std::unique_ptr<PreferencesStore> prefs;
  ScopedRootScope scope;
  std::shared_ptr<testing::TestClock> clock = std::make_shared<testing::TestClock>();
  std::mutex logMutex;
  QStringList lines;
};

}  // namespace kv::test
