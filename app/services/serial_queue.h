#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kv {

// A one-time completion without a value: completes at most once and stays completed. Any number of coroutines
// may await it; they resume from the event loop, never from inside complete().
class Completion {
 public:
  Completion() = default;
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;

  bool isCompleted() const { return _completed; }

  void complete() {
    if (_completed) return;
    _completed = true;
    auto callbacks = std::move(_callbacks);
    for (auto& callback : callbacks) callback();
  }

  // Runs `callback` at once when completed, else when complete() is called.
  void whenCompleted(std::function<void()> callback) {
    if (_completed) {
      callback();
    } else {
      _callbacks.push_back(std::move(callback));
    }
  }

  auto operator co_await() {
    struct Awaiter {
      Completion* completion;
      bool await_ready() const noexcept { return completion->_completed; }
      void await_suspend(std::coroutine_handle<> handle) {
        completion->_callbacks.push_back([handle] {
          if (QCoreApplication* app = QCoreApplication::instance()) {
            QMetaObject::invokeMethod(
                app, [handle] { handle.resume(); }, Qt::QueuedConnection);
          } else {
            handle.resume();
          }
        });
      }
      void await_resume() const noexcept {}
    };
    return Awaiter{this};
  }

 private:
  bool _completed = false;
  std::vector<std::function<void()>> _callbacks;
};

// Runs asynchronous actions strictly one after another, in call order. A failed action does not stop the
// queue; its caller receives the failure.
class SerialQueue {
 public:
  template <typename T>
  QCoro::Task<T> run(std::function<QCoro::Task<T>()> action) {
    std::shared_ptr<Completion> previous = _tail;
    auto mine = std::make_shared<Completion>();
    _tail = mine;
    co_await *previous;
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
      try {
        co_await action();
      } catch (...) {
        failure = std::current_exception();
      }
      mine->complete();
      if (failure) std::rethrow_exception(failure);
    } else {
      std::optional<T> result;
      try {
        result.emplace(co_await action());
      } catch (...) {
        failure = std::current_exception();
      }
      mine->complete();
      if (failure) std::rethrow_exception(failure);
      T value = std::move(*result);
      co_return value;
    }
  }

  // Completes when everything queued so far has finished.
  std::shared_ptr<Completion> tail() const { return _tail; }

 private:
  std::shared_ptr<Completion> _tail = [] {
    auto done = std::make_shared<Completion>();
    done->complete();
    return done;
  }();
};

}  // namespace kv
