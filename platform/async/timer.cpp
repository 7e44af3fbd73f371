/*
 * Implements timers on QTimer and a coroutine delay built on them. A timeout reaches
 * QtTimer::fire, which runs the callback through runGuarded, so an exception is reported and does
 * not enter Qt's event loop. Since a callback may destroy its own timer, fire and the destructor
 * cooperate through alive_ and firing_.
 */
#include "platform/async/timer.h"

#include "platform/async/uncaught_errors.h"

#include <QCoroTask>
#include <QTimer>

#include <coroutine>
#include <limits>

namespace kv {

std::unique_ptr<Timer> TimerFactory::startSingleShot(qint64 intervalMs, Callback onTimeout) {
  auto timer = createTimer(TimerMode::SingleShot, intervalMs, std::move(onTimeout));
  timer->start();
  return timer;
}

std::unique_ptr<Timer> TimerFactory::startRepeating(qint64 intervalMs, Callback onTimeout) {
  auto timer = createTimer(TimerMode::Repeating, intervalMs, std::move(onTimeout));
  timer->start();
  return timer;
}

namespace {

// QTimer takes an int here, so longer waits are capped: 3000000000 ms becomes 2147483647, about
// 24.8 days. interval() then reports the capped value.
int toQtInterval(qint64 ms) {
  if (ms < 0) return 0;
  return static_cast<int>(std::min<qint64>(ms, std::numeric_limits<int>::max()));
}

class QtTimer final : public Timer {
 public:
  QtTimer(TimerMode mode, qint64 intervalMs, TimerFactory::Callback callback)
      : mode_(mode), callback_(std::move(callback)), timer_(std::make_unique<QTimer>()) {
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setSingleShot(mode == TimerMode::SingleShot);
    timer_->setInterval(toQtInterval(intervalMs));
    QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { fire(); });
  }

  ~QtTimer() override {
    timer_->stop();
    QObject::disconnect(timer_.get(), nullptr, nullptr, nullptr);
    // A QTimer must not be deleted while it is delivering its own timeout.
    if (firing_) timer_.release()->deleteLater();
  }

  void start() override { timer_->start(); }
  void start(qint64 intervalMs) override { timer_->start(toQtInterval(intervalMs)); }
  void stop() override { timer_->stop(); }
  bool isActive() const override { return timer_->isActive(); }
  qint64 interval() const override { return timer_->interval(); }
  TimerMode mode() const override { return mode_; }

 private:
  void fire() {
    // The callback may destroy this object; the copy and the weak token keep that safe.
    const std::weak_ptr<int> alive = alive_;
    const TimerFactory::Callback callback = callback_;
    firing_ = true;
    // A failing callback is reported; the timer keeps its schedule.
    if (callback) runGuarded(callback);
    // alive_ dies with this object, so an expired token means that firing_ no longer exists and
    // must not be written.
    if (!alive.expired()) firing_ = false;
  }

  TimerMode mode_;
  TimerFactory::Callback callback_;
  std::unique_ptr<QTimer> timer_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  bool firing_ = false;
};

// Resumes the awaiting coroutine from the timer's callback.
class DelayAwaiter {
 public:
  DelayAwaiter(TimerFactory& timers, qint64 intervalMs) : timers_(timers), intervalMs_(intervalMs) {}

  // Even a zero interval suspends and goes through the timer, so delay() does not complete
  // synchronously on Qt's timers.
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> awaiting) {
    // The awaiter lives in the coroutine's frame and owns the timer. Resuming ends the co_await
    // expression and destroys both while the timer's callback is still running, so delay() depends
    // on timers that survive destruction from inside their own callback.
    timer_ = timers_.startSingleShot(intervalMs_, [awaiting] { awaiting.resume(); });
  }
  void await_resume() const noexcept {}

 private:
  TimerFactory& timers_;
  qint64 intervalMs_;
  std::unique_ptr<Timer> timer_;
};

}  // namespace

std::unique_ptr<Timer> QtTimerFactory::createTimer(TimerMode mode, qint64 intervalMs, Callback onTimeout) {
  return std::make_unique<QtTimer>(mode, intervalMs, std::move(onTimeout));
}

QCoro::Task<void> delay(TimerFactory& timers, qint64 intervalMs) {
  co_await DelayAwaiter(timers, intervalMs);
}

}  // namespace kv
