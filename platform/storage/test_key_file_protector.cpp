/*
 * Keeps a key in memory and throws on reads and stores while set unavailable.
 */
#include "platform/storage/test_key_file_protector.h"

namespace kv {

QCoro::Task<SecureBytes> TestKeyFileProtector::readKey() {
  // Counted before the check, so refused reads count too.
  ++_keyReads;
  if (_unavailable) throw KeyStoreUnavailableException(QStringLiteral("told to be unavailable"));
  co_return _key.clone();
}

QCoro::Task<> TestKeyFileProtector::storeKey(SecureBytes key) {
  if (_unavailable) throw KeyStoreUnavailableException(QStringLiteral("told to be unavailable"));
  _key = std::move(key);
  co_return;
}

}  // namespace kv
