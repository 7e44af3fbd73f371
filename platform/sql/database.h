#pragma once

// The SQL access layer over the SQLCipher engine.
//
// Threading: each open Database owns one worker thread, and only that thread ever touches the engine
// connection. Every public call of Database queues its work on that thread in call order and returns a
// QCoro::Task at once; the awaiting coroutine resumes on its own thread (it needs a running Qt event loop, as the
// UI thread has). Inputs are copied into the job, results copied out. Open callbacks and transaction bodies run
// synchronously on the worker with an Executor; they must capture by value and touch no UI object or state
// shared with the caller. A transaction holds the engine only while its body runs on the worker, so a caller's
// coroutine never keeps it across an await of its own, and other calls on the same database wait in the queue
// behind it.

#include <QFuture>
#include <QPromise>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/async/run_in_worker.h"
#include "platform/sql/database_exception.h"
#include "platform/sql/executor.h"
#include "platform/sql/value.h"

namespace kv::sql {

struct OpenOptions {
  // The schema version (above 0) stored in "user_version". When set and different from the stored one, create
  // (stored 0; without onCreate, onUpgrade from 0) or upgrade/downgrade runs in one exclusive transaction that
  // also records the new version. A downgrade without onDowngrade keeps the stored version and opens as it is.
  // None: the stored version is neither read nor written.
  std::optional<int> version;
  // Before anything is read: keying (Executor::key) and connection settings.
  std::function<void(Executor&)> onConfigure;
  std::function<void(Executor&, int version)> onCreate;
  std::function<void(Executor&, int oldVersion, int newVersion)> onUpgrade;
  std::function<void(Executor&, int oldVersion, int newVersion)> onDowngrade;
  // Last, after the schema is at its version.
  std::function<void(Executor&)> onOpen;
  // The file must exist and is never written; no schema version may be given.
  bool readOnly = false;
  // A second open of the same path, while the first is open, yields the same Database (its options hold).
  bool singleInstance = true;
};

class Database;

namespace detail {

class Worker;

// A unit of work on a database's worker thread.
class Job {
 public:
  virtual ~Job() = default;
  virtual void run(Worker& worker) noexcept = 0;
};

// The worker's executor; none when the connection is closed or was never opened.
Executor* executorOf(Worker& worker);
[[noreturn]] void throwClosed();

template <typename R, typename Fn>
class CallJob final : public Job {
 public:
  using Outcome = kv::detail::WorkerOutcome<R>;
  CallJob(Fn fn, QPromise<std::shared_ptr<Outcome>> promise) : fn_(std::move(fn)), promise_(std::move(promise)) {}

  void run(Worker& worker) noexcept override {
    auto outcome = std::make_shared<Outcome>();
    try {
      Executor* executor = executorOf(worker);
      if (executor == nullptr) throwClosed();
      if constexpr (std::is_void_v<R>) {
        (*fn_)(*executor);
      } else {
        outcome->value.emplace((*fn_)(*executor));
      }
    } catch (...) {
      outcome->error = std::current_exception();
    }
    // The body's captures go before the caller resumes.
    fn_.reset();
    promise_.addResult(std::move(outcome));
    promise_.finish();
  }

 private:
  std::optional<Fn> fn_;
  QPromise<std::shared_ptr<Outcome>> promise_;
};

}  // namespace detail

// An open database. Obtained from openDatabase; every call is asynchronous (see the threading note above) and
// fails with DatabaseException. Calls after close() fail with kResultMisuse.
class Database {
  struct Private {};

 public:
  Database(Private, QString path, OpenOptions options);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const QString& path() const { return path_; }
  bool isReadOnly() const { return readOnly_; }
  bool isOpen() const { return open_->load(); }

  QCoro::Task<Rows> rawQuery(const QString& sql, const Arguments& args = {});
  // rawQuery's rows handed to onRows rowsPerGroup at a time, in order, while the statement still steps, so the
  // caller can start on the first rows early. onRows runs on the worker: it must be quick, capture by value and
  // touch nothing of the caller's thread. A group's memory is filled again by the read once its holders drop it.
  QCoro::Task<void> rawQueryGroups(const QString& sql, const Arguments& args, std::size_t rowsPerGroup,
                                   std::function<void(std::shared_ptr<const PackedRows>)> onRows);
  QCoro::Task<Rows> query(const QString& table, const QueryOptions& options = {});
  QCoro::Task<qint64> insert(const QString& table, const ColumnValues& values,
                             std::optional<ConflictAlgorithm> conflict = std::nullopt);
  QCoro::Task<int> update(const QString& table, const ColumnValues& values, const QString& where = {},
                          const Arguments& whereArgs = {});
  QCoro::Task<int> delete_(const QString& table, const QString& where = {}, const Arguments& whereArgs = {});
  QCoro::Task<void> execute(const QString& sql, const Arguments& args = {});
  // The batch's operations in one transaction; their results in order.
  QCoro::Task<std::vector<BatchResult>> batch(const Batch& batch, TransactionMode mode = TransactionMode::immediate);

  // Runs fn(Executor&) on the worker inside one transaction: committed when fn returns, rolled back when it throws
  // (the exception reaches the awaiting caller with its type kept). fn's result is the task's result.
  template <typename Fn, typename R = std::invoke_result_t<std::decay_t<Fn>&, Executor&>>
  QCoro::Task<R> transaction(Fn&& fn, TransactionMode mode = TransactionMode::immediate) {
    static_assert(!std::is_reference_v<R>, "transaction: return a value, not a reference into the database");
    return submit<R>([fn = std::decay_t<Fn>(std::forward<Fn>(fn)), mode](Executor& e) mutable -> R {
      return e.transaction(fn, mode);
    });
  }

  // Closes the connection after the calls queued before it; a later open of the path opens the file again.
  QCoro::Task<void> close();

 private:
  friend QCoro::Task<std::shared_ptr<Database>> openDatabase(QString path, OpenOptions options);
  friend QCoro::Task<bool> quickCheck(Database& database);

  template <typename R, typename Fn>
  QCoro::Task<R> submit(Fn fn) {
    using Outcome = kv::detail::WorkerOutcome<R>;
    QPromise<std::shared_ptr<Outcome>> promise;
    QFuture<std::shared_ptr<Outcome>> future = promise.future();
    promise.start();
    post(std::make_unique<detail::CallJob<R, Fn>>(std::move(fn), std::move(promise)));
    return kv::detail::awaitWorker<R>(std::move(future));
  }
  void post(std::unique_ptr<detail::Job> job);

  QString path_;
  bool readOnly_;
  bool singleInstance_;
  std::shared_ptr<std::atomic<bool>> open_;
  std::shared_ptr<detail::Worker> worker_;
  // The open in flight or done, shared by every opener of a single-instance path.
  QFuture<std::shared_ptr<kv::detail::WorkerOutcome<void>>> opened_;
};

// Opens (creating unless read-only) the database file at path: configure, a probe read
// ("SELECT count(*) FROM sqlite_master", where a wrong key fails with kResultNotADatabase), the schema
// version step, then onOpen. Any failure closes the connection and reaches the caller.
QCoro::Task<std::shared_ptr<Database>> openDatabase(QString path, OpenOptions options);

// "PRAGMA quick_check" on the database: true when the engine reports "ok". The database must stay alive until
// the task has started (the call is queued at once).
QCoro::Task<bool> quickCheck(Database& database);

}  // namespace kv::sql
