#include "platform/async/uncaught_errors.h"

#include <utility>

namespace kv {

namespace {

UncaughtErrorHandler& handlerSlot() {
  static UncaughtErrorHandler handler;
  return handler;
}

}  // namespace

void setUncaughtErrorHandler(UncaughtErrorHandler handler) { handlerSlot() = std::move(handler); }

void reportUncaught(const std::exception_ptr& error) noexcept {
  try {
    if (const UncaughtErrorHandler& handler = handlerSlot()) handler(error);
  } catch (...) {
    // A failing handler must not take the event loop down with it.
  }
}

void startDetached(QCoro::Task<> task) {
  [](QCoro::Task<> running) -> QCoro::Task<> {
    try {
      co_await running;
    } catch (...) {
      reportUncaught(std::current_exception());
    }
  }(std::move(task));
}

}  // namespace kv
