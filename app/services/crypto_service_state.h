#pragma once

// Internal to the key service: its process-wide state, shared by the source files of CryptoService.

#include <QFuture>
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
  // Other keys of a pending renewal and abandoned keys; none until computed since last forgotten.
  std::optional<std::vector<SecureBytes>> alternateDeks;
  // The keys of the pending renewal, shared by every handle on it; none after a lock or once the renewal ended.
  std::shared_ptr<_RotationKeys> rotationKeys;
  VaultKeyIdentity rotationFrom;
  VaultKeyIdentity rotationTo;
  // The archive list's serial queue: the completion of the last queued action.
  std::shared_ptr<QFuture<void>> archiveTail;
  int abandonedKeyOpenings = 0;
};

ServiceState& state();
// Milliseconds since the epoch from the injected clock.
qint64 nowMs();
inline QString misplaced(const QString& key) { return key + key_store::kMisplacedSuffix; }

// Stores a new salt and wrap in place of the old pair, which stays under its set-aside names until the new pair is
// written, so an interruption never leaves neither.
QCoro::Task<> replaceWrapPair(SecureKeyValueStore& store, QString saltKey, QString wrapKey, QString salt,
                              QString wrapped);
// A key-service diagnostics line.
void logLine(const QString& line);

}  // namespace kv::crypto_service_detail
