#pragma once

#include <QVariant>

#include <coroutine>
#include <functional>
#include <memory>
#include <vector>

namespace kv::ui {

// The result of a page, sheet or dialog: completed once (the first value wins), then every waiter hears it.
// Callers hold it by shared_ptr, so a waiter outlives the route that completes it. Await it with
// `co_await *result` in a QCoro::Task or pass a callback to onCompleted.
class RouteResult {
 public:
  using Callback = std::function<void(const QVariant&)>;

  void complete(const QVariant& value = {});
  bool isCompleted() const { return _completed; }
  const QVariant& value() const { return _value; }
  // Runs callback with the value once completed (at once when it already is).
  void onCompleted(Callback callback);

  struct Awaiter {
    std::shared_ptr<RouteResult> result;
    bool await_ready() const noexcept { return result->isCompleted(); }
    void await_suspend(std::coroutine_handle<> handle) {
      result->onCompleted([handle](const QVariant&) { handle.resume(); });
    }
    QVariant await_resume() const { return result->value(); }
  };

 private:
  bool _completed = false;
  QVariant _value;
  std::vector<Callback> _callbacks;
};

inline RouteResult::Awaiter operator co_await(const std::shared_ptr<RouteResult>& result) {
  return RouteResult::Awaiter{result};
}

}  // namespace kv::ui
