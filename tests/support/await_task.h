#pragma once

// QCoro::waitFor never returns when the awaited task throws; this catches inside a coroutine and rethrows
// after the wait, so a failing task fails the test instead of hanging it.

#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace kv::test {

namespace detail {

template <typename T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
};

template <>
struct Outcome<void> {
  std::exception_ptr error;
};

template <typename T>
QCoro::Task<Outcome<T>> capture(QCoro::Task<T> task) {
  Outcome<T> out;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      out.value.emplace(co_await std::move(task));
    }
  } catch (...) {
    out.error = std::current_exception();
  }
  co_return out;
}

}  // namespace detail

template <typename T>
T await(QCoro::Task<T> task) {
  detail::Outcome<T> out = QCoro::waitFor(detail::capture(std::move(task)));
  if (out.error) std::rethrow_exception(out.error);
  if constexpr (!std::is_void_v<T>) return std::move(*out.value);
}

// The failure of a task, or nullptr when it succeeded.
template <typename T>
std::exception_ptr failureOf(QCoro::Task<T> task) {
  detail::Outcome<T> out = QCoro::waitFor(detail::capture(std::move(task)));
  return out.error;
}

// The message of the failure when it is of type E; empty otherwise (also when the task succeeded).
template <typename E, typename T>
std::optional<std::string> failureMessage(QCoro::Task<T> task) {
  const std::exception_ptr error = failureOf(std::move(task));
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const E& e) {
    return std::string(e.what());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace kv::test
