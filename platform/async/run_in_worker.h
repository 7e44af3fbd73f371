#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace kv {

namespace detail {

template <typename R>
struct WorkerOutcome {
  std::optional<R> value;
  std::exception_ptr error;
};

template <>
struct WorkerOutcome<void> {
  std::exception_ptr error;
};

template <typename R>
QCoro::Task<R> awaitWorker(QFuture<std::shared_ptr<WorkerOutcome<R>>> future) {
  std::shared_ptr<WorkerOutcome<R>> outcome = co_await future;
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<R>) co_return std::move(*outcome->value);
}

}  // namespace detail

// Runs fn on a thread of the global thread pool and resumes the awaiting coroutine on its own thread (the UI
// thread) with fn's result. An exception thrown by fn is rethrown in the awaiting coroutine with its type
// kept.
//
// fn's inputs are whatever it captured: capture by value (copies of keys, bytes, texts), never a reference, a
// pointer to a UI object or any state shared with the caller. fn is destroyed on the worker thread. The
// result is moved back, so move-only results work. The work starts at once, before the first co_await.
//
// GCC 12 copies a lambda (or aggregate) temporary that sits inside a co_await expression bit by bit, so its
// captured strings and shared pointers break. Start the work in its own statement, then await it:
//   auto hashing = kv::runInWorker([salt, password] { return derive(salt, password); });
//   const auto key = co_await hashing;
template <typename Fn, typename R = std::invoke_result_t<std::decay_t<Fn>&>>
QCoro::Task<R> runInWorker(Fn&& fn) {
  static_assert(!std::is_reference_v<R>, "runInWorker: return a value, not a reference into worker state");
  using Outcome = detail::WorkerOutcome<R>;
  // The outcome travels in a shared_ptr, so QFuture never needs to copy or default-construct R, and an
  // exception of any type survives (QtConcurrent itself would turn it into QUnhandledException).
  // Not a coroutine itself: fn goes straight to the worker instead of through a coroutine frame.
  QFuture<std::shared_ptr<Outcome>> future = QtConcurrent::run(
      [work = std::decay_t<Fn>(std::forward<Fn>(fn))]() mutable -> std::shared_ptr<Outcome> {
        auto outcome = std::make_shared<Outcome>();
        try {
          if constexpr (std::is_void_v<R>) {
            work();
          } else {
            outcome->value.emplace(work());
          }
        } catch (...) {
          outcome->error = std::current_exception();
        }
        return outcome;
      });
  return detail::awaitWorker<R>(std::move(future));
}

}  // namespace kv
