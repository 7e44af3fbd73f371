#pragma once

// What the settings screen asks of the key service about unlocking with the device's security hardware,
// behind one provider so tests bind a fake. The default goes to the hardware unlock of the key service.

#include "app/ui/texts/biometric_prompt_texts.h"
#include "app/features/auth/hardware_unlock.h"
#include "app/services/desktop/hardware_unlock_wrap.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QString>

#include <optional>
#include <stdexcept>

namespace kv {

class AppLocalizations;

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
