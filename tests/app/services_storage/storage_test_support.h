#pragma once

#include "app/services/key_file_io.h"
#include "app/services/serial_queue.h"
#include "platform/async/testing/test_clock.h"
#include "platform/log/log.h"
#include "platform/storage/test_key_file_protector.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <variant>

namespace kv::test {

// The outcome of a task that the test drives; filled in when the task ends, with its failure kept.
template <typename T>
struct Settled {
  bool done = false;
  std::exception_ptr error;
  std::conditional_t<std::is_void_v<T>, std::monostate, std::optional<T>> value;

  T get() {
    if (!done) throw std::logic_error("task still running");
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
  }
};

template <typename T>
QCoro::Task<> settleInto(QCoro::Task<T> task, std::shared_ptr<Settled<T>> out) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
    } else {
      out->value.emplace(co_await task);
    }
  } catch (...) {
    out->error = std::current_exception();
  }
  out->done = true;
}

// Starts a task and lets it run as far as it gets on the posted events; the caller checks `done`.
template <typename T>
std::shared_ptr<Settled<T>> start(QCoro::Task<T> task) {
  auto out = std::make_shared<Settled<T>>();
  settleInto(std::move(task), out);
  for (int i = 0; i < 50 && !out->done; ++i) QCoreApplication::processEvents();
  return out;
}

// Runs posted events until `settled` is done; moves the test clock on, in steps, where timers hold it up.
template <typename T>
void drive(const std::shared_ptr<Settled<T>>& settled, testing::TestClock* clock = nullptr) {
  for (int i = 0; i < 10000 && !settled->done; ++i) {
    QCoreApplication::processEvents();
    if (!settled->done && clock != nullptr && i % 4 == 3) clock->advance(10);
  }
}

// Runs a task to its end and returns its value or rethrows its failure. A task that cannot finish is a fault.
template <typename T>
T await(QCoro::Task<T> task, testing::TestClock* clock = nullptr) {
  auto settled = start(std::move(task));
  drive(settled, clock);
  if (!settled->done) throw std::logic_error("task did not finish");
  return settled->get();
}

// Runs a task that waits on other threads (the database worker) to its end, bounded by 30 seconds.
template <typename T>
T awaitWorker(QCoro::Task<T> task) {
  auto settled = start(std::move(task));
  QDeadlineTimer deadline(30000);
  while (!settled->done && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  if (!settled->done) throw std::logic_error("task did not finish");
  return settled->get();
}

// Collects diagnostics lines while it lives.
class LogCapture {
 public:
  LogCapture() {
    log::setSink([this](const QString& line) { lines << line; });
  }
  ~LogCapture() { log::setSink({}); }
  QStringList lines;
};

// A protector that holds every call until released, for work that takes long or never ends.
class GatedProtector final : public KeyFileProtector {
 public:
  explicit GatedProtector(std::shared_ptr<KeyFileProtector> inner) : _inner(std::move(inner)) {}
  void release() { _gate->complete(); }
  int calls = 0;

  QCoro::Task<QByteArray> protect(SecureBytes plaintext) override {
    ++calls;
    auto gate = _gate;
    co_await *gate;
    co_return co_await _inner->protect(std::move(plaintext));
  }
  QCoro::Task<SecureBytes> unprotect(QByteArray blob) override {
    ++calls;
    auto gate = _gate;
    co_await *gate;
    co_return co_await _inner->unprotect(std::move(blob));
  }

 private:
  std::shared_ptr<KeyFileProtector> _inner;
  std::shared_ptr<Completion> _gate = std::make_shared<Completion>();
};

// The real file system with failures injected per step and every write counted.
class FaultyIo final : public KeyFileIo {
 public:
  using Fault = std::function<void(const char* op, const QString& path)>;

  std::optional<QByteArray> readIfExists(const QString& path) override {
    check("read", path);
    return _real.readIfExists(path);
  }
  void writeFlushed(const QString& path, const QByteArray& bytes) override {
    check("write", path);
    ++writes;
    _real.writeFlushed(path, corruptWrites ? QByteArray("garbage") : bytes);
  }
  void replaceDurably(const QString& source, const QString& target) override {
    check("replace", target);
    _real.replaceDurably(source, target);
  }
  void rename(const QString& source, const QString& target) override {
    check("rename", source);
    _real.rename(source, target);
  }
  void removeQuietly(const QString& path) override { _real.removeQuietly(path); }
  bool exists(const QString& path) override { return _real.exists(path); }
  QStringList listFiles(const QString& folder) override { return _real.listFiles(folder); }

  Fault fault;
  int writes = 0;
  bool corruptWrites = false;

 private:
  void check(const char* op, const QString& path) {
    if (fault) fault(op, path);
  }
  PosixKeyFileIo _real;
};

}  // namespace kv::test
