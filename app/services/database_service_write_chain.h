/*
 * Runs write bodies one after another by linking each to the future of the one before it.
 * _writeTail holds the end of the queue, and each running body has a mark that lets nested calls
 * join it instead of waiting. Key switches use the same queue and can reseal rows under the
 * previous key before the next body starts.
 */
#pragma once

// The exclusive-write chain of DatabaseService (templates, so they live in a header).

#include <QCoroFuture>
#include <QPromise>

#include <memory>
#include <type_traits>

#include "app/services/database_service.h"

namespace kv {

// The body gets no mark, so it must not await another write of the chain: that one would wait for
// this body to end.
template <typename T>
QCoro::Task<T> DatabaseService::_exclusiveWrite(std::function<QCoro::Task<T>()> body) {
  std::function<QCoro::Task<T>(WriteMark)> marked = [body](WriteMark) { return body(); };
  auto task = _exclusiveWriteMarked<T>(std::move(marked));
  if constexpr (std::is_void_v<T>) {
    co_await task;
  } else {
    T result = co_await task;
    co_return result;
  }
}

template <typename T>
QCoro::Task<T> DatabaseService::_exclusiveWriteMarked(std::function<QCoro::Task<T>(WriteMark)> body,
                                                      std::optional<WriteMark> inside) {
  // A body that calls the chain again with its own mark runs at once inside the running body.
  if (inside && _holdsWriteLock(*inside)) {
    auto task = body(*inside);
    if constexpr (std::is_void_v<T>) {
      co_await task;
      co_return;
    } else {
      T result = co_await task;
      co_return result;
    }
  }
  // There is no co_await between reading the tail and replacing it, so callers queue in order:
  // with A running, B waits for A and C for B.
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
  const WriteMark mark{_nextWriteMark++};
  struct Running {
    std::set<quint64>& marks;
    quint64 id;
    Running(std::set<quint64>& m, quint64 i) : marks(m), id(i) { marks.insert(id); }
    // Declared after release and so destroyed before it: the mark is gone by the time the next
    // body may start.
    ~Running() { marks.erase(id); }
  } running(_runningWriteMarks, mark.id);
  if constexpr (std::is_void_v<T>) {
    auto task = body(mark);
    co_await task;
  } else {
    auto task = body(mark);
    T result = co_await task;
    co_return result;
  }
}

template <typename T>
QCoro::Task<T> DatabaseService::withDekSwitch(std::function<QCoro::Task<T>(WriteMark)> body,
                                              std::optional<WriteMark> inside) {
  // Opens the database ahead of the queue, unless already inside a write or locked. A failure is
  // ignored here and the switch goes on.
  if (!(inside && _holdsWriteLock(*inside)) && CryptoService::isUnlocked()) {
    try {
      auto opening = database();
      co_await opening;
    } catch (...) {
    }
  }
  auto always = [](const T&) { return true; };
  auto task = _switchingKeys<T>(nullptr, std::move(body), always, inside);
  T result = co_await task;
  co_return result;
}

template <typename T>
QCoro::Task<T> DatabaseService::_switchingKeys(Connection db, std::function<QCoro::Task<T>(WriteMark)> body,
                                               std::function<bool(const T&)> shouldReseal,
                                               std::optional<WriteMark> inside) {
  std::function<QCoro::Task<T>(WriteMark)> section = [this, db, body, shouldReseal](WriteMark mark) -> QCoro::Task<T> {
    auto running = body(mark);
    T result = co_await running;
    if (shouldReseal(result)) {
      // Runs in the same turn as the body, with its mark. A failure is only logged, because the
      // body has already succeeded and its result must still reach the caller.
      try {
        auto resealing = _resealPreviousKeyRows(db, mark);
        co_await resealing;
      } catch (...) {
        _logResealFailure();
      }
    }
    co_return result;
  };
  auto task = _exclusiveWriteMarked<T>(std::move(section), inside);
  T result = co_await task;
  co_return result;
}

}  // namespace kv
