#pragma once

#include "platform/storage/key_file_protector.h"

#include <QString>

namespace kv {

// The key file's protector on the desktop: a random 256-bit key kept in the session's Secret Service (through
// QtKeychain) under the service name and entry below. An unreachable, locked or refusing Secret Service, or
// one that holds no key, means the key file cannot be opened now; there is never a fallback to an unprotected
// form.
class SecretServiceProtector final : public KeyStoreProtector {
 public:
  static constexpr const char* kDefaultService = "Kestravin";
  static constexpr const char* kKeyEntry = "secure_storage_key";

  explicit SecretServiceProtector(QString service = QString::fromLatin1(kDefaultService));

 protected:
  QCoro::Task<SecureBytes> readKey() override;
  QCoro::Task<> storeKey(SecureBytes key) override;

 private:
  QString _service;
};

}  // namespace kv
