/*
 * Lets Windows Hello open the vault by storing the vault key sealed under a signature that the
 * host's credential makes over a fixed challenge. Enrolment creates the credential, the sealed
 * wrap and a marker bound to the vault key; unlocking asks for the signature again, opens the wrap
 * and checks the key against the vault's verification tokens. The secure store holds wrap and
 * marker, while the preferences hold the enabled and re-enrol flags. After a key event the refresh
 * compares these with the current key and drops a wrap that no longer fits. CryptoService reaches
 * refresh, purge and reset through the hooks, so installHooks has to run first.
 */
#include "app/features/auth/hardware_unlock.h"

#include "app/services/crypto_errors.h"
#include "platform/crypto/compare.h"
#include "platform/log/log.h"
#include "platform/state/provider.h"
#include "platform/storage/preferences_store.h"
#include "platform/storage/secure_key_value_store.h"
#include "platform/storage/secure_storage_facade.h"

namespace kv {

namespace {

void logLine(const QString& line) { log::print(line); }

// Meaningful only inside a catch handler, since it reads the exception being handled.
QString currentKind() { return errorKind(std::current_exception()); }

const WindowsHelloChannel& channel() { return rootScope().read(windowsHelloChannelProvider); }

SecureKeyValueStore& store() { return SecureStorageFacade::backend(); }

QByteArray toBytes(const SecureBytes& bytes) { return bytes.toByteArray(); }

// Deletes a credential of the host, ignoring every failure (the caller is already failing or done).
QCoro::Task<> deleteCredentialQuietly(QString name) {
  try {
    auto deleting = channel().delete_(name);
    co_await deleting;
  } catch (...) {
  }
}

// Swallows its failure because _installVerifiedDek starts it without awaiting, so nobody would
// receive an exception. The hook is copied into a local, which keeps the function object alive
// while its coroutine runs.
QCoro::Task<> removeLegacyTracesQuietly() {
  auto remove = CryptoService::hooks().removeLegacyTraces;
  try {
    auto removing = remove();
    co_await removing;
  } catch (...) {
    logLine(QStringLiteral("CryptoService: legacy cleanup postponed (") + currentKind() + u')');
  }
}

// An empty value removes the key. A missing store or a failed write is ignored, so callers cannot
// learn whether the preference was saved.
void setPreference(const QString& key, std::optional<bool> value) {
  PreferencesStore* prefs = CryptoService::_prefs();
  if (!prefs) return;
  try {
    if (value) {
      prefs->setBool(key, *value);
    } else {
      prefs->remove(key);
    }
  } catch (...) {
  }
}

// A boolean preference; absent, unreadable or without a preferences store it is false.
bool flagSet(const QString& key) {
  PreferencesStore* prefs = CryptoService::_prefs();
  if (!prefs) return false;
  try {
    return prefs->getBool(key).value_or(false);
  } catch (...) {
    return false;
  }
}

}  // namespace

// --- Results ---

QString biometricUnlockResultName(BiometricUnlockResult result) {
  switch (result) {
    case BiometricUnlockResult::success: return QStringLiteral("success");
    case BiometricUnlockResult::usePassword: return QStringLiteral("usePassword");
    case BiometricUnlockResult::cancelled: return QStringLiteral("cancelled");
    case BiometricUnlockResult::failed: return QStringLiteral("failed");
    case BiometricUnlockResult::lockout: return QStringLiteral("lockout");
    case BiometricUnlockResult::invalidated: return QStringLiteral("invalidated");
    case BiometricUnlockResult::unavailable: return QStringLiteral("unavailable");
    case BiometricUnlockResult::periodicPasswordRequired: return QStringLiteral("periodicPasswordRequired");
    case BiometricUnlockResult::error: return QStringLiteral("error");
  }
  // Reached only by a value outside the enum; the switch has no default, so a compiler can warn
  // when a new result lacks a name.
  return QStringLiteral("error");
}

DesktopHwEnrollException::DesktopHwEnrollException(BiometricUnlockResult result, bool noTpm)
    : std::runtime_error("DesktopHwEnrollException"), _result(result), _noTpm(noTpm) {}

// For a missing TPM the text is "DesktopHwEnrollException(unavailable, no_tpm)"; without that
// reason the second part is left out.
QString DesktopHwEnrollException::toString() const {
  return QStringLiteral("DesktopHwEnrollException(") + biometricUnlockResultName(_result) +
         (_noTpm ? QStringLiteral(", no_tpm") : QString()) + u')';
}

// The choice matters beyond the message: NO_KEY becomes invalidated, which makes the unlock delete
// the stored wrap, while the other codes leave it for another try. Unknown codes count as error.
BiometricUnlockResult mapBiometricPlatformError(const PlatformException& error) {
  const QString& code = error.code();
  if (code == QLatin1String("CANCELLED")) return BiometricUnlockResult::cancelled;
  if (code == QLatin1String("FALLBACK")) return BiometricUnlockResult::usePassword;
  if (code == QLatin1String("FAILED")) return BiometricUnlockResult::failed;
  if (code == QLatin1String("LOCKOUT")) return BiometricUnlockResult::lockout;
  if (code == QLatin1String("NOT_AVAILABLE")) return BiometricUnlockResult::unavailable;
  if (code == QLatin1String("NO_KEY")) return BiometricUnlockResult::invalidated;
  return BiometricUnlockResult::error;
}

// Turns any enrolment failure into the one exception type callers get. The no_tpm case is tested
// before the general mapping, which looks at the code alone and would lose that reason.
DesktopHwEnrollException HardwareUnlock::_enrollFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const DesktopHwEnrollException& e) {
    return e;
  } catch (const MissingPluginException&) {
    return DesktopHwEnrollException(BiometricUnlockResult::unavailable, false);
  } catch (const PlatformException& e) {
    if (e.code() == QLatin1String("NOT_AVAILABLE") && e.message() == QLatin1String("no_tpm")) {
      return DesktopHwEnrollException(BiometricUnlockResult::unavailable, true);
    }
    BiometricUnlockResult mapped = mapBiometricPlatformError(e);
    // A failure must not carry the result success, whatever the mapping returns.
    if (mapped == BiometricUnlockResult::success) mapped = BiometricUnlockResult::error;
    return DesktopHwEnrollException(mapped, false);
  } catch (...) {
    return DesktopHwEnrollException(BiometricUnlockResult::error, false);
  }
}

// --- Queries ---

bool HardwareUnlock::isBiometricUnlockEnabled() { return flagSet(hw_keys::kEnabled); }

bool HardwareUnlock::desktopHardwareUnlockNeedsReenroll() { return flagSet(hw_keys::kNeedsReenroll); }

// Does not throw: a failure is returned as capabilities with both flags off and a reason,
// "missing_plugin" when the host does not serve the channel and "error" for the rest.
QCoro::Task<DesktopHwCapabilities> HardwareUnlock::desktopHardwareUnlockCapabilities() {
  bool missing = false;
  try {
    auto asking = channel().capabilities();
    DesktopHwCapabilities capabilities = co_await asking;
    co_return capabilities;
  } catch (const MissingPluginException&) {
    missing = true;
  } catch (...) {
    logLine(QStringLiteral("CryptoService: desktop unlock capabilities unavailable: ") + currentKind());
  }
  co_return DesktopHwCapabilities{false, false, missing ? QStringLiteral("missing_plugin") : QStringLiteral("error")};
}

// Needs the enabled flag, a stored wrap that decodes, and a host that reports the feature as
// available, and stops at the first that is absent. It does not prove that the wrap opens with the
// current key. Any exception counts as no.
QCoro::Task<bool> HardwareUnlock::hasBiometricWrap() {
  try {
    if (!isBiometricUnlockEnabled()) co_return false;
    auto reading = store().read(hw_keys::kWrap);
    const std::optional<QString> text = co_await reading;
    if (!WindowsHelloWrap::tryDecode(text)) co_return false;
    auto asking = desktopHardwareUnlockCapabilities();
    const DesktopHwCapabilities capabilities = co_await asking;
    co_return capabilities.available;
  } catch (...) {
    co_return false;
  }
}

// Adds the periodic rule to hasBiometricWrap: when the master password is due again, quick unlock
// is not offered although the wrap is intact.
QCoro::Task<bool> HardwareUnlock::canOfferBiometricUnlock() {
  auto checking = hasBiometricWrap();
  const bool hasWrap = co_await checking;
  if (!hasWrap) co_return false;
  auto due = CryptoService::isMasterPasswordReentryDue();
  const bool reentryDue = co_await due;
  co_return !reentryDue;
}

QCoro::Task<> HardwareUnlock::cancelBiometricPrompt() {
  try {
    auto cancelling = channel().cancel();
    co_await cancelling;
  } catch (...) {
  }
}

// --- Enrolment ---

QCoro::Task<> HardwareUnlock::enableBiometricUnlock() {
  auto purging = purgeUnsupportedBiometricUnlock();
  co_await purging;
  auto asking = desktopHardwareUnlockCapabilities();
  const DesktopHwCapabilities capabilities = co_await asking;
  if (!capabilities.available) {
    throw KeyServiceException(QStringLiteral("Biometric unlock is not available on this platform."));
  }
  // Tested after the last wait and directly before the key is read, so no suspension lies between
  // the test and _requireDek.
  if (!CryptoService::isUnlocked()) {
    throw KeyServiceException(QStringLiteral("Vault is locked. Cannot enable biometric unlock."));
  }
  // The copy is a SecureBytes: wiped when the enrolment ends, on failure too.
  auto enabling = _enableDesktopHardwareUnlock(CryptoService::_requireDek().clone());
  co_await enabling;
}

// Builds the new enrolment beside the old one and switches over at the end. A failure puts the
// previous wrap back where possible, removes the new credential and throws
// DesktopHwEnrollException.
QCoro::Task<> HardwareUnlock::_enableDesktopHardwareUnlock(SecureBytes dek) {
  PreferencesStore* prefs = CryptoService::_prefs();
  // Refused before a credential exists, so there is nothing to undo.
  if (!prefs) throw DesktopHwEnrollException(BiometricUnlockResult::error, false);
  // A new name per enrolment leaves the credential of the previous wrap untouched until the new
  // wrap is stored.
  const QString name = WindowsHelloWrap::newKeyName();
  const QByteArray challenge = toBytes(desktopHwRandomBytes(WindowsHelloWrap::kChallengeSize));
  // Kept for two uses: restoring the old wrap after a failure, and finding the old credential to
  // delete after a success.
  auto previousReading = store().read(hw_keys::kWrap);
  const std::optional<QString> previousText = co_await previousReading;
  const std::optional<WindowsHelloWrap> previous = WindowsHelloWrap::tryDecode(previousText);
  // Also tells the clean-up whether the store may have been written: it is still empty if
  // creation, attestation or sealing failed.
  std::optional<QString> newText;
  QByteArray signature;
  std::exception_ptr failure;
  try {
    auto creating = channel().create(name, challenge);
    WindowsHelloCreated created = co_await creating;
    signature = created.signature;
    wipe(created.signature);
    // A credential whose attestation does not show a TPM is refused and reported as no_tpm,
    // although the host did create it; the clean-up below deletes it.
    if (!isTpmBoundAttestation(created.attestation)) {
      throw DesktopHwEnrollException(BiometricUnlockResult::unavailable, true);
    }
    // 255 bytes are refused and 256 pass; the wrap is sealed under this signature.
    if (signature.size() < 256) throw DesktopHwEnrollException(BiometricUnlockResult::error, false);
    auto sealing = WindowsHelloWrap::seal(challenge, dek.clone(), name, signature);
    const WindowsHelloWrap wrap = co_await sealing;
    newText = WindowsHelloWrap::encode(wrap);
    // A trial opening shows that this wrap gives back the same vault key before it replaces
    // anything in the store.
    auto opening = WindowsHelloWrap::open(wrap, signature);
    SecureBytes opened = co_await opening;
    const bool same = crypto::constantTimeEquals(opened, dek);
    opened.clear();
    if (!same) throw DesktopHwEnrollException(BiometricUnlockResult::error, false);
    auto writing = store().write(hw_keys::kWrap, *newText);
    co_await writing;
    // The write counts only if the store returns exactly the same text.
    auto readingBack = store().read(hw_keys::kWrap);
    const std::optional<QString> readBack = co_await readingBack;
    if (readBack != newText) throw DesktopHwEnrollException(BiometricUnlockResult::error, false);
    auto marking = DesktopHwEnabledMarker::create(dek.clone(), DesktopUnlockMode::userPresence);
    const QString marker = co_await marking;
    auto markerWriting = store().write(hw_keys::kMarker, marker);
    co_await markerWriting;
    // Set after wrap and marker are stored, so a first enrolment does not show as enabled without
    // them.
    prefs->setBool(hw_keys::kEnabled, true);
    prefs->setBool(hw_keys::kNeedsReenroll, false);
  } catch (...) {
    failure = std::current_exception();
  }
  // The clean-up stands outside the handler because it has to await, which C++ does not allow in a
  // catch block.
  if (failure) {
    const DesktopHwEnrollException error = _enrollFailure(failure);
    logLine(QStringLiteral("CryptoService: Windows Hello enrolment not completed: ") +
            biometricUnlockResultName(error.result()));
    if (newText) {
      // Whatever the store holds now, unless it is the previous wrap, goes back to the previous wrap: a value
      // that read back different from the new wrap is no better than the new one.
      try {
        auto reading = store().read(hw_keys::kWrap);
        const std::optional<QString> stored = co_await reading;
        if (stored != previousText) {
          if (previousText) {
            auto restoring = store().write(hw_keys::kWrap, *previousText);
            co_await restoring;
          } else {
            auto removing = store().delete_(hw_keys::kWrap);
            co_await removing;
          }
        }
      } catch (...) {
      }
    }
    // The credential is deleted whatever step failed; if creation itself failed, the error of this
    // call is ignored. The wrap goes back first, so the store does not keep a new wrap whose
    // credential was just removed.
    auto deleting = deleteCredentialQuietly(name);
    co_await deleting;
    wipe(signature);
    throw error;
  }
  wipe(signature);
  // The old credential goes last, when nothing stored needs it any more. Comparing the names keeps
  // the credential just created from being deleted.
  if (previous && previous->keyName != name) {
    auto deleting = deleteCredentialQuietly(previous->keyName);
    co_await deleting;
  }
}

// --- Unlock ---

QCoro::Task<BiometricUnlockResult> HardwareUnlock::unlockWithBiometricsResult() {
  auto purging = purgeUnsupportedBiometricUnlock();
  co_await purging;
  auto unlocking = _unlockWithDesktopHardware();
  const BiometricUnlockResult result = co_await unlocking;
  co_return result;
}

// Invalidated is the outcome that removes the wrap: it does not decode, its credential is gone, it
// does not open, or its key does not fit this vault. Cancelled, lockout, unavailable and error
// leave it in place, so a later attempt can still succeed.
QCoro::Task<BiometricUnlockResult> HardwareUnlock::_unlockWithDesktopHardware() {
  std::optional<QString> text;
  try {
    auto reading = store().read(hw_keys::kWrap);
    text = co_await reading;
  } catch (...) {
    logLine(QStringLiteral("CryptoService: desktop unlock wrap unreadable: ") + currentKind());
    co_return BiometricUnlockResult::error;
  }
  // This check and the next two come before the signature is requested, so the user is not asked
  // for a gesture that could not lead to an unlock.
  if (!text) co_return BiometricUnlockResult::unavailable;
  if (!isBiometricUnlockEnabled()) co_return BiometricUnlockResult::unavailable;
  auto due = CryptoService::isMasterPasswordReentryDue();
  const bool reentryDue = co_await due;
  if (reentryDue) co_return BiometricUnlockResult::periodicPasswordRequired;
  const std::optional<WindowsHelloWrap> wrap = WindowsHelloWrap::tryDecode(text);
  if (!wrap) {
    auto invalidating = _invalidateWindowsHello();
    co_await invalidating;
    co_return BiometricUnlockResult::invalidated;
  }
  // The handlers only record what happened; removing the wrap needs an await and therefore follows
  // after them.
  std::optional<QByteArray> signature;
  bool missing = false;
  std::optional<PlatformException> platformError;
  try {
    auto signing = channel().sign(wrap->keyName, wrap->challenge);
    signature = co_await signing;
  } catch (const MissingPluginException&) {
    missing = true;
  } catch (const PlatformException& e) {
    platformError = e;
  }
  if (missing) co_return BiometricUnlockResult::unavailable;
  if (platformError) {
    const BiometricUnlockResult mapped = mapBiometricPlatformError(*platformError);
    if (mapped == BiometricUnlockResult::invalidated) {
      auto invalidating = _invalidateWindowsHello();
      co_await invalidating;
    }
    logLine(QStringLiteral("CryptoService: Windows Hello unlock not completed: ") + platformError->code());
    co_return mapped;
  }
  // An empty answer says nothing about the wrap, so it is reported as an error and the wrap is
  // kept.
  if (!signature || signature->isEmpty()) co_return BiometricUnlockResult::error;
  SecureBytes opened;
  bool opens = true;
  try {
    // Opens only if the host signs the stored challenge with the same result as at enrolment,
    // because the wrap was sealed under that signature.
    auto opening = WindowsHelloWrap::open(*wrap, *signature);
    opened = co_await opening;
  } catch (...) {
    logLine(QStringLiteral("CryptoService: Windows Hello wrap does not open: ") + currentKind());
    opens = false;
  }
  // Wiped before the outcome is examined, so both paths are covered.
  wipe(*signature);
  if (!opens) {
    auto invalidating = _invalidateWindowsHello();
    co_await invalidating;
    co_return BiometricUnlockResult::invalidated;
  }
  auto installing = _installVerifiedDek(std::move(opened));
  const BiometricUnlockResult result = co_await installing;
  if (result == BiometricUnlockResult::invalidated) {
    auto invalidating = _invalidateWindowsHello();
    co_await invalidating;
  }
  co_return result;
}

// Installs the key only if it opens one of the stored verification tokens. With two candidates of
// which the second fits, the first is skipped, the second is settled as the token and the key is
// set. If candidates exist but none fits, the result is invalidated and the caller drops the wrap;
// with no candidates there is nothing to judge the key by, so the result is error and the wrap
// stays.
QCoro::Task<BiometricUnlockResult> HardwareUnlock::_installVerifiedDek(SecureBytes opened) {
  auto candidates = CryptoService::_candidates(key_store::kVerificationToken);
  const QStringList tokens = co_await candidates;
  for (const QString& token : tokens) {
    bool matches = false;
    try {
      // A token that throws counts as not matching, so the remaining candidates are still tried.
      matches = CryptoService::_tokenOpensWith(opened, token);
    } catch (...) {
    }
    if (!matches) continue;
    auto settling = CryptoService::_settle(key_store::kVerificationToken, token);
    co_await settling;
    CryptoService::_setDek(opened);
    opened.clear();
    // Not awaited: the clean-up must never hold up or fail an unlock.
    removeLegacyTracesQuietly();
    co_return BiometricUnlockResult::success;
  }
  opened.clear();
  logLine(QStringLiteral("CryptoService: desktop unlock wrap does not match this vault"));
  co_return tokens.isEmpty() ? BiometricUnlockResult::error : BiometricUnlockResult::invalidated;
}

// Removes wrap and credential but leaves the enabled flag and the marker, so the preference
// survives and a new enrolment can be asked for. If reading the wrap throws, the flag is not set.
QCoro::Task<> HardwareUnlock::_invalidateWindowsHello() {
  auto deleting = _deleteDesktopHwWrap();
  co_await deleting;
  setPreference(hw_keys::kNeedsReenroll, true);
}

// --- Refresh after a key event ---

QCoro::Task<> HardwareUnlock::_saveBiometricDek(HardwareUnlockEvent event) {
  auto purging = purgeUnsupportedBiometricUnlock();
  co_await purging;
  auto refreshing = _refreshDesktopHwWrap(event);
  co_await refreshing;
}

// Brings marker and wrap in line with the current vault key. It cannot seal a new wrap, since it
// asks for no signature, so an outdated one is removed and marked for re-enrolment. After a
// rotation, for example, the marker fits only the previous key: the mode is taken from it, the
// marker is written anew under the new key, and the wrap with the old key id is dropped.
QCoro::Task<> HardwareUnlock::_refreshDesktopHwWrap(HardwareUnlockEvent event) {
  // A rotation does not count as an entry of the master password; the other events are recorded as
  // one.
  if (event != HardwareUnlockEvent::rotation) CryptoService::_recordMasterPasswordEntry();
  try {
    auto reading = store().read(hw_keys::kWrap);
    const std::optional<QString> text = co_await reading;
    // With the feature off, a wrap or marker still in the store is a leftover and is deleted;
    // nothing else is done.
    if (!isBiometricUnlockEnabled()) {
      if (text) {
        auto deleting = _deleteDesktopHwWrap();
        co_await deleting;
      }
      auto markerReading = store().read(hw_keys::kMarker);
      const std::optional<QString> marker = co_await markerReading;
      if (marker) {
        auto deleting = _deleteDesktopHwMarker();
        co_await deleting;
      }
      co_return;
    }
    SecureBytes dek = CryptoService::_requireDek().clone();
    // The id is derived from the key itself, so comparing it with the id in the wrap shows whether
    // the wrap belongs to this key without opening it.
    const QString keyId = desktopWrapDekIdOf(dek);
    const std::optional<WindowsHelloWrap> wrap = WindowsHelloWrap::tryDecode(text);
    auto checking = _verifiedDesktopHwMarker(dek.clone());
    const MarkerCheck check = co_await checking;
    const bool wrapIsCurrent = wrap && wrap->keyId == keyId;
    // The enabled flag alone is not enough: either the marker verifies under a key of this vault
    // or the wrap carries the current key id. In the second case the mode is assumed to be
    // userPresence. With neither, the feature is switched off and its data removed.
    std::optional<DesktopUnlockMode> mode = check.mode;
    if (!mode && wrapIsCurrent) mode = DesktopUnlockMode::userPresence;
    if (!mode) {
      logLine(QStringLiteral("CryptoService: desktop unlock preference not confirmed by the vault key; turned off"));
      auto deleting = _deleteDesktopHwWrap();
      co_await deleting;
      auto markerDeleting = _deleteDesktopHwMarker();
      co_await markerDeleting;
      setPreference(hw_keys::kEnabled, false);
      setPreference(hw_keys::kNeedsReenroll, std::nullopt);
      co_return;
    }
    // Also true when the marker is missing but the wrap is current; the marker is then created
    // again.
    if (!check.current) {
      auto marking = DesktopHwEnabledMarker::create(dek.clone(), *mode);
      const QString marker = co_await marking;
      auto writing = store().write(hw_keys::kMarker, marker);
      co_await writing;
    }
    if (!wrapIsCurrent) {
      auto invalidating = _invalidateWindowsHello();
      co_await invalidating;
    }
  } catch (...) {
    logLine(QStringLiteral("CryptoService: desktop unlock wrap not refreshed: ") + currentKind());
  }
}

// Tries the marker with the given key, then with the key now held if that differs, then with the
// previous key stored under the given one. Only the first match counts as current; the others
// still confirm the mode but tell the caller to rewrite the marker. No marker or no match gives an
// empty check.
QCoro::Task<HardwareUnlock::MarkerCheck> HardwareUnlock::_verifiedDesktopHwMarker(SecureBytes dek) {
  auto reading = store().read(hw_keys::kMarker);
  const std::optional<QString> marker = co_await reading;
  if (!marker) co_return MarkerCheck{};
  auto verifying = DesktopHwEnabledMarker::verify(*marker, dek.clone());
  const std::optional<DesktopUnlockMode> mode = co_await verifying;
  if (mode) co_return MarkerCheck{true, mode};
  if (CryptoService::isUnlocked() && !crypto::constantTimeEquals(CryptoService::_requireDek(), dek)) {
    auto heldVerifying = DesktopHwEnabledMarker::verify(*marker, CryptoService::_requireDek().clone());
    const std::optional<DesktopUnlockMode> held = co_await heldVerifying;
    if (held) co_return MarkerCheck{false, held};
  }
  auto previousReading = CryptoService::_previousDekUnder(dek.clone());
  std::optional<SecureBytes> previous = co_await previousReading;
  if (previous) {
    auto previousVerifying = DesktopHwEnabledMarker::verify(*marker, std::move(*previous));
    const std::optional<DesktopUnlockMode> old = co_await previousVerifying;
    if (old) co_return MarkerCheck{false, old};
  }
  co_return MarkerCheck{};
}

// --- Removal ---

QCoro::Task<bool> HardwareUnlock::_deleteDesktopHwWrap() {
  auto reading = store().read(hw_keys::kWrap);
  const std::optional<QString> text = co_await reading;
  bool removed = true;
  if (text) {
    try {
      auto deleting = store().delete_(hw_keys::kWrap);
      co_await deleting;
    } catch (...) {
      logLine(QStringLiteral("CryptoService: desktop unlock wrap not removed: ") + currentKind());
      removed = false;
    }
  }
  // The name of the credential is known only from the wrap, which is why the text was read before
  // the deletion. This runs even if the wrap could not be removed.
  if (const std::optional<WindowsHelloWrap> wrap = WindowsHelloWrap::tryDecode(text)) {
    try {
      auto deleting = channel().delete_(wrap->keyName);
      co_await deleting;
    } catch (const MissingPluginException&) {
    } catch (...) {
      logLine(QStringLiteral("CryptoService: desktop unlock key not removed: ") + currentKind());
    }
  }
  co_return removed;
}

QCoro::Task<> HardwareUnlock::_deleteDesktopHwMarker() {
  try {
    auto deleting = store().delete_(hw_keys::kMarker);
    co_await deleting;
  } catch (...) {
    logLine(QStringLiteral("CryptoService: desktop unlock marker not removed: ") + currentKind());
  }
}

// Carries on after a wrap that cannot be removed, so marker and flags are still cleared, and
// reports the failure at the end.
QCoro::Task<> HardwareUnlock::disableBiometricUnlock() {
  auto deleting = _deleteDesktopHwWrap();
  const bool removed = co_await deleting;
  auto markerDeleting = _deleteDesktopHwMarker();
  co_await markerDeleting;
  setPreference(hw_keys::kEnabled, false);
  setPreference(hw_keys::kNeedsReenroll, std::nullopt);
  auto mobileDeleting = _deleteBiometricDek();
  co_await mobileDeleting;
  // Switched off, but the wrap is still stored: the caller must know it was not removed.
  if (!removed) throw KeyServiceException(QStringLiteral("The hardware unlock key could not be removed."));
}

// Unlike disableBiometricUnlock, it only logs a wrap it cannot remove, so a reset goes on. It also
// forgets the mode and the time of the last master password unlock.
QCoro::Task<> HardwareUnlock::_resetDesktopHwUnlock() {
  try {
    auto deleting = _deleteDesktopHwWrap();
    co_await deleting;
  } catch (...) {
    logLine(QStringLiteral("CryptoService: desktop unlock wrap not removed: ") + currentKind());
  }
  auto markerDeleting = _deleteDesktopHwMarker();
  co_await markerDeleting;
  setPreference(hw_keys::kEnabled, false);
  setPreference(hw_keys::kNeedsReenroll, std::nullopt);
  if (PreferencesStore* prefs = CryptoService::_prefs()) {
    try {
      prefs->remove(hw_keys::kMode);
      prefs->remove(key_store::kLastMasterPasswordUnlockAt);
    } catch (...) {
    }
  }
}

// Only the exact text "biometry" selects biometry; an absent, different or unreadable value, or no
// preferences store, gives userPresence.
DesktopUnlockMode HardwareUnlock::desktopHardwareUnlockMode() {
  PreferencesStore* prefs = CryptoService::_prefs();
  if (!prefs) return DesktopUnlockMode::userPresence;
  try {
    if (prefs->getString(hw_keys::kMode) == QStringLiteral("biometry")) return DesktopUnlockMode::biometry;
  } catch (...) {
  }
  return DesktopUnlockMode::userPresence;
}

// Completes at once without doing anything; the purge hook awaits it as its second step.
QCoro::Task<> HardwareUnlock::migrateIosSoftwareBiometricUnlock() { co_return; }

// Has no handler, so the first key that cannot be deleted ends the loop and the error reaches the
// caller. purgeUnsupportedBiometricUnlock goes through the same keys but continues after a
// failure.
QCoro::Task<> HardwareUnlock::_deleteBiometricDek() {
  for (const char* key : {"wrapped_dek_biometric", "wrapped_dek_biometric__misplaced", "biometric_kek"}) {
    auto deleting = store().delete_(QString::fromLatin1(key));
    co_await deleting;
  }
}

// Runs at the start of enrolment, unlock and refresh, so it must not stop them: each key has its
// own try block, and one that fails is logged and passed over.
QCoro::Task<> HardwareUnlock::purgeUnsupportedBiometricUnlock() {
  for (const char* key : {"wrapped_dek_biometric", "wrapped_dek_biometric__misplaced", "biometric_kek"}) {
    try {
      auto reading = store().read(QString::fromLatin1(key));
      const std::optional<QString> value = co_await reading;
      if (value) {
        auto deleting = store().delete_(QString::fromLatin1(key));
        co_await deleting;
      }
    } catch (...) {
      logLine(QStringLiteral("CryptoService: could not remove desktop biometric key material: ") + currentKind());
    }
  }
  if (PreferencesStore* prefs = CryptoService::_prefs()) {
    try {
      // An absent value is not equal to false, so it is written as well; a value already false is
      // not written again.
      if (prefs->getBool(hw_keys::kMobileEnabled) != std::optional<bool>(false)) prefs->setBool(hw_keys::kMobileEnabled, false);
    } catch (...) {
    }
  }
}

// Fills three of the CryptoService hooks, replacing what was set before. removeLegacyTraces, which
// an unlock calls, is not among them. The coroutine lambdas capture nothing, so they do not depend
// on a closure staying alive across a wait.
void HardwareUnlock::installHooks() {
  CryptoServiceHooks& hooks = CryptoService::hooks();
  hooks.refreshHardwareWrap = [](HardwareUnlockEvent event) { return _saveBiometricDek(event); };
  hooks.removeUnsupportedQuickUnlock = []() -> QCoro::Task<> {
    auto purging = purgeUnsupportedBiometricUnlock();
    co_await purging;
    auto migrating = migrateIosSoftwareBiometricUnlock();
    co_await migrating;
  };
  hooks.resetQuickUnlock = []() -> QCoro::Task<> {
    auto resetting = _resetDesktopHwUnlock();
    co_await resetting;
    auto deleting = _deleteBiometricDek();
    co_await deleting;
  };
}

}  // namespace kv
