#pragma once

// Hardware unlock: enrolment, unlock, the refresh of the stored wrap after every key event, and removal. The
// host answers through the hardware-key channel; where it has no key store it answers "not supported" and none
// of this is offered.

#include <QString>

#include <QCoroTask>

#include <exception>
#include <optional>
#include <stdexcept>

#include "app/features/auth/vault_key_access.h"
#include "app/services/crypto_service.h"
#include "app/services/desktop/hardware_unlock_wrap.h"

namespace kv {

namespace hw_keys {
inline const QString kWrap = QStringLiteral("wrapped_dek_desktop_hw");
inline const QString kMarker = QStringLiteral("desktop_hw_unlock_marker");
inline const QString kEnabled = QStringLiteral("desktop_hw_unlock_enabled");
inline const QString kNeedsReenroll = QStringLiteral("desktop_hw_needs_reenroll");
inline const QString kMode = QStringLiteral("desktop_hw_unlock_mode");
inline const QString kMobileEnabled = QStringLiteral("biometric_enabled");
}  // namespace hw_keys

// An enrolment that did not complete; `noTpm` when the machine cannot hold a device-bound key.
class DesktopHwEnrollException : public std::runtime_error {
 public:
  DesktopHwEnrollException(BiometricUnlockResult result, bool noTpm);
  BiometricUnlockResult result() const { return _result; }
  bool noTpm() const { return _noTpm; }
  QString toString() const;

 private:
  BiometricUnlockResult _result;
  bool _noTpm;
};

QString biometricUnlockResultName(BiometricUnlockResult result);
// The outcome a failed channel call stands for, by its error code.
BiometricUnlockResult mapBiometricPlatformError(const PlatformException& error);

class HardwareUnlock {
 public:
  HardwareUnlock() = delete;

  static QCoro::Task<> enableBiometricUnlock();
  static QCoro::Task<> disableBiometricUnlock();
  static QCoro::Task<BiometricUnlockResult> unlockWithBiometricsResult();
  static QCoro::Task<bool> canOfferBiometricUnlock();
  static QCoro::Task<bool> hasBiometricWrap();
  static bool isBiometricUnlockEnabled();
  static bool desktopHardwareUnlockNeedsReenroll();
  // "biometry" from an older release selects biometry; anything else, or nothing, user presence.
  static DesktopUnlockMode desktopHardwareUnlockMode();
  static QCoro::Task<DesktopHwCapabilities> desktopHardwareUnlockCapabilities();
  static QCoro::Task<> cancelBiometricPrompt();
  static QCoro::Task<> purgeUnsupportedBiometricUnlock();
  // The software-key biometric unlock of another platform has nothing to migrate here.
  static QCoro::Task<> migrateIosSoftwareBiometricUnlock();
  // After every event that installs or re-confirms the data key.
  static QCoro::Task<> _saveBiometricDek(HardwareUnlockEvent event);
  static QCoro::Task<> _resetDesktopHwUnlock();

  static QCoro::Task<> _enableDesktopHardwareUnlock(SecureBytes dek);
  static QCoro::Task<BiometricUnlockResult> _unlockWithDesktopHardware();
  static QCoro::Task<BiometricUnlockResult> _installVerifiedDek(SecureBytes opened);
  static QCoro::Task<> _invalidateWindowsHello();
  static QCoro::Task<> _refreshDesktopHwWrap(HardwareUnlockEvent event);
  struct MarkerCheck {
    bool current = false;
    std::optional<DesktopUnlockMode> mode;
  };
  static QCoro::Task<MarkerCheck> _verifiedDesktopHwMarker(SecureBytes dek);
  // False when a stored wrap could not be deleted.
  static QCoro::Task<bool> _deleteDesktopHwWrap();
  static QCoro::Task<> _deleteDesktopHwMarker();
  static QCoro::Task<> _deleteBiometricDek();
  static DesktopHwEnrollException _enrollFailure(const std::exception_ptr& error);

  // Installs the steps above as the key service's hardware-unlock hooks (start-up).
  static void installHooks();
};

}  // namespace kv
