#pragma once

// Records of the vault key's life after set-up: its identity, a pending renewal and its handle, and the
// failures callers react to.

#include <QHash>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/crypto/secure_bytes.h"
#include "platform/json/json.h"

namespace kv {

// Which key sealed a file: the vault, the key's generation and its key id.
struct VaultKeyIdentity {
  QString vaultId;
  qint64 dekGeneration = 0;
  QString dekId;

  bool operator==(const VaultKeyIdentity&) const = default;
  // None when the map names no identity; FormatException "Malformed vault key identity" for a broken one.
  static std::optional<VaultKeyIdentity> fromEnvelopeFields(const Json& map);
  Json toEnvelopeFields() const;
  QString toString() const;
};

inline size_t qHash(const VaultKeyIdentity& identity, size_t seed = 0) {
  return qHashMulti(seed, identity.vaultId, identity.dekGeneration, identity.dekId);
}

// What a restore knows of a foreign file's wraps.
struct ExternalWrapsCheck {
  std::optional<VaultKeyIdentity> identity;
  std::optional<QString> keyWrapsMac;
};

enum class LocalVaultRelation { same, different, none };

enum class DekRotationStage { prepared, uploading, cloudCommitted };
QString dekRotationStageName(DekRotationStage stage);
std::optional<DekRotationStage> dekRotationStageFrom(const QString& name);

struct DekRotationUploadTarget {
  QString cloud;
  std::optional<QString> accountFp;
  bool operator==(const DekRotationUploadTarget&) const = default;
  QString toString() const { return QStringLiteral("DekRotationUploadTarget(") + cloud + u')'; }
};

// The one durable fact of a pending renewal.
struct _PendingRotation {
  qint64 seq = -1;
  DekRotationStage stage = DekRotationStage::prepared;
  bool adopted = false;
  VaultKeyIdentity from;
  VaultKeyIdentity to;
  // Object of texts, in the order held.
  Json wraps = Json::object();
  QString newUnderOld;
  QString oldUnderNew;
  qint64 createdAt = 0;
  std::optional<DekRotationUploadTarget> uploadTarget;
  std::optional<QString> mac;

  Json toJson() const;
  // FormatException (or a JSON failure) for a record that cannot be read.
  static _PendingRotation fromJson(const Json& json);
  // The only input of the record MAC: compact UTF-8 JSON without "mac", wraps in ascending key order.
  QByteArray canonical() const;
  // A copy with a new seq, stage and mac where given; a mac not given becomes none.
  _PendingRotation _copy(std::optional<qint64> seq = std::nullopt, std::optional<DekRotationStage> stage = std::nullopt,
                         std::optional<QString> mac = std::nullopt) const;
  _PendingRotation withStage(qint64 newSeq) const { return _copy(newSeq, DekRotationStage::cloudCommitted); }
  // The wrap under `key`; none when absent or not text.
  std::optional<QString> wrap(const char* key) const;
};

// A pending record failed one of its checks.
class DekRotationIntegrityException : public std::runtime_error {
 public:
  explicit DekRotationIntegrityException(const QString& reason)
      : std::runtime_error(("DekRotationIntegrityException(" + reason + ")").toStdString()), reason_(reason) {}
  const QString& reason() const noexcept { return reason_; }

 private:
  QString reason_;
};

enum class DekAdoptionFailure { tampered, otherVault, notNewer, unverified, wrongSecret };
QString dekAdoptionFailureName(DekAdoptionFailure failure);

class DekAdoptionException : public std::runtime_error {
 public:
  explicit DekAdoptionException(DekAdoptionFailure reason)
      : std::runtime_error(("DekAdoptionException(" + dekAdoptionFailureName(reason) + ")").toStdString()),
        reason_(reason) {}
  DekAdoptionFailure reason() const noexcept { return reason_; }

 private:
  DekAdoptionFailure reason_;
};

// Private copies of both keys of one renewal handle. The lock path closes them from the UI thread while a
// re-encryption may use them on the database's worker, hence the mutex.
class _RotationKeys {
 public:
  _RotationKeys(SecureBytes oldKey, SecureBytes nextKey);
  ~_RotationKeys();
  _RotationKeys(const _RotationKeys&) = delete;
  _RotationKeys& operator=(const _RotationKeys&) = delete;
  // Runs `use` with both keys; StateError "The DEK rotation handle was closed (vault locked)" once closed.
  template <typename T>
  T with(const std::function<T(const SecureBytes& oldKey, const SecureBytes& nextKey)>& use) {
    std::lock_guard guard(mutex_);
    throwIfClosed();
    return use(old_, next_);
  }
  void close();
  bool closed() const { return closed_.load(); }
  // How many key pairs exist that are not closed, wherever they are held.
  static int openCount();

 private:
  void throwIfClosed() const;
  std::mutex mutex_;
  std::atomic<bool> closed_{false};
  SecureBytes old_;
  SecureBytes next_;
};

// The handle on a pending renewal.
struct DekRotation {
  VaultKeyIdentity from;
  VaultKeyIdentity to;
  bool adopted = false;
  DekRotationStage stage = DekRotationStage::cloudCommitted;
  std::optional<DekRotationUploadTarget> uploadTarget;
  std::shared_ptr<_RotationKeys> keys;
  // Proofs of the new identity.
  Json proofs = Json::array();

  // Re-seals one stored payload from the old to the new key; a payload no key opens comes back unchanged.
  // Safe to call from a worker thread.
  QString reencrypt(const QString& text) const;
  QString decryptWithNewKey(const QString& text) const;
};

enum class DekRotationResume { none, completed, deferred, blocked, abandoned };
QString dekRotationResumeName(DekRotationResume outcome);

// What the unlock saw of a pending renewal.
struct PendingRotationSnapshot {
  std::optional<QString> targetDekId;
  bool adopted = false;
  bool blocked = false;

  bool operator==(const PendingRotationSnapshot&) const = default;
};

enum class RecoveryResetResult { reset, wrongKey, finishRenewalFirst, throttled };

}  // namespace kv
