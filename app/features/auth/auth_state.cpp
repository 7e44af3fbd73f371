/*
 * Spells a lock state as its enumerator's name. The switch has no default, so a compiler that
 * warns about unhandled enumerators points here when AuthState grows.
 */
#include "app/features/auth/auth_state.h"

namespace kv {

QString authStateName(AuthState state) {
  switch (state) {
    case AuthState::initial:
      return QStringLiteral("initial");
    case AuthState::onboarding:
      return QStringLiteral("onboarding");
    case AuthState::firstLaunch:
      return QStringLiteral("firstLaunch");
    case AuthState::locked:
      return QStringLiteral("locked");
    case AuthState::showingRecoveryKey:
      return QStringLiteral("showingRecoveryKey");
    case AuthState::unlocked:
      return QStringLiteral("unlocked");
    case AuthState::keychainNotice:
      return QStringLiteral("keychainNotice");
    case AuthState::keychainUnavailable:
      return QStringLiteral("keychainUnavailable");
  }
  // Reached only by a value outside the enumerators, such as an out-of-range integer cast to
  // AuthState.
  return QStringLiteral("unknown");
}

}  // namespace kv
