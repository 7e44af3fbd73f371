/*
 * Keeps one shared backend in a function-local static and lends out references to it. Nothing here
 * locks, so installing or dropping a backend must not overlap other calls.
 */
#include "platform/storage/secure_storage_facade.h"

#include <stdexcept>

namespace kv {

namespace {
std::shared_ptr<SecureKeyValueStore>& installed() {
  static std::shared_ptr<SecureKeyValueStore> backend;
  return backend;
}
}  // namespace

void SecureStorageFacade::setBackend(std::shared_ptr<SecureKeyValueStore> backend) {
  if (!backend) throw std::invalid_argument("SecureStorageFacade: no backend");
  installed() = std::move(backend);
}

bool SecureStorageFacade::hasBackend() {
  return installed() != nullptr;
}

SecureKeyValueStore& SecureStorageFacade::backend() {
  if (!installed()) throw std::logic_error("SecureStorageFacade: no backend installed");
  // The reference does not keep the backend alive; it must not be used after the last owner lets
  // go.
  return *installed();
}

void SecureStorageFacade::releaseBackend(const SecureKeyValueStore* backend) {
  if (installed().get() == backend) installed().reset();
}

void SecureStorageFacade::resetForTesting() {
  installed().reset();
}

}  // namespace kv
