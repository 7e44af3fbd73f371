#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

namespace QCoro {
template <typename T>
class Task;
}

namespace kv {

enum class TimerMode { SingleShot, Repeating };

// A timer made by a TimerFactory. It runs its callback on the thread that created it, driven by that thread's
// event loop (or by a test clock). Intervals count on a monotonic clock; a wall-clock change moves no timer.
// Destroying a timer stops it, also from inside its own callback.
class Timer {
 public:
  virtual ~Timer() = default;

  // Arms the timer to fire one interval from now; restarts it when it is already running.
  virtual void start() = 0;
  // Sets the interval, then starts as above.
  virtual void start(qint64 intervalMs) = 0;
  virtual void stop() = 0;
  virtual bool isActive() const = 0;
  virtual qint64 interval() const = 0;
  virtual TimerMode mode() const = 0;
};

class TimerFactory {
 public:
  using Callback = std::function<void()>;

  virtual ~TimerFactory() = default;

  // A stopped timer. A negative interval counts as zero.
  virtual std::unique_ptr<Timer> createTimer(TimerMode mode, qint64 intervalMs, Callback onTimeout) = 0;

  // Started timers. Keep the returned object: destroying it cancels the timer.
  std::unique_ptr<Timer> startSingleShot(qint64 intervalMs, Callback onTimeout);
  std::unique_ptr<Timer> startRepeating(qint64 intervalMs, Callback onTimeout);
};

// Timers on Qt's event loop (QTimer with precise timing, so they never fire early).
class QtTimerFactory final : public TimerFactory {
 public:
  std::unique_ptr<Timer> createTimer(TimerMode mode, qint64 intervalMs, Callback onTimeout) override;
};

// Completes after intervalMs on the given factory's timers. The factory must outlive the wait.
QCoro::Task<void> delay(TimerFactory& timers, qint64 intervalMs);

}  // namespace kv
