#pragma once

// The capture gate held for the window's life: it follows the lock state, so it stands above the lock owner.

#include "app/state/lock_settings.h"
#include "platform/state/provider.h"

#include <QObject>
#include <QPointer>

namespace kv {

class AuthNotifier;

// The gate, listening to the lock state, the capture setting and the sensitive-screen count.
class ScreenCaptureGateHolder;
extern const Provider<ScreenCaptureGateHolder> screenCaptureGateProvider;

class ScreenCaptureGateHolder : public QObject {
 public:
  ScreenCaptureGateHolder(ScreenCaptureGate::Apply apply, AuthNotifier& auth, ScreenCaptureAllowedNotifier& setting,
                          ScreenPrivacyAccess& privacy);
  const ScreenCaptureGate& gate() const { return _gate; }

 private:
  void _update();
  ScreenCaptureGate _gate;
  QPointer<AuthNotifier> _auth;
  QPointer<ScreenCaptureAllowedNotifier> _setting;
  ScreenPrivacyAccess& _privacy;
};

}  // namespace kv
