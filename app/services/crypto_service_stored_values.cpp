// Durable replacement of a group of stored key values: the old value of each key is set aside under
// "<key>__misplaced" before the new values are written, so an interruption at any point leaves either the old
// or the new group reachable through the unlock's candidates.
#include "app/services/crypto_service.h"
#include "platform/storage/secure_key_value_store.h"

namespace kv {

namespace {

QCoro::Task<> replaceStoredValues(SecureKeyValueStore& store, CryptoService::StoredValues values, bool verify) {
  // Structured bindings stay out of these loops: GCC 12 mishandles them across co_await.
  for (const auto& entry : values) {
    const std::optional<QString> stored = co_await store.read(entry.first);
    if (stored && *stored != entry.second) {
      co_await store.write(entry.first + key_store::kMisplacedSuffix, *stored);
    }
  }
  for (const auto& entry : values) co_await store.write(entry.first, entry.second);
  if (verify) {
    for (const auto& entry : values) {
      const std::optional<QString> readBack = co_await store.read(entry.first);
      if (readBack != entry.second) {
        throw StateError(QStringLiteral("A new key wrap could not be verified after writing"));
      }
    }
  }
  for (const auto& entry : values) co_await store.delete_(entry.first + key_store::kMisplacedSuffix);
}

}  // namespace

QCoro::Task<> CryptoService::_replaceStoredValues(StoredValues values) {
  co_await replaceStoredValues(storage(), std::move(values), false);
}

QCoro::Task<> CryptoService::_replaceStoredValuesVerified(StoredValues values) {
  co_await replaceStoredValues(storage(), std::move(values), true);
}

}  // namespace kv
