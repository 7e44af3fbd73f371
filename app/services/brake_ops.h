#pragma once

// The unlock throttle's operations as the services below the lock owner use them: the throttle itself lives with
// the lock owner, and the start-up binds these to it.

#include <QCoroTask>

#include <functional>

#include "platform/state/provider.h"

namespace kv {

// The vault's own brake: every failed unlock, whatever its kind, slows the next.
struct VaultBrake {
  std::function<QCoro::Task<int>()> remainingSeconds;
  std::function<QCoro::Task<>()> recordFailure;
  std::function<QCoro::Task<>()> recordSuccess;
};
extern const Provider<VaultBrake> vaultBrakeProvider;

// The brakes of archived vaults, keyed by the archive's stamp.
struct ArchiveBrakes {
  // The larger of the vault brake's and this archive's remaining seconds.
  std::function<QCoro::Task<int>(qint64 stamp)> waitSeconds;
  std::function<QCoro::Task<>(qint64 stamp)> recordFailure;
  std::function<QCoro::Task<>(qint64 stamp)> recordSuccess;
};
extern const Provider<ArchiveBrakes> archiveBrakesProvider;

}  // namespace kv
