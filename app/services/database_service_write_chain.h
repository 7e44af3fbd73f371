#pragma once

// The exclusive-write chain of DatabaseService (a template, so it lives in a header).

#include <QCoroFuture>
#include <QPromise>

#include <memory>
#include <type_traits>

#include "app/services/database_service.h"

namespace kv {

template <typename T>
QCoro::Task<T> DatabaseService::_exclusiveWrite(std::function<QCoro::Task<T>()> body) {
  QFuture<void> previous = _writeTail;
  auto done = std::make_shared<QPromise<void>>();
  done->start();
  _writeTail = done->future();
  // The next body starts when this one ends, with success or failure.
  struct Release {
    std::shared_ptr<QPromise<void>> promise;
    ~Release() { promise->finish(); }
  } release{done};
  if (!previous.isFinished()) co_await previous;
  struct Depth {
    int& depth;
    explicit Depth(int& d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
  } depth(_writeDepth);
  if constexpr (std::is_void_v<T>) {
    auto task = body();
    co_await task;
  } else {
    auto task = body();
    T result = co_await task;
    co_return result;
  }
}

}  // namespace kv
