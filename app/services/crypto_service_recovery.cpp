// The recovery key against the stored recovery wrap: the forgotten-password reset, the unlock while a renewal is
// pending, replacing the key and its wrap, and the flag of a recovery key the user still has to save.
#include "app/services/crypto_service.h"
#include "app/services/crypto_service_state.h"
#include "app/services/recovery_key_text.h"
#include "platform/storage/secure_key_value_store.h"

namespace kv {

using crypto_service_detail::logLine;
using crypto_service_detail::state;
using namespace key_store;

namespace {

// Four parts that were seen to open together. The text is the form of the typed key that worked,
// kept because _upgradeRecoveryWrapIfLegacy wraps the key again under that same text. Whoever
// receives the match has to clear the data key.
struct RecoveryMatch {
  SecureBytes dek;
  QString salt, wrap, token, keyText;
};

// The first salt, key text, wrap and token that open together; none when nothing matches.
QCoro::Task<std::optional<RecoveryMatch>> findRecoveryMatch(QString typed, QStringList salts, QStringList wraps,
                                                            QStringList tokens, bool logUnusable) {
  const QStringList texts = RecoveryKeyFormat::kekInputs(typed);
  for (const QString& salt : salts) {
    for (const QString& text : texts) {
      SecureBytes kek;
      try {
        // Derivation is the costly step, so it sits outside the loops over wraps and tokens: two
        // salts, two texts and two wraps need four derivations, not eight. A salt that cannot be
        // used ends only its own attempt.
        kek = co_await CryptoService::_deriveKek(text, salt);
      } catch (...) {
        if (logUnusable) {
          logLine(QStringLiteral("CryptoService: Unusable recovery salt: ") + errorKind(std::current_exception()));
        }
        continue;
      }
      for (const QString& wrap : wraps) {
        SecureBytes dek;
        try {
          // A throw is the normal answer for a wrap that belongs to another salt or text; the
          // search goes on.
          dek = CryptoService::openBytes(kek, wrap);
        } catch (...) {
          continue;
        }
        for (const QString& token : tokens) {
          bool opens = false;
          try {
            // Opening the wrap is not enough: the key must have 32 bytes and also open a
            // verification token. An exception counts as not opening.
            opens = dek.size() == 32 && CryptoService::_tokenOpensWith(dek, token);
          } catch (...) {
          }
          if (opens) {
            kek.clear();
            co_return RecoveryMatch{std::move(dek), salt, wrap, token, text};
          }
        }
        dek.clear();
      }
      kek.clear();
    }
  }
  co_return std::nullopt;
}

}  // namespace

// False means that stored values are missing or that the typed key opens none of them. Once a
// match is found, failures are thrown instead, so a caller can tell a wrong key from a reset that
// broke off.
QCoro::Task<bool> CryptoService::resetMasterPasswordWithRecoveryKey(QString recoveryKey, QString newPassword) {
  // Completing a renewal writes the wraps of its record over the stored ones, which would undo a
  // password set in between.
  co_await _refuseWhileRotationPending();
  const QStringList salts = co_await _candidates(kRecoverySalt);
  const QStringList wraps = co_await _candidates(kWrappedDekRecovery);
  const QStringList tokens = co_await _candidates(kVerificationToken);
  if (salts.isEmpty() || wraps.isEmpty() || tokens.isEmpty()) co_return false;
  std::optional<RecoveryMatch> match = co_await findRecoveryMatch(recoveryKey, salts, wraps, tokens, true);
  if (!match) co_return false;
  // From here on the key is right: a failure (a full disk, say) is no wrong key and goes to the caller. The
  // set-aside copies keep the old secrets reachable.
  try {
    // The three values may come from different candidates, so the set that opened together is
    // settled before the master wrap is replaced.
    co_await _settle(kRecoverySalt, match->salt);
    co_await _settle(kWrappedDekRecovery, match->wrap);
    co_await _settle(kVerificationToken, match->token);
    const DekWrap master = co_await _wrapDek(newPassword, match->dek.clone());
    co_await _replaceMasterWrap(master.salt, master.wrapped);
    auto refresh = hooks().refreshHardwareWrap;
    co_await refresh(HardwareUnlockEvent::passwordEntry);
    // This step catches its own errors, so a failed upgrade does not undo the reset.
    co_await _upgradeRecoveryWrapIfLegacy(match->keyText, match->salt, match->dek.clone());
    // The key is installed only after the wrap under the new password is stored.
    _setDek(match->dek);
    match->dek.clear();
    co_await _rebindOpenDbKey();
    co_return true;
  } catch (...) {
    match->dek.clear();
    logLine(QStringLiteral("CryptoService: Password reset with recovery key failed: ") +
            errorKind(std::current_exception()));
    throw;
  }
}

// Tries the stored wraps first, then those in a pending renewal's record. While a renewal is
// pending, a key from its new side normally leads to the old key being installed, as in
// _unlockWithPendingRotationPassword, so that the renewal can resume from there.
QCoro::Task<bool> CryptoService::unlockWithRecoveryKey(QString recoveryKey) {
  const QStringList tokens = co_await _candidates(kVerificationToken);
  const QStringList salts = co_await _candidates(kRecoverySalt);
  const QStringList wraps = co_await _candidates(kWrappedDekRecovery);
  std::optional<SecureBytes> key;
  bool fromLocal = false;
  SecureBytes oldKey;
  try {
    std::optional<RecoveryMatch> match = co_await findRecoveryMatch(recoveryKey, salts, wraps, tokens, false);
    if (match) {
      key = std::move(match->dek);
      fromLocal = true;
    }
    const std::optional<_PendingRotation> record = co_await _readPendingRotation();
    // The record carries the wraps of the new key, so a recovery key issued with the renewal opens
    // here before completion has stored them.
    if (!key && record) {
      std::optional<ExternalRecoveryDek> opened = co_await unwrapExternalRecoveryDek(
          recoveryKey, record->wrap("recovery_salt").value_or(QString()),
          record->wrap("verification_token").value_or(QString()), record->wrap("wrapped_dek_recovery").value_or(QString()));
      if (opened) key = std::move(opened->dek);
    }
    if (!key) co_return false;
    _recordMasterPasswordEntry();
    bool installed = true;
    if (!record) {
      _setDek(*key);
    } else {
      // The id tells which side of the renewal the opened key is on: the old key is installed
      // directly, the new one must first lead back to the old.
      const QString id = dekIdFor(*key);
      if (id == record->from.dekId) {
        _setDek(*key);
      } else if (id == record->to.dekId) {
        bool valid = false;
        try {
          // The record holds the old key sealed under the new one. A failure to open or validate
          // it leaves valid false and does not end the unlock.
          oldKey = openBytes(*key, record->oldUnderNew);
          auto validating = _validatePendingRotation(*record, oldKey.clone(), key->clone());
          co_await validating;
          valid = true;
        } catch (...) {
        }
        if (valid) {
          _setDek(oldKey);
        } else if (fromLocal) {
          // Completion replaces the stored wraps before it removes the record, so stored wraps can
          // already open the new key. That key is then installed even though the record does not
          // validate.
          _setDek(*key);
        } else {
          // The key came from the record alone and the record does not hold together, so nothing
          // is installed and the result is false.
          installed = false;
        }
      } else {
        _setDek(*key);
      }
    }
    key->clear();
    oldKey.clear();
    co_return installed;
  } catch (...) {
    if (key) key->clear();
    oldKey.clear();
    throw;
  }
}

// The returned text is the only copy handed out; storage gets just the data key wrapped under it.
// The wrap is replaced before the return, so a caller that receives a new key can rely on it being
// stored.
QCoro::Task<QString> CryptoService::regenerateRecoveryKey() {
  co_await _refuseWhileRotationPending();
  if (!isUnlocked()) throw StateError(QString::fromLatin1(key_errors::kVaultLocked));
  const QString recoveryKey = _newRecoveryKey();
  const DekWrap wrap = co_await _wrapDek(RecoveryKeyFormat::kekInputOf(recoveryKey), _requireDek().clone());
  co_await _replaceRecoveryWrap(wrap.salt, wrap.wrapped);
  co_return recoveryKey;
}

// Salt and wrap change as a pair, because a wrap opens only under the key derived from its own
// salt.
QCoro::Task<> CryptoService::_replaceRecoveryWrap(QString salt, QString wrapped) {
  co_await crypto_service_detail::replaceWrapPair(storage(), kRecoverySalt, kWrappedDekRecovery, std::move(salt),
                                                  std::move(wrapped));
}

// Wraps the same data key under the same text with a new salt, so the recovery key the user holds
// stays valid. Errors are logged and swallowed, and the old wrap goes on serving. The copy of the
// data key is wiped on both ways out.
QCoro::Task<> CryptoService::_upgradeRecoveryWrapIfLegacy(QString keyText, QString salt, SecureBytes dek) {
  try {
    if (_isLegacySalt(salt)) {
      // A pending renewal brings its own recovery wrap, so the stored one is left alone until that
      // is settled.
      const bool pending = co_await _rotationRecordExists();
      if (!pending) {
        const DekWrap wrap = co_await _wrapDek(keyText, dek.clone());
        co_await _replaceRecoveryWrap(wrap.salt, wrap.wrapped);
        logLine(QStringLiteral("CryptoService: upgraded recovery key wrap to 600000 iterations"));
      }
    }
  } catch (...) {
    logLine(QStringLiteral("CryptoService: recovery wrap upgrade failed: ") + errorKind(std::current_exception()));
  }
  dek.clear();
}

// True for both marker values, "true" and "setup". No marker or a failed read gives false, so a
// storage error does not ask the user for a new key.
QCoro::Task<bool> CryptoService::recoveryKeyNeedsReplacement() {
  try {
    const std::optional<QString> value = co_await storage().read(kRecoveryKeyUnconfirmed);
    co_return value == QStringLiteral("true") || value == QStringLiteral("setup");
  } catch (...) {
    logLine(QStringLiteral("CryptoService: recovery key state unreadable: ") + errorKind(std::current_exception()));
  }
  co_return false;
}

// The narrower question: only "setup" counts here, while recoveryKeyNeedsReplacement also accepts
// "true".
QCoro::Task<bool> CryptoService::recoveryKeyUnconfirmedAtSetup() {
  try {
    const std::optional<QString> value = co_await storage().read(kRecoveryKeyUnconfirmed);
    co_return value == QStringLiteral("setup");
  } catch (...) {
  }
  co_return false;
}

// Removes the marker behind both questions above. Unlike them it lets a storage error through, so
// the caller learns that the confirmation was not kept.
QCoro::Task<> CryptoService::confirmReplacementRecoveryKeySaved() {
  co_await storage().delete_(kRecoveryKeyUnconfirmed);
}

}  // namespace kv
