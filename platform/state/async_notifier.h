#pragma once

#include "platform/state/async_value.h"
#include "platform/state/notifier.h"

#include <QCoroTask>
#include <QPointer>

#include <functional>

namespace kv {

// A notifier whose state is filled by a coroutine: run() publishes loading, then the value or the failure.
// A newer run supersedes an older one: the older one's result, when it comes, is dropped. A run that ends
// after the notifier is gone touches nothing.
template <typename T>
class AsyncNotifier : public StateNotifier<AsyncValue<T>> {
 public:
  using Producer = std::function<QCoro::Task<T>()>;

  explicit AsyncNotifier(QObject* parent = nullptr)
      : StateNotifier<AsyncValue<T>>(AsyncValue<T>::loading(), parent) {}

  // The returned task completes when this run has ended (published or dropped); it never throws, so callers
  // may also let it go. The producer is kept alive until its task has finished.
  QCoro::Task<void> run(Producer producer) {
    const quint64 generation = ++generation_;
    const QPointer<QObject> self(this);
    this->setState(AsyncValue<T>::loading());
    AsyncValue<T> outcome;
    try {
      outcome = AsyncValue<T>::data(co_await producer());
    } catch (...) {
      outcome = AsyncValue<T>::error(std::current_exception());
    }
    if (self.isNull() || generation != generation_) co_return;
    this->setState(std::move(outcome));
  }

 private:
  quint64 generation_ = 0;
};

}  // namespace kv
