/*
 * Supplies the texts around quick unlock: the wording of the action, and a message for those
 * outcomes that need explaining. Every text is taken from the AppLocalizations passed in, so
 * nothing is kept between calls.
 */
#include "app/features/auth/biometric_unlock_labels.h"

#include "app/l10n/app_localizations.h"

namespace kv {

namespace {
// The key service asks for the master password again after this many days.
constexpr qint64 kPasswordReentryDays = 14;
}  // namespace

QString biometricUnlockLabel(const AppLocalizations& l10n, bool) { return l10n.unlockWithWindowsHello(); }

std::optional<QString> biometricUnlockResultMessage(BiometricUnlockResult result, const AppLocalizations& l10n) {
  switch (result) {
    case BiometricUnlockResult::lockout:
      return l10n.biometricLockedOut();
    case BiometricUnlockResult::invalidated:
      return l10n.biometricChangedWindows();
    case BiometricUnlockResult::periodicPasswordRequired:
      return l10n.masterPasswordPeriodic(kPasswordReentryDays);
    case BiometricUnlockResult::error:
      return l10n.biometricFailedOrCancelled();
    // These five outcomes stay silent, failed and unavailable as well as success, so a caller must
    // be ready for an empty optional.
    case BiometricUnlockResult::success:
    case BiometricUnlockResult::cancelled:
    case BiometricUnlockResult::failed:
    case BiometricUnlockResult::unavailable:
    case BiometricUnlockResult::usePassword:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace kv
