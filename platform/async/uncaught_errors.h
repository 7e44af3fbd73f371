#pragma once

// Where an exception that leaves an event handler or a task nobody awaits ends up. The application installs
// a handler that logs it; until then such an exception is dropped. Either way the event loop goes on.

#include <QCoroTask>

#include <exception>
#include <functional>

namespace kv {

using UncaughtErrorHandler = std::function<void(const std::exception_ptr& error)>;

// Replaces the handler; an empty one drops errors. Main thread only.
void setUncaughtErrorHandler(UncaughtErrorHandler handler);
// Hands `error` to the handler; never throws.
void reportUncaught(const std::exception_ptr& error) noexcept;

// Runs `handler`, reporting whatever it throws.
template <typename Fn>
void runGuarded(Fn&& handler) noexcept {
  try {
    handler();
  } catch (...) {
    reportUncaught(std::current_exception());
  }
}

// Starts `task` without awaiting it; a failure it ends with is reported instead of being lost.
void startDetached(QCoro::Task<> task);

}  // namespace kv
