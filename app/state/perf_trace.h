#pragma once

#include <QCoroTask>

#include <functional>
#include <type_traits>

namespace kv {

// Marks a span of awaited work (the start-up check, the unlock paths). Adds no behaviour: the action's result
// or failure passes through unchanged.
class PerfTrace {
 public:
  template <typename T>
  static QCoro::Task<T> span(std::function<QCoro::Task<T>()> action) {
    if constexpr (std::is_void_v<T>) {
      co_await action();
    } else {
      T result = co_await action();
      co_return result;
    }
  }
};

}  // namespace kv
