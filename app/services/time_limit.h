#pragma once

// Waiting for asynchronous work at most a given time on the injected timers, while the work itself goes on.

#include <QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/services/serial_queue.h"
#include "platform/async/timer.h"
#include "platform/async/uncaught_errors.h"

namespace kv {

// The time for an answer ran out. The text names the kind, so the failure code counts it as a network failure.
class TimeoutException : public std::runtime_error {
 public:
  TimeoutException() : std::runtime_error("TimeoutException: no answer in time") {}
};

namespace time_limit_detail {

template <typename T>
struct Race {
  Completion done;
  std::optional<T> value;
  std::exception_ptr error;
  bool finished = false;
};

template <typename T>
QCoro::Task<> follow(std::shared_ptr<Race<T>> race, QCoro::Task<T> task) {
  try {
    T value = co_await std::move(task);
    race->value.emplace(std::move(value));
  } catch (...) {
    race->error = std::current_exception();
  }
  race->finished = true;
  race->done.complete();
}

}  // namespace time_limit_detail

// The result of `task`, or none when `limitMs` passed first; its failure reaches the caller. The factory must
// outlive the wait.
template <typename T>
QCoro::Task<std::optional<T>> withinTime(TimerFactory& timers, qint64 limitMs, QCoro::Task<T> task) {
  auto race = std::make_shared<time_limit_detail::Race<T>>();
  startDetached(time_limit_detail::follow<T>(race, std::move(task)));
  std::unique_ptr<Timer> limit;
  if (!race->finished) limit = timers.startSingleShot(limitMs, [race] { race->done.complete(); });
  co_await race->done;
  limit.reset();
  if (!race->finished) co_return std::nullopt;
  if (race->error) std::rethrow_exception(race->error);
  co_return std::move(race->value);
}

}  // namespace kv
