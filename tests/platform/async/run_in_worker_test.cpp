/*
 * Awaits small lambdas through runInWorker and checks what comes back: the threads involved, plain
 * and move-only results, finished side effects and exceptions. The work is awaited inside
 * coroutines, which the test bodies drive to their end with QCoro::waitFor. The assertions need a
 * QCoreApplication, because its thread is the one on which a coroutine must resume. Where threads
 * or exceptions matter, the coroutine gathers its findings in a struct and the test checks them
 * after it has ended.
 */
#include "platform/async/run_in_worker.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

namespace kv {
namespace {

struct VaultLockedError : std::runtime_error {
  VaultLockedError() : std::runtime_error("Vault is locked") {}
};

// A thrown value that is no std::exception at all.
struct PlainCode {
  int code;
};

struct ThreadTrace {
  QThread* worker = nullptr;
  QThread* resumedOn = nullptr;
  int value = 0;
};

// The worker's thread pointer travels out as part of the result. It is only compared, never
// dereferenced, so it does not matter whether that thread still exists by then.
QCoro::Task<ThreadTrace> traceThreads() {
  ThreadTrace trace;
  auto [worker, value] = co_await runInWorker([] { return std::make_pair(QThread::currentThread(), 42); });
  trace.worker = worker;
  trace.value = value;
  trace.resumedOn = QThread::currentThread();
  co_return trace;
}

TEST(RunInWorkerTest, RunsOffTheMainThreadAndResumesOnIt) {
  const ThreadTrace trace = QCoro::waitFor(traceThreads());
  QThread* main = QCoreApplication::instance()->thread();
  ASSERT_NE(trace.worker, nullptr);
  EXPECT_NE(trace.worker, main);
  EXPECT_EQ(trace.resumedOn, main);
  EXPECT_EQ(trace.value, 42);
}

// The strings are taken by value so that they live in the coroutine's frame, and the lambda copies
// them again for the worker. The task is awaited as a named variable here, not as a temporary.
QCoro::Task<std::string> joinInWorker(std::string a, std::string b) {
  auto joined = runInWorker([a, b] { return a + "/" + b; });
  co_return co_await joined;
}

TEST(RunInWorkerTest, CarriesCapturedInputsAndMoveOnlyResults) {
  EXPECT_EQ(QCoro::waitFor(joinInWorker("left", "right")), "left/right");

  // A null pointer would give -1, which keeps a lost result apart from the expected 7.
  const auto moveOnly = []() -> QCoro::Task<int> {
    std::unique_ptr<int> boxed = co_await runInWorker([] { return std::make_unique<int>(7); });
    co_return boxed ? *boxed : -1;
  };
  EXPECT_EQ(QCoro::waitFor(moveOnly()), 7);
}

TEST(RunInWorkerTest, VoidWorkCompletesBeforeResuming) {
  const auto flag = std::make_shared<std::atomic<bool>>(false);
  // The flag comes in as a parameter because a coroutine copies its parameters into its frame,
  // whereas captures stay in the lambda object.
  const auto run = [](std::shared_ptr<std::atomic<bool>> done) -> QCoro::Task<bool> {
    auto work = runInWorker([done] { done->store(true); });
    co_await work;
    co_return done->load();
  };
  EXPECT_TRUE(QCoro::waitFor(run(flag)));
}

// waitFor cannot carry an exception out, so the awaiting coroutine reports what it caught.
enum class Caught { Nothing, VaultLocked, OtherStd, PlainCode, Unknown };

struct CatchReport {
  Caught caught = Caught::Nothing;
  std::string what;
  int code = 0;
  bool resumedOnMain = false;
};

// The handlers run from the most derived type to the catch-all. VaultLockedError is also a
// std::exception, so with the first two swapped it would be reported as OtherStd.
template <typename Fn>
QCoro::Task<CatchReport> catchFrom(Fn fn) {
  CatchReport report;
  try {
    co_await runInWorker(std::move(fn));
  } catch (const VaultLockedError& e) {
    report.caught = Caught::VaultLocked;
    report.what = e.what();
  } catch (const std::exception& e) {
    report.caught = Caught::OtherStd;
    report.what = e.what();
  } catch (const PlainCode& e) {
    report.caught = Caught::PlainCode;
    report.code = e.code;
  } catch (...) {
    report.caught = Caught::Unknown;
  }
  // Read after the try block, so it covers the path through a handler, where the coroutine was
  // resumed by an exception.
  report.resumedOnMain = QThread::currentThread() == QCoreApplication::instance()->thread();
  co_return report;
}

TEST(RunInWorkerTest, RethrowsTheWorkersExceptionWithItsType) {
  {
    SCOPED_TRACE("own exception type, value result");
    // The return type is spelled out because a body that only throws would be deduced as void, and
    // this case needs a result type.
    const CatchReport r = QCoro::waitFor(catchFrom([]() -> int { throw VaultLockedError(); }));
    EXPECT_EQ(r.caught, Caught::VaultLocked);
    EXPECT_EQ(r.what, "Vault is locked");
    EXPECT_TRUE(r.resumedOnMain);
  }
  {
    SCOPED_TRACE("standard exception, void result");
    const CatchReport r = QCoro::waitFor(catchFrom([] { throw std::out_of_range("index"); }));
    EXPECT_EQ(r.caught, Caught::OtherStd);
    EXPECT_EQ(r.what, "index");
    EXPECT_TRUE(r.resumedOnMain);
  }
  {
    SCOPED_TRACE("a thrown value that is no std::exception");
    const CatchReport r = QCoro::waitFor(catchFrom([]() -> std::string { throw PlainCode{17}; }));
    EXPECT_EQ(r.caught, Caught::PlainCode);
    EXPECT_EQ(r.code, 17);
  }
}

}  // namespace
}  // namespace kv
