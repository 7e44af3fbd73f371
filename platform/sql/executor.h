#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/crypto/secure_bytes.h"
#include "platform/sql/packed_rows.h"
#include "platform/sql/value.h"

namespace kv::sql {

namespace detail {
class Connection;
}

// The rule an insert follows when it meets a uniqueness or other constraint ("INSERT OR …").
enum class ConflictAlgorithm { rollback, abort, fail, ignore, replace };

// How a transaction begins: "BEGIN IMMEDIATE" takes the write lock at once, "BEGIN EXCLUSIVE" also keeps
// readers of other connections out.
enum class TransactionMode { immediate, exclusive };

// The parts of a table query. `where` is SQL with "?" placeholders for `whereArgs`; columns and orderBy hold
// identifiers only (orderBy: "name [ASC|DESC], …"). No columns means all.
struct QueryOptions {
  QStringList columns;
  QString where;
  Arguments whereArgs;
  QString orderBy;
  std::optional<qint64> limit;
};

// Whether `name` is an identifier the layer puts into SQL text: [A-Za-z_][A-Za-z0-9_]*.
bool isValidIdentifier(QStringView name);

// The result of one operation of a batch: nothing (execute), a rowid (insert), a count of rows changed (update,
// delete) or rows (queries).
using BatchResult = std::variant<std::monostate, qint64, Rows>;

class Executor;

// Operations recorded to be applied together, in order, inside one transaction.
class Batch {
 public:
  void rawQuery(const QString& sql, const Arguments& args = {});
  void query(const QString& table, const QueryOptions& options = {});
  void insert(const QString& table, const ColumnValues& values,
              std::optional<ConflictAlgorithm> conflict = std::nullopt);
  void update(const QString& table, const ColumnValues& values, const QString& where = {},
              const Arguments& whereArgs = {});
  void delete_(const QString& table, const QString& where = {}, const Arguments& whereArgs = {});
  void execute(const QString& sql, const Arguments& args = {});

  std::size_t size() const { return operations_.size(); }
  bool empty() const { return operations_.empty(); }

 private:
  friend class Executor;
  std::vector<std::function<BatchResult(Executor&)>> operations_;
};

// The synchronous handle on an open connection. It exists only on the database's worker thread: the open
// callbacks and transaction bodies receive it; do not keep it beyond the call that received it. Every method
// throws DatabaseException on failure. Values always travel as bound arguments; table and column names must pass
// isValidIdentifier.
class Executor {
 public:
  explicit Executor(detail::Connection& connection) : connection_(connection) {}

  Rows rawQuery(const QString& sql, const Arguments& args = {});
  // rawQuery's rows handed to onRows in order, rowsPerGroup at a time, while the statement still steps.
  void rawQueryGroups(const QString& sql, const Arguments& args, std::size_t rowsPerGroup,
                      const std::function<void(std::shared_ptr<const PackedRows>)>& onRows);
  Rows query(const QString& table, const QueryOptions& options = {});
  // The new row's rowid; 0 when the conflict rule ignored the row. No conflict rule: a plain INSERT.
  qint64 insert(const QString& table, const ColumnValues& values,
                std::optional<ConflictAlgorithm> conflict = std::nullopt);
  // The number of rows changed.
  int update(const QString& table, const ColumnValues& values, const QString& where = {},
             const Arguments& whereArgs = {});
  int delete_(const QString& table, const QString& where = {}, const Arguments& whereArgs = {});
  // One statement; its rows, if any, are dropped.
  void execute(const QString& sql, const Arguments& args = {});
  // Applies the batch's operations in order, within whatever transaction is open.
  std::vector<BatchResult> apply(const Batch& batch);

  // Keys the connection with the passphrase bytes (the same as the keying pragma with that text); meant for the
  // configure callback. The caller wipes its own copy.
  void key(ByteView passphrase);

  // Runs fn(*this) inside a transaction: committed when fn returns, rolled back when it throws (the exception
  // goes on). Transactions do not nest.
  template <typename Fn>
  auto transaction(Fn&& fn, TransactionMode mode = TransactionMode::immediate)
      -> std::invoke_result_t<Fn&, Executor&> {
    using R = std::invoke_result_t<Fn&, Executor&>;
    begin(mode);
    try {
      if constexpr (std::is_void_v<R>) {
        fn(*this);
        commit();
      } else {
        R result = fn(*this);
        commit();
        return result;
      }
    } catch (...) {
      rollbackAfterFailure();
      throw;
    }
  }

 private:
  void begin(TransactionMode mode);
  void commit();
  void rollbackAfterFailure() noexcept;

  detail::Connection& connection_;
};

// "PRAGMA quick_check": true when the engine reports "ok".
bool quickCheck(Executor& executor);

}  // namespace kv::sql
