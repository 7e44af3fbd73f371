#pragma once

#include <QString>

namespace kv {

// The lock state of the vault, owned by AuthNotifier. The order is part of the contract.
enum class AuthState {
  initial,
  onboarding,
  firstLaunch,
  locked,
  showingRecoveryKey,
  unlocked,
  keychainNotice,
  keychainUnavailable
};

QString authStateName(AuthState state);

// The key service holds the data key in both states.
inline bool isVaultOpen(AuthState state) {
  return state == AuthState::unlocked || state == AuthState::showingRecoveryKey;
}

enum class PasswordUnlockOutcome { unlocked, wrongPassword, throttled };

struct PasswordUnlockResult {
  PasswordUnlockOutcome outcome = PasswordUnlockOutcome::wrongPassword;
  // 0 after a success; the wait the new failure count imposes after a wrong password; the seconds still to
  // wait when throttled.
  int waitSeconds = 0;

  bool operator==(const PasswordUnlockResult&) const = default;
};

}  // namespace kv
