#pragma once

// The back-off on failed unlocks: a count and a running wait per protected secret, kept in secure storage so
// they survive a restart, with the wait measured on a monotonic clock that changing the system time cannot
// move.

#include "app/services/serial_queue.h"
#include "platform/async/clock.h"
#include "platform/async/timer.h"
#include "platform/state/provider.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kv {

class AppLifecycle;
class SecureKeyValueStore;

// Monotonic milliseconds for the throttle: the boot clock (it keeps counting through a suspend) while it
// agrees with the app's own stopwatch, the stopwatch alone once it does not. Never runs backwards.
class ThrottleMonotonicClock {
 public:
  // Milliseconds since system start; may throw. An empty function means there is no boot clock.
  using BootReading = std::function<qint64()>;
  // Milliseconds since the stopwatch started.
  using Stopwatch = std::function<qint64()>;

  static constexpr qint64 kMaxTicks = 999'999'999'999;
  static constexpr qint64 kSlowerToleranceMs = 2'000;

  ThrottleMonotonicClock(BootReading boot, Stopwatch stopwatch);

  qint64 now();
  bool usesBootClock() const { return _bootUsable; }

 private:
  void open();
  void giveUpBootClock();

  BootReading _boot;
  Stopwatch _stopwatch;
  bool _opened = false;
  bool _bootUsable = false;
  bool _gaveUpLogged = false;
  qint64 _openTicks = 0;
  qint64 _openStopwatch = 0;
  qint64 _last = 0;
};

// Wait in seconds after the given count of failures.
int unlockWaitSecondsFor(qint64 failures);

class UnlockThrottle;

// The count and running wait of one secret.
class UnlockBrake {
 public:
  static constexpr qint64 kChainBoundMs = 5'000;
  static constexpr qint64 kDefaultCapMs = 60'000;
  static constexpr qint64 kDamagedLeftMs = 3'600'000;

  UnlockBrake(UnlockThrottle& owner, QString failureKey, QString blockedKey);

  const QString& failureKey() const { return _failureKey; }
  const QString& blockedKey() const { return _blockedKey; }

  QCoro::Task<int> remainingSeconds();
  // Answers the wait in seconds the new count imposes (0 when none).
  QCoro::Task<int> recordFailure();
  QCoro::Task<> recordSuccess();
  QCoro::Task<qint64> failures();
  // Writes the remaining time when a wait runs in memory.
  QCoro::Task<> persist();

 private:
  struct Memory {
    qint64 at = 0;
    qint64 id = 0;
    qint64 leftMs = 0;
  };

  template <typename T>
  QCoro::Task<T> _queued(std::function<QCoro::Task<T>()> step);
  QCoro::Task<qint64> _remainingMs();
  QCoro::Task<qint64> _readFailures();
  QCoro::Task<std::optional<QString>> _read(const QString& key);
  QCoro::Task<> _write(const QString& key, const QString& value);
  QCoro::Task<> _writeWait(qint64 id, qint64 leftMs);
  QCoro::Task<bool> _delete(const QString& key);

  UnlockThrottle& _owner;
  QString _failureKey;
  QString _blockedKey;
  std::optional<Memory> _memory;
  std::shared_ptr<Completion> _chain;
};

class UnlockThrottle {
 public:
  static constexpr const char* kFailuresKey = "unlock_failures";
  static constexpr const char* kBlockedKey = "unlock_blocked_until";
  static constexpr const char* kArchiveFailuresPrefix = "archive_unlock_failures_";
  static constexpr const char* kArchiveBlockedPrefix = "archive_unlock_blocked_until_";

  struct Dependencies {
    std::function<SecureKeyValueStore&()> storage;  // throws while none is installed
    std::shared_ptr<const Clock> wallClock;         // for records of the older form
    std::shared_ptr<ThrottleMonotonicClock> monotonic;
    std::shared_ptr<TimerFactory> timers;
    std::function<qint64()> randomId;  // 0 ... 2^31 - 1
  };

  explicit UnlockThrottle(Dependencies dependencies);

  // The vault's brake.
  UnlockBrake& vault() { return _vault; }
  QCoro::Task<int> remainingSeconds() { return _vault.remainingSeconds(); }
  QCoro::Task<int> recordFailure() { return _vault.recordFailure(); }
  QCoro::Task<> recordSuccess() { return _vault.recordSuccess(); }

  // The brake of the archive with the given `archived_at`, made on first use and kept.
  UnlockBrake& archive(qint64 archivedAt);
  QCoro::Task<int> archiveWaitSeconds(qint64 archivedAt);

  // Writes the remaining time of every running wait: the vault's first, then the archives' in creation order.
  QCoro::Task<> persist();
  // Once per throttle: persist whenever the app becomes paused, hidden or detached.
  void watchLifecycle(AppLifecycle& lifecycle);

  const Dependencies& dependencies() const { return _deps; }

 private:
  Dependencies _deps;
  UnlockBrake _vault;
  std::vector<std::pair<qint64, std::unique_ptr<UnlockBrake>>> _archives;
  bool _watching = false;
};

// The process's throttle: secure storage through the facade, the system clock, CLOCK_BOOTTIME and the root
// scope's timers.
extern const Provider<UnlockThrottle> unlockThrottleProvider;

}  // namespace kv
