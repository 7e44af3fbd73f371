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
inline const QString kDekSalt = QStringLiteral("dek_salt");
inline const QString kMasterHash = QStringLiteral("master_hash");
inline const QString kCachedPassword = QStringLiteral("cached_password");
inline const QString kRotationPending = QStringLiteral("rotation_pending");
inline const QString kMisplacedSuffix = QStringLiteral("__misplaced");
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
  static QCoro::Task<QString> encrypt(QString text);
  static QCoro::Task<QString> decrypt(QString envelope);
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
  static QString sealBytes(ByteView key, ByteView plaintext);
  static SecureBytes openBytes(ByteView key, QStringView envelope);
  static QString openText(ByteView key, QStringView envelope);

  // --- Password-based key derivation ---
  static std::pair<int, SecureBytes> _decodeSalt(const QString& saltText);
  static QString _encodeSalt(ByteView salt);
  static bool _isLegacySalt(const QString& saltText);
  static QCoro::Task<SecureBytes> _deriveKek(QString secret, QString saltText);
  static QCoro::Task<DekWrap> _wrapDek(QString secret, SecureBytes dek);

  // --- Master password ---
  static QCoro::Task<QString> setupMasterPassword(QString password);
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
  // The passphrase that opened the database in this process; cleared by the database service on close.
  static std::optional<QString> openDbPassphrase();
  static void clearOpenDbPassphrase();

  // The verification text's envelope check shared by unlock and verification.
  static bool _tokenOpensWith(ByteView key, QStringView token);

 private:
  static SecureKeyValueStore& storage();
  // Generation of the installed key: changes on every install and destroy.
  static quint64 keyGeneration();
};

}  // namespace kv
