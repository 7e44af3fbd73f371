#pragma once

#include <QtGlobal>

#include <optional>

namespace kv {

// An exemption holds the idle and minimise locks back for at most this long.
inline constexpr qint64 kExemptionLockCapMs = 10 * 60 * 1000;

enum class ResumeLockDecision { none, checkIdle };

// Inactivity lock: minutes <= 0 never locks; exactly the limit locks; a younger exemption holds it back.
bool shouldAutoLock(int minutes, std::optional<qint64> exemptSinceMs, qint64 lastActivityMs, qint64 nowMs);

// Minimise lock: only with the setting on, the vault open and the window minimised; an exemption holds it back
// until it is 10 minutes older than the minimise.
bool shouldLockOnMinimize(std::optional<qint64> minimizedSinceMs, bool exempt, bool lockOnMinimize,
                          bool minimized, qint64 nowMs, bool vaultOpen);

}  // namespace kv
