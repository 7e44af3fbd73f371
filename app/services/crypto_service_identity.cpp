// The vault's identity, the key-wrap metadata handed to sync files with their MAC, the opening of another
// vault's wraps and the restore of a vault from them.
#include "app/models/format_exception.h"
#include "app/services/crypto_service.h"
#include "app/services/crypto_service_state.h"
#include "app/services/key_labels.h"
#include "app/services/recovery_key_text.h"
#include "platform/crypto/base64.h"
#include "platform/crypto/compare.h"
#include "platform/crypto/hash.h"
#include "platform/storage/secure_key_value_store.h"

namespace kv {

using crypto_service_detail::logLine;
using crypto_service_detail::state;
using namespace key_store;

namespace {

// Absent, empty, non-numeric and overflowing texts all give nullopt: "12" becomes 12, "12x"
// nothing.
std::optional<qint64> decimal(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return std::nullopt;
  bool ok = false;
  const qint64 value = text->toLongLong(&ok);
  if (!ok) return std::nullopt;
  return value;
}

std::optional<QString> wrapOf(const CryptoService::Wraps& wraps, const QString& key) {
  for (const auto& entry : wraps) {
    if (entry.first == key) return entry.second;
  }
  return std::nullopt;
}

// Before a restored vault's keys take the local ones' place: another vault's keys are archived, and the marks of
// the local database go unless that database is open now (it is re-bound to the restored key and stays).
QCoro::Task<> makeWayForRestoredVault(LocalVaultRelation relation, QString reason) {
  // For the same vault nothing happens here; with no local vault only the database marks go; for a
  // different one the archive comes first. If archiving throws, the restore ends before the local
  // keys are touched.
  if (relation == LocalVaultRelation::different) co_await CryptoService::archiveLocalVaultKeys(std::move(reason));
  if (relation != LocalVaultRelation::same && !CryptoService::openDbPassphrase()) {
    co_await CryptoService::_forgetVaultDatabase();
  }
}

}  // namespace

// Seals a fixed text with the data key. Whether a candidate key opens this token later shows if it
// is the right one, without touching user data.
QString CryptoService::_verificationTokenFor(ByteView key) {
  const QByteArray text(key_labels::kVerificationText.data(), qsizetype(key_labels::kVerificationText.size()));
  return sealBytes(key, byteView(text));
}

QCoro::Task<std::optional<VaultKeyIdentity>> CryptoService::_storedIdentity() {
  SecureKeyValueStore& store = storage();
  const std::optional<QString> vaultId = co_await store.read(kVaultId);
  const std::optional<QString> generationText = co_await store.read(kDekGeneration);
  const std::optional<QString> dekId = co_await store.read(kDekId);
  const std::optional<qint64> generation = decimal(generationText);
  // All three parts or none: a missing id or a generation that is not a number makes the whole
  // identity absent.
  if (!vaultId || !dekId || !generation) co_return std::nullopt;
  co_return VaultKeyIdentity{*vaultId, *generation, *dekId};
}

QCoro::Task<> CryptoService::_writeIdentity(VaultKeyIdentity identity) {
  SecureKeyValueStore& store = storage();
  co_await store.write(kVaultId, identity.vaultId);
  co_await store.write(kDekId, identity.dekId);
  co_await store.write(kDekGeneration, QString::number(identity.dekGeneration));
}

// Returns the identity that fits the installed data key, or nullopt if the stored one belongs to
// another key. It also writes: a vault without an id gets one here.
QCoro::Task<std::optional<VaultKeyIdentity>> CryptoService::currentVaultIdentity() {
  const QString dekId = dekIdFor(_requireDek());
  auto reading = _readPendingRotation();
  const std::optional<_PendingRotation> pending = co_await reading;
  if (pending) {
    // During a rotation either key may be installed, so the matching side of the record is chosen
    // by its dekId and the stored identity is not consulted.
    if (_sameText(pending->from.dekId, dekId)) co_return pending->from;
    if (_sameText(pending->to.dekId, dekId)) co_return pending->to;
  }
  auto storedReading = _storedIdentity();
  const std::optional<VaultKeyIdentity> stored = co_await storedReading;
  if (!stored) {
    const std::optional<QString> vaultId = co_await storage().read(kVaultId);
    // A vault id whose other parts are missing is left alone. Making a new identity would cut the
    // vault off from the id it already has.
    if (vaultId) co_return std::nullopt;
    // The vault may have locked during the reads above, and the new identity is built from the
    // installed key.
    if (!isUnlocked()) throw StateError(QString::fromLatin1(key_errors::kVaultLocked));
    VaultKeyIdentity created{vaultIdFor(_requireDek()), 0, dekIdFor(_requireDek())};
    co_await _writeIdentity(created);
    co_return created;
  }
  if (_sameText(stored->dekId, dekId)) co_return stored;
  co_return std::nullopt;
}

QCoro::Task<> CryptoService::adoptVaultIdentity(VaultKeyIdentity identity) {
  const QString dekId = dekIdFor(_requireDek());
  // Checked before the first write, so an identity of another key leaves the stored one unchanged.
  if (!_sameText(identity.dekId, dekId)) {
    throw StateError(QStringLiteral("The identity does not belong to the installed vault key"));
  }
  co_await _writeIdentity(identity);
}

QCoro::Task<VaultKeyIdentity> CryptoService::assignNewVaultIdentity() {
  const SecureBytes& dek = _requireDek();
  // The reference to the installed key is used only before the first co_await; after that the
  // vault may lock.
  VaultKeyIdentity identity{vaultIdFor(dek), 0, dekIdFor(dek)};
  co_await _writeIdentity(identity);
  co_return identity;
}

// Covers the identity and a fixed list of five values. Other entries, such as key_wraps_mac
// itself, are left out. Changing the list makes the MACs already written in files fail.
QString CryptoService::_wrapsMac(ByteView dek, const VaultKeyIdentity& identity, const Wraps& wraps) {
  Json map = identity.toEnvelopeFields();
  const QStringList keys = {kMasterSalt, kWrappedDekMaster, kRecoverySalt, kWrappedDekRecovery, kVerificationToken};
  for (const QString& key : keys) {
    const std::optional<QString> value = wrapOf(wraps, key);
    // A missing value goes in as null, so leaving one out of the file changes the message, and
    // null stays distinct from an empty text.
    map[toUtf8(key)] = value ? Json(toUtf8(*value)) : Json(nullptr);
  }
  const SecureBytes subkey = _subkey(dek, key_labels::kWrapsMacSubkey);
  const QByteArray message = dumpJson(map);
  return crypto::toBase64(crypto::hmacSha256(subkey, byteView(message)));
}

// A missing identity, a missing MAC and a MAC that is not Base64 all count as not verified, the
// same as a wrong one.
bool CryptoService::verifyKeyWrapsMac(ByteView dek, const std::optional<VaultKeyIdentity>& identity,
                                      const std::optional<QString>& mac, const Wraps& wraps) {
  if (!identity || !mac || mac->isEmpty()) return false;
  const std::optional<SecureBytes> given = crypto::fromBase64(QStringView(*mac));
  if (!given) return false;
  const std::optional<SecureBytes> expected = crypto::fromBase64(QStringView(_wrapsMac(dek, *identity, wraps)));
  return expected && _sameBytes(*given, *expected);
}

QCoro::Task<std::optional<CryptoService::Wraps>> CryptoService::getRecoveryMetadata() {
  SecureKeyValueStore& store = storage();
  const std::optional<QString> recoverySalt = co_await store.read(kRecoverySalt);
  const std::optional<QString> recoveryWrap = co_await store.read(kWrappedDekRecovery);
  const std::optional<QString> token = co_await store.read(kVerificationToken);
  const std::optional<QString> masterSalt = co_await store.read(kMasterSalt);
  const std::optional<QString> masterWrap = co_await store.read(kWrappedDekMaster);
  // The recovery pair and the token are the minimum for a restore. The master pair is optional,
  // but without it no MAC is added.
  if (!recoverySalt || !recoveryWrap || !token) co_return std::nullopt;
  Wraps map{{kRecoverySalt, *recoverySalt}, {kWrappedDekRecovery, *recoveryWrap}, {kVerificationToken, *token}};
  if (masterSalt) map.append({kMasterSalt, *masterSalt});
  if (masterWrap) map.append({kWrappedDekMaster, *masterWrap});
  if (isUnlocked() && masterSalt && masterWrap) {
    try {
      auto identityReading = currentVaultIdentity();
      const std::optional<VaultKeyIdentity> identity = co_await identityReading;
      // Checked again after the wait: the vault may have locked or changed its key, and a MAC made
      // with another key would not fit this identity.
      if (identity && isUnlocked() && _sameText(identity->dekId, dekIdFor(_requireDek()))) {
        map.append({QStringLiteral("key_wraps_mac"), _wrapsMac(_requireDek(), *identity, map)});
      }
    } catch (...) {
      // The metadata is still handed out without the MAC. A master password restore of another
      // vault then replaces the recovery wrap, because it cannot verify it.
      logLine(QStringLiteral("CryptoService: key_wraps_mac not written: ") + errorKind(std::current_exception()));
    }
  }
  co_return map;
}

QCoro::Task<std::optional<SecureBytes>> CryptoService::unwrapExternalMasterDek(QString masterSalt, QString password,
                                                                              QString token, QString masterWrap) {
  const auto held = wipedAtScopeEnd(password);
  std::optional<SecureBytes> result;
  try {
    SecureBytes kek = co_await _deriveKek(std::move(password), masterSalt);
    SecureBytes dek = openBytes(kek, masterWrap);
    kek.clear();
    // Opening the wrap is not enough: the key must have 32 bytes and open the token of the same
    // file. A wrong password and damaged metadata both end in nullopt.
    if (dek.size() == 32 && _tokenOpensWith(dek, token)) result = std::move(dek);
  } catch (...) {
    logLine(QStringLiteral("CryptoService: External master unwrap failed: ") + errorKind(std::current_exception()));
  }
  co_return result;
}

QCoro::Task<std::optional<CryptoService::ExternalRecoveryDek>> CryptoService::unwrapExternalRecoveryDek(
    QString recoveryKey, QString recoverySalt, QString token, QString recoveryWrap) {
  const QStringList inputs = RecoveryKeyFormat::kekInputs(recoveryKey);
  // One typed key can stand for several inputs, tried in order. The one that worked is returned
  // with the data key, because the restore needs that exact text to upgrade the recovery wrap.
  for (const QString& input : inputs) {
    try {
      SecureBytes kek = co_await _deriveKek(input, recoverySalt);
      SecureBytes dek = openBytes(kek, recoveryWrap);
      kek.clear();
      if (dek.size() == 32 && _tokenOpensWith(dek, token)) {
        co_return ExternalRecoveryDek{std::move(dek), input};
      }
    } catch (...) {
    }
  }
  co_return std::nullopt;
}

QCoro::Task<LocalVaultRelation> CryptoService::localVaultRelation(SecureBytes key) {
  // With a key installed the bytes are compared directly, so an unlocked vault is never reported
  // as none.
  if (const auto& installed = state().dekBytes) {
    co_return _sameBytes(*installed, key) ? LocalVaultRelation::same : LocalVaultRelation::different;
  }
  const QStringList tokens = co_await _candidates(kVerificationToken);
  for (const QString& token : tokens) {
    try {
      if (_tokenOpensWith(key, token)) co_return LocalVaultRelation::same;
    } catch (...) {
    }
  }
  const QStringList masterWraps = co_await _candidates(kWrappedDekMaster);
  const std::optional<QString> dekSalt = co_await storage().read(kDekSalt);
  // None requires that no token, no master wrap and no legacy salt exist. Anything stored that
  // cannot be matched counts as different, so it gets archived before it is replaced.
  if (tokens.isEmpty() && masterWraps.isEmpty() && !dekSalt) co_return LocalVaultRelation::none;
  co_return LocalVaultRelation::different;
}

QCoro::Task<bool> CryptoService::restoreFromExternalMasterMetadata(QString masterSalt, QString password,
                                                                   QString recoverySalt, QString token,
                                                                   QString masterWrap, QString recoveryWrap,
                                                                   ExternalWrapsCheck check) {
  const auto held = wipedAtScopeEnd(password);
  // Stands outside the try block, so a refusal reaches the caller as an exception and not as
  // false.
  co_await _refuseWhileRotationPending();
  std::optional<SecureBytes> key;
  try {
    key = co_await unwrapExternalMasterDek(masterSalt, password, token, masterWrap);
    if (!key) co_return false;
    const LocalVaultRelation relation = co_await localVaultRelation(key->clone());
    // Must come before _replaceStoredValues, which puts the file's values in place of those the
    // archive is to hold.
    co_await makeWayForRestoredVault(relation, QStringLiteral("master_password_restore"));
    std::optional<DekWrap> newRecovery;
    if (relation != LocalVaultRelation::same) {
      const Wraps fileWraps{{kMasterSalt, masterSalt},
                            {kWrappedDekMaster, masterWrap},
                            {kRecoverySalt, recoverySalt},
                            {kWrappedDekRecovery, recoveryWrap},
                            {kVerificationToken, token}};
      // The password opened only the master wrap, so nothing yet shows that the recovery wrap
      // holds the same key. Only a valid MAC does; otherwise a wrap under a new, unseen recovery
      // key takes its place and is marked unconfirmed.
      if (!verifyKeyWrapsMac(*key, check.identity, check.keyWrapsMac, fileWraps)) {
        logLine(QStringLiteral("CryptoService: recovery wrap of the backup not verified, replaced"));
        const QString unseen = _newRecoveryKey();
        newRecovery = co_await _wrapDek(RecoveryKeyFormat::kekInputOf(unseen), key->clone());
        co_await storage().write(kRecoveryKeyUnconfirmed, QStringLiteral("true"));
      }
    }
    StoredValues values{{kMasterSalt, masterSalt}, {kWrappedDekMaster, masterWrap}};
    // For the same vault the local recovery pair stays, and three values are written: master salt,
    // master wrap and token. Otherwise all five are.
    if (relation != LocalVaultRelation::same) {
      values.append({kRecoverySalt, newRecovery ? newRecovery->salt : recoverySalt});
      values.append({kWrappedDekRecovery, newRecovery ? newRecovery->wrapped : recoveryWrap});
    }
    values.append({kVerificationToken, token});
    co_await _replaceStoredValues(values);
    // The mark goes only if the file's own recovery wrap was taken over. For the same vault it
    // keeps its state, and for a new wrap it was just set.
    if (relation != LocalVaultRelation::same && !newRecovery) co_await storage().delete_(kRecoveryKeyUnconfirmed);
    auto refresh = hooks().refreshHardwareWrap;
    co_await refresh(HardwareUnlockEvent::restore);
    co_await storage().write(kSetupComplete, QStringLiteral("true"));
    const SecureBytes dek = key->clone();
    if (_isLegacySalt(masterSalt)) co_await _upgradeMasterWrapIfLegacy(password, masterSalt, dek.clone());
    // Installed only after the stored values are replaced, so an earlier failure leaves the key in
    // memory as it was. _rebindOpenDbKey needs the new key and therefore follows.
    _setDek(dek);
    key->clear();
    co_await _rebindOpenDbKey();
    co_await _allowNewDbKeyIfNoneStored();
    co_return true;
  } catch (...) {
    if (key) key->clear();
    logLine(QStringLiteral("CryptoService: External master restore failed: ") + errorKind(std::current_exception()));
  }
  co_return false;
}

QCoro::Task<bool> CryptoService::restoreFromExternalRecoveryMetadata(QString newPassword, QString recoveryKey,
                                                                     QString recoverySalt, QString token,
                                                                     QString recoveryWrap) {
  co_await _refuseWhileRotationPending();
  std::optional<ExternalRecoveryDek> opened;
  try {
    // The recovery key itself opens the file's recovery wrap here, so that wrap is proven and
    // needs no MAC check, unlike in the master password restore.
    opened = co_await unwrapExternalRecoveryDek(recoveryKey, recoverySalt, token, recoveryWrap);
    if (!opened) co_return false;
    const LocalVaultRelation relation = co_await localVaultRelation(opened->dek.clone());
    co_await makeWayForRestoredVault(relation, QStringLiteral("recovery_key_restore"));
    // The file's master wrap is not used. The new password gets a wrap of its own around the same
    // data key, so the token from the file still fits.
    const DekWrap master = co_await _wrapDek(newPassword, opened->dek.clone());
    const StoredValues values{{kMasterSalt, master.salt},
                              {kWrappedDekMaster, master.wrapped},
                              {kRecoverySalt, recoverySalt},
                              {kWrappedDekRecovery, recoveryWrap},
                              {kVerificationToken, token}};
    co_await _replaceStoredValues(values);
    // The user has just entered this recovery key, so it no longer counts as unconfirmed.
    co_await storage().delete_(kRecoveryKeyUnconfirmed);
    auto refresh = hooks().refreshHardwareWrap;
    co_await refresh(HardwareUnlockEvent::restore);
    co_await storage().write(kSetupComplete, QStringLiteral("true"));
    // Uses the variant that opened the wrap and not the text as typed, since another variant
    // derives a different key.
    co_await _upgradeRecoveryWrapIfLegacy(opened->keyVariant, recoverySalt, opened->dek.clone());
    _setDek(opened->dek);
    opened->dek.clear();
    co_await _rebindOpenDbKey();
    co_await _allowNewDbKeyIfNoneStored();
    co_return true;
  } catch (...) {
    if (opened) opened->dek.clear();
    logLine(QStringLiteral("CryptoService: External recovery restore failed: ") + errorKind(std::current_exception()));
  }
  co_return false;
}

}  // namespace kv
