#pragma once

#include "platform/storage/secure_key_value_store.h"

#include <exception>
#include <stdexcept>

namespace kv {

// The failure a MemorySecureKeyValueStore raises when told to fail without a given error.
class MemorySecureStoreFailure : public std::runtime_error {
 public:
  MemorySecureStoreFailure() : std::runtime_error("MemorySecureStoreFailure: injected failure") {}
};

// Secure storage held in memory, for tests and fakes. Every call completes before it returns.
class MemorySecureKeyValueStore final : public SecureKeyValueStore {
 public:
  explicit MemorySecureKeyValueStore(QMap<QString, QString> contents = {});

  QCoro::Task<std::optional<QString>> read(QString key) override;
  QCoro::Task<QMap<QString, QString>> readAll() override;
  QCoro::Task<> write(QString key, std::optional<QString> value) override;
  QCoro::Task<> delete_(QString key) override;
  QCoro::Task<> deleteAll() override;

  // The next call, of any kind, raises `error` (MemorySecureStoreFailure when empty) and changes nothing.
  void failNextCall(std::exception_ptr error = {});

  // Direct access for test set-up and checks; not counted as calls.
  const QMap<QString, QString>& contents() const { return _contents; }
  void setContents(QMap<QString, QString> contents) { _contents = std::move(contents); }

 private:
  void throwIfTold();

  QMap<QString, QString> _contents;
  bool _failNext = false;
  std::exception_ptr _error;
};

}  // namespace kv
