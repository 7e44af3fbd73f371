#pragma once

// Waits for a task from outside the event loop, passing on its exception (QCoro::waitFor alone hangs when the
// awaited task throws).

#include <QCoroTask>

#include <exception>
#include <optional>
#include <utility>

namespace kv::bench {

template <typename T>
QCoro::Task<std::optional<T>> settled(QCoro::Task<T> task, std::exception_ptr* error) {
  try {
    co_return std::optional<T>(co_await std::move(task));
  } catch (...) {
    *error = std::current_exception();
  }
  co_return std::nullopt;
}

template <typename T>
T await(QCoro::Task<T> task) {
  std::exception_ptr error;
  std::optional<T> value = QCoro::waitFor(settled(std::move(task), &error));
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

inline QCoro::Task<bool> settledVoid(QCoro::Task<> task, std::exception_ptr* error) {
  try {
    co_await std::move(task);
  } catch (...) {
    *error = std::current_exception();
  }
  co_return true;
}

inline void awaitVoid(QCoro::Task<> task) {
  std::exception_ptr error;
  QCoro::waitFor(settledVoid(std::move(task), &error));
  if (error) std::rethrow_exception(error);
}

}  // namespace kv::bench
