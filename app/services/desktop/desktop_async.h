#pragma once

// Bounded waits for the desktop services: the host gives the application a fixed time to answer, so a step
// that waits on something slower stops waiting in time and goes on.

#include "app/services/serial_queue.h"
#include "platform/async/timer.h"

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>

namespace kv {

namespace desktop_detail {

template <typename T>
struct Race {
  Completion done;
  std::optional<T> value;
  std::exception_ptr failure;
};

template <typename T>
QCoro::Task<> runRace(QCoro::Task<T> task, std::shared_ptr<Race<T>> race) {
  try {
    T value = co_await task;
    if (!race->done.isCompleted()) race->value = std::move(value);
  } catch (...) {
    if (!race->done.isCompleted()) race->failure = std::current_exception();
  }
  race->done.complete();
}

}  // namespace desktop_detail

// The task's value when it finishes within limitMs on the given timers; none when the time ran out first. A
// failure of the task reaches the caller. The task itself keeps running after a time-out; its late result is
// dropped.
template <typename T>
QCoro::Task<std::optional<T>> waitAtMost(TimerFactory& timers, qint64 limitMs, QCoro::Task<T> task) {
  auto race = std::make_shared<desktop_detail::Race<T>>();
  std::unique_ptr<Timer> limit = timers.startSingleShot(limitMs, [race] { race->done.complete(); });
  desktop_detail::runRace<T>(std::move(task), race);
  co_await race->done;
  limit.reset();
  if (race->failure) std::rethrow_exception(race->failure);
  std::optional<T> value = std::move(race->value);
  co_return value;
}

}  // namespace kv
