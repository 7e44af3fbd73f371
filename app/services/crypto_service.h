#pragma once

// The process-wide key service: the installed data key, the AES-256-GCM envelopes every secret is stored in,
// subkeys and identifiers, key-encryption keys from typed secrets, the master password, durable replacement
// of stored key values and the database passphrase. Every member is static; the state lives for the process
// and is used on the UI thread only.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/services/crypto_errors.h"
#include "app/services/key_lifecycle_types.h"
#include "platform/crypto/secure_bytes.h"

namespace kv {

class PreferencesStore;
class SecureKeyValueStore;

// Storage keys of the key service.
namespace key_store {
inline const QString kMasterSalt = QStringLiteral("master_salt");
inline const QString kWrappedDekMaster = QStringLiteral("wrapped_dek_master");
inline const QString kRecoverySalt = QStringLiteral("recovery_salt");
inline const QString kWrappedDekRecovery = QStringLiteral("wrapped_dek_recovery");
inline const QString kVerificationToken = QStringLiteral("verification_token");
inline const QString kSetupComplete = QStringLiteral("setup_complete");
inline const QString kRecoveryKeyUnconfirmed = QStringLiteral("recovery_key_unconfirmed");
inline const QString kDbKeyWrapped = QStringLiteral("db_key_wrapped");
inline const QString kDbKey = QStringLiteral("db_key");
// The database engine's key of the file, derived from the passphrase and sealed under the data key.
inline const QString kDbPageKeyWrapped = QStringLiteral("db_page_key_wrapped");
// "true" once an open of this vault's database succeeded: from then on a missing or empty file is a lost one.
inline const QString kDbCreated = QStringLiteral("db_created");
inline const QString kDekSalt = QStringLiteral("dek_salt");
inline const QString kMasterHash = QStringLiteral("master_hash");
inline const QString kCachedPassword = QStringLiteral("cached_password");
inline const QString kRotationPending = QStringLiteral("rotation_pending");
inline const QString kMisplacedSuffix = QStringLiteral("__misplaced");
inline const QString kVaultId = QStringLiteral("vault_id");
inline const QString kDekGeneration = QStringLiteral("dek_generation");
inline const QString kDekId = QStringLiteral("dek_id");
inline const QString kRotationSeq = QStringLiteral("rotation_seq");
inline const QString kDekRotationPasswordChange = QStringLiteral("dek_rotation_password_change");
inline const QString kDekPrevWrapped = QStringLiteral("dek_prev_wrapped");
inline const QString kDekAbandonedWrapped = QStringLiteral("dek_abandoned_wrapped");
inline const QString kDekProofs = QStringLiteral("dek_proofs");
inline const QString kDekRetiredIds = QStringLiteral("dek_retired_ids");
inline const QString kDekRotationDue = QStringLiteral("dek_rotation_due");
inline const QString kVaultArchives = QStringLiteral("vault_archives");
inline const QString kVaultArchivesUnreadable = QStringLiteral("vault_archives__unreadable_");
// Preferences.
inline const QString kLastMasterPasswordUnlockAt = QStringLiteral("last_master_password_unlock_at");
inline const QString kDbKeyBound = QStringLiteral("db_key_bound_v1");
}  // namespace key_store

// The salt and envelope of one new wrap of the data key.
struct DekWrap {
  QString salt;
  QString wrapped;
};

// Why the hardware-unlock wrap is refreshed.
enum class HardwareUnlockEvent { passwordEntry, recoveryEntry, restore, migration, rotation };

// Steps that belong to other parts of the key service (renewals, archives, hardware unlock, legacy vaults). Each defaults to the behaviour of a vault that has none of them; the owning
// part installs its own at start-up. Hooks are called through a copy held for the whole call, so a hook may
// be a capturing coroutine lambda.
struct CryptoServiceHooks {
  // The other key of a pending renewal, then the keys of abandoned renewals (cached by their owner).
  std::function<QCoro::Task<std::vector<SecureBytes>>()> alternateKeys;
  // Wipes the cached alternate keys.
  std::function<void()> forgetAlternateKeys;
  // Marks every live renewal handle closed and wipes its keys.
  std::function<void()> closeRenewalHandles;
  // Archives the local vault's stored values before a new setup replaces them.
  std::function<QCoro::Task<>(QString reason)> archiveLocalVault;
  // Re-wraps the hardware-unlock key for a newly installed key; records the master-password entry time.
  std::function<QCoro::Task<>(HardwareUnlockEvent event)> refreshHardwareWrap;
  // Unlocks a vault of the older form without wraps.
  std::function<QCoro::Task<bool>(QString password)> migrateLegacyVault;
  // Replaces a master wrap whose salt is a legacy salt, after a successful unlock.
  std::function<QCoro::Task<>(QString password, QString salt)> upgradeMasterWrapIfLegacy;
  // Removes the traces of the older vault form.
  std::function<QCoro::Task<>()> removeLegacyTraces;
  // Unlocks through the wraps of a pending renewal.
  std::function<QCoro::Task<bool>(QString password)> unlockWithPendingRotationPassword;
  // Removes quick-unlock material this platform does not support.
  std::function<QCoro::Task<>()> removeUnsupportedQuickUnlock;
  // Deletes quick-unlock keys of other platforms and resets the hardware unlock.
  std::function<QCoro::Task<>()> resetQuickUnlock;
};

class CryptoService {
 public:
  CryptoService() = delete;

  static constexpr int kLargeTextThreshold = 262'144;
  static constexpr int kDefaultIterations = 600'000;
  static constexpr int kLegacyIterations = 100'000;
  static constexpr int kMinIterations = 100'000;
  static constexpr int kMaxIterations = 10'000'000;
  static constexpr const char* kDekIdPattern = "^[A-Za-z0-9_-]{11}$";

  // --- Set-up (start-up and tests). Secure storage is the process's SecureStorageFacade. ---
  // Answers the preferences store, or nullptr when it cannot be obtained.
  static void setPreferencesSource(std::function<PreferencesStore*()> source);
  static CryptoServiceHooks& hooks();
  // Hooks back to their defaults, listeners removed, key destroyed. For tests.
  static void resetForTesting();

  // --- Core ---
  // `text` is wiped once sealed where the call holds its last copy.
  static QCoro::Task<QString> encrypt(QString text);
  // A payload sealed as encrypt seals its JSON text, but from UTF-8 bytes that are wiped once sealed: no text of
  // the item is left behind. Throws as encrypt does while locked.
  static QString encryptJson(const Json& payload);
  static QCoro::Task<QString> decrypt(QString envelope);
  // An item's payload opened and read as decrypt and decodeVaultPayload do, but with no text of it in between:
  // the opened bytes stay in buffers that are wiped once read.
  static QCoro::Task<Json> decryptPayload(QString envelope);
  static QCoro::Task<QString> encryptLarge(QString text);
  static QCoro::Task<QString> decryptLarge(QString envelope);
  static QCoro::Task<QString> encryptBeforeLock(QString text);
  // Opens with the given key only; works while locked. The key must outlive the call.
  static QCoro::Task<QString> decryptWithKey(QString envelope, ByteView key);

  // Closes renewal handles, destroys the key, then runs every lock listener. A listener that fails does not
  // stop the others; after all ran, the first failure is rethrown.
  static void lock();
  static void addLockListener(std::function<void()> listener);

  static QString dekIdFor(ByteView key);
  static QString vaultIdFor(ByteView key);
  static QString dekCommitFor(ByteView key);

  static bool isUnlocked();
  // Generation of the installed key: changes on every install and destroy, so at a lock and at a key switch.
  static quint64 keyGeneration();
  // The installed key as it was when taken: held while that same key is still installed, with no lock or key
  // switch since.
  struct KeyHold {
    bool unlocked = false;
    quint64 generation = 0;
    static KeyHold now() { return {isUnlocked(), keyGeneration()}; }
    bool held() const { return unlocked && isUnlocked() && keyGeneration() == generation; }
    // StateError "Vault is locked" once no longer held.
    void require() const;
  };
  static void _setDek(ByteView bytes);
  static void _destroyDek();
  // The installed key bytes; StateError "Vault is locked" when none is installed.
  static const SecureBytes& _requireDek();

  static QCoro::Task<QString> _encryptBytesWithKey(SecureBytes bytes, std::shared_ptr<const SecureBytes> key);
  static QCoro::Task<SecureBytes> _decryptBytesWithKey(QString envelope, std::shared_ptr<const SecureBytes> key);
  static QCoro::Task<QString> _encryptStringWith(SecureBytes key, QString text);
  static QCoro::Task<QString> _decryptStringWith(SecureBytes key, QString envelope);
  static SecureBytes _subkey(ByteView key, std::string_view label);
  static QString _hmacId(ByteView key, std::string_view label, int length);
  static SecureBytes _generateRandomBytes(int count);
  static PreferencesStore* _prefs();
  static void _wipe(SecureBytes& bytes);
  static std::optional<SecureBytes> _ownedCopyOrNull(const std::optional<ByteView>& bytes);
  static QString _errorKind(const std::exception_ptr& error) { return errorKind(error); }

  // Synchronous envelope primitives (also used inside workers).
  static QString sealBytes(ByteView key, ByteView plaintext, ByteView associatedData = {});
  static SecureBytes openBytes(ByteView key, QStringView envelope, ByteView associatedData = {});
  static QString openText(ByteView key, QStringView envelope);

  // --- Password-based key derivation ---
  static std::pair<int, SecureBytes> _decodeSalt(const QString& saltText);
  static QString _encodeSalt(ByteView salt);
  static bool _isLegacySalt(const QString& saltText);
  static QCoro::Task<SecureBytes> _deriveKek(QString secret, QString saltText);
  static QCoro::Task<DekWrap> _wrapDek(QString secret, SecureBytes dek);

  // --- Master password ---
  static QCoro::Task<QString> setupMasterPassword(QString password);
  // The set-up, then `makeDatabase`; when either fails the key file and the key service's preferences are put
  // back as they were before, the vault is locked and the failure is passed on.
  static QCoro::Task<QString> setupMasterPasswordUndoable(QString password, std::function<QCoro::Task<>()> makeDatabase);
  static QCoro::Task<> completeSetup();
  static QCoro::Task<> markSetupIncomplete();
  static QCoro::Task<> lockUnconfirmedSetup();
  static QCoro::Task<bool> isFirstLaunch();
  static QCoro::Task<bool> unlockWithPassword(QString password);
  static QCoro::Task<bool> verifyMasterPassword(QString password);
  static QCoro::Task<> changeMasterPassword(QString newPassword);
  static QCoro::Task<> clearAllKeys();
  static QCoro::Task<bool> isMasterPasswordReentryDue();
  static void _recordMasterPasswordEntry();
  static QCoro::Task<> _replaceMasterWrap(QString salt, QString wrapped);
  static QCoro::Task<QStringList> _candidates(QString key);
  static QCoro::Task<> _settle(QString key, QString value);
  static QCoro::Task<bool> _storedWrapsAre(QList<std::pair<QString, QString>> wraps);
  static QCoro::Task<bool> _storedTokenOpensWith(SecureBytes key);
  static QCoro::Task<bool> _rotationRecordExists();
  static QCoro::Task<> _refuseWhileRotationPending();
  static QCoro::Task<bool> _localVaultHasWraps();
  // The display form of 16 new random bytes.
  static QString _newRecoveryKey();

  // --- Durable replacement of stored key values (ordered: the list's order is the order of every pass) ---
  using StoredValues = QList<std::pair<QString, QString>>;
  static QCoro::Task<> _replaceStoredValues(StoredValues values);
  static QCoro::Task<> _replaceStoredValuesVerified(StoredValues values);

  // --- Database passphrase ---
  static QCoro::Task<QStringList> getDbPasswordCandidates();
  static QCoro::Task<> dbOpened(QString passphrase);
  static QCoro::Task<> discardDbKey();
  static QCoro::Task<bool> isDbKeyBoundToCurrentVault();
  static QCoro::Task<> _storeWrappedDbKey(QString passphrase);
  static void _markDbKeyBound(std::optional<ByteView> key = std::nullopt);
  static QString _dbKeyBoundTag(ByteView key);
  static QCoro::Task<bool> _dbKeyExpectedForThisVault();
  static void _forgetDbKeyBound();
  static QCoro::Task<> _allowNewDbKeyIfNoneStored();
  static QCoro::Task<> _rebindOpenDbKey();
  // The engine's key of the database file whose first 16 bytes are `salt`, as derived from `passphrase`, kept so
  // that a later open skips the derivation. Sealed under the data key and bound to both (associated data), so
  // it is only ever given back for the same file, passphrase and data key; none when absent, stale or locked.
  static QCoro::Task<std::optional<SecureBytes>> storedDbPageKey(QByteArray salt, QString passphrase);
  // Replaces the kept key; never fails (a failure is only logged: the next open derives again).
  static QCoro::Task<> storeDbPageKey(QByteArray salt, QString passphrase, std::shared_ptr<const SecureBytes> pageKey);
  // Never fails.
  static QCoro::Task<> discardDbPageKey();
  // True while the key file keeps the page key of a database file opened here; a key-file failure is passed on.
  static QCoro::Task<bool> hasDbPageKey();
  // Records that this vault's database exists, once an open of it succeeded; never fails (only logged).
  static QCoro::Task<> markVaultHasDatabase();
  // True when an open of this vault's database has succeeded: the mark, or for a vault written before the mark
  // existed, a kept page key. A key-file failure is passed on.
  static QCoro::Task<bool> vaultHasDatabase();
  // Another vault takes the local one's place: the marks of the old one's database go, so the new vault's first
  // open makes its own file.
  static QCoro::Task<> _forgetVaultDatabase();
  // The passphrase that opened the database in this process; cleared by the database service on close.
  static std::optional<QString> openDbPassphrase();
  static void clearOpenDbPassphrase();

  // The verification text's envelope check shared by unlock and verification.
  static bool _tokenOpensWith(ByteView key, QStringView token);
  static QString _verificationTokenFor(ByteView key);

  // --- Vault identity and key-wrap metadata ---
  using Wraps = QList<std::pair<QString, QString>>;
  static QCoro::Task<std::optional<VaultKeyIdentity>> _storedIdentity();
  static QCoro::Task<> _writeIdentity(VaultKeyIdentity identity);
  static QCoro::Task<std::optional<VaultKeyIdentity>> currentVaultIdentity();
  static QCoro::Task<> adoptVaultIdentity(VaultKeyIdentity identity);
  static QCoro::Task<VaultKeyIdentity> assignNewVaultIdentity();
  static QCoro::Task<std::optional<Wraps>> getRecoveryMetadata();
  static QString _wrapsMac(ByteView dek, const VaultKeyIdentity& identity, const Wraps& wraps);
  static bool verifyKeyWrapsMac(ByteView dek, const std::optional<VaultKeyIdentity>& identity,
                                const std::optional<QString>& mac, const Wraps& wraps);
  static QCoro::Task<std::optional<SecureBytes>> unwrapExternalMasterDek(QString masterSalt, QString password,
                                                                        QString token, QString masterWrap);
  struct ExternalRecoveryDek {
    SecureBytes dek;
    QString keyVariant;
  };
  static QCoro::Task<std::optional<ExternalRecoveryDek>> unwrapExternalRecoveryDek(QString recoveryKey,
                                                                                  QString recoverySalt,
                                                                                  QString token,
                                                                                  QString recoveryWrap);
  static QCoro::Task<bool> restoreFromExternalMasterMetadata(QString masterSalt, QString password,
                                                             QString recoverySalt, QString token, QString masterWrap,
                                                             QString recoveryWrap, ExternalWrapsCheck check);
  static QCoro::Task<bool> restoreFromExternalRecoveryMetadata(QString newPassword, QString recoveryKey,
                                                               QString recoverySalt, QString token,
                                                               QString recoveryWrap);
  static QCoro::Task<LocalVaultRelation> localVaultRelation(SecureBytes key);

  // --- Legacy vaults ---
  static QCoro::Task<bool> _migrateLegacyVault(QString password);
  static QCoro::Task<> _upgradeMasterWrapIfLegacy(QString password, QString salt, SecureBytes dek);
  static QCoro::Task<> _removeLegacyTraces();

  // --- Previous, abandoned and retired keys ---
  static QCoro::Task<QString> decryptWithPreviousDek(QString envelope, qint64 generation);
  static QCoro::Task<std::optional<qint64>> previousDekGeneration();
  static QCoro::Task<> purgeExpiredPreviousDek();
  static QCoro::Task<> forgetPreviousDek();
  static QCoro::Task<std::optional<Json>> _readPreviousDekRecord();
  static QCoro::Task<std::optional<SecureBytes>> _previousDekUnder(SecureBytes key);
  static QCoro::Task<std::optional<Json>> _previousDekProof(qint64 currentGeneration, SecureBytes currentKey,
                                                            QStringList provenIds, SecureBytes newerKey,
                                                            qint64 newerGeneration, QString vaultId);
  static QCoro::Task<Json> _readAbandonedDeks();
  static QCoro::Task<> _writeAbandonedDeks(Json entries);
  static QCoro::Task<QStringList> abandonedDekIds();
  using OpenedKeys = std::vector<std::pair<QString, SecureBytes>>;
  static QCoro::Task<OpenedKeys> _openAbandonedDeks();
  static QCoro::Task<bool> abandonedDekOpens(QString envelope, QString dekId);
  static QCoro::Task<> forgetAbandonedDek(QString dekId);
  static QCoro::Task<> _retireKey(VaultKeyIdentity oldIdentity, VaultKeyIdentity newIdentity);
  static QCoro::Task<QList<std::pair<QString, QString>>> _readRetiredDekIds();
  static QCoro::Task<bool> isRetiredVaultKey(SecureBytes key);
  static QCoro::Task<bool> _isRetiredDekId(std::optional<QString> vaultId, QString dekId);
  // Counts every opening of the abandoned keys, for the scan's tests.
  static int abandonedKeyOpenings();

  // --- Archives of replaced keys ---
  static QCoro::Task<> archiveLocalVaultKeys(QString reason);
  static QCoro::Task<bool> _hasLocalVaultWraps();
  static QCoro::Task<bool> hasVaultArchives();
  static QCoro::Task<Json> listVaultArchives();
  static QCoro::Task<std::optional<SecureBytes>> unwrapArchivedVaultDek(Json record, QString secret);
  static QCoro::Task<bool> removeVaultArchive(qint64 archivedAt, int position);
  static QCoro::Task<bool> scrubLegacyHashFromArchives();
  static QCoro::Task<Json> _vaultArchivesForAppend();
  // Appends one record through the archive queue and reads the list back before answering.
  static QCoro::Task<> _appendVaultArchive(Json record);
  static QCoro::Task<> _withVaultArchives(std::function<QCoro::Task<>()> action);

  // --- Renewal record ---
  static QCoro::Task<std::optional<_PendingRotation>> _readPendingRotation();
  static QCoro::Task<> _writePendingRotation(_PendingRotation record, SecureBytes newKey);
  static QCoro::Task<> _writeNextStage(_PendingRotation record, SecureBytes newKey);
  static QCoro::Task<> _deletePendingRotation();
  static QCoro::Task<> _setAsideRotationRecord(QString rawText, std::optional<_PendingRotation> record);
  static QString _recordMac(ByteView newKey, const _PendingRotation& record);
  static QCoro::Task<qint64> _rotationSeq();
  static QCoro::Task<qint64> _nextRotationSeq();
  static QCoro::Task<> _validatePendingRotation(_PendingRotation record, SecureBytes oldKey, SecureBytes newKey);
  struct RotationKeyPair {
    SecureBytes newDek;
    SecureBytes oldDek;
  };
  static QCoro::Task<std::optional<RotationKeyPair>> _pendingRotationKeys(_PendingRotation record, bool verify = true);
  static bool _sameBytes(ByteView a, ByteView b);
  static bool _sameText(const std::optional<QString>& a, const QString& b);
  static QCoro::Task<std::optional<PendingRotationSnapshot>> takePendingRotationSnapshot();

  // --- Key proofs ---
  static QString dekProofMessage(const QString& fromDekId, qint64 fromGeneration, const QString& toDekCommit,
                                 const QString& toDekId, qint64 toGeneration, const QString& vaultId);
  static QString dekProofMac(ByteView olderKey, qint64 fromGeneration, ByteView newerKey, qint64 toGeneration,
                             const QString& vaultId);
  static Json _dekProofEntry(ByteView olderKey, qint64 fromGeneration, ByteView newerKey, qint64 toGeneration,
                             const QString& vaultId);
  static Json wellFormedDekProofs(const Json& value, qint64 toGeneration);
  static bool verifyDekProofs(ByteView olderKey, qint64 fromGeneration, const Json& proofs, ByteView newerKey,
                              qint64 toGeneration, const QString& vaultId);
  static QCoro::Task<QList<std::pair<Json, VaultKeyIdentity>>> _readDekProofRecords();
  static QCoro::Task<std::optional<Json>> _storedDekProofsOf(VaultKeyIdentity identity);
  static QCoro::Task<> _writeDekProofs(VaultKeyIdentity identity, Json proofs);
  static QCoro::Task<Json> _pendingDekProofs(_PendingRotation record, SecureBytes oldKey, SecureBytes newKey);
  static QCoro::Task<Json> dekProofsForEnvelope(std::optional<VaultKeyIdentity> identity);
  static QCoro::Task<> keepFileDekProofs(std::optional<VaultKeyIdentity> identity, Json proofs);

  // --- Adoption ---
  static QCoro::Task<DekRotation> prepareDekAdoption(Json cloudMap, QString secret);
  static QCoro::Task<bool> _unlockWithPendingRotationPassword(QString password);
  static QCoro::Task<bool> pendingDekRotationChangesPassword();

  // --- Renewal: resume, completion, abandonment ---
  static QCoro::Task<std::optional<DekRotation>> pendingDekRotation();
  static DekRotation _rotationOf(const _PendingRotation& record, ByteView oldKey, ByteView newKey, Json proofs);
  static void _closeRotationHandles();
  // Key pairs of renewal handles that are not closed: one while a renewal is pending and the vault unlocked.
  static int liveRotationHandles();
  using Reencrypt = std::function<QCoro::Task<>(DekRotation rotation)>;
  using RemoteDekId = std::function<QCoro::Task<std::optional<QString>>()>;
  static QCoro::Task<DekRotationResume> resumeDekRotationIfNeeded(
      std::optional<QString> dbDekId, std::optional<qint64> dbGeneration, Reencrypt reencrypt,
      RemoteDekId remoteDekId = {}, std::optional<DekRotationUploadTarget> remoteSource = std::nullopt);
  static QCoro::Task<> completeDekRotation(DekRotation rotation);
  static QCoro::Task<> abandonDekRotation(std::optional<QString> dbDekId, qint64 dbGeneration, bool dropUploading);
  static QCoro::Task<> markDekRotationCloudCommitted(DekRotation rotation);
  static QCoro::Task<std::vector<SecureBytes>> _rotationAlternateDeks();
  static void _forgetRotationAlternateDek();
  static QCoro::Task<std::optional<QString>> dekRotationDueReason();

  // --- Recovery key ---
  // False when the key opens nothing; a failure once it has opened the vault is passed on.
  static QCoro::Task<bool> resetMasterPasswordWithRecoveryKey(QString recoveryKey, QString newPassword);
  static QCoro::Task<bool> unlockWithRecoveryKey(QString recoveryKey);
  static QCoro::Task<QString> regenerateRecoveryKey();
  static QCoro::Task<> _replaceRecoveryWrap(QString salt, QString wrapped);
  static QCoro::Task<> _upgradeRecoveryWrapIfLegacy(QString keyText, QString salt, SecureBytes dek);
  static QCoro::Task<bool> recoveryKeyNeedsReplacement();
  static QCoro::Task<bool> recoveryKeyUnconfirmedAtSetup();
  static QCoro::Task<> confirmReplacementRecoveryKeySaved();

 private:
  static SecureKeyValueStore& storage();
};

}  // namespace kv
