// The pending renewal record: its MAC, the sequence counter that makes an old copy detectable, the checks every
// reader applies, the regaining of both keys and the setting aside of a record that cannot go on.
#include "app/services/crypto_service.h"
#include "app/services/crypto_service_state.h"
#include "app/services/key_labels.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/hash.h"
#include "platform/storage/secure_key_value_store.h"

namespace kv {

using crypto_service_detail::logLine;
using crypto_service_detail::nowMs;
using crypto_service_detail::state;
using namespace key_store;

// Folds the XOR of the byte pairs into diff and tests it only at the end, so the running time does
// not show where two values first differ. An early return inside the loop would lose that.
bool CryptoService::_sameBytes(ByteView a, ByteView b) {
  if (a.size() != b.size()) return false;
  uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= uint8_t(a[i] ^ b[i]);
  return diff == 0;
}

bool CryptoService::_sameText(const std::optional<QString>& a, const QString& b) {
  if (!a) return false;
  const QByteArray left = a->toUtf8();
  const QByteArray right = b.toUtf8();
  return _sameBytes(byteView(left), byteView(right));
}

QString CryptoService::_recordMac(ByteView newKey, const _PendingRotation& record) {
  const SecureBytes subkey = _subkey(newKey, key_labels::kRotationRecordMacSubkey);
  const QByteArray canonical = record.canonical();
  return crypto::toBase64(crypto::hmacSha256(subkey, byteView(canonical)));
}

QCoro::Task<std::optional<_PendingRotation>> CryptoService::_readPendingRotation() {
  const std::optional<QString> text = co_await storage().read(kRotationPending);
  if (!text || text->isEmpty()) co_return std::nullopt;
  try {
    co_return _PendingRotation::fromJson(parseJson(*text));
  } catch (...) {
    logLine(QStringLiteral("CryptoService: unreadable pending rotation (") + errorKind(std::current_exception()) +
            u')');
  }
  co_return std::nullopt;
}

// The MAC is computed over the record as passed in, so seq and stage must have their final values
// before this call. The key is cleared before the write suspends, since it is not needed while
// storage works.
QCoro::Task<> CryptoService::_writePendingRotation(_PendingRotation record, SecureBytes newKey) {
  const _PendingRotation signedCopy = record._copy(record.seq, record.stage, _recordMac(newKey, record));
  newKey.clear();
  co_await storage().write(kRotationPending, QString::fromUtf8(dumpJson(signedCopy.toJson())));
}

// A missing or non-numeric counter reads as 0, a value that _validatePendingRotation does not take
// for a counter one step behind.
QCoro::Task<qint64> CryptoService::_rotationSeq() {
  const std::optional<QString> text = co_await storage().read(kRotationSeq);
  if (!text) co_return 0;
  bool ok = false;
  const qint64 value = text->toLongLong(&ok);
  co_return ok ? value : 0;
}

QCoro::Task<qint64> CryptoService::_nextRotationSeq() {
  const qint64 next = (co_await _rotationSeq()) + 1;
  co_await storage().write(kRotationSeq, QString::number(next));
  co_return next;
}

// Record first, counter second. With both at 4, the record is written with 5, then the counter. An
// interruption in between leaves record 5 beside counter 4, which _validatePendingRotation can
// accept and repair; the reverse order would leave record 4 beside counter 5, refused as replayed.
QCoro::Task<> CryptoService::_writeNextStage(_PendingRotation record, SecureBytes newKey) {
  const qint64 counter = co_await _rotationSeq();
  const qint64 next = std::max(record.seq, counter) + 1;
  co_await _writePendingRotation(record.withStage(next), std::move(newKey));
  co_await storage().write(kRotationSeq, QString::number(next));
}

QCoro::Task<> CryptoService::_deletePendingRotation() {
  const std::optional<_PendingRotation> record = co_await _readPendingRotation();
  SecureKeyValueStore& store = storage();
  co_await store.delete_(kRotationPending);
  co_await store.delete_(kDekRotationPasswordChange);
  qint64 counter = co_await _rotationSeq();
  // The counter must end above the deleted record's number, or a copy put back would match it
  // again. With counter 4 and record 5, a plain step would store 5 and fit the copy; taking over 5
  // first stores 6.
  if (record && record->seq == counter + 1) counter = record->seq;
  co_await store.write(kRotationSeq, QString::number(counter + 1));
  _forgetRotationAlternateDek();
  _closeRotationHandles();
}

QCoro::Task<> CryptoService::_validatePendingRotation(_PendingRotation record, SecureBytes oldKey, SecureBytes newKey) {
  // Clears both key copies however the coroutine body ends, also when a check below throws.
  struct Wipe {
    SecureBytes& a;
    SecureBytes& b;
    ~Wipe() {
      a.clear();
      b.clear();
    }
  } wipeKeys{oldKey, newKey};
  // The key ids come first: the MAC below is computed with newKey, so its result means something
  // only once that key is the one the record names.
  if (!_sameText(dekIdFor(oldKey), record.from.dekId) || !_sameText(dekIdFor(newKey), record.to.dekId)) {
    throw DekRotationIntegrityException(QStringLiteral("key ids"));
  }
  if (!record.mac || !_sameText(*record.mac, _recordMac(newKey, record))) {
    throw DekRotationIntegrityException(QStringLiteral("record MAC"));
  }
  const qint64 counter = co_await _rotationSeq();
  // _writeNextStage can be interrupted after writing the record and before the counter. That gap
  // is exactly one, so a record ahead by one is let through, but not in the prepared stage, not
  // when adopted and not with a counter of 0.
  const bool advanced = counter >= 1 && record.seq == counter + 1 && record.stage != DekRotationStage::prepared &&
                        !record.adopted;
  if (record.seq != counter && !advanced) throw DekRotationIntegrityException(QStringLiteral("replayed record"));
  if (record.from.vaultId != record.to.vaultId) throw DekRotationIntegrityException(QStringLiteral("vault id"));
  // A plain renewal from generation 3 must lead to 4. An adopted one may jump, say from 3 to 5, or
  // stay at 3 if the key id differs; going back to 2 is refused.
  const bool generationOk =
      record.adopted ? (record.to.dekGeneration > record.from.dekGeneration ||
                        (record.to.dekGeneration == record.from.dekGeneration && record.to.dekId != record.from.dekId))
                     : record.to.dekGeneration == record.from.dekGeneration + 1;
  if (!generationOk) throw DekRotationIntegrityException(QStringLiteral("generation"));
  for (const char* key : {"master_salt", "wrapped_dek_master", "recovery_salt", "wrapped_dek_recovery",
                          "verification_token"}) {
    const std::optional<QString> value = record.wrap(key);
    if (!value || value->isEmpty()) {
      throw DekRotationIntegrityException(QStringLiteral("missing ") + QString::fromLatin1(key));
    }
  }
  bool tokenOk = false;
  try {
    tokenOk = _tokenOpensWith(newKey, *record.wrap("verification_token"));
  } catch (...) {
  }
  if (!tokenOk) throw DekRotationIntegrityException(QStringLiteral("verification token"));
  auto reading = _storedIdentity();
  const std::optional<VaultKeyIdentity> stored = co_await reading;
  // Compared only while the stored identity still names the old key; with no stored identity, or
  // one naming another key, this check does not apply.
  if (stored && stored->dekId == record.from.dekId && !(*stored == record.from)) {
    throw DekRotationIntegrityException(QStringLiteral("origin identity"));
  }
  // The counter catches up only after the checks have passed. It is read again because the code
  // has suspended since, and a higher counter must not be lowered.
  if (advanced) {
    const qint64 now = co_await _rotationSeq();
    if (now < record.seq) co_await storage().write(kRotationSeq, QString::number(record.seq));
  }
}

// Either key of the renewal may be the installed one. Its id decides which cross-wrap it opens to
// regain the other key; if it is neither of the two, the result is none rather than an error.
QCoro::Task<std::optional<CryptoService::RotationKeyPair>> CryptoService::_pendingRotationKeys(_PendingRotation record,
                                                                                              bool verify) {
  SecureBytes installed = _requireDek().clone();
  const QString installedId = dekIdFor(installed);
  RotationKeyPair pair;
  try {
    if (_sameText(record.from.dekId, installedId)) {
      pair.oldDek = std::move(installed);
      try {
        pair.newDek = openBytes(pair.oldDek, record.newUnderOld);
      } catch (...) {
        throw DekRotationIntegrityException(QStringLiteral("cross-wrap"));
      }
    } else if (_sameText(record.to.dekId, installedId)) {
      pair.newDek = std::move(installed);
      try {
        pair.oldDek = openBytes(pair.newDek, record.oldUnderNew);
      } catch (...) {
        throw DekRotationIntegrityException(QStringLiteral("cross-wrap"));
      }
    } else {
      installed.clear();
      co_return std::nullopt;
    }
    if (verify) {
      // Validation gets clones because it clears the keys it is given, while the pair must survive
      // for the caller.
      auto validating = _validatePendingRotation(record, pair.oldDek.clone(), pair.newDek.clone());
      co_await validating;
    }
  } catch (...) {
    installed.clear();
    pair.oldDek.clear();
    pair.newDek.clear();
    throw;
  }
  co_return std::move(pair);
}

QCoro::Task<> CryptoService::_setAsideRotationRecord(QString rawText, std::optional<_PendingRotation> record) {
  // Before the record goes, the key it wraps under the installed one is saved in the abandoned
  // list. A failure here is swallowed, so the record is still set aside.
  if (record && isUnlocked()) {
    try {
      SecureBytes installed = _requireDek().clone();
      for (const QString& cross : {record->newUnderOld, record->oldUnderNew}) {
        SecureBytes other;
        try {
          other = openBytes(installed, cross);
        } catch (...) {
          continue;
        }
        const QString id = dekIdFor(other);
        Json entries = co_await _readAbandonedDeks();
        Json kept = Json::array();
        for (const Json& entry : entries) {
          if (jsonString(entry, "dek_id") != id) kept.push_back(entry);
        }
        kept.push_back(Json{{"dek_id", toUtf8(id)}, {"wrapped", toUtf8(sealBytes(installed, other))},
                            {"created_at", nowMs()}});
        other.clear();
        co_await _writeAbandonedDeks(std::move(kept));
        break;
      }
      installed.clear();
    } catch (...) {
    }
  }
  Json record2 = Json::object();
  record2["archived_at"] = nowMs();
  record2["reason"] = "blocked-rotation";
  record2["keys"] = Json{{toUtf8(kRotationPending), toUtf8(rawText)}};
  // The archive takes the raw text before the delete; if archiving throws, the pending record is
  // still in place.
  co_await _appendVaultArchive(std::move(record2));
  co_await _deletePendingRotation();
  _closeRotationHandles();
  logLine(QStringLiteral("CryptoService: blocked DEK rotation record set aside"));
}

QCoro::Task<std::optional<PendingRotationSnapshot>> CryptoService::takePendingRotationSnapshot() {
  if (!isUnlocked()) co_return std::nullopt;
  try {
    auto pending = pendingDekRotation();
    const std::optional<DekRotation> rotation = co_await pending;
    if (!rotation) co_return std::nullopt;
    co_return PendingRotationSnapshot{rotation->to.dekId, rotation->adopted, false};
  } catch (const DekRotationIntegrityException&) {
    // A record that fails its checks is reported with the last flag set and no key id, which keeps
    // it distinct from no renewal at all. Other errors are logged and look like none.
    co_return PendingRotationSnapshot{std::nullopt, false, true};
  } catch (...) {
    logLine(QStringLiteral("VaultKey: pending rotation not readable at unlock (") +
            errorKind(std::current_exception()) + u')');
  }
  co_return std::nullopt;
}

}  // namespace kv
