#pragma once

// What the settings screen asks of the key service about unlocking with the device's security hardware,
// behind one provider so tests bind a fake. The default asks the host's hardware-unlock channel for the
// capabilities and the quick-unlock seam for the enabled flag; enrolling is not offered by this build's key
// service, so turning the unlock on reports an unsupported operation.

#include "app/core/biometric_prompt_texts.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <stdexcept>

namespace kv {

class AppLocalizations;

struct DesktopHwCapabilities {
  bool available = false;
  bool touchSensor = false;  // never set on this platform
  QString reason;

  bool operator==(const DesktopHwCapabilities&) const = default;
};

enum class DesktopUnlockMode { userPresence, devicePresence };

// Enrolling failed with one of the key service's results.
class DesktopHwEnrollException : public std::runtime_error {
 public:
  enum class Result { cancelled, usePassword, lockout, failed };
  DesktopHwEnrollException(Result result, bool keyInSoftware)
      : std::runtime_error("Hardware unlock enrolment failed"), result(result), keyInSoftware(keyInSoftware) {}
  Result result;
  bool keyInSoftware;
};

class DesktopHardwareUnlockAccess {
 public:
  virtual ~DesktopHardwareUnlockAccess() = default;

  virtual QCoro::Task<DesktopHwCapabilities> capabilities() = 0;
  virtual QCoro::Task<bool> isEnabled() = 0;
  virtual QCoro::Task<DesktopUnlockMode> mode() = 0;
  virtual QCoro::Task<bool> needsReenroll() = 0;
  // Throws DesktopHwEnrollException, or KeyServiceStepUnavailableException where the step does not exist.
  virtual QCoro::Task<> enable(DesktopUnlockMode mode, BiometricPromptTexts texts) = 0;
  virtual QCoro::Task<> disable() = 0;
  // Makes the host forget its stored result of the key check.
  virtual QCoro::Task<> resetKeyCheck() = 0;
};

extern const Provider<DesktopHardwareUnlockAccess> desktopHardwareUnlockProvider;

// The reasons a host gives and what each offers the user.
struct HardwareUnlockReasonInfo {
  QString message;
  bool tryAgain = false;
};

// The message for capabilities that are not available, or none: capabilities not known yet, a reason without
// a message, and on this platform the host's "not_supported" (there is no key store to set up, so advice
// about the original platform's sign-in settings would lead nowhere).
std::optional<HardwareUnlockReasonInfo> desktopHardwareUnavailableInfo(const AppLocalizations& l10n,
                                                                       const std::optional<DesktopHwCapabilities>& caps);

}  // namespace kv
