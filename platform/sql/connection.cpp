/*
 * Runs SQL on one SQLCipher database handle, from opening and keying it to closing it. step
 * (behind run) and stream share one path: prepare finds or compiles the statement, a Reset guard
 * is set, bind fills the parameters, and the rows are stepped through. They differ in the output:
 * step appends separate rows to a list, stream hands over packed groups. The cache owns the
 * prepared statements, and close finalizes them before it lets go of the handle. Failures surface
 * as DatabaseException.
 */
#include "platform/sql/connection.h"

// Must come before the include: the header declares sqlite3_key only when this is defined.
#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/sql/database_exception.h"
#include "platform/sql/page_cipher.h"
#include "platform/sql/read_ahead_vfs.h"

namespace kv::sql::detail {

namespace {

// Enough for the statements of a service's hot paths; older ones are finalized.
constexpr std::size_t kStatementCacheSize = 32;

[[noreturn]] void throwMisuse(const char* message) { throw DatabaseException(SQLITE_MISUSE, message); }

// Needs a statement whose last step gave a row. Text and blobs are copied, because the engine's
// pointers die with the next step or reset.
Value columnValue(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return Value(static_cast<qint64>(sqlite3_column_int64(stmt, column)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(stmt, column));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      return Value(QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)));
    }
    case SQLITE_BLOB: {
      const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt, column));
      const int size = sqlite3_column_bytes(stmt, column);
      // The engine returns a null pointer for a zero-length blob, so that case is built without
      // it.
      return Value(size > 0 ? QByteArray(blob, size) : QByteArray(""));
    }
    default:
      return Value();
  }
}

int bindValue(sqlite3_stmt* stmt, int index, const Value& value) {
  switch (value.type()) {
    case Value::Type::null:
      return sqlite3_bind_null(stmt, index);
    case Value::Type::integer:
      return sqlite3_bind_int64(stmt, index, *value.toInteger());
    case Value::Type::real:
      return sqlite3_bind_double(stmt, index, *value.toReal());
    case Value::Type::text: {
      const QByteArray utf8 = value.toText()->toUtf8();
      // SQLITE_TRANSIENT makes the engine take its own copy; utf8 is gone when this function
      // returns, before the statement is stepped.
      return sqlite3_bind_text64(stmt, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                                 SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    case Value::Type::blob: {
      const QByteArray blob = *value.toBlob();
      // A zero-length blob is still a blob, not null.
      return sqlite3_bind_blob64(stmt, index, blob.isEmpty() ? "" : blob.constData(),
                                 static_cast<sqlite3_uint64>(blob.size()), SQLITE_TRANSIENT);
    }
  }
  return SQLITE_MISUSE;
}

}  // namespace

// The handle's extended code is used only if its low byte matches the code given, so a leftover
// from another call is not reported: 2067 & 0xff is 19, which refines a plain constraint error.
// The text comes from the code alone and carries no SQL or table names.
void throwEngineError(sqlite3* db, int code, const char* step) {
  int extended = code;
  if (db != nullptr && (sqlite3_extended_errcode(db) & 0xff) == (code & 0xff)) extended = sqlite3_extended_errcode(db);
  throw DatabaseException(extended, std::string(step) + ": " + sqlite3_errstr(extended));
}

// Doubles inner quotes so the name cannot end early: a"b becomes "a""b".
QString quoteIdentifier(const QString& name) {
  QString quoted = name;
  quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void Connection::createOwnerOnly(const QString& path) {
  if (path.isEmpty() || path == QLatin1String(":memory:") || path.startsWith(QLatin1String("file:"))) return;
  // Creates the file empty with mode 0600 before the engine can create it with wider rights; the
  // engine takes an empty file as a new database. O_EXCL makes this fail on an existing file.
  const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // An existing file keeps its mode; any other failure is the engine's open to report.
  if (fd >= 0) ::close(fd);
}

std::unique_ptr<Connection> Connection::open(const QString& path, bool readOnly) {
  usePageCipher();
  const int flags = readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  sqlite3* db = nullptr;
  if (!readOnly) createOwnerOnly(path);
  const bool inMemory = path == QLatin1String(":memory:");
  const QByteArray name = inMemory ? path.toUtf8() : QFile::encodeName(path);
  // NOMUTEX turns off the engine's own locking, so a connection must not be used by two threads at
  // once.
  const int rc =
      sqlite3_open_v2(name.constData(), &db, flags | SQLITE_OPEN_NOMUTEX, inMemory ? nullptr : readAheadVfsName());
  if (rc != SQLITE_OK) {
    int extended = rc;
    if (db != nullptr) {
      // A failed open can still leave a handle; its code must be read before the handle is closed.
      extended = sqlite3_extended_errcode(db);
      sqlite3_close(db);
    }
    throw DatabaseException(extended, std::string("open: ") + sqlite3_errstr(extended));
  }
  sqlite3_extended_result_codes(db, 1);
  return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() { close(); }

// Must come before the first statement that touches an encrypted database. Success does not prove
// the key right: a wrong one shows up when the first page is read.
void Connection::key(ByteView passphrase) {
  if (db_ == nullptr) throwMisuse("key: database is closed");
  if (passphrase.empty()) throwMisuse("key: empty key");
  const int rc = sqlite3_key(db_, passphrase.data(), static_cast<int>(passphrase.size()));
  if (rc != SQLITE_OK) throwEngineError(db_, rc, "key");
}

// Matches the SQL text exactly and moves a hit to the front, so the back holds the least recently
// used. The cache owns the returned statement; callers must not finalize it.
sqlite3_stmt* Connection::prepare(const QString& sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->first == sql) {
      cache_.splice(cache_.begin(), cache_, it);
      return it->second;
    }
  }
  const QByteArray utf8 = sql.toUtf8();
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, utf8.constData(), static_cast<int>(utf8.size()), &stmt, &tail);
  if (rc != SQLITE_OK) throwEngineError(db_, rc, "prepare");
  // Text that is blank or just a comment compiles without error but gives no statement.
  if (stmt == nullptr) throwMisuse("prepare: no statement");
  // One statement per call: whatever follows it must be blank or a comment, so a fragment such as a condition
  // cannot smuggle in a second statement.
  const char* end = utf8.constData() + utf8.size();
  if (tail != nullptr && tail < end) {
    sqlite3_stmt* extra = nullptr;
    rc = sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &extra, nullptr);
    // A blank or commented tail gives neither a statement nor an error. A tail that fails to
    // compile is refused just like a second valid statement.
    if (extra != nullptr || rc != SQLITE_OK) {
      sqlite3_finalize(extra);
      sqlite3_finalize(stmt);
      throwMisuse("prepare: more than one statement");
    }
  }
  cache_.emplace_front(sql, stmt);
  // The 33rd distinct text pushes out the last entry; the new one sits at the front and stays.
  while (cache_.size() > kStatementCacheSize) {
    sqlite3_finalize(cache_.back().second);
    cache_.pop_back();
  }
  return stmt;
}

// Runs on exceptions too. Without the reset a cached statement would stay mid-run and could hold
// its read lock; clearing the bindings drops the copied arguments.
Connection::Reset::~Reset() {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
}

void Connection::bind(sqlite3_stmt* stmt, const Arguments& args) {
  // A parameter left unbound would silently count as null, so a mismatch is an error.
  if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(args.size())) {
    throw DatabaseException(SQLITE_RANGE, "bind: wrong number of arguments");
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const int rc = bindValue(stmt, static_cast<int>(i) + 1, args[i]);
    if (rc != SQLITE_OK) throwEngineError(db_, rc, "bind");
  }
}

void Connection::run(const QString& sql, const Arguments& args, Rows* rows) { step(sql, args, rows); }

// With rowsPerGroup 1000, 2500 rows arrive as 1000, 1000 and 500. If a later step fails, groups
// already handed over stay with the receiver and the partial one is dropped.
void Connection::stream(const QString& sql, const Arguments& args, std::size_t rowsPerGroup,
                        const std::function<void(std::shared_ptr<const PackedRows>)>& onRows) {
  if (rowsPerGroup == 0) throwMisuse("stream: empty groups");
  if (db_ == nullptr) throwMisuse("run: database is closed");
  sqlite3_stmt* stmt = prepare(sql);
  const Reset reset{stmt};
  bind(stmt, args);
  // A stream passes most of the file in order: its page reads come from larger reads of the file.
  struct ReadAhead {
    sqlite3* db;
    explicit ReadAhead(sqlite3* d) : db(d) { setReadAhead(db, true); }
    // Turns read-ahead off however the stream ends, including when onRows throws; declared after
    // reset, this guard is destroyed first.
    ~ReadAhead() { setReadAhead(db, false); }
  } readAhead{db_};
  const auto columns = static_cast<std::size_t>(sqlite3_column_count(stmt));
  const auto pool = std::make_shared<PackedRowsPool>();
  std::shared_ptr<PackedRows> group = pool->take(columns);
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throwEngineError(db_, rc, "step");
    for (std::size_t c = 0; c < columns; ++c) {
      const int column = static_cast<int>(c);
      switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER:
          group->addInteger(static_cast<qint64>(sqlite3_column_int64(stmt, column)));
          break;
        case SQLITE_FLOAT:
          group->addReal(sqlite3_column_double(stmt, column));
          break;
        case SQLITE_TEXT: {
          // Fetched before the byte count, in its own statement: C++ leaves the order of arguments
          // open, and the count must belong to the UTF-8 form.
          const unsigned char* text = sqlite3_column_text(stmt, column);
          group->addBytes(Value::Type::text, text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
          break;
        }
        case SQLITE_BLOB: {
          const void* blob = sqlite3_column_blob(stmt, column);
          group->addBytes(Value::Type::blob, blob, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
          break;
        }
        default:
          group->addNull();
      }
    }
    if (group->size() >= rowsPerGroup) {
      onRows(std::move(group));
      // The move left group null, so a new one is needed before the next row.
      group = pool->take(columns);
    }
  }
  if (!group->empty()) onRows(std::move(group));
}

void Connection::step(const QString& sql, const Arguments& args, Rows* rows) {
  if (db_ == nullptr) throwMisuse("run: database is closed");
  sqlite3_stmt* stmt = prepare(sql);
  const Reset reset{stmt};
  bind(stmt, args);

  // The rows share one list of column names instead of holding a copy each.
  std::shared_ptr<const QStringList> columns;
  const int columnCount = sqlite3_column_count(stmt);
  if (rows != nullptr) {
    QStringList names;
    names.reserve(columnCount);
    for (int c = 0; c < columnCount; ++c) names.append(QString::fromUtf8(sqlite3_column_name(stmt, c)));
    columns = std::make_shared<const QStringList>(std::move(names));
  }
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throwEngineError(db_, rc, "step");
    // Without a list the rows are dropped, but the statement still runs to its end.
    if (rows == nullptr) continue;
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(columnCount));
    for (int c = 0; c < columnCount; ++c) values.push_back(columnValue(stmt, c));
    rows->emplace_back(columns, std::move(values));
  }
}

int Connection::changes() const { return db_ != nullptr ? sqlite3_changes(db_) : 0; }

qint64 Connection::lastInsertRowId() const { return db_ != nullptr ? sqlite3_last_insert_rowid(db_) : 0; }

// Autocommit is off between BEGIN and its end. Asking the engine also covers a transaction it
// rolled back by itself after an error.
bool Connection::inTransaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }

void Connection::releaseCache() {
  for (auto& entry : cache_) sqlite3_finalize(entry.second);
  cache_.clear();
}

// A second call does nothing, so the destructor may follow an explicit close.
void Connection::close() {
  if (db_ == nullptr) return;
  releaseCache();
  // Every statement of ours is finalized, so the close cannot be left pending.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

}  // namespace kv::sql::detail
