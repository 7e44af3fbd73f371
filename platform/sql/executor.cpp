/*
 * Builds SQL text for table reads and writes and runs it on one borrowed connection. Table and
 * column names are checked and written into the text, values travel as bound arguments, and where
 * clauses and raw SQL go in as given. The "?" marks must meet their arguments in order, so column
 * values come before the where arguments. A batch records closures that later replay through these
 * same executor methods. The header's transaction template drives begin, commit and
 * rollbackAfterFailure.
 */
#include "platform/sql/executor.h"

#include "platform/sql/connection.h"
#include "platform/sql/database_exception.h"

namespace kv::sql {

namespace {

[[noreturn]] void refuse(const char* message) { throw DatabaseException(kResultMisuse, message); }

// The check has to come first: inside brackets SQL has no escape for "]", so a name holding one
// would end the quoting early.
QString identifier(const QString& name) {
  if (!isValidIdentifier(name)) refuse("invalid identifier");
  // Brackets rather than double quotes: the engine takes an unknown double-quoted name for a text literal, which
  // would turn a misspelt column into a constant instead of an error.
  return QLatin1Char('[') + name + QLatin1Char(']');
}

const char* conflictClause(std::optional<ConflictAlgorithm> conflict) {
  // No rule leaves a plain INSERT. Each clause starts with a space because it is joined directly
  // to the keyword.
  if (!conflict) return "";
  switch (*conflict) {
    case ConflictAlgorithm::rollback:
      return " OR ROLLBACK";
    case ConflictAlgorithm::abort:
      return " OR ABORT";
    case ConflictAlgorithm::fail:
      return " OR FAIL";
    case ConflictAlgorithm::ignore:
      return " OR IGNORE";
    case ConflictAlgorithm::replace:
      return " OR REPLACE";
  }
  return "";
}

// "a, b DESC" -> "[a], [b] DESC"; anything but identifiers with an optional direction is refused.
QString orderByClause(const QString& orderBy) {
  QStringList terms;
  // Empty parts are kept here, so "a,,b" or a trailing comma gives a term without words and is
  // refused below.
  for (const QString& term : orderBy.split(QLatin1Char(','))) {
    // simplified() folds tabs and repeated spaces, so " b   desc " becomes the two words "b" and
    // "desc".
    const QStringList words = term.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty() || words.size() > 2) refuse("invalid order");
    QString sql = identifier(words[0]);
    if (words.size() == 2) {
      const QString direction = words[1].toUpper();
      if (direction != QLatin1String("ASC") && direction != QLatin1String("DESC")) refuse("invalid order");
      sql += QLatin1Char(' ') + direction;
    }
    terms.append(sql);
  }
  return terms.join(QLatin1String(", "));
}

// Arguments in the order of the marks: for "SET [a] = ?, [b] = ? WHERE id = ?" the values 1 and 2
// and the where argument 9 give 1, 2, 9.
Arguments concat(const ColumnValues& values, const Arguments& more) {
  Arguments args;
  args.reserve(values.size() + more.size());
  for (const auto& [column, value] : values) args.push_back(value);
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

}  // namespace

bool isValidIdentifier(QStringView name) {
  if (name.isEmpty()) return false;
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t c = name[i].unicode();
    const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
    const bool digit = c >= u'0' && c <= u'9';
    // A digit may not lead: "a1" passes and "1a" does not. Letters outside ASCII are refused too.
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

Rows Executor::rawQuery(const QString& sql, const Arguments& args) { return connection_.query(sql, args); }

void Executor::rawQueryGroups(const QString& sql, const Arguments& args, std::size_t rowsPerGroup,
                              const std::function<void(std::shared_ptr<const PackedRows>)>& onRows) {
  connection_.stream(sql, args, rowsPerGroup, onRows);
}

Rows Executor::query(const QString& table, const QueryOptions& options) {
  QString sql = QStringLiteral("SELECT ");
  if (options.columns.isEmpty()) {
    sql += QLatin1Char('*');
  } else {
    QStringList columns;
    for (const QString& column : options.columns) columns.append(identifier(column));
    sql += columns.join(QLatin1String(", "));
  }
  sql += QLatin1String(" FROM ") + identifier(table);
  if (!options.where.isEmpty()) sql += QLatin1String(" WHERE ") + options.where;
  if (!options.orderBy.isEmpty()) sql += QLatin1String(" ORDER BY ") + orderByClause(options.orderBy);
  // A limit of 0 is still written and gives no rows; only an unset limit leaves the clause out.
  if (options.limit) sql += QLatin1String(" LIMIT ") + QString::number(*options.limit);
  return connection_.query(sql, options.whereArgs);
}

qint64 Executor::insert(const QString& table, const ColumnValues& values,
                        std::optional<ConflictAlgorithm> conflict) {
  QString sql = QStringLiteral("INSERT") + QLatin1String(conflictClause(conflict)) + QLatin1String(" INTO ") +
                identifier(table);
  // SQLite does not accept an empty column list, so a row without values needs this form.
  if (values.empty()) {
    sql += QLatin1String(" DEFAULT VALUES");
  } else {
    QStringList columns;
    QStringList marks;
    for (const auto& [column, value] : values) {
      columns.append(identifier(column));
      marks.append(QStringLiteral("?"));
    }
    sql += QLatin1String(" (") + columns.join(QLatin1String(", ")) + QLatin1String(") VALUES (") +
           marks.join(QLatin1String(", ")) + QLatin1Char(')');
  }
  connection_.run(sql, concat(values, {}), nullptr);
  // SQLite keeps the rowid of an earlier insert when a row is ignored, so the change count is
  // asked first; otherwise an ignored row would report a stale rowid.
  return connection_.changes() == 0 ? 0 : connection_.lastInsertRowId();
}

int Executor::update(const QString& table, const ColumnValues& values, const QString& where,
                     const Arguments& whereArgs) {
  // SET without an assignment is not valid SQL, so this is refused before any text is built.
  if (values.empty()) refuse("update: no values");
  QStringList sets;
  for (const auto& [column, value] : values) sets.append(identifier(column) + QLatin1String(" = ?"));
  QString sql = QStringLiteral("UPDATE ") + identifier(table) + QLatin1String(" SET ") +
                sets.join(QLatin1String(", "));
  if (!where.isEmpty()) sql += QLatin1String(" WHERE ") + where;
  connection_.run(sql, concat(values, whereArgs), nullptr);
  return connection_.changes();
}

int Executor::delete_(const QString& table, const QString& where, const Arguments& whereArgs) {
  QString sql = QStringLiteral("DELETE FROM ") + identifier(table);
  // An empty where removes every row of the table, just as update without one changes every row.
  if (!where.isEmpty()) sql += QLatin1String(" WHERE ") + where;
  connection_.run(sql, whereArgs, nullptr);
  return connection_.changes();
}

void Executor::execute(const QString& sql, const Arguments& args) { connection_.run(sql, args, nullptr); }

std::vector<BatchResult> Executor::apply(const Batch& batch) {
  std::vector<BatchResult> results;
  results.reserve(batch.operations_.size());
  // The result at index i belongs to operation i. An operation that throws ends the loop and drops
  // the results so far; undoing the earlier changes is left to the surrounding transaction.
  for (const auto& operation : batch.operations_) results.push_back(operation(*this));
  return results;
}

void Executor::key(ByteView passphrase) { connection_.key(passphrase); }

void Executor::begin(TransactionMode mode) {
  // The transaction template calls this before its try block, so a refused inner transaction does
  // not itself roll back the outer one.
  if (connection_.inTransaction()) refuse("transaction: already in a transaction");
  connection_.run(mode == TransactionMode::exclusive ? QStringLiteral("BEGIN EXCLUSIVE")
                                                     : QStringLiteral("BEGIN IMMEDIATE"),
                  {}, nullptr);
}

// Runs inside the template's try block, so a failed COMMIT also reaches rollbackAfterFailure.
void Executor::commit() { connection_.run(QStringLiteral("COMMIT"), {}, nullptr); }

void Executor::rollbackAfterFailure() noexcept {
  // A failed statement under OR ROLLBACK, or a failed COMMIT, may already have ended the transaction.
  if (!connection_.inTransaction()) return;
  // This method is noexcept and runs while another exception is being handled; one escaping from
  // here would end the process.
  try {
    connection_.run(QStringLiteral("ROLLBACK"), {}, nullptr);
  } catch (...) {
    // The first failure is the one the caller sees.
  }
}

// The closures here and below hold copies, so the caller's arguments may be gone by the time the
// batch is applied. Names are not checked while recording: a bad one throws from apply.
void Batch::rawQuery(const QString& sql, const Arguments& args) {
  operations_.push_back([sql, args](Executor& e) -> BatchResult { return e.rawQuery(sql, args); });
}

void Batch::query(const QString& table, const QueryOptions& options) {
  operations_.push_back([table, options](Executor& e) -> BatchResult { return e.query(table, options); });
}

void Batch::insert(const QString& table, const ColumnValues& values, std::optional<ConflictAlgorithm> conflict) {
  operations_.push_back(
      [table, values, conflict](Executor& e) -> BatchResult { return e.insert(table, values, conflict); });
}

void Batch::update(const QString& table, const ColumnValues& values, const QString& where,
                   const Arguments& whereArgs) {
  operations_.push_back([table, values, where, whereArgs](Executor& e) -> BatchResult {
    // BatchResult has no int alternative. Counts share qint64 with the rowids of inserts, so the
    // reader must know which operation stands at that index.
    return static_cast<qint64>(e.update(table, values, where, whereArgs));
  });
}

void Batch::delete_(const QString& table, const QString& where, const Arguments& whereArgs) {
  operations_.push_back([table, where, whereArgs](Executor& e) -> BatchResult {
    return static_cast<qint64>(e.delete_(table, where, whereArgs));
  });
}

void Batch::execute(const QString& sql, const Arguments& args) {
  operations_.push_back([sql, args](Executor& e) -> BatchResult {
    e.execute(sql, args);
    // The empty result still takes a place, which keeps later results in line with their
    // operations.
    return std::monostate{};
  });
}

bool quickCheck(Executor& executor) {
  const Rows rows = executor.rawQuery(QStringLiteral("PRAGMA quick_check"));
  // A sound database gives the single row "ok", a damaged one gives rows describing problems, so
  // the first row decides. No row at all counts as failure.
  return !rows.empty() && rows.front().size() > 0 && rows.front().at(0).toText() == QStringLiteral("ok");
}

}  // namespace kv::sql
