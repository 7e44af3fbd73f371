// The master password: first setup, unlock, verification and change, and clearing all key material.
#include <QDateTime>
#include <QMap>

#include <map>

#include "app/services/crypto_service.h"
#include "app/services/crypto_service_state.h"
#include "app/services/key_labels.h"
#include "app/services/recovery_key_text.h"
#include "platform/async/time_providers.h"
#include "platform/crypto/compare.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/storage/preferences_store.h"
#include "platform/storage/secure_key_value_store.h"

namespace kv {

using crypto_service_detail::misplaced;
using crypto_service_detail::state;
using namespace key_store;

namespace {

// One day in milliseconds (24 * 3,600,000). A recorded entry time may lie this far ahead of the
// clock before isMasterPasswordReentryDue stops accepting it.
constexpr qint64 kReentryFutureToleranceMs = 86'400'000LL;
// Fourteen days in milliseconds (14 * 86,400,000).
constexpr qint64 kReentryMaxAgeMs = 1'209'600'000LL;

QByteArray verificationText() {
  return QByteArray(key_labels::kVerificationText.data(), qsizetype(key_labels::kVerificationText.size()));
}

qint64 nowMs() { return rootScope().read(clockProvider).nowMs(); }

// Opens the wrap with the KEK and checks the token under the key it gives; throws when the combination fails.
SecureBytes openCombination(ByteView kek, const QString& wrap, const QString& token) {
  SecureBytes dek = CryptoService::openBytes(kek, wrap);
  // The length is checked before the bytes are used as a key, so a returned key always has 32
  // bytes.
  if (dek.size() != 32) throw KeyServiceException(QStringLiteral("Wrapped key has the wrong length"));
  if (!CryptoService::_tokenOpensWith(dek, token)) {
    throw KeyServiceException(QStringLiteral("Verification token does not match"));
  }
  return dek;
}

// Catches whatever the hook throws, because unlockWithPassword starts this task without awaiting
// it and nobody else would receive the error.
QCoro::Task<> removeLegacyTracesInBackground() {
  // Copied into the coroutine frame, so the callable outlives the suspension below.
  auto remove = CryptoService::hooks().removeLegacyTraces;
  try {
    co_await remove();
  } catch (...) {
    log::print(QStringLiteral("CryptoService: legacy cleanup postponed (%1)").arg(errorKind(std::current_exception())));
  }
}

}  // namespace

// Lists the values that may be the right one for a key, the regular entry first and then the copy
// set aside by a replacement. With "A" stored and "B" set aside the result is [A, B]; with "A" in
// both places it is [A]; with neither it is empty.
QCoro::Task<QStringList> CryptoService::_candidates(QString key) {
  SecureKeyValueStore& store = storage();
  const std::optional<QString> stored = co_await store.read(key);
  const std::optional<QString> setAside = co_await store.read(misplaced(key));
  QStringList out;
  if (stored) out << *stored;
  if (setAside && (!stored || *setAside != *stored)) out << *setAside;
  co_return out;
}

// Tests presence alone. A record that cannot be parsed still counts as a pending rotation.
QCoro::Task<bool> CryptoService::_rotationRecordExists() {
  const std::optional<QString> record = co_await storage().read(kRotationPending);
  co_return record.has_value();
}

QCoro::Task<> CryptoService::_refuseWhileRotationPending() {
  const bool pending = co_await _rotationRecordExists();
  if (pending) throw DekRotationPendingException();
}

// Called with a value that has just opened the vault: makes it the regular entry and drops the
// set-aside copy. Does nothing while a rotation record exists, so both copies stay available until
// that is finished.
QCoro::Task<> CryptoService::_settle(QString key, QString value) {
  SecureKeyValueStore& store = storage();
  const std::optional<QString> setAside = co_await store.read(misplaced(key));
  if (!setAside) co_return;
  const bool pending = co_await _rotationRecordExists();
  if (pending) co_return;
  // Write first, delete second: a stop between the two leaves the proven value stored under both
  // names, while the reverse order could lose it.
  co_await store.write(key, value);
  co_await store.delete_(misplaced(key));
}

// Any single remnant is enough, including a set-aside copy or a lone salt, so that
// setupMasterPassword archives even a damaged vault before it overwrites anything.
QCoro::Task<bool> CryptoService::_localVaultHasWraps() {
  // Named lists, not braced temporaries: their lifetime across a co_await is not to be trusted with GCC 12.
  const QStringList keys = {kWrappedDekMaster, kWrappedDekRecovery, kVerificationToken};
  for (const QString& key : keys) {
    const QStringList candidates = co_await _candidates(key);
    if (!candidates.isEmpty()) co_return true;
  }
  const std::optional<QString> dekSalt = co_await storage().read(kDekSalt);
  co_return dekSalt.has_value();
}

QString CryptoService::_newRecoveryKey() { return RecoveryKeyFormat::encode(_generateRandomBytes(16)); }

QCoro::Task<QString> CryptoService::setupMasterPassword(QString password) {
  SecureKeyValueStore& store = storage();
  const bool hasWraps = co_await _localVaultHasWraps();
  if (hasWraps) {
    // The archive must finish before the first deletion. If it throws, set-up ends here with the
    // stored entries of the old vault untouched by the code below.
    auto archive = hooks().archiveLocalVault;
    co_await archive(QStringLiteral("new_vault_setup"));
    lock();
    // The regular salts, wraps and token are not listed because the writes below overwrite them.
    // The set-aside copies must go: _candidates would otherwise offer values of the replaced vault
    // at the next unlock.
    const QStringList stale = {
        QStringLiteral("vault_id"),           QStringLiteral("dek_generation"),
        QStringLiteral("dek_id"),             kRotationPending,
        QStringLiteral("dek_prev_wrapped"),   QStringLiteral("dek_abandoned_wrapped"),
        QStringLiteral("dek_proofs"),         QStringLiteral("dek_rotation_due"),
        QStringLiteral("dek_rotation_password_change"), kDekSalt,
        misplaced(kMasterSalt),               misplaced(kWrappedDekMaster),
        misplaced(kRecoverySalt),             misplaced(kWrappedDekRecovery),
        misplaced(kVerificationToken),        misplaced(kDekSalt)};
    for (const QString& key : stale) co_await store.delete_(key);
  }
  // A new vault has no database yet: its first open makes the file, whatever the replaced one left behind.
  co_await _forgetVaultDatabase();
  const QString recoveryKey = _newRecoveryKey();
  // The data key is random and does not depend on the password. It is wrapped twice, once under
  // the password and once under the recovery key, so either can open the vault and one wrap can be
  // replaced without touching the other.
  const SecureBytes dek = _generateRandomBytes(32);
  // Installed before anything is stored. A failure further down therefore leaves a key in memory,
  // which setupMasterPasswordUndoable removes with lock().
  _setDek(dek);
  const DekWrap master = co_await _wrapDek(password, dek.clone());
  const DekWrap recovery = co_await _wrapDek(RecoveryKeyFormat::kekInputOf(recoveryKey), dek.clone());
  const QByteArray text = verificationText();
  // A known text sealed with the data key. openCombination later uses it to tell whether an
  // unwrapped key is the one belonging to this vault.
  const QString token = sealBytes(dek, byteView(text));

  co_await store.write(kMasterSalt, master.salt);
  co_await store.write(kWrappedDekMaster, master.wrapped);
  co_await store.write(kRecoverySalt, recovery.salt);
  co_await store.write(kWrappedDekRecovery, recovery.wrapped);
  co_await store.write(kVerificationToken, token);

  auto refresh = hooks().refreshHardwareWrap;
  co_await refresh(HardwareUnlockEvent::passwordEntry);

  // The older entries are removed after the new wraps are stored, so a failed write above does not
  // cost them.
  co_await store.delete_(kCachedPassword);
  co_await store.delete_(kMasterHash);
  co_await store.delete_(kRecoveryKeyUnconfirmed);
  // The recovery key is handed out here and is not written to the store in plain form; the caller
  // has to show it to the user.
  co_return recoveryKey;
}

namespace {

// The preferences a set-up changes: the database key's binding tag and the time of the password entry.
const QStringList& setupPreferences() {
  static const QStringList keys = {kDbKeyBound, kLastMasterPasswordUnlockAt};
  return keys;
}

// Overwrites each text first, since clear() alone would release the memory with its contents
// intact.
void wipeValues(QMap<QString, QString>& values) {
  for (auto it = values.begin(); it != values.end(); ++it) wipe(it.value());
  values.clear();
}

// Writes the values of `before` back and removes every key it did not hold; each step is tried, and the first
// failure is logged.
QCoro::Task<> putBack(SecureKeyValueStore& store, QMap<QString, QString> before) {
  bool logged = false;
  const auto note = [&logged] {
    if (logged) return;
    logged = true;
    log::print(QStringLiteral("CryptoService: key file not put back after a failed set-up (%1)")
                   .arg(errorKind(std::current_exception())));
  };
  // Stays empty if reading fails. Then no saved value is skipped as unchanged and all of them are
  // written back, but entries the set-up added cannot be found and remain.
  QMap<QString, QString> now;
  try {
    now = co_await store.readAll();
  } catch (...) {
    note();
  }
  for (auto it = before.cbegin(); it != before.cend(); ++it) {
    // The contains() test matters because value() returns an empty string for a missing key, which
    // would look equal to a saved empty value.
    if (now.contains(it.key()) && now.value(it.key()) == it.value()) continue;
    try {
      co_await store.write(it.key(), it.value());
    } catch (...) {
      note();
    }
  }
  // Example: with before {A=1, B=2} and now {B=3, C=4}, the loop above writes A=1 and B=2, and
  // this one deletes C.
  for (auto it = now.cbegin(); it != now.cend(); ++it) {
    if (before.contains(it.key())) continue;
    try {
      co_await store.delete_(it.key());
    } catch (...) {
      note();
    }
  }
  wipeValues(now);
  wipeValues(before);
}

}  // namespace

// Runs setupMasterPassword and the optional database step as one unit: if either throws, the key
// file and the two preferences are put back and the first error is passed on.
QCoro::Task<QString> CryptoService::setupMasterPasswordUndoable(QString password,
                                                                std::function<QCoro::Task<>()> makeDatabase) {
  const auto held = wipedAtScopeEnd(password);
  SecureKeyValueStore& store = storage();
  // The snapshot is taken before any change. If it cannot be read, the exception leaves here and
  // set-up does not start.
  QMap<QString, QString> before = co_await store.readAll();
  // An empty optional records that the preference was not set, so undoing removes it instead of
  // storing an empty text.
  std::map<QString, std::optional<QString>> preferences;
  if (PreferencesStore* prefs = _prefs()) {
    for (const QString& key : setupPreferences()) preferences[key] = prefs->getString(key);
  }
  QString recoveryKey;
  // C++ does not allow co_await inside a catch block, so the exception is kept here and the undo
  // runs after the handler.
  std::exception_ptr failure;
  try {
    recoveryKey = co_await setupMasterPassword(std::move(password));
    // Comes second because the data key is installed by then. Its failure undoes the key set-up as
    // well.
    if (makeDatabase) co_await makeDatabase();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    // The snapshot holds the replaced vault's entries and is no longer needed once set-up has
    // succeeded.
    wipeValues(before);
    co_return recoveryKey;
  }
  // Already filled if the database step was the one that failed; it belongs to a vault that is
  // about to disappear.
  wipe(recoveryKey);
  // Locks before the old entries return, so the new vault's key is not in use beside the old
  // vault's wraps.
  lock();
  co_await putBack(store, std::move(before));
  if (PreferencesStore* prefs = _prefs()) {
    // Each preference has its own try, so one failure does not keep the other from being restored.
    for (const auto& [key, value] : preferences) {
      try {
        if (value) {
          prefs->setString(key, *value);
        } else {
          prefs->remove(key);
        }
      } catch (...) {
        log::print(QStringLiteral("CryptoService: preference not put back after a failed set-up (%1)")
                       .arg(errorKind(std::current_exception())));
      }
    }
  }
  // The caller gets the cause of the failed set-up; problems during the undo are only logged.
  std::rethrow_exception(failure);
}

QCoro::Task<> CryptoService::completeSetup() {
  co_await storage().write(kSetupComplete, QStringLiteral("true"));
}

QCoro::Task<> CryptoService::markSetupIncomplete() {
  lock();
  // Removes the flag but keeps the wraps, so isFirstLaunch answers true again while the key
  // entries stay stored.
  co_await storage().delete_(kSetupComplete);
}

QCoro::Task<> CryptoService::lockUnconfirmedSetup() {
  lock();
  SecureKeyValueStore& store = storage();
  const std::optional<QString> unconfirmed = co_await store.read(kRecoveryKeyUnconfirmed);
  // An existing "true" is kept; a missing or different value becomes "setup". This is stored
  // before completeSetup, so the set-up does not count as complete without the mark.
  if (unconfirmed != QStringLiteral("true")) co_await store.write(kRecoveryKeyUnconfirmed, QStringLiteral("setup"));
  co_await completeSetup();
}

QCoro::Task<bool> CryptoService::isFirstLaunch() {
  auto removeUnsupported = hooks().removeUnsupportedQuickUnlock;
  co_await removeUnsupported();
  // One opening of the key file for the three values: each read opens it anew.
  const QMap<QString, QString> values = co_await storage().readAll();
  const bool complete = values.value(kSetupComplete) == QStringLiteral("true");
  // The flag alone is not enough: a "true" flag without a wrapped key or a master hash still
  // counts as a first launch.
  co_return !(complete && (values.contains(kWrappedDekMaster) || values.contains(kMasterHash)));
}

// Tries each salt, wrap and token together, at most 2 * 2 * 2 = 8 combinations. The key derivation
// depends only on the salt and sits in the outer loop, so it runs at most twice.
QCoro::Task<bool> CryptoService::unlockWithPassword(QString password) {
  const auto held = wipedAtScopeEnd(password);
  const QStringList salts = co_await _candidates(kMasterSalt);
  const QStringList wraps = co_await _candidates(kWrappedDekMaster);
  const QStringList tokens = co_await _candidates(kVerificationToken);
  // If one of the three parts has no candidate, no combination can be formed and the migration
  // hook decides the result.
  if (salts.isEmpty() || wraps.isEmpty() || tokens.isEmpty()) {
    auto migrate = hooks().migrateLegacyVault;
    co_return co_await migrate(password);
  }

  for (const QString& salt : salts) {
    SecureBytes kek;
    try {
      kek = co_await _deriveKek(password, salt);
    } catch (...) {
      log::print(QStringLiteral("CryptoService: Unusable master salt: %1").arg(errorKind(std::current_exception())));
      // An unusable salt ends this round only; a set-aside salt may still work.
      continue;
    }
    // Example: a password change stopped after writing salt S2 but before wrap W2. Salts are [S2,
    // S1] and wraps [W1], as the equal set-aside W1 is dropped. S2 with W1 fails, then S1 with W1
    // opens the vault.
    for (const QString& wrap : wraps) {
      for (const QString& token : tokens) {
        SecureBytes dek;
        try {
          dek = openCombination(kek, wrap, token);
        } catch (...) {
          log::print(
              QStringLiteral("CryptoService: Password unlock failed: %1").arg(errorKind(std::current_exception())));
          continue;
        }
        kek.clear();
        // Settling comes before the key is installed, so a storage error here leaves the function
        // without unlocking.
        co_await _settle(kMasterSalt, salt);
        co_await _settle(kWrappedDekMaster, wrap);
        co_await _settle(kVerificationToken, token);
        _setDek(dek);
        dek.clear();
        auto refresh = hooks().refreshHardwareWrap;
        co_await refresh(HardwareUnlockEvent::passwordEntry);
        if (_isLegacySalt(salt)) {
          auto upgrade = hooks().upgradeMasterWrapIfLegacy;
          co_await upgrade(password, salt);
        }
        // Not awaited: the cleanup must never hold up or fail an unlock.
        removeLegacyTracesInBackground();
        co_return true;
      }
    }
  }
  // Reached when no stored combination opens. The password may belong to a rotation that has not
  // finished, so the hook gives the final answer.
  auto pending = hooks().unlockWithPendingRotationPassword;
  co_return co_await pending(password);
}

// Uses the same search as unlockWithPassword but changes nothing: it settles no entry, installs no
// key and calls no hook.
QCoro::Task<bool> CryptoService::verifyMasterPassword(QString password) {
  const auto held = wipedAtScopeEnd(password);
  const QStringList salts = co_await _candidates(kMasterSalt);
  const QStringList wraps = co_await _candidates(kWrappedDekMaster);
  const QStringList tokens = co_await _candidates(kVerificationToken);
  for (const QString& salt : salts) {
    SecureBytes kek;
    try {
      kek = co_await _deriveKek(password, salt);
    } catch (...) {
      continue;
    }
    for (const QString& wrap : wraps) {
      for (const QString& token : tokens) {
        try {
          const SecureBytes dek = openCombination(kek, wrap, token);
          const auto& installed = state().dekBytes;
          // With a key installed, the opened key must also equal it. The first combination that
          // opens decides, so a different key returns false without trying the rest.
          co_return !installed || crypto::constantTimeEquals(*installed, dek);
        } catch (...) {
        }
      }
    }
  }
  co_return false;
}

// Wraps the unchanged data key under the new password. Stored data, the recovery wrap and the
// verification token stay valid because the data key is the same.
QCoro::Task<> CryptoService::changeMasterPassword(QString newPassword) {
  co_await _refuseWhileRotationPending();
  if (!state().dekBytes) throw KeyServiceException(QStringLiteral("Vault is locked. Cannot change password."));
  const DekWrap wrap = co_await _wrapDek(newPassword, _requireDek().clone());
  co_await _replaceMasterWrap(wrap.salt, wrap.wrapped);
  // Recorded after the new pair is stored, so a failed change does not restart the re-entry
  // period.
  _recordMasterPasswordEntry();
}

QCoro::Task<> CryptoService::_replaceMasterWrap(QString salt, QString wrapped) {
  co_await crypto_service_detail::replaceWrapPair(storage(), kMasterSalt, kWrappedDekMaster, std::move(salt),
                                                  std::move(wrapped));
}

QCoro::Task<> CryptoService::clearAllKeys() {
  // Memory is cleared before storage, so a failure to delete the file does not leave the key
  // loaded.
  lock();
  clearOpenDbPassphrase();
  _forgetDbKeyBound();
  try {
    auto reset = hooks().resetQuickUnlock;
    co_await reset();
  } catch (...) {
  }
  // Both stores live in the one key file here; the callers that must know of a failure delete on their own.
  try {
    co_await storage().deleteAll();
  } catch (...) {
    log::print(QStringLiteral("CryptoService: stored values not deleted (%1)").arg(errorKind(std::current_exception())));
  }
}

// Whatever prevents an answer, such as absent preferences, a failed read or an unreadable time,
// counts as due.
QCoro::Task<bool> CryptoService::isMasterPasswordReentryDue() {
  PreferencesStore* prefs = _prefs();
  if (!prefs) co_return true;
  std::optional<QString> recorded;
  try {
    recorded = prefs->getString(kLastMasterPasswordUnlockAt);
  } catch (...) {
    co_return true;
  }
  if (!recorded) co_return true;
  QDateTime at = QDateTime::fromString(*recorded, Qt::ISODateWithMs);
  if (!at.isValid()) co_return true;
  const qint64 recordedMs = at.toMSecsSinceEpoch();
  const qint64 now = nowMs();
  // Both limits are exclusive. An entry 13 days old or 2 hours ahead is not due; one 15 days old
  // or 2 days ahead is.
  co_return recordedMs - now > kReentryFutureToleranceMs || now - recordedMs > kReentryMaxAgeMs;
}

void CryptoService::_recordMasterPasswordEntry() {
  PreferencesStore* prefs = _prefs();
  if (!prefs) return;
  try {
    // Written in UTC, so reading it back does not depend on the time zone in force.
    const QString now = QDateTime::fromMSecsSinceEpoch(nowMs(), Qt::UTC).toString(Qt::ISODateWithMs);
    prefs->setString(kLastMasterPasswordUnlockAt, now);
  } catch (...) {
    log::print(
        QStringLiteral("CryptoService: master password time not stored: %1").arg(errorKind(std::current_exception())));
  }
}

// True when all five entries are in the list and equal to the stored values. A key absent from the
// list or the store gives false; extra list entries are ignored.
QCoro::Task<bool> CryptoService::_storedWrapsAre(QList<std::pair<QString, QString>> wraps) {
  SecureKeyValueStore& store = storage();
  const QStringList keys = {kMasterSalt, kWrappedDekMaster, kRecoverySalt, kWrappedDekRecovery, kVerificationToken};
  for (const QString& key : keys) {
    const auto it = std::find_if(wraps.cbegin(), wraps.cend(), [&](const auto& e) { return e.first == key; });
    if (it == wraps.cend()) co_return false;
    const std::optional<QString> stored = co_await store.read(key);
    if (stored != it->second) co_return false;
  }
  co_return true;
}

// Answers false for a read error, a missing token or a failing check, so callers cannot tell these
// cases apart.
QCoro::Task<bool> CryptoService::_storedTokenOpensWith(SecureBytes key) {
  std::optional<QString> token;
  try {
    token = co_await storage().read(kVerificationToken);
  } catch (...) {
    co_return false;
  }
  if (!token) co_return false;
  try {
    co_return _tokenOpensWith(key, *token);
  } catch (...) {
    co_return false;
  }
}

namespace crypto_service_detail {

// A salt and its wrap work only as a pair, but they are written one after the other. The old pair
// is therefore set aside first and dropped last, and _candidates finds a complete pair wherever
// the sequence stops.
QCoro::Task<> replaceWrapPair(SecureKeyValueStore& store, QString saltKey, QString wrapKey, QString salt,
                              QString wrapped) {
  const std::optional<QString> oldSalt = co_await store.read(saltKey);
  const std::optional<QString> oldWrap = co_await store.read(wrapKey);
  // Half a pair could not open anything, so it is not set aside.
  if (oldSalt && oldWrap) {
    co_await store.write(misplaced(saltKey), *oldSalt);
    co_await store.write(misplaced(wrapKey), *oldWrap);
  }
  co_await store.write(saltKey, salt);
  co_await store.write(wrapKey, wrapped);
  // Deleted only after both new values are stored; until then the old pair may be the one that
  // opens the vault.
  co_await store.delete_(misplaced(saltKey));
  co_await store.delete_(misplaced(wrapKey));
}

}  // namespace crypto_service_detail

}  // namespace kv
