#pragma once

// The layer's own wrapper of one engine connection. Internal to platform/sql: everything here runs on the thread
// that owns the connection (a database's worker, or the worker of a file helper).

#include <QString>

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <utility>

#include "platform/crypto/secure_bytes.h"
#include "platform/sql/packed_rows.h"
#include "platform/sql/value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kv::sql::detail {

class Connection {
 public:
  // Opens the file (created when missing unless readOnly). Throws DatabaseException.
  // A writable open creates a missing file readable and writable by its owner only; the engine's journals
  // take the same mode.
  static std::unique_ptr<Connection> open(const QString& path, bool readOnly);
  // Creates `path` as an empty owner-only file when it does not exist yet.
  static void createOwnerOnly(const QString& path);
  ~Connection();

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Keys the connection with a passphrase (the same as the keying pragma with that text). An empty key would
  // leave the file unencrypted and is refused.
  void key(ByteView passphrase);

  // Runs one statement with bound arguments. Rows go to `rows` when given; otherwise they are stepped over.
  void run(const QString& sql, const Arguments& args, Rows* rows);
  // Runs one statement and hands its rows to onRows in order, in groups of rowsPerGroup (the last may be
  // smaller; none when there are no rows), each as soon as it is stepped.
  void stream(const QString& sql, const Arguments& args, std::size_t rowsPerGroup,
              const std::function<void(std::shared_ptr<const PackedRows>)>& onRows);
  Rows query(const QString& sql, const Arguments& args) {
    Rows rows;
    run(sql, args, &rows);
    return rows;
  }

  // Rows changed by the last finished INSERT, UPDATE or DELETE, and the last inserted rowid.
  int changes() const;
  qint64 lastInsertRowId() const;
  // Whether a transaction is open on the connection.
  bool inTransaction() const;

  // Finalizes every statement and closes; later calls throw. Safe to call twice.
  void close();

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3_stmt* prepare(const QString& sql);
  // Leaves the statement reset on every path, so it holds no lock and no bound value once a call returns.
  struct Reset {
    sqlite3_stmt* stmt;
    ~Reset();
  };
  void bind(sqlite3_stmt* stmt, const Arguments& args);
  void step(const QString& sql, const Arguments& args, Rows* rows);
  void releaseCache();

  sqlite3* db_ = nullptr;
  // Recently used statements, most recent first; each is reset before it is handed out again.
  std::list<std::pair<QString, sqlite3_stmt*>> cache_;
};

// Throws DatabaseException for the connection's last error (`code` as returned by the failing call).
[[noreturn]] void throwEngineError(sqlite3* db, int code, const char* step);

// Double-quotes an identifier for SQL text, doubling any quote inside it.
QString quoteIdentifier(const QString& name);

}  // namespace kv::sql::detail
