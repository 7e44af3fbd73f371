/*
 * Both functions decide from their arguments alone, the current time included, and keep no state.
 */
#include "app/features/auth/lock_rules.h"

namespace kv {

bool shouldAutoLock(int minutes, std::optional<qint64> exemptSinceMs, qint64 lastActivityMs, qint64 nowMs) {
  if (minutes <= 0) return false;
  // Widened before multiplying: 40'000 minutes is 2'400'000'000 ms, past a 32-bit int.
  if (nowMs - lastActivityMs < static_cast<qint64>(minutes) * 60'000) return false;
  if (exemptSinceMs && nowMs - *exemptSinceMs < kExemptionLockCapMs) return false;
  return true;
}

bool shouldLockOnMinimize(std::optional<qint64> minimizedSinceMs, bool exempt, bool lockOnMinimize,
                          bool minimized, qint64 nowMs, bool vaultOpen) {
  if (!lockOnMinimize || !vaultOpen || !minimized) return false;
  if (!exempt) return true;
  // Without a recorded minimise time an exempt window stays unlocked.
  return minimizedSinceMs && nowMs - *minimizedSinceMs >= kExemptionLockCapMs;
}

}  // namespace kv
