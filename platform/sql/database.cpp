/*
 * Runs each database's work as a queue of jobs on a thread of its own, which opens, uses and
 * closes the engine connection. Constructing a Database starts that thread and queues the open as
 * its first job; later calls pack their arguments into a job, post it and return a task on the
 * job's future. Jobs share the worker's connection slot, so a call that runs after a close or a
 * failed open finds no executor and fails. A mutex-guarded registry of weak entries lets openers
 * of one path share a Database until it is closed or destroyed.
 */
#include "platform/sql/database.h"

#include <QDir>
#include <QFileInfo>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/sql/connection.h"

namespace kv::sql {

namespace detail {

// One thread and its job queue. The thread holds a reference of its own, so a Database destroyed on its own
// worker (its last holder dropped inside a job) can let the thread run out instead of joining itself.
class Worker : public std::enable_shared_from_this<Worker> {
 public:
  void start() {
    thread_ = std::thread([self = shared_from_this()] { self->loop(); });
  }

  void post(std::unique_ptr<Job> job) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(job));
    }
    wake_.notify_one();
  }

  // Runs the jobs already queued, closes the connection and ends the thread.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    // Also covers a second call, after an earlier one has joined or detached the thread.
    if (!thread_.joinable()) return;
    if (std::this_thread::get_id() == thread_.get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }

  // Touched only on the worker thread.
  void setConnection(std::unique_ptr<Connection> connection) {
    // The executor is built on the old connection, so it goes before that connection is replaced
    // or closed.
    executor_.reset();
    connection_ = std::move(connection);
    if (connection_) executor_.emplace(*connection_);
  }
  Connection* connection() { return connection_.get(); }
  Executor* executor() { return executor_ ? &*executor_ : nullptr; }

 private:
  void loop() {
    for (;;) {
      std::unique_ptr<Job> job;
      {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping, so a job posted or a stop requested ahead of
        // the wait is not missed.
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Reached with an empty queue just when stopping_ is set. With jobs left the loop goes on,
        // so a stop behind three queued jobs still runs all three.
        if (queue_.empty()) break;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      // Runs with the mutex released, so other threads can post meanwhile and a job may itself
      // post or stop the worker.
      job->run(*this);
    }
    // Closes here rather than in the destructor, which may run on another thread.
    setConnection(nullptr);
  }

  // Guards queue_ and stopping_; the connection and executor need no lock, as they stay on the
  // worker thread.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<Job>> queue_;
  bool stopping_ = false;
  std::thread thread_;
  std::unique_ptr<Connection> connection_;
  std::optional<Executor> executor_;
};

// Defined here because Worker is an incomplete type in the header, where CallJob needs its
// executor.
Executor* executorOf(Worker& worker) { return worker.executor(); }

void throwClosed() { throw DatabaseException(kResultMisuse, "database is closed"); }

namespace {

// A job with direct access to the worker's connection slot (open and close).
template <typename Fn>
class SlotJob final : public Job {
 public:
  using Outcome = kv::detail::WorkerOutcome<void>;
  SlotJob(Fn fn, QPromise<std::shared_ptr<Outcome>> promise) : fn_(std::move(fn)), promise_(std::move(promise)) {}

  // Nothing may escape a noexcept run, so a failure travels in the outcome to whoever awaits the
  // future.
  void run(Worker& worker) noexcept override {
    auto outcome = std::make_shared<Outcome>();
    try {
      (*fn_)(worker);
    } catch (...) {
      outcome->error = std::current_exception();
    }
    // Destroys the captures, such as the open callbacks, on the worker before a waiter can resume.
    fn_.reset();
    promise_.addResult(std::move(outcome));
    promise_.finish();
  }

 private:
  std::optional<Fn> fn_;
  QPromise<std::shared_ptr<Outcome>> promise_;
};

template <typename Fn>
QFuture<std::shared_ptr<kv::detail::WorkerOutcome<void>>> postSlotJob(Worker& worker, Fn fn) {
  QPromise<std::shared_ptr<kv::detail::WorkerOutcome<void>>> promise;
  // Taken before the promise moves into the job, which may finish before this function returns.
  auto future = promise.future();
  promise.start();
  worker.post(std::make_unique<SlotJob<Fn>>(std::move(fn), std::move(promise)));
  return future;
}

// Single-instance databases by path.
std::mutex registryMutex;
// Call with registryMutex held. The entries are weak, so the map keeps no database open by itself.
std::map<QString, std::weak_ptr<Database>>& registry() {
  static std::map<QString, std::weak_ptr<Database>> map;
  return map;
}

// Makes different spellings of a path share an entry: "/data/x/../a.db" and "/data/a.db" both give
// "/data/a.db". The in-memory name is no file path and stays as it is.
QString registryKey(const QString& path) {
  if (path == QLatin1String(":memory:")) return path;
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

void unregister(const QString& path, const Database* database) {
  std::lock_guard lock(registryMutex);
  auto& map = registry();
  const auto it = map.find(registryKey(path));
  if (it == map.end()) return;
  const auto current = it->second.lock();
  // From the destructor the entry has already expired and goes. An entry that holds a different
  // live Database, opened after this one was closed, must stay.
  if (!current || current.get() == database) map.erase(it);
}

// Runs the schema step of an open: create, upgrade or downgrade inside one exclusive transaction.
void applySchemaVersion(Executor& e, Connection& connection, const OpenOptions& options) {
  const int version = *options.version;
  const Rows rows = connection.query(QStringLiteral("PRAGMA user_version"), {});
  const int stored = rows.empty() ? 0 : static_cast<int>(rows.front().at(0).toInteger().value_or(0));
  if (stored == version) return;
  // Stored 5 with version 3 and no onDowngrade ends here, leaving 5 in place; the last branch
  // below can therefore call onDowngrade unchecked.
  if (stored > version && !options.onDowngrade) return;
  // The callback's changes and the new version number commit or roll back together, so after a
  // throw the next open meets the old version again.
  e.transaction(
      [&](Executor& tx) {
        if (stored == 0) {
          if (options.onCreate) {
            options.onCreate(tx, version);
          } else if (options.onUpgrade) {
            options.onUpgrade(tx, 0, version);
          }
        } else if (stored < version) {
          // Without onUpgrade the number still moves: stored 1 and version 3 record 3 with no
          // other change.
          if (options.onUpgrade) options.onUpgrade(tx, stored, version);
        } else {
          options.onDowngrade(tx, stored, version);
        }
        // An integer of ours, not outside text: the pragma takes no bound argument.
        tx.execute(QStringLiteral("PRAGMA user_version = %1").arg(version));
      },
      TransactionMode::exclusive);
}

}  // namespace

}  // namespace detail

Database::Database(Private, QString path, OpenOptions options)
    : path_(std::move(path)),
      readOnly_(options.readOnly),
      singleInstance_(options.singleInstance),
      open_(std::make_shared<std::atomic<bool>>(false)),
      worker_(std::make_shared<detail::Worker>()) {
  worker_->start();
  // Captures copies and the shared flag, not this, since a job can still run after the Database is
  // gone.
  opened_ = detail::postSlotJob(*worker_, [path = path_, options = std::move(options),
                                           open = open_](detail::Worker& worker) {
    // Outside the try: if the open itself throws, the slot is still empty and needs no clearing.
    worker.setConnection(detail::Connection::open(path, options.readOnly));
    try {
      detail::Connection& connection = *worker.connection();
      Executor& e = *worker.executor();
      if (options.onConfigure) options.onConfigure(e);
      // With the engine, a wrong key shows on the first read of the schema: fail the open there.
      connection.run(QStringLiteral("SELECT count(*) FROM sqlite_master"), {}, nullptr);
      if (options.version) detail::applySchemaVersion(e, connection, options);
      if (options.onOpen) options.onOpen(e);
    } catch (...) {
      worker.setConnection(nullptr);
      throw;
    }
    // Set last, so isOpen() stays false while the callbacks run and after any failure.
    open->store(true);
  });
}

Database::~Database() {
  if (singleInstance_) detail::unregister(path_, this);
  // From another thread this blocks until the queued jobs have run; on the worker itself it
  // returns at once and the loop drains them afterwards.
  worker_->stop();
}

void Database::post(std::unique_ptr<detail::Job> job) { worker_->post(std::move(job)); }

QCoro::Task<Rows> Database::rawQuery(const QString& sql, const Arguments& args) {
  return submit<Rows>([sql, args](Executor& e) { return e.rawQuery(sql, args); });
}

QCoro::Task<void> Database::rawQueryGroups(const QString& sql, const Arguments& args, std::size_t rowsPerGroup,
                                           std::function<void(std::shared_ptr<const PackedRows>)> onRows) {
  return submit<void>([sql, args, rowsPerGroup, onRows = std::move(onRows)](Executor& e) {
    e.rawQueryGroups(sql, args, rowsPerGroup, onRows);
  });
}

QCoro::Task<Rows> Database::query(const QString& table, const QueryOptions& options) {
  return submit<Rows>([table, options](Executor& e) { return e.query(table, options); });
}

QCoro::Task<qint64> Database::insert(const QString& table, const ColumnValues& values,
                                     std::optional<ConflictAlgorithm> conflict) {
  return submit<qint64>([table, values, conflict](Executor& e) { return e.insert(table, values, conflict); });
}

QCoro::Task<int> Database::update(const QString& table, const ColumnValues& values, const QString& where,
                                  const Arguments& whereArgs) {
  return submit<int>(
      [table, values, where, whereArgs](Executor& e) { return e.update(table, values, where, whereArgs); });
}

QCoro::Task<int> Database::delete_(const QString& table, const QString& where, const Arguments& whereArgs) {
  return submit<int>([table, where, whereArgs](Executor& e) { return e.delete_(table, where, whereArgs); });
}

QCoro::Task<void> Database::execute(const QString& sql, const Arguments& args) {
  return submit<void>([sql, args](Executor& e) { e.execute(sql, args); });
}

QCoro::Task<std::vector<BatchResult>> Database::batch(const Batch& batch, TransactionMode mode) {
  // The inner lambda may capture by reference because the transaction runs it before returning;
  // the outer one runs later and owns its copy of the batch.
  return submit<std::vector<BatchResult>>(
      [batch, mode](Executor& e) { return e.transaction([&](Executor& tx) { return tx.apply(batch); }, mode); });
}

QCoro::Task<void> Database::close() {
  // Unregistered before the close is queued, so an open from now on builds a new Database instead
  // of joining one about to close.
  if (singleInstance_) detail::unregister(path_, this);
  auto closed = detail::postSlotJob(*worker_, [open = open_](detail::Worker& worker) {
    open->store(false);
    worker.setConnection(nullptr);
  });
  return kv::detail::awaitWorker<void>(std::move(closed));
}

QCoro::Task<std::shared_ptr<Database>> openDatabase(QString path, OpenOptions options) {
  // Thrown inside a coroutine, so the error reaches the caller through the returned task.
  if (options.version && *options.version <= 0) throw std::invalid_argument("openDatabase: version must be above 0");
  if (options.readOnly && options.version) throw std::invalid_argument("openDatabase: read-only with a version");

  std::shared_ptr<Database> database;
  if (options.singleInstance) {
    std::lock_guard lock(detail::registryMutex);
    // A new path gets an empty entry, which locks to null just like an expired one. The mutex is
    // held until the new Database is stored, so two openers cannot both create one.
    auto& entry = detail::registry()[detail::registryKey(path)];
    database = entry.lock();
    if (!database) {
      database = std::make_shared<Database>(Database::Private{}, path, std::move(options));
      entry = database;
    }
  } else {
    database = std::make_shared<Database>(Database::Private{}, path, std::move(options));
  }
  try {
    // Openers sharing the instance await the same future, so each of them sees the one result or
    // error.
    co_await kv::detail::awaitWorker<void>(database->opened_);
  } catch (...) {
    // Drops the failed instance so that a later open starts afresh instead of receiving the same
    // stored error.
    if (database->singleInstance_) detail::unregister(database->path_, database.get());
    throw;
  }
  co_return database;
}

QCoro::Task<bool> quickCheck(Database& database) {
  // The inner call picks the Executor overload, so this does not recurse.
  return database.submit<bool>([](Executor& e) { return quickCheck(e); });
}

}  // namespace kv::sql
