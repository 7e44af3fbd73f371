/*
 * Feeds the lock state, the capture setting and the sensitive-screen state into one gate: a change
 * in any of them makes _update read all three afresh.
 */
#include "app/features/auth/screen_capture_gate_holder.h"

#include "app/features/auth/auth_notifier.h"

namespace kv {

ScreenCaptureGateHolder::ScreenCaptureGateHolder(ScreenCaptureGate::Apply apply, AuthNotifier& auth,
                                                 ScreenCaptureAllowedNotifier& setting,
                                                 ScreenPrivacyAccess& privacy)
    : _gate(std::move(apply)), _auth(&auth), _setting(&setting), _privacy(privacy) {
  auth.listen(this, [this] { _update(); });
  setting.listen(this, [this] { _update(); });
  connect(&privacy.sensitiveScreensChanged(), &NotifierBase::changed, this, [this] { _update(); });
  // Gives the gate its first state at once, without waiting for a change.
  _update();
}

void ScreenCaptureGateHolder::_update() {
  // Once the auth notifier is gone, the vault counts as locked; a missing setting is passed on as
  // unknown.
  const bool unlocked = _auth && _auth->state() == AuthState::unlocked;
  const std::optional<bool> allowed = _setting ? _setting->state() : std::nullopt;
  _gate.update(_privacy.sensitiveScreens(), allowed, unlocked);
}

const Provider<ScreenCaptureGateHolder> screenCaptureGateProvider("screenCaptureGate", [](ProviderScope& scope) {
  std::shared_ptr<ScreenPrivacyAccess> privacy = scope.readShared(screenPrivacyProvider);
  // The holder keeps only a reference to the privacy access; the shared pointer captured in this
  // callback keeps that object alive.
  return std::make_shared<ScreenCaptureGateHolder>(
      [privacy](bool allowed) { privacy->setCaptureAllowed(allowed); }, scope.read(authProvider),
      scope.read(screenCaptureAllowedProvider), *privacy);
});

}  // namespace kv
