#pragma once

// Internal to the key service: its process-wide state, shared by the source files of CryptoService.

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/services/crypto_service.h"
#include "platform/crypto/secure_bytes.h"

namespace kv::crypto_service_detail {

struct ServiceState {
  // The installed key: the bytes, and the key object over a separate copy. Set and cleared together.
  std::unique_ptr<SecureBytes> dekBytes;
  std::shared_ptr<SecureBytes> dekObject;
  // Changes on every install and destroy, so work that waited can tell the key it started with is gone.
  quint64 generation = 0;
  std::vector<std::function<void()>> listeners;
  std::function<PreferencesStore*()> prefs;
  CryptoServiceHooks hooks;
  // The passphrase that opened the database in this process.
  std::optional<QString> openDbPassphrase;
};

ServiceState& state();

}  // namespace kv::crypto_service_detail
