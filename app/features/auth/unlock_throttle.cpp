/*
 * Slows down repeated wrong unlock attempts. Each brake counts failures in secure storage and,
 * from the third on, starts a wait that is stored as an id with the milliseconds left. Its public
 * operations pass through _queued, which runs them in the order they were called. While the app
 * runs, a wait is measured with the monotonic clock from a starting point in memory; after a
 * restart it goes on from the stored rest. UnlockThrottle owns one brake for the vault and one for
 * each archive asked for, and saves their waits when the app leaves the foreground.
 */
#include "app/features/auth/unlock_throttle.h"
#include "app/features/auth/unlock_wait_record.h"

#include "app/state/app_lifecycle.h"
#include "app/state/error_type_name.h"
#include "platform/async/time_providers.h"
#include "platform/crypto/random.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/storage/secure_key_value_store.h"
#include "platform/storage/secure_storage_facade.h"

#include <QElapsedTimer>
#include <QObject>

#include <algorithm>

namespace kv {

namespace {

void logError(const char* what) {
  log::print(QStringLiteral("UnlockThrottle: %1 (%2)").arg(QLatin1String(what), currentErrorTypeName()));
}

}  // namespace

// --- Monotonic clock ---

ThrottleMonotonicClock::ThrottleMonotonicClock(BootReading boot, Stopwatch stopwatch)
    : _boot(std::move(boot)), _stopwatch(std::move(stopwatch)) {}

// Runs at the first now() and notes where both clocks stand, so that later readings can be
// compared as time passed since then. If the boot reading is absent, throws or is out of range,
// the stopwatch alone is used.
void ThrottleMonotonicClock::open() {
  _opened = true;
  if (!_boot) return;
  try {
    const qint64 ticks = _boot();
    _openStopwatch = _stopwatch();
    if (ticks >= 0 && ticks < kMaxTicks + 1) {
      _openTicks = ticks;
      _bootUsable = true;
    }
  } catch (...) {
    logError("no system boot clock");
  }
}

// Final for this object: nothing turns the boot clock on again, since open() runs only once. The
// message is logged once as well.
void ThrottleMonotonicClock::giveUpBootClock() {
  _bootUsable = false;
  if (!_gaveUpLogged) {
    _gaveUpLogged = true;
    log::print(QStringLiteral("UnlockThrottle: system boot clock not usable, using the app clock"));
  }
}

qint64 ThrottleMonotonicClock::now() {
  if (!_opened) open();
  qint64 value = _stopwatch();
  if (_bootUsable) {
    std::optional<qint64> reading;
    try {
      reading = _boot();
    } catch (...) {
      reading.reset();
    }
    // A reading below the opening one means that the clock was set back or restarted, so
    // differences from _openTicks would be wrong.
    if (!reading || *reading < _openTicks || *reading > kMaxTicks) {
      giveUpBootClock();
    } else {
      const qint64 boot = *reading - _openTicks;
      const qint64 app = value - _openStopwatch;
      // The boot clock may run ahead of the stopwatch, but may lag behind it by no more than the
      // tolerance. Opened at 50,000 ticks with the stopwatch at 200, a reading of 53,000 gives
      // 3,000 passed and a value of 3,200.
      if (app <= boot + kSlowerToleranceMs) {
        // On the stopwatch's scale, so a later fall-back to the stopwatch continues from here.
        value = _openStopwatch + boot;
      } else {
        giveUpBootClock();
      }
    }
  }
  // Time must not run backwards for the waits. If the last value was 9,000 and a fall-back leaves
  // the stopwatch at 4,000, 9,000 is returned until the stopwatch has caught up.
  if (value < _last) return _last;
  _last = value;
  return value;
}

// --- Wait table ---

int unlockWaitSecondsFor(qint64 failures) {
  // Tested from the longest wait down, so the first match decides: 12 failures give 60 seconds, 6
  // give 10 and 2 give none.
  if (failures >= 30) return 3600;
  if (failures >= 25) return 900;
  if (failures >= 20) return 300;
  if (failures >= 10) return 60;
  if (failures >= 7) return 30;
  if (failures >= 5) return 10;
  if (failures >= 3) return 3;
  return 0;
}

namespace {

// The upper limit for a stored wait, taken from the failure count: 7 failures allow 30,000 ms. A
// count that calls for no wait gets the default cap, because a wait can be on record while its
// count is missing or unreadable.
qint64 capMsFor(qint64 failures) {
  const int wait = unlockWaitSecondsFor(failures);
  return wait > 0 ? wait * 1000LL : UnlockBrake::kDefaultCapMs;
}

}  // namespace

// --- Brake ---

UnlockBrake::UnlockBrake(UnlockThrottle& owner, QString failureKey, QString blockedKey)
    : _owner(owner), _failureKey(std::move(failureKey)), _blockedKey(std::move(blockedKey)) {
  // Starts out completed, so the first queued step has nothing to wait for.
  _chain = std::make_shared<Completion>();
  _chain->complete();
}

// Each call makes its own completion the new end of the chain before it first suspends, which
// fixes the order by time of call. `step` is taken by value because its captures must live until
// the step has finished.
template <typename T>
QCoro::Task<T> UnlockBrake::_queued(std::function<QCoro::Task<T>()> step) {
  std::shared_ptr<Completion> previous = _chain;
  auto mine = std::make_shared<Completion>();
  _chain = mine;
  if (!previous->isCompleted()) {
    // Wait for the previous step, but never longer than the bound: one hanging storage call must not
    // block the brake for good.
    auto gate = std::make_shared<Completion>();
    // The gate opens at whichever comes first, the end of the previous step or the time bound.
    // After the bound this step runs even though the earlier one is still pending.
    previous->whenCompleted([gate] { gate->complete(); });
    std::unique_ptr<Timer> bound =
        _owner.dependencies().timers->startSingleShot(kChainBoundMs, [gate] { gate->complete(); });
    co_await *gate;
  }
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    try {
      co_await step();
    } catch (...) {
      failure = std::current_exception();
    }
    // Completed before a failure is thrown on; otherwise each failed step would hold up the next
    // one for the full bound.
    mine->complete();
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<T> result;
    try {
      result.emplace(co_await step());
    } catch (...) {
      failure = std::current_exception();
    }
    mine->complete();
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*result);
  }
}

QCoro::Task<std::optional<QString>> UnlockBrake::_read(const QString& key) {
  try {
    SecureKeyValueStore& store = _owner.dependencies().storage();
    std::optional<QString> value = co_await store.read(key);
    co_return value;
  } catch (...) {
    logError("could not read");
  }
  co_return std::nullopt;
}

QCoro::Task<> UnlockBrake::_write(const QString& key, const QString& value) {
  try {
    SecureKeyValueStore& store = _owner.dependencies().storage();
    co_await store.write(key, value);
  } catch (...) {
    logError("could not write");
  }
}

QCoro::Task<> UnlockBrake::_writeWait(qint64 id, qint64 leftMs) {
  Json record = Json::object();
  record["id"] = id;
  record["left_ms"] = leftMs;
  co_await _write(_blockedKey, QString::fromUtf8(dumpJson(record)));
}

// Reports failure by its result and not by throwing, so recordSuccess can still try the second
// deletion when the first one fails.
QCoro::Task<bool> UnlockBrake::_delete(const QString& key) {
  try {
    SecureKeyValueStore& store = _owner.dependencies().storage();
    co_await store.delete_(key);
    co_return true;
  } catch (...) {
    logError("could not delete");
  }
  co_return false;
}

QCoro::Task<qint64> UnlockBrake::_readFailures() {
  const std::optional<QString> text = co_await _read(_failureKey);
  if (!text) co_return 0;
  bool ok = false;
  const qint64 count = text->trimmed().toLongLong(&ok);
  // Text that is no number, or is negative, counts as no failures: " 7 " reads as 7, "-2" as 0.
  co_return ok && count >= 0 ? count : 0;
}

QCoro::Task<qint64> UnlockBrake::failures() {
  return _queued<qint64>([this]() -> QCoro::Task<qint64> { return _readFailures(); });
}

// Reading, adding and writing happen in one queued step, so two failures reported together count
// as two. The fifth failure, for example, stores 5, puts 10,000 ms under a new id in memory and in
// storage, and returns 10.
QCoro::Task<int> UnlockBrake::recordFailure() {
  return _queued<int>([this]() -> QCoro::Task<int> {
    const qint64 count = co_await _readFailures() + 1;
    co_await _write(_failureKey, QString::number(count));
    const int wait = unlockWaitSecondsFor(count);
    if (wait > 0) {
      const UnlockThrottle::Dependencies& deps = _owner.dependencies();
      const qint64 id = deps.randomId();
      _memory = Memory{deps.monotonic->now(), id, wait * 1000LL};
      co_await _writeWait(id, wait * 1000LL);
    }
    co_return wait;
  });
}

QCoro::Task<> UnlockBrake::recordSuccess() {
  return _queued<void>([this]() -> QCoro::Task<> {
    _memory.reset();
    const bool countGone = co_await _delete(_failureKey);
    const bool waitGone = co_await _delete(_blockedKey);
    if (!countGone || !waitGone) {
      log::print(QStringLiteral("UnlockThrottle: could not reset (StorageError)"));
    }
  });
}

QCoro::Task<qint64> UnlockBrake::_remainingMs() {
  const std::optional<QString> stored = co_await _read(_blockedKey);
  if (!stored || stored->isEmpty()) {
    _memory.reset();
    co_return 0;
  }
  const qint64 cap = capMsFor(co_await _readFailures());
  const UnlockThrottle::Dependencies& deps = _owner.dependencies();
  const qint64 now = deps.monotonic->now();
  qint64 id = 0;
  qint64 remaining = 0;
  const UnlockWaitRecord record = readUnlockWaitRecord(*stored, kDamagedLeftMs);
  // The older form holds an end time on the wall clock. It is turned into a remaining time under a
  // new id and, if any is left, written back in the present form; the clamp keeps a changed wall
  // clock from stretching the wait beyond the cap.
  if (record.olderForm) {
    const qint64 left = record.untilMs ? *record.untilMs - deps.wallClock->nowMs() : 0;
    id = deps.randomId();
    remaining = std::clamp<qint64>(left, 0, cap);
    _memory = Memory{now, id, remaining};
  } else {
    const qint64 storedId = record.id;
    const qint64 storedLeft = record.leftMs;
    id = storedId;
    // After a restart, or when the stored record is not the one in memory, counting starts at the
    // stored rest. Time during which the app was not running does not shorten the wait.
    if (!_memory || _memory->id != storedId) {
      remaining = std::clamp<qint64>(storedLeft, 0, cap);
      _memory = Memory{now, storedId, remaining};
    } else {
      // Measured from the unchanged starting point, so frequent calls subtract no time twice:
      // 30,000 ms left at 5,000 gives 23,000 at 12,000, whatever was asked in between.
      const qint64 elapsed = std::max<qint64>(0, now - _memory->at);
      remaining = _memory->leftMs - elapsed;
    }
  }
  if (remaining > 0) {
    // Every query saves the current rest, so a restart continues from the latest one.
    co_await _writeWait(id, remaining);
    co_return remaining;
  }
  _memory.reset();
  co_await _delete(_blockedKey);
  co_return 0;
}

QCoro::Task<int> UnlockBrake::remainingSeconds() {
  const qint64 ms = co_await _queued<qint64>([this]() -> QCoro::Task<qint64> { return _remainingMs(); });
  // Rounded up, so a running wait does not show as 0: 1 ms gives 1 second and 2,001 ms give 3.
  co_return ms > 0 ? static_cast<int>((ms + 999) / 1000) : 0;
}

QCoro::Task<> UnlockBrake::persist() {
  co_await _queued<void>([this]() -> QCoro::Task<> {
    // _remainingMs does the saving as a side effect, and deletes the record if the wait has run
    // out. Without a wait in memory there is nothing to update.
    if (_memory) co_await _remainingMs();
  });
}

// --- Throttle ---

UnlockThrottle::UnlockThrottle(Dependencies dependencies)
    : _deps(std::move(dependencies)),
      _vault(*this, QString::fromLatin1(kFailuresKey), QString::fromLatin1(kBlockedKey)) {}

// Makes the brake at first use. It is held by pointer, so references handed out stay valid when
// _archives grows.
UnlockBrake& UnlockThrottle::archive(qint64 archivedAt) {
  for (auto& [key, brake] : _archives) {
    if (key == archivedAt) return *brake;
  }
  auto brake = std::make_unique<UnlockBrake>(*this, kArchiveFailuresPrefix + QString::number(archivedAt),
                                             kArchiveBlockedPrefix + QString::number(archivedAt));
  UnlockBrake& made = *brake;
  _archives.emplace_back(archivedAt, std::move(brake));
  return made;
}

// An archive attempt must sit out both waits, so the longer one counts: 10 seconds for the vault
// and 30 for the archive give 30.
QCoro::Task<int> UnlockThrottle::archiveWaitSeconds(qint64 archivedAt) {
  const int vaultWait = co_await _vault.remainingSeconds();
  const int archiveWait = co_await archive(archivedAt).remainingSeconds();
  co_return std::max(vaultWait, archiveWait);
}

QCoro::Task<> UnlockThrottle::persist() {
  co_await _vault.persist();
  // Goes by index and reads the size anew each time, because archive() can append a brake during
  // the wait and would invalidate iterators.
  for (std::size_t i = 0; i < _archives.size(); ++i) {
    UnlockBrake& brake = *_archives[i].second;
    co_await brake.persist();
  }
}

void UnlockThrottle::watchLifecycle(AppLifecycle& lifecycle) {
  if (_watching) return;
  _watching = true;
  QObject::connect(&lifecycle, &AppLifecycle::stateChanged, &lifecycle, [this](AppLifecycleState state) {
    if (state == AppLifecycleState::paused || state == AppLifecycleState::hidden ||
        state == AppLifecycleState::detached) {
      // A QCoro task starts when it is called, so the saving goes ahead although its result is
      // dropped here.
      persist();
    }
  });
}

const Provider<UnlockThrottle> unlockThrottleProvider("unlockThrottle", [](ProviderScope& scope) {
  std::shared_ptr<Clock> clock = scope.readShared(clockProvider);
  auto stopwatch = std::make_shared<QElapsedTimer>();
  stopwatch->start();
  UnlockThrottle::Dependencies deps;
  // Looked up at each use; the brake calls it inside its try blocks, so a failure to get the store
  // is logged like a failed read or write.
  deps.storage = []() -> SecureKeyValueStore& { return SecureStorageFacade::backend(); };
  deps.wallClock = clock;
  deps.monotonic = std::make_shared<ThrottleMonotonicClock>([clock] { return clock->monotonicMs(); },
                                                             [stopwatch] { return stopwatch->elapsed(); });
  deps.timers = scope.readShared(timerFactoryProvider);
  deps.randomId = [] { return static_cast<qint64>(crypto::randomBelow(2'147'483'648ULL)); };
  return std::make_shared<UnlockThrottle>(std::move(deps));
});

}  // namespace kv
