#pragma once

#include "platform/storage/secure_key_value_store.h"

#include <memory>

namespace kv {

// The process-wide secure key-value storage. Start-up installs its backend once, before any access; every
// user of secure storage reaches that one backend through here (or is handed it).
class SecureStorageFacade {
 public:
  // Throws std::invalid_argument for an absent backend.
  static void setBackend(std::shared_ptr<SecureKeyValueStore> backend);
  static bool hasBackend();
  // Throws std::logic_error while no backend is installed.
  static SecureKeyValueStore& backend();
  // Forgets the backend when it is this one; another installed since stays.
  static void releaseBackend(const SecureKeyValueStore* backend);
  // For tests: forget the backend.
  static void resetForTesting();
};

}  // namespace kv
