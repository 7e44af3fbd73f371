// Adoption of a key renewal made elsewhere, its handle, completion, abandonment and resume after any
// interruption, and the alternate keys that open data sealed under the other key meanwhile.
#include "app/models/format_exception.h"
#include "app/services/crypto_service.h"
#include "app/services/crypto_service_state.h"
#include "platform/storage/secure_key_value_store.h"

namespace kv {

using crypto_service_detail::logLine;
using crypto_service_detail::misplaced;
using crypto_service_detail::nowMs;
using crypto_service_detail::state;
using namespace key_store;

namespace {

// The one list of values that must change together. Adoption, completion and the repair in
// resumeDekRotationIfNeeded walk it, and the list handed to _wrapsMac is built in this order, so a
// new wrap belongs here and not in the single loops.
const QStringList& wrapKeys() {
  static const QStringList keys = {kMasterSalt, kWrappedDekMaster, kRecoverySalt, kWrappedDekRecovery,
                                   kVerificationToken};
  return keys;
}

// A wrap the record lacks becomes an empty string instead of being left out, so the result has one
// pair for each name, in the order of wrapKeys().
CryptoService::Wraps wrapsOf(const _PendingRotation& record) {
  CryptoService::Wraps out;
  for (const QString& key : wrapKeys()) out.append({key, record.wrap(toUtf8(key).c_str()).value_or(QString())});
  return out;
}

// Does not return. The code after a call counts on that when it reads the optional just checked.
void refuse(DekAdoptionFailure reason) { throw DekAdoptionException(reason); }

}  // namespace

// --- Adoption ---

QCoro::Task<DekRotation> CryptoService::prepareDekAdoption(Json cloudMap, QString secret) {
  // Both key copies are wiped on every way out; a lock at any await ends the adoption.
  SecureBytes oldKey = _requireDek().clone();
  std::optional<SecureBytes> newKey;
  // Declared after both keys, so it is destroyed before them and its references are still good
  // when it wipes. That holds for a normal return, for refuse() and for an exception out of an
  // await.
  struct Wipe {
    SecureBytes& a;
    std::optional<SecureBytes>& b;
    ~Wipe() {
      a.clear();
      if (b) b->clear();
    }
  } wipeKeys{oldKey, newKey};
  // Taken before the first await, so the require() calls after the awaits below measure against
  // the key that was cloned above.
  const KeyHold hold = KeyHold::now();
  const std::optional<_PendingRotation> existing = co_await _readPendingRotation();
  hold.require();
  if (existing) throw StateError(QStringLiteral("A DEK rotation is already pending"));
  // A stored record that cannot be read is never overwritten: it goes to the archives before a new one is written.
  const std::optional<QString> unreadable = co_await storage().read(kRotationPending);
  hold.require();
  auto identityReading = currentVaultIdentity();
  const std::optional<VaultKeyIdentity> local = co_await identityReading;
  hold.require();
  if (!local) throw StateError(QStringLiteral("The vault key identity is unknown"));
  std::optional<VaultKeyIdentity> cloud;
  try {
    cloud = VaultKeyIdentity::fromEnvelopeFields(cloudMap);
  } catch (const FormatException&) {
    refuse(DekAdoptionFailure::tampered);
  }
  if (!cloud) refuse(DekAdoptionFailure::tampered);
  if (cloud->vaultId != local->vaultId) refuse(DekAdoptionFailure::otherVault);
  // With local generation 5, a cloud generation 4 is not newer, nor is 5 with the same key id.
  // Generation 5 with another id goes on to the checks below, where the proof has to settle it.
  if (cloud->dekGeneration < local->dekGeneration ||
      (cloud->dekGeneration == local->dekGeneration && cloud->dekId == local->dekId)) {
    refuse(DekAdoptionFailure::notNewer);
  }
  const bool retired = co_await _isRetiredDekId(local->vaultId, cloud->dekId);
  hold.require();
  // A higher generation that names the installed key again, or one already retired, is no renewal:
  // going on would bring an old key back as a new one.
  if (cloud->dekId == local->dekId || retired) {
    logLine(QStringLiteral("CryptoService: key renewal not adopted (not verified)"));
    refuse(DekAdoptionFailure::unverified);
  }
  Json wraps = Json::object();
  // All five wraps must be present and not empty before the secret is tried, so an incomplete
  // envelope is reported as tampered and not as a wrong secret.
  for (const QString& key : wrapKeys()) {
    const std::optional<QString> value = jsonString(cloudMap, toUtf8(key));
    if (!value || value->isEmpty()) refuse(DekAdoptionFailure::tampered);
    wraps[toUtf8(key)] = toUtf8(*value);
  }
  auto text = [&](const char* key) { return jsonString(wraps, key).value_or(QString()); };
  // The secret may be the password or the recovery key of the renewed vault. It is tried as the
  // password first, and only if that opens nothing against the recovery wrap.
  newKey =
      co_await unwrapExternalMasterDek(text("master_salt"), secret, text("verification_token"), text("wrapped_dek_master"));
  hold.require();
  if (!newKey) {
    std::optional<ExternalRecoveryDek> recovered = co_await unwrapExternalRecoveryDek(
        secret, text("recovery_salt"), text("verification_token"), text("wrapped_dek_recovery"));
    if (recovered) newKey = std::move(recovered->dek);
    hold.require();
  }
  if (!newKey) refuse(DekAdoptionFailure::wrongSecret);
  // The wraps may open and still hold another key than the envelope names; the id derived from the
  // opened key has to agree.
  if (dekIdFor(*newKey) != cloud->dekId) refuse(DekAdoptionFailure::tampered);
  Wraps list;
  for (const QString& key : wrapKeys()) list.append({key, text(toUtf8(key).c_str())});
  const std::optional<QString> mac = jsonString(cloudMap, "key_wraps_mac");
  // The MAC is made with the new key over the identity and the five wraps together. It catches an
  // envelope in which a single wrap was swapped although the one just used still opens.
  if (!mac || mac->isEmpty() || !_sameText(*mac, _wrapsMac(*newKey, *cloud, list))) {
    refuse(DekAdoptionFailure::tampered);
  }
  wraps["key_wraps_mac"] = toUtf8(*mac);
  const std::optional<QString> data = jsonString(cloudMap, "data");
  if (!data || data->isEmpty()) refuse(DekAdoptionFailure::tampered);
  std::optional<VaultKeyIdentity> dataIdentity;
  try {
    // The outer identity can be read without a key, the inner one is sealed under the new key.
    // Both have to be equal, which ties the data to the generation and vault the envelope claims.
    QString plain = openText(*newKey, *data);
    dataIdentity = VaultKeyIdentity::fromEnvelopeFields(parseJson(plain));
    wipe(plain);
  } catch (...) {
    refuse(DekAdoptionFailure::tampered);
  }
  if (!dataIdentity || !(*dataIdentity == *cloud)) refuse(DekAdoptionFailure::tampered);
  const Json proofs = cloudMap.contains("dek_proofs") ? cloudMap["dek_proofs"] : Json();
  // The checks above can be met with the new key alone. This one needs a MAC keyed from the key
  // installed here, so it shows that a holder of the present key made the step to the new one.
  if (!verifyDekProofs(oldKey, local->dekGeneration, proofs, *newKey, cloud->dekGeneration, cloud->vaultId)) {
    logLine(QStringLiteral("CryptoService: key renewal not adopted (not verified)"));
    refuse(DekAdoptionFailure::unverified);
  }
  // Stored ahead of the record: for an adopted renewal _pendingDekProofs cannot build an entry
  // itself and would otherwise return an empty list after a restart.
  co_await _writeDekProofs(*cloud, wellFormedDekProofs(proofs, cloud->dekGeneration));
  hold.require();
  // No usable record was found at the start, so text under this key is one that could not be read.
  // It is moved only now, when each check has passed, so a refused adoption leaves storage as it
  // was.
  if (unreadable) {
    co_await _setAsideRotationRecord(*unreadable, std::nullopt);
    hold.require();
  }
  _PendingRotation record;
  record.seq = co_await _nextRotationSeq();
  hold.require();
  // The cloud already holds the new key, so the record starts at the last stage: a resume then
  // finishes it and neither asks the cloud nor abandons it.
  record.stage = DekRotationStage::cloudCommitted;
  record.adopted = true;
  record.from = *local;
  record.to = *cloud;
  record.wraps = wraps;
  // Each key is sealed under the other, so whichever of the two is installed or regained later
  // leads to its partner.
  record.newUnderOld = sealBytes(oldKey, *newKey);
  record.oldUnderNew = sealBytes(*newKey, oldKey);
  record.createdAt = nowMs();
  co_await _writePendingRotation(record, newKey->clone());
  // The cached list may date from before this record and would lack the new key.
  _forgetRotationAlternateDek();
  hold.require();
  const std::optional<Json> stored = co_await _storedDekProofsOf(*cloud);
  hold.require();
  co_return _rotationOf(record, oldKey, *newKey, stored.value_or(Json::array()));
}

// The password opens the new key, but the old one is installed, because stored data and wraps are
// still on the old side until completion. A wrong password, a record that does not validate or a
// failed open all give false; an error while reading the record is thrown.
QCoro::Task<bool> CryptoService::_unlockWithPendingRotationPassword(QString password) {
  const auto held = wipedAtScopeEnd(password);
  const std::optional<_PendingRotation> record = co_await _readPendingRotation();
  if (!record) co_return false;
  SecureBytes newKey;
  SecureBytes oldKey;
  bool unlocked = false;
  try {
    std::optional<SecureBytes> opened =
        co_await unwrapExternalMasterDek(record->wrap("master_salt").value_or(QString()), password,
                                         record->wrap("verification_token").value_or(QString()),
                                         record->wrap("wrapped_dek_master").value_or(QString()));
    // Only the key the record names as its target may go on to open the old one.
    if (opened && _sameText(dekIdFor(*opened), record->to.dekId)) {
      newKey = std::move(*opened);
      oldKey = openBytes(newKey, record->oldUnderNew);
      // Validation comes before _setDek, so a record that does not hold together installs nothing.
      co_await _validatePendingRotation(*record, oldKey.clone(), newKey.clone());
      _setDek(oldKey);
      _recordMasterPasswordEntry();
      logLine(QStringLiteral("CryptoService: unlocked with the password of a pending DEK rotation"));
      unlocked = true;
    }
  } catch (...) {
    unlocked = false;
  }
  newKey.clear();
  oldKey.clear();
  co_return unlocked;
}

// The marker names the key of the renewal it was written for. One left from another renewal does
// not match the pending record and gives false, and so does an adopted renewal.
QCoro::Task<bool> CryptoService::pendingDekRotationChangesPassword() {
  const std::optional<QString> marker = co_await storage().read(kDekRotationPasswordChange);
  if (!marker || marker->isEmpty()) co_return false;
  const std::optional<_PendingRotation> record = co_await _readPendingRotation();
  co_return record && !record->adopted && *marker == record->to.dekId;
}

// --- Handle ---

DekRotation CryptoService::_rotationOf(const _PendingRotation& record, ByteView oldKey, ByteView newKey, Json proofs) {
  // Every read of the same renewal shares one pair of key copies; another renewal's pair is closed.
  auto& s = state();
  // The pair is reused only while it is open and both identities match. Otherwise it is closed
  // before being replaced, which also takes the keys from handles given out earlier for the other
  // renewal.
  if (!s.rotationKeys || s.rotationKeys->closed() || !(s.rotationFrom == record.from) || !(s.rotationTo == record.to)) {
    if (s.rotationKeys) s.rotationKeys->close();
    s.rotationKeys = std::make_shared<_RotationKeys>(SecureBytes(oldKey), SecureBytes(newKey));
    s.rotationFrom = record.from;
    s.rotationTo = record.to;
  }
  std::shared_ptr<_RotationKeys> keys = s.rotationKeys;
  DekRotation rotation;
  rotation.from = record.from;
  rotation.to = record.to;
  rotation.adopted = record.adopted;
  rotation.stage = record.stage;
  rotation.uploadTarget = record.uploadTarget;
  rotation.keys = std::move(keys);
  rotation.proofs = std::move(proofs);
  return rotation;
}

// close() reaches every handle that shares the pair; reset() only drops the reference held in the
// state, and the handles keep the closed object.
void CryptoService::_closeRotationHandles() {
  auto& keys = state().rotationKeys;
  if (keys) keys->close();
  keys.reset();
}

int CryptoService::liveRotationHandles() { return _RotationKeys::openCount(); }

// Empty means that there is no record, or that there was one whose keys could not be regained and
// that has now been set aside. A record that fails its integrity check is thrown instead, and
// resumeDekRotationIfNeeded turns that into a repair.
QCoro::Task<std::optional<DekRotation>> CryptoService::pendingDekRotation() {
  const KeyHold hold = KeyHold::now();
  const std::optional<_PendingRotation> record = co_await _readPendingRotation();
  if (!record) co_return std::nullopt;
  std::optional<RotationKeyPair> pair = co_await _pendingRotationKeys(*record);
  if (!pair) {
    // It belongs to neither installed key: kept in the archives, not deleted.
    const std::optional<QString> raw = co_await storage().read(kRotationPending);
    co_await _setAsideRotationRecord(raw.value_or(QString()), record);
    co_return std::nullopt;
  }
  std::optional<DekRotation> rotation;
  try {
    // _pendingDekProofs wipes what it is given, so it gets clones; the pair is still needed for
    // the handle below.
    const Json proofs = co_await _pendingDekProofs(*record, pair->oldDek.clone(), pair->newDek.clone());
    // A lock meanwhile closed the handles; none is made after it.
    hold.require();
    rotation = _rotationOf(*record, pair->oldDek, pair->newDek, proofs);
  } catch (...) {
    pair->oldDek.clear();
    pair->newDek.clear();
    throw;
  }
  pair->oldDek.clear();
  pair->newDek.clear();
  co_return rotation;
}

// The record is read again, since the caller's handle may be older than what is stored, and it
// must lead to the same target. The new key moves on to _writeNextStage, so only the old copy is
// wiped here.
QCoro::Task<> CryptoService::markDekRotationCloudCommitted(DekRotation rotation) {
  const std::optional<_PendingRotation> record = co_await _readPendingRotation();
  if (!record || !(record->to == rotation.to)) throw StateError(QStringLiteral("No matching pending DEK rotation"));
  std::optional<RotationKeyPair> pair = co_await _pendingRotationKeys(*record);
  if (!pair) throw StateError(QStringLiteral("The pending DEK rotation does not belong to this vault"));
  pair->oldDek.clear();
  co_await _writeNextStage(*record, std::move(pair->newDek));
}

// --- Completion ---

QCoro::Task<> CryptoService::completeDekRotation(DekRotation rotation) {
  SecureKeyValueStore& store = storage();
  const KeyHold hold = KeyHold::now();
  const std::optional<_PendingRotation> record = co_await _readPendingRotation();
  if (!record) {
    if (isUnlocked()) {
      auto reading = _storedIdentity();
      const std::optional<VaultKeyIdentity> stored = co_await reading;
      // Completing twice is no error: without a record, a stored identity equal to the target
      // shows that the work is done.
      if (stored && *stored == rotation.to) co_return;
    }
    throw StateError(QStringLiteral("No pending DEK rotation"));
  }
  if (!(record->to == rotation.to)) throw StateError(QStringLiteral("A different DEK rotation is pending"));
  std::optional<RotationKeyPair> pair = co_await _pendingRotationKeys(*record);
  if (!pair) throw StateError(QStringLiteral("The pending DEK rotation does not belong to this vault"));
  // Declared outside the try so that the handler can still wipe keys opened before a failure.
  OpenedKeys abandoned;
  try {
    const SecureBytes& newKey = pair->newDek;
    const SecureBytes& oldKey = pair->oldDek;
    // The old key is kept, sealed under the new one, before anything else is changed. The record
    // goes last, so a run broken off in between starts again from here and writes the same old key
    // once more.
    Json previous = Json::object();
    previous["generation"] = record->from.dekGeneration;
    previous["dek_id"] = toUtf8(record->from.dekId);
    previous["wrapped"] = toUtf8(sealBytes(newKey, oldKey));
    previous["created_at"] = nowMs();
    co_await store.write(kDekPrevWrapped, QString::fromUtf8(dumpJson(previous)));

    const Json entries = co_await _readAbandonedDeks();
    if (!entries.empty()) {
      abandoned = co_await _openAbandonedDeks();
      Json resealed = Json::array();
      // Entries that did not open keep their old wrapping instead of being dropped; the others are
      // sealed again under the new key. The list is therefore as long as before.
      for (const Json& entry : entries) {
        Json next = entry;
        const std::optional<QString> id = jsonString(entry, "dek_id");
        for (const auto& opened : abandoned) {
          if (id && opened.first == *id) next["wrapped"] = toUtf8(sealBytes(newKey, opened.second));
        }
        resealed.push_back(std::move(next));
      }
      for (auto& opened : abandoned) opened.second.clear();
      abandoned.clear();
      co_await _writeAbandonedDeks(std::move(resealed));
    }

    const std::optional<QString> dbKey = co_await store.read(kDbKeyWrapped);
    if (dbKey) {
      // Every copy of the passphrase is wiped however this step ends, a failed write included.
      std::optional<QString> passphrase;
      QByteArray utf8;
      QString reopened;
      struct Wipe {
        std::optional<QString>& text;
        QByteArray& bytes;
        QString& again;
        ~Wipe() {
          if (text) wipe(*text);
          wipe(bytes);
          wipe(again);
        }
      } wiped{passphrase, utf8, reopened};
      // On a first run the passphrase is still under the old key. After an interruption it may
      // already be under the new one, so both are tried, the new one first.
      for (const SecureBytes* key : {&newKey, &oldKey}) {
        if (passphrase) break;
        try {
          passphrase = openText(*key, *dbKey);
        } catch (...) {
        }
      }
      if (!passphrase) throw StateError(QStringLiteral("The database key cannot be re-wrapped"));
      utf8 = passphrase->toUtf8();
      const QString resealed = sealBytes(newKey, byteView(utf8));
      wipe(utf8);
      // The page key is sealed under the old data key; the next open derives and keeps it again.
      co_await discardDbPageKey();
      co_await store.write(kDbKeyWrapped, resealed);
      // The passphrase is read back and opened with the new key before the wraps change. If it did
      // not arrive intact, the throw leaves the record and the old wraps in place.
      const std::optional<QString> readBack = co_await store.read(kDbKeyWrapped);
      bool verified = false;
      try {
        if (readBack) reopened = openText(newKey, *readBack);
        verified = readBack && reopened == *passphrase;
      } catch (...) {
      }
      if (!verified) throw StateError(QStringLiteral("The re-wrapped database key could not be verified"));
      _markDbKeyBound(newKey.span());
    }

    // From this step on the stored password and recovery wraps lead to the new key, so it has to
    // follow the database key: otherwise an unlock could yield a key that does not open it.
    StoredValues values;
    for (const auto& entry : wrapsOf(*record)) values.append(entry);
    co_await _replaceStoredValuesVerified(values);
    co_await store.delete_(kRecoveryKeyUnconfirmed);
    // After a lock the stored steps are finished, but no key comes back: the vault stays locked.
    if (hold.held() && !_sameBytes(*state().dekBytes, newKey)) _setDek(newKey);
    // The hardware wrap is refreshed only while the new key is installed; after a lock there is no
    // key to refresh it with.
    if (isUnlocked() && _sameBytes(*state().dekBytes, newKey)) {
      auto refresh = hooks().refreshHardwareWrap;
      co_await refresh(HardwareUnlockEvent::rotation);
    }
    // The old key is retired and the new identity written before the record is deleted. A stop in
    // between leaves the record, and the repair in resumeDekRotationIfNeeded therefore accepts a
    // stored identity of either side.
    co_await _retireKey(record->from, record->to);
    co_await _writeIdentity(record->to);
    co_await store.delete_(kDekRotationDue);
    co_await _deletePendingRotation();
  } catch (...) {
    for (auto& opened : abandoned) opened.second.clear();
    pair->oldDek.clear();
    pair->newDek.clear();
    throw;
  }
  pair->oldDek.clear();
  pair->newDek.clear();
  logLine(QStringLiteral("CryptoService: DEK rotation completed (generation ") +
          QString::number(record->to.dekGeneration) + u')');
}

// --- Abandonment ---

QCoro::Task<> CryptoService::abandonDekRotation(std::optional<QString> dbDekId, qint64 dbGeneration, bool dropUploading) {
  // Nothing pending counts as already abandoned, even while the vault is locked.
  const std::optional<_PendingRotation> record = co_await _readPendingRotation();
  if (!record) co_return;
  if (!isUnlocked()) throw StateError(QStringLiteral("Unlock the vault before abandoning a DEK rotation"));
  const KeyHold hold = KeyHold::now();
  // A prepared renewal may go at any time. An uploading one goes only when the caller passes
  // dropUploading, because the cloud may hold the new key by then; a committed one is refused
  // here.
  if (!(record->stage == DekRotationStage::prepared ||
        (record->stage == DekRotationStage::uploading && dropUploading))) {
    throw StateError(QStringLiteral("A committed (or possibly uploaded) DEK rotation cannot be abandoned"));
  }
  // Either sign is enough. For a renewal from 4 to 5, database generation 5 blocks and 4 does not.
  // If both sides have the same generation the number says nothing, and only the key id counts.
  const bool dbOnNew = (dbDekId && *dbDekId == record->to.dekId) ||
                       (record->from.dekGeneration < record->to.dekGeneration && dbGeneration >= record->to.dekGeneration);
  if (dbOnNew) throw StateError(QStringLiteral("The database already uses the new DEK; finish the rotation instead"));
  std::optional<RotationKeyPair> pair;
  try {
    // An exception leaves the pair empty, so the record takes the branch into the archives and the
    // abandonment still succeeds.
    pair = co_await _pendingRotationKeys(*record, false);
  } catch (...) {
  }
  if (pair) {
    const Json entries = co_await _readAbandonedDeks();
    Json kept = Json::array();
    // An earlier entry for this key is left out, so the one added below replaces it instead of
    // standing beside it.
    for (const Json& entry : entries) {
      if (jsonString(entry, "dek_id") != record->to.dekId) kept.push_back(entry);
    }
    // The new key is kept, sealed under the old one, and written before the record is deleted:
    // data already sealed under it stays readable through _rotationAlternateDeks.
    kept.push_back(Json{{"dek_id", toUtf8(record->to.dekId)},
                        {"wrapped", toUtf8(sealBytes(pair->oldDek, pair->newDek))},
                        {"created_at", nowMs()}});
    co_await _writeAbandonedDeks(std::move(kept));
    if (hold.held() && !_sameBytes(*state().dekBytes, pair->oldDek)) _setDek(pair->oldDek);
    pair->oldDek.clear();
    pair->newDek.clear();
    co_await _deletePendingRotation();
  } else {
    // Neither key can be regained from it: kept in the archives like every record that cannot be used.
    const std::optional<QString> raw = co_await storage().read(kRotationPending);
    co_await _setAsideRotationRecord(raw.value_or(QString()), record);
  }
  _closeRotationHandles();
  logLine(QStringLiteral("CryptoService: pending DEK rotation abandoned"));
}

// --- Resume ---

namespace {

// A known key id decides alone. Without one the generation counts, but only if the renewal raises
// it: from 5 to 5 with database generation 5 the answer is false. A missing generation reads as 0.
bool dbStrictlyAt(const std::optional<QString>& dbDekId, std::optional<qint64> dbGeneration,
                  const VaultKeyIdentity& from, const VaultKeyIdentity& to) {
  if (dbDekId) return *dbDekId == to.dekId;
  return from.dekGeneration < to.dekGeneration && dbGeneration.value_or(0) >= to.dekGeneration;
}

// Leans the other way when in doubt: from 5 to 5 with database generation 5 and no id this is
// true. It guards the setting aside of a record, where a doubtful database has to count as moved.
bool dbLooselyAt(const std::optional<QString>& dbDekId, std::optional<qint64> dbGeneration,
                 const VaultKeyIdentity& to) {
  if (dbDekId) return *dbDekId == to.dekId;
  return dbGeneration.value_or(0) >= to.dekGeneration;
}

}  // namespace

QCoro::Task<DekRotationResume> CryptoService::resumeDekRotationIfNeeded(
    std::optional<QString> dbDekId, std::optional<qint64> dbGeneration, Reencrypt reencrypt, RemoteDekId remoteDekId,
    std::optional<DekRotationUploadTarget> remoteSource) {
  _requireDek();
  const std::optional<QString> raw = co_await storage().read(kRotationPending);
  if (!raw) co_return DekRotationResume::none;
  std::optional<_PendingRotation> record;
  try {
    // Parsed here and not through _readPendingRotation, to keep no record apart from an unreadable
    // one: the first gives none, the second is archived and gives blocked.
    record = _PendingRotation::fromJson(parseJson(*raw));
  } catch (...) {
    logLine(QStringLiteral("CryptoService: unreadable pending rotation (") + errorKind(std::current_exception()) + u')');
  }
  if (!record) {
    co_await _setAsideRotationRecord(*raw, std::nullopt);
    co_return DekRotationResume::blocked;
  }
  std::optional<DekRotation> rotation;
  // The reason is carried out of the handler because C++ allows no co_await inside a catch block,
  // and the repair below has to await.
  std::optional<QString> blockedReason;
  try {
    auto pending = pendingDekRotation();
    rotation = co_await pending;
  } catch (const DekRotationIntegrityException& e) {
    blockedReason = e.reason();
  }
  if (blockedReason) {
    logLine(QStringLiteral("CryptoService: pending DEK rotation blocked (") + *blockedReason + u')');
    // Repair: a completion that replaced the wraps before the record was removed is finished; a record that
    // cannot be trusted while everything is still at the old key is set aside.
    auto reading = _storedIdentity();
    const std::optional<VaultKeyIdentity> stored = co_await reading;
    const QString installedId = dekIdFor(_requireDek());
    const VaultKeyIdentity& n = record->to;
    // Installed key, stored identity and database all still stand at the old key, so no step of
    // the renewal would be lost with the record.
    if (stored && stored->dekId == installedId && *stored == record->from &&
        !dbLooselyAt(dbDekId, dbGeneration, n)) {
      co_await _setAsideRotationRecord(*raw, record);
      co_return DekRotationResume::blocked;
    }
    // The opposite case: installed key and database are at the new key, while the stored identity
    // may be of either side, depending on whether _writeIdentity had run. When neither case fits,
    // the record stays where it is and the renewal stays blocked.
    if (stored && installedId == n.dekId && dbStrictlyAt(dbDekId, dbGeneration, record->from, n) &&
        (*stored == record->from || *stored == n) && stored->vaultId == n.vaultId &&
        n.dekGeneration >= stored->dekGeneration) {
      SecureBytes installedCopy = _requireDek().clone();
      auto tokenCheck = _storedTokenOpensWith(std::move(installedCopy));
      const bool tokenOpens = co_await tokenCheck;
      const Wraps recordWraps = wrapsOf(*record);
      auto wrapsCheck = _storedWrapsAre(recordWraps);
      const bool wrapsEqual = co_await wrapsCheck;
      // The stored token must open with the installed key and the stored wraps must equal those of
      // the record. Only then had the replacement of the wraps run to its end, and just the
      // closing steps are missing.
      if (tokenOpens && wrapsEqual) {
        for (const QString& key : wrapKeys()) co_await storage().delete_(misplaced(key));
        auto refresh = hooks().refreshHardwareWrap;
        co_await refresh(HardwareUnlockEvent::rotation);
        co_await _retireKey(record->from, n);
        co_await _writeIdentity(n);
        co_await storage().delete_(kDekRotationDue);
        // The same closing steps as in completeDekRotation, except that the untrusted record goes
        // to the archives instead of being deleted. The result is still blocked; a later call
        // finds no record and answers none.
        co_await _setAsideRotationRecord(*raw, record);
      }
    }
    co_return DekRotationResume::blocked;
  }
  // There was a record above, so an empty answer means that pendingDekRotation has just set it
  // aside.
  if (!rotation) co_return DekRotationResume::abandoned;
  const bool onNew = dbStrictlyAt(dbDekId, dbGeneration, rotation->from, rotation->to);
  // A database already at the new key overrides the stage: going back would leave it without its
  // key.
  bool finish = onNew;
  if (!finish) {
    switch (rotation->stage) {
      case DekRotationStage::cloudCommitted:
        finish = true;
        break;
      case DekRotationStage::uploading: {
        // At this stage only the cloud can tell whether the upload arrived. Without a way to ask,
        // nothing is changed and a later call tries again.
        if (!remoteDekId) co_return DekRotationResume::deferred;
        std::optional<QString> remote;
        try {
          auto asking = remoteDekId();
          remote = co_await asking;
        } catch (...) {
          logLine(QStringLiteral("CryptoService: cloud key id unavailable (") + errorKind(std::current_exception()) +
                  QStringLiteral("); rotation deferred"));
          co_return DekRotationResume::deferred;
        }
        if (remote == rotation->to.dekId) {
          // The stage is stored before the finish, so an interruption during the re-encryption
          // resumes as committed and does not have to ask the cloud again.
          co_await markDekRotationCloudCommitted(*rotation);
          finish = true;
          break;
        }
        // That the new key is not there proves something only if the place asked is the one
        // uploaded to. An answer from elsewhere defers; a record without a target takes the answer
        // as it is.
        if (rotation->uploadTarget && !(remoteSource == rotation->uploadTarget)) {
          logLine(QStringLiteral("CryptoService: cloud answer not from the upload target; rotation deferred"));
          co_return DekRotationResume::deferred;
        }
        // The cloud does not have the new key, so dropUploading lets the abandonment pass its
        // check on the stage.
        co_await abandonDekRotation(dbDekId, dbGeneration.value_or(0), true);
        co_return DekRotationResume::abandoned;
      }
      case DekRotationStage::prepared: {
        auto abandoning = abandonDekRotation(dbDekId, dbGeneration.value_or(0), false);
        co_await abandoning;
        co_return DekRotationResume::abandoned;
      }
    }
  }
  // Only a matching key id skips the re-encryption. If the database was judged to be at the new
  // key by its generation alone, reencrypt runs all the same.
  if (!(dbDekId && *dbDekId == rotation->to.dekId)) {
    auto running = reencrypt(*rotation);
    co_await running;
  }
  co_await completeDekRotation(*rotation);
  co_return DekRotationResume::completed;
}

// --- Alternate keys ---

QCoro::Task<std::vector<SecureBytes>> CryptoService::_rotationAlternateDeks() {
  auto& s = state();
  // Callers get clones, so they may wipe theirs without emptying the cache, and the cache can be
  // forgotten while they still use them.
  if (s.alternateDeks) {
    std::vector<SecureBytes> copies;
    for (const SecureBytes& key : *s.alternateDeks) copies.push_back(key.clone());
    co_return copies;
  }
  // An empty list is placed before the first await, so a call that arrives while this one is
  // reading returns at once with no keys instead of starting the same work again.
  s.alternateDeks.emplace();
  if (!isUnlocked()) co_return std::vector<SecureBytes>{};
  // Remembered before the awaits and compared after them, to notice that the installed key changed
  // in the meantime.
  const quint64 generation = s.generation;
  std::vector<SecureBytes> list;
  try {
    const std::optional<_PendingRotation> record = co_await _readPendingRotation();
    if (record) {
      std::optional<RotationKeyPair> pair = co_await _pendingRotationKeys(*record, false);
      if (pair && s.dekBytes) {
        // Of the two keys of the renewal the one that is not installed goes in: with the old key
        // installed that is the new one, otherwise the old one.
        list.push_back(_sameBytes(*s.dekBytes, pair->oldDek) ? pair->newDek.clone() : pair->oldDek.clone());
      }
    }
  } catch (...) {
  }
  try {
    OpenedKeys abandoned = co_await _openAbandonedDeks();
    // Abandoned keys follow the key of the pending renewal. The two sources are read in separate
    // try blocks, so a failure in one does not cost the keys of the other.
    for (auto& entry : abandoned) list.push_back(std::move(entry.second));
  } catch (...) {
  }
  std::vector<SecureBytes> copies;
  for (const SecureBytes& key : list) copies.push_back(key.clone());
  // A key installed or destroyed meanwhile forgot the cache; this list belongs to the old key.
  if (s.generation == generation && s.alternateDeks) {
    s.alternateDeks = std::move(list);
  } else {
    for (SecureBytes& key : list) key.clear();
  }
  co_return copies;
}

// The keys are wiped before the list is dropped. Afterwards the cache counts as not built, which
// differs from an empty list: the next call reads storage again.
void CryptoService::_forgetRotationAlternateDek() {
  auto& cached = state().alternateDeks;
  if (cached) {
    for (SecureBytes& key : *cached) key.clear();
  }
  cached.reset();
}

// Empty when no marker is stored. A marker that does not parse or is no object gives "unknown", so
// a damaged one still counts as a renewal that is due.
QCoro::Task<std::optional<QString>> CryptoService::dekRotationDueReason() {
  const std::optional<QString> text = co_await storage().read(kDekRotationDue);
  if (!text) co_return std::nullopt;
  try {
    const Json json = parseJson(*text);
    if (json.is_object()) co_return jsonString(json, "reason");
  } catch (...) {
  }
  co_return QStringLiteral("unknown");
}

}  // namespace kv
