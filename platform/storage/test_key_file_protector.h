#pragma once

#include "platform/storage/key_file_protector.h"

namespace kv {

// A protector for tests: the key lives in memory and every call completes before it returns. The key store
// can be told to be unreachable, and the key can be replaced or removed, to produce each open outcome.
class TestKeyFileProtector final : public KeyStoreProtector {
 public:
  // Starts with no key; the first protect makes one, as the real store does.
  TestKeyFileProtector() = default;
  explicit TestKeyFileProtector(SecureBytes key) : _key(std::move(key)) {}

  void setUnavailable(bool unavailable) { _unavailable = unavailable; }
  void setKey(SecureBytes key) { _key = std::move(key); }
  void clearKey() { _key.clear(); }
  bool hasKey() const { return !_key.empty(); }
  // How often the key store was asked for the key.
  int keyReads() const { return _keyReads; }

 protected:
  QCoro::Task<SecureBytes> readKey() override;
  QCoro::Task<> storeKey(SecureBytes key) override;

 private:
  SecureBytes _key;
  bool _unavailable = false;
  int _keyReads = 0;
};

}  // namespace kv
