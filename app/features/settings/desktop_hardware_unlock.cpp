/*
 * Connects the settings screen to hardware unlock and translates the host's reasons for its
 * absence. The provider builds one adapter whose calls go three ways: the enabled state comes from
 * the shared quick unlock offer, the key check reset goes over a host channel, and the rest goes
 * to HardwareUnlock. desktopHardwareUnavailableInfo stands apart from the adapter and works only
 * on the capabilities passed to it.
 */
#include "app/features/settings/desktop_hardware_unlock.h"

#include "app/features/auth/quick_unlock_offer.h"
#include "app/features/auth/vault_key_access.h"
#include "app/l10n/app_localizations.h"
#include "app/services/desktop/host_channel.h"
#include "app/services/crypto_errors.h"

#include <memory>

namespace kv {

namespace {

// The host has to listen under exactly this name, so it can only change on both sides together.
constexpr const char* kHardwareUnlockChannel = "com.kestravin.app/windows_hello";

class DefaultDesktopHardwareUnlock final : public DesktopHardwareUnlockAccess {
 public:
  DefaultDesktopHardwareUnlock(BinaryMessenger* messenger, std::shared_ptr<QuickUnlockOffer> offer)
      : _channel(kHardwareUnlockChannel, messenger), _offer(std::move(offer)) {}

  QCoro::Task<DesktopHwCapabilities> capabilities() override {
    auto asking = HardwareUnlock::desktopHardwareUnlockCapabilities();
    DesktopHwCapabilities caps = co_await asking;
    co_return caps;
  }
  QCoro::Task<bool> isEnabled() override {
    auto asking = _offer->isEnabled();
    const bool enabled = co_await asking;
    co_return enabled;
  }
  // This and needsReenroll read their value directly and await nothing; the task only fits them to
  // the interface.
  QCoro::Task<DesktopUnlockMode> mode() override { co_return HardwareUnlock::desktopHardwareUnlockMode(); }
  QCoro::Task<bool> needsReenroll() override { co_return HardwareUnlock::desktopHardwareUnlockNeedsReenroll(); }
  QCoro::Task<> enable(DesktopUnlockMode, BiometricPromptTexts) override {
    auto enabling = HardwareUnlock::enableBiometricUnlock();
    co_await enabling;
  }
  QCoro::Task<> disable() override {
    auto disabling = HardwareUnlock::disableBiometricUnlock();
    co_await disabling;
  }
  QCoro::Task<> resetKeyCheck() override {
    auto resetting = _channel.invoke("resetKeyCheck");
    co_await resetting;
  }

 private:
  HostChannel _channel;
  // Shared ownership keeps the offer alive for as long as this adapter exists.
  std::shared_ptr<QuickUnlockOffer> _offer;
};

}  // namespace

const Provider<DesktopHardwareUnlockAccess> desktopHardwareUnlockProvider(
    "desktopHardwareUnlock", [](ProviderScope& scope) {
      return std::make_shared<DefaultDesktopHardwareUnlock>(scope.read(desktopHostLinkProvider).messenger,
                                                            scope.readShared(quickUnlockOfferProvider));
    });

// Maps a reason string to a message and to whether trying again is offered. With available false
// and reason "tpm_old" the result is the old TPM message with tryAgain false; "attestation_failed"
// gives tryAgain true. The comparison is exact and case-sensitive.
std::optional<HardwareUnlockReasonInfo> desktopHardwareUnavailableInfo(
    const AppLocalizations& l10n, const std::optional<DesktopHwCapabilities>& caps) {
  // Unknown and available capabilities both give none, so a caller cannot tell them apart from the
  // result. The null test must come first, as the later lines dereference caps.
  if (!caps || caps->available) return std::nullopt;
  const QString& reason = caps->reason;
  if (reason == QLatin1String("no_tpm")) return HardwareUnlockReasonInfo{l10n.windowsHelloUnavailableNoTpm(), false};
  if (reason == QLatin1String("tpm_old")) return HardwareUnlockReasonInfo{l10n.windowsHelloUnavailableOldTpm(), false};
  if (reason == QLatin1String("hello_software_key")) {
    return HardwareUnlockReasonInfo{l10n.windowsHelloUnavailableSoftwareKey(), true};
  }
  if (reason == QLatin1String("attestation_failed")) {
    return HardwareUnlockReasonInfo{l10n.windowsHelloUnavailableAttestation(), true};
  }
  if (reason == QLatin1String("remote_session")) {
    return HardwareUnlockReasonInfo{l10n.windowsHelloUnavailableRemote(), false};
  }
  // "not_supported" here means the system has no such key store at all; "error", "missing_plugin" and any
  // other reason have no message either.
  return std::nullopt;
}

}  // namespace kv
