/*
 * Serves the secure store's calls from a map in memory, with a failure that can be armed for one
 * call. Each call runs throwIfTold() before it touches the map, so an injected failure leaves the
 * contents as they were.
 */
#include "platform/storage/memory_secure_key_value_store.h"

#include <utility>

namespace kv {

MemorySecureKeyValueStore::MemorySecureKeyValueStore(QMap<QString, QString> contents)
    : _contents(std::move(contents)) {}

void MemorySecureKeyValueStore::failNextCall(std::exception_ptr error) {
  _failNext = true;
  _error = std::move(error);
}

void MemorySecureKeyValueStore::throwIfTold() {
  if (!_failNext) return;
  // Disarmed before throwing, so one failNextCall() fails one call and the next goes through.
  _failNext = false;
  std::exception_ptr error = std::exchange(_error, nullptr);
  if (error) std::rethrow_exception(error);
  throw MemorySecureStoreFailure();
}

QCoro::Task<std::optional<QString>> MemorySecureKeyValueStore::read(QString key) {
  throwIfTold();
  const auto it = _contents.constFind(key);
  if (it == _contents.constEnd()) co_return std::nullopt;
  co_return *it;
}

QCoro::Task<QMap<QString, QString>> MemorySecureKeyValueStore::readAll() {
  throwIfTold();
  // A prvalue: QCoro 0.8 moves from a non-const lvalue given to co_return, which would empty the store.
  co_return QMap<QString, QString>(_contents);
}

QCoro::Task<> MemorySecureKeyValueStore::write(QString key, std::optional<QString> value) {
  throwIfTold();
  // Writing no value removes the key, so a later read() gives nullopt.
  if (value) {
    _contents.insert(key, *value);
  } else {
    _contents.remove(key);
  }
  co_return;
}

QCoro::Task<> MemorySecureKeyValueStore::delete_(QString key) {
  throwIfTold();
  _contents.remove(key);
  co_return;
}

QCoro::Task<> MemorySecureKeyValueStore::deleteAll() {
  throwIfTold();
  _contents.clear();
  co_return;
}

}  // namespace kv
