/*
 * Exercises the encrypted SQLite wrapper on real files: opening with a key, schema callbacks,
 * statements, transactions, batches, grouped reads and the threads they run on. Most tests open a
 * database with the options from withItems(), wait for the returned task and then compare the
 * rows, the result code or the exception that came out. Opens of one path share a live instance by
 * default, so a test that wants a fresh open of the same file closes the database first. Callbacks
 * given to transactions and grouped reads run on the worker thread, which is why they record what
 * they saw and leave most checks to the test body.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sql/database.h"
#include "platform/sql/encryption.h"
#include "tests/platform/sql/sql_test_support.h"

namespace kv::sql::test {
namespace {

// Adds schema version 1 with one table to the given options. The table is created only for a new
// file, so a reopen keeps its rows. The column named after the keyword "order" is there to show
// that identifiers get quoted.
OpenOptions withItems(OpenOptions options = keyed()) {
  options.version = 1;
  options.onCreate = [](Executor& e, int) {
    e.execute(QStringLiteral(
        "CREATE TABLE items (id TEXT PRIMARY KEY, grp TEXT, payload BLOB, n INTEGER, x REAL, \"order\" INTEGER)"));
  };
  return options;
}

// The table name goes into the SQL as it is, so pass only fixed names. The fallback of -1 cannot
// be mistaken for a real count.
qint64 countRows(Database& db, const QString& table = QStringLiteral("items")) {
  const Rows rows = waitTask(db.rawQuery(QStringLiteral("SELECT count(*) FROM ") + table));
  return rows.at(0).at(0).toInteger().value_or(-1);
}

using SqlDatabaseTest = SqlTest;

TEST_F(SqlDatabaseTest, FileOnDiskIsEncryptedAndReopensWithTheKey) {
  {
    auto db = open(path(), withItems());
    waitTask(db->insert(QStringLiteral("items"),
                              {{QStringLiteral("id"), "a"}, {QStringLiteral("grp"), "needle-in-the-haystack"}}));
    // Closed before the file is inspected, and so that the open further down reads the file anew
    // instead of getting this instance back.
    waitTask(db->close());
  }
  const QByteArray bytes = fileBytes(path());
  // An unencrypted SQLite file starts with a 16-byte header string; anything shorter would make
  // the checks below meaningless.
  ASSERT_GT(bytes.size(), 16);
  EXPECT_FALSE(bytes.startsWith("SQLite format 3"));
  EXPECT_FALSE(isPlaintextDatabase(path()));
  // The value was stored as plain text, so finding it in the raw bytes would mean that page
  // contents reach the disk unencrypted.
  EXPECT_FALSE(bytes.contains("needle-in-the-haystack"));

  auto db = open(path(), withItems());
  const Rows rows = waitTask(db->query(QStringLiteral("items"), {.columns = {QStringLiteral("grp")}}));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].value(u"grp").toText(), QStringLiteral("needle-in-the-haystack"));
}

TEST_F(SqlDatabaseTest, WrongOrMissingKeyFailsTheOpenWithNotADatabase) {
  {
    auto db = open(path(), withItems());
    waitTask(db->insert(QStringLiteral("items"), {{QStringLiteral("id"), "a"}}));
    waitTask(db->close());
  }
  struct Case {
    const char* name;
    OpenOptions options;
  };
  // The second key differs from the right one in its last byte only, so a key that was cut short
  // or compared in part would show up here.
  const std::vector<Case> cases = {
      {"wrong key", keyed("another passphrase")},
      {"key differing in the last byte", keyed(kPassphrase.chopped(1) + 'X')},
      {"no key", OpenOptions{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureCode(openDatabase(path(), c.options)), kResultNotADatabase);
  }
  // The failed opens left nothing behind in the single-instance table: the right key still opens.
  auto db = open(path(), withItems());
  EXPECT_EQ(countRows(*db), 1);
}

TEST_F(SqlDatabaseTest, EmptyKeyIsRefusedInsteadOfLeavingTheFileInPlaintext) {
  EXPECT_EQ(failureCode(openDatabase(path(), keyed(QByteArray()))), kResultMisuse);
  EXPECT_FALSE(isPlaintextDatabase(path()));
}

TEST_F(SqlDatabaseTest, SchemaCallbacksRunInOrderAndRecordTheVersion) {
  // Shared ownership, because the callbacks are stored in the options and may be called after the
  // lambda that built them has returned.
  auto trace = std::make_shared<QStringList>();
  const auto options = [&](int version, bool withDowngrade) {
    OpenOptions o = keyed();
    // Assigning onConfigure replaces whatever keyed() put there, so this callback has to apply the
    // key itself. It captures its own copy of the passphrase, since byteView() only refers to the
    // bytes.
    const QByteArray passphrase = kPassphrase;
    o.onConfigure = [trace, passphrase](Executor& e) {
      e.key(byteView(passphrase));
      trace->append(QStringLiteral("configure"));
    };
    o.version = version;
    o.onCreate = [trace](Executor& e, int v) {
      e.execute(QStringLiteral("CREATE TABLE t (id INTEGER PRIMARY KEY)"));
      trace->append(QStringLiteral("create %1").arg(v));
    };
    o.onUpgrade = [trace](Executor&, int from, int to) { trace->append(QStringLiteral("upgrade %1 %2").arg(from).arg(to)); };
    if (withDowngrade) {
      o.onDowngrade = [trace](Executor&, int from, int to) {
        trace->append(QStringLiteral("downgrade %1 %2").arg(from).arg(to));
      };
    }
    o.onOpen = [trace](Executor&) { trace->append(QStringLiteral("open")); };
    return o;
  };
  struct Step {
    int version;
    bool withDowngrade;
    QStringList expected;
    qint64 storedAfter;
  };
  // The steps share one file and each builds on the version the previous one stored. The stored
  // version goes 1, 1, 3, stays 3 when version 2 is asked for without a callback, and drops to 2
  // once a downgrade callback exists.
  const std::vector<Step> steps = {
      {1, false, {"configure", "create 1", "open"}, 1},
      {1, false, {"configure", "open"}, 1},
      {3, false, {"configure", "upgrade 1 3", "open"}, 3},
      // No downgrade callback: the stored version is kept, not lowered.
      {2, false, {"configure", "open"}, 3},
      {2, true, {"configure", "downgrade 3 2", "open"}, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.version);
    trace->clear();
    auto db = open(path(), options(step.version, step.withDowngrade));
    EXPECT_EQ(*trace, step.expected);
    const Rows rows = waitTask(db->rawQuery(QStringLiteral("PRAGMA user_version")));
    // Reads the version from the file itself, so that a callback that ran without its version
    // being recorded would be noticed.
    EXPECT_EQ(rows.at(0).at(0).toInteger(), step.storedAfter);
    // Without this close the next step would get the open instance back and none of its callbacks
    // would run.
    waitTask(db->close());
  }
}

// A type of its own, so that the test can tell that the callback's exception arrives unchanged and
// is not replaced by a DatabaseException.
struct MigrationFailed : std::runtime_error {
  MigrationFailed() : std::runtime_error("migration failed") {}
};

TEST_F(SqlDatabaseTest, FailedUpgradeRollsBackTheSchemaAndTheVersion) {
  // Leaves a file at version 1 behind, so that the next open has something to upgrade.
  waitTask(open(path(), withItems())->close());
  OpenOptions upgrade = withItems();
  upgrade.version = 2;
  upgrade.onUpgrade = [](Executor& e, int, int) {
    // The table is created before the throw, so there is a real schema change to undo.
    e.execute(QStringLiteral("CREATE TABLE added (id INTEGER)"));
    throw MigrationFailed();
  };
  EXPECT_THROW(waitTask(openDatabase(path(), upgrade)), MigrationFailed);

  auto db = open(path());
  EXPECT_EQ(waitTask(db->rawQuery(QStringLiteral("PRAGMA user_version"))).at(0).at(0).toInteger(), 1);
  // The version is still 1 and the table is unknown, so both were undone together. If just one of
  // them survived, the next upgrade would start from a schema that does not match its version.
  EXPECT_EQ(failureCode(db->rawQuery(QStringLiteral("SELECT * FROM added"))), kResultError);
}

TEST_F(SqlDatabaseTest, BoundArgumentsStayDataOfEveryType) {
  auto db = open(path(), withItems());
  // Holds quotes, a statement end, a comment start and three styles of placeholder. Any of them
  // would break or change the statement if the value were pasted into the SQL.
  const QString hostile = QStringLiteral("Robert'); DROP TABLE items; -- \"quoted\" ? ?1 :name");
  // The explicit length is needed because the data starts with a zero byte. It covers the 14 bytes
  // written out plus the literal's terminating zero, so the value also ends in one.
  const QByteArray blob("\0\x01' OR 1=1 --\xff", 15);
  waitTask(db->insert(QStringLiteral("items"), {{QStringLiteral("id"), hostile},
                                                      {QStringLiteral("grp"), QStringLiteral("Grüße ☃")},
                                                      {QStringLiteral("payload"), blob},
                                                      {QStringLiteral("n"), std::numeric_limits<qint64>::min()},
                                                      {QStringLiteral("x"), 0.1},
                                                      {QStringLiteral("order"), nullptr}}));
  waitTask(db->insert(QStringLiteral("items"), {{QStringLiteral("id"), "empty"},
                                                      {QStringLiteral("payload"), QByteArray()}}));

  const Rows rows = waitTask(db->rawQuery(QStringLiteral("SELECT * FROM items WHERE id = ?"), {hostile}));
  ASSERT_EQ(rows.size(), 1u);
  const Row& row = rows[0];
  // SELECT * returns the columns in the order of CREATE TABLE, not in the order of the insert.
  EXPECT_EQ(row.columns(), (QStringList{"id", "grp", "payload", "n", "x", "order"}));
  EXPECT_EQ(row.value(u"id").toText(), hostile);
  EXPECT_EQ(row.value(u"grp").toText(), QStringLiteral("Grüße ☃"));
  EXPECT_EQ(row.value(u"payload").toBlob(), blob);
  EXPECT_EQ(row.value(u"n").toInteger(), std::numeric_limits<qint64>::min());
  EXPECT_EQ(row.value(u"x").toReal(), 0.1);
  EXPECT_TRUE(row.value(u"order").isNull());
  // Both rows are still there, so the DROP TABLE inside the text was stored and not run.
  EXPECT_EQ(countRows(*db), 2);

  const Rows empty = waitTask(
      db->query(QStringLiteral("items"), {.columns = {QStringLiteral("payload")}, .where = QStringLiteral("id = ?"),
                                          .whereArgs = {"empty"}}));
  ASSERT_EQ(empty.size(), 1u);
  // A blob without bytes must come back as a blob, not as null.
  EXPECT_EQ(empty[0].at(0).type(), Value::Type::blob);
}

TEST_F(SqlDatabaseTest, GroupedReadHandsOverEveryRowInOrderOnTheWorker) {
  auto db = open(path(), withItems());
  waitTask(db->transaction([](Executor& e) {
    // A single transaction for all rows, with n running from 0 to 6 so that the order can be
    // checked later.
    for (int i = 0; i < 7; ++i) e.insert(QStringLiteral("items"), {{QStringLiteral("id"), QString::number(i)}, {QStringLiteral("n"), i}});
  }));
  const QThread* caller = QThread::currentThread();
  // Group sizes around the row count: exact multiples, a short last group, one group, more than all rows.
  for (const std::size_t perGroup : {1u, 3u, 7u, 10u}) {
    SCOPED_TRACE(perGroup);
    // The worker fills these while the test waits, and the test reads them only after waitTask()
    // has returned. That order is what keeps the two threads from touching them at once.
    auto seen = std::make_shared<std::vector<std::vector<qint64>>>();
    auto onWorker = std::make_shared<bool>(true);
    waitTask(db->rawQueryGroups(QStringLiteral("SELECT n FROM items WHERE n >= ? ORDER BY n"), {0}, perGroup,
                                [seen, onWorker, caller](std::shared_ptr<const PackedRows> rows) {
                                  // Only clears the flag, so one call on the wrong thread is
                                  // enough to fail the check, whatever the later calls do.
                                  if (QThread::currentThread() == caller) *onWorker = false;
                                  std::vector<qint64> group;
                                  for (std::size_t r = 0; r < rows->size(); ++r) {
                                    group.push_back(rows->integer(r, 0).value_or(-1));
                                  }
                                  seen->push_back(std::move(group));
                                }));
    EXPECT_TRUE(*onWorker);
    std::vector<qint64> all;
    for (std::size_t g = 0; g < seen->size(); ++g) {
      // The last group holds what is left. With 3 per group the sizes are 3, 3 and 7 - 6 = 1; with
      // 10 there is one group of 7.
      const std::size_t expected = std::min<std::size_t>(perGroup, 7 - g * perGroup);
      EXPECT_EQ((*seen)[g].size(), expected) << "group " << g;
      all.insert(all.end(), (*seen)[g].begin(), (*seen)[g].end());
    }
    EXPECT_EQ(all, (std::vector<qint64>{0, 1, 2, 3, 4, 5, 6}));
  }

  // No rows: no group at all. A failing statement reaches the caller.
  auto groups = std::make_shared<int>(0);
  waitTask(db->rawQueryGroups(QStringLiteral("SELECT n FROM items WHERE n > 100"), {}, 2, [groups](std::shared_ptr<const PackedRows>) { ++*groups; }));
  EXPECT_EQ(*groups, 0);
  EXPECT_THROW(waitTask(db->rawQueryGroups(QStringLiteral("SELECT nope FROM items"), {}, 2, [](std::shared_ptr<const PackedRows>) {})),
               DatabaseException);
  // A failure inside the callback stops the read and reaches the caller; the connection stays usable.
  EXPECT_THROW(waitTask(db->rawQueryGroups(QStringLiteral("SELECT n FROM items"), {}, 2,
                                           [](std::shared_ptr<const PackedRows>) { throw std::runtime_error("full"); })),
               std::runtime_error);
  EXPECT_EQ(countRows(*db), 7);
}

// Every kind of value comes through a group as stored, whether the caller keeps each group to the end or drops
// it at once, so that the read fills it again for later rows.
TEST_F(SqlDatabaseTest, GroupedReadKeepsEveryValueAsStoredWhetherGroupsAreKeptOrDropped) {
  auto db = open(path(), withItems());
  // The text is repeated 0 to 4 times and contains letters that take two bytes in UTF-8, so its
  // length in bytes differs from its length in characters.
  const auto textOf = [](int i) { return QStringLiteral("gr\u00fc\u00dfe %1 ").arg(i).repeated(i % 5); };
  // Lengths jump from row to row: row 1 has 37 bytes plus a zero, row 98 has 3626 plus a zero, and
  // every third row has none. A refilled group must not let a longer earlier value show through a
  // shorter one.
  const auto blobOf = [](int i) { return i % 3 == 0 ? QByteArray("") : QByteArray(i * 37, char(i)).append('\0'); };
  constexpr int kCount = 100;
  waitTask(db->transaction([&](Executor& e) {
    for (int i = 0; i < kCount; ++i) {
      // The "order" column is left out, so it is null in each row. From i = 3 on, n no longer fits
      // a signed 32-bit integer.
      ColumnValues row{{QStringLiteral("id"), QString::number(i)},
                       {QStringLiteral("grp"), textOf(i)},
                       {QStringLiteral("payload"), blobOf(i)},
                       {QStringLiteral("n"), i * 1'000'000'007LL},
                       {QStringLiteral("x"), i + 0.25}};
      e.insert(QStringLiteral("items"), row);
    }
  }));
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "dropped");
    auto kept = std::make_shared<std::vector<std::shared_ptr<const PackedRows>>>();
    auto failures = std::make_shared<int>(0);
    auto seen = std::make_shared<int>(0);
    // Can run on the worker or on the test's thread, so it counts mismatches instead of asserting.
    // `seen` carries on across groups, which makes a lost, doubled or swapped row a mismatch.
    // Values are not converted: an integer read as text is empty, and a null read as an integer
    // has no value.
    const auto check = [=](const PackedRows& rows) {
      for (std::size_t r = 0; r < rows.size(); ++r, ++*seen) {
        const int i = rows.text(r, 0).toInt();
        const bool same = i == *seen && rows.text(r, 1) == textOf(i) && rows.type(r, 2) == Value::Type::blob &&
                          rows.bytes(r, 2) == blobOf(i) && rows.integer(r, 3) == i * 1'000'000'007LL &&
                          rows.type(r, 4) == Value::Type::real && rows.type(r, 5) == Value::Type::null &&
                          !rows.integer(r, 5) && rows.text(r, 3).isEmpty();
        if (!same) ++*failures;
      }
    };
    // Sorted by n and not by id, because ids are text and "10" would come before "2". With 7 per
    // group, 100 rows make fourteen full groups and one of 2.
    waitTask(db->rawQueryGroups(
        QStringLiteral("SELECT id, grp, payload, n, x, \"order\" FROM items ORDER BY n"), {}, 7,
        [=](std::shared_ptr<const PackedRows> rows) {
          if (keep) {
            kept->push_back(std::move(rows));
          } else {
            check(*rows);
          }
        }));
    // Runs after the whole read has ended, so a group that was overwritten while still held would
    // show here. In the other pass nothing was kept and the loop does nothing.
    for (const auto& rows : *kept) check(*rows);
    EXPECT_EQ(*seen, kCount);
    EXPECT_EQ(*failures, 0);
  }
}

TEST_F(SqlDatabaseTest, MisusedStatementsAreRefused) {
  auto db = open(path(), withItems());
  struct Case {
    const char* name;
    QString sql;
    Arguments args;
    int code;
  };
  // The number of arguments must match the placeholders exactly, in both directions. A second
  // statement gets the whole call refused, where running only the first one would hide the
  // mistake.
  const std::vector<Case> cases = {
      {"too few arguments", QStringLiteral("SELECT * FROM items WHERE id = ? AND grp = ?"), {"a"}, kResultRange},
      {"too many arguments", QStringLiteral("SELECT * FROM items"), {"a"}, kResultRange},
      {"second statement", QStringLiteral("SELECT 1; DELETE FROM items"), {}, kResultMisuse},
      {"syntax error", QStringLiteral("SELEC 1"), {}, kResultError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failureCode(db->rawQuery(c.sql, c.args)), c.code);
  }
  // A condition cannot carry a second statement either.
  waitTask(db->insert(QStringLiteral("items"), {{QStringLiteral("id"), "a"}}));
  EXPECT_EQ(failureCode(db->delete_(QStringLiteral("items"), QStringLiteral("1; DELETE FROM items"))), kResultMisuse);
  EXPECT_EQ(countRows(*db), 1);
}

TEST_F(SqlDatabaseTest, InvalidIdentifiersAreRefusedBeforeAnySql) {
  auto db = open(path(), withItems());
  waitTask(db->insert(QStringLiteral("items"), {{QStringLiteral("id"), "keep"}}));
  // Covers a leading digit, a space, a quote, a letter outside ASCII and two attempts to end the
  // name and go on with SQL.
  const QStringList bad = {QStringLiteral(""),       QStringLiteral("items; DROP TABLE items"),
                           QStringLiteral("1items"), QStringLiteral("it ems"),
                           QStringLiteral("it\"ems"), QStringLiteral("ïtems"),
                           QStringLiteral("items--")};
  for (const QString& name : bad) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_FALSE(isValidIdentifier(name));
    // From here on the bad name goes into each place that takes an identifier: table, column list,
    // sort order, and the column names of inserts and updates. The sort order starts with a valid
    // "id", so checking only its first term would not be enough.
    EXPECT_EQ(failureCode(db->query(name)), kResultMisuse);
    EXPECT_EQ(failureCode(db->query(QStringLiteral("items"), {.columns = {name}})), kResultMisuse);
    EXPECT_EQ(failureCode(db->query(QStringLiteral("items"), {.orderBy = QStringLiteral("id, ") + name})),
              kResultMisuse);
    EXPECT_EQ(failureCode(db->insert(name, {{QStringLiteral("id"), "x"}})), kResultMisuse);
    EXPECT_EQ(failureCode(db->insert(QStringLiteral("items"), {{name, "x"}})), kResultMisuse);
    EXPECT_EQ(failureCode(db->update(QStringLiteral("items"), {{name, "x"}})), kResultMisuse);
    EXPECT_EQ(failureCode(db->delete_(name)), kResultMisuse);
  }
  // A sort term is a column with at most one direction, and a comma must be followed by another
  // term.
  for (const char* orderBy : {"id SIDEWAYS", "id DESC DESC", "id,", "id;"}) {
    SCOPED_TRACE(orderBy);
    EXPECT_EQ(failureCode(db->query(QStringLiteral("items"), {.orderBy = QString::fromLatin1(orderBy)})),
              kResultMisuse);
  }
  // A valid but unknown name is an error, never taken for a text constant.
  EXPECT_EQ(failureCode(db->query(QStringLiteral("items"), {.columns = {QStringLiteral("missing")}})), kResultError);
  EXPECT_EQ(failureCode(db->query(QStringLiteral("items"), {.orderBy = QStringLiteral("missing")})), kResultError);
  EXPECT_EQ(countRows(*db), 1);
  // A keyword is a valid identifier and is quoted.
  waitTask(db->update(QStringLiteral("items"), {{QStringLiteral("order"), 5}}));
  // Also shows that the direction may be written in lower case and that a keyword is quoted inside
  // a sort order.
  const Rows rows = waitTask(db->query(
      QStringLiteral("items"), {.columns = {QStringLiteral("order")}, .orderBy = QStringLiteral("order desc, id")}));
  EXPECT_EQ(rows.at(0).at(0).toInteger(), 5);
}

// Thrown to leave a transaction on purpose. It has no base class, so the handler for
// DatabaseException inside the body cannot catch it.
struct Abandon {};

TEST_F(SqlDatabaseTest, InsertFollowsItsConflictRule) {
  struct Case {
    const char* name;
    std::optional<ConflictAlgorithm> rule;
    bool fails;
    const char* valueAfter;
    // Inside a transaction: whether an earlier write of the same transaction survives the failed insert.
    bool earlierWriteKept;
  };
  // Plain, abort and fail give up only the insert that failed, so earlier writes of the
  // transaction stay. Rollback ends the whole transaction. Ignore and replace do not fail at all,
  // so the transaction part is skipped for them.
  const std::vector<Case> cases = {
      {"plain", std::nullopt, true, "old", true},
      {"abort", ConflictAlgorithm::abort, true, "old", true},
      {"fail", ConflictAlgorithm::fail, true, "old", true},
      {"rollback", ConflictAlgorithm::rollback, true, "old", false},
      {"ignore", ConflictAlgorithm::ignore, false, "old", true},
      {"replace", ConflictAlgorithm::replace, false, "new", true},
  };
  const ColumnValues conflicting = {{QStringLiteral("id"), "k"}, {QStringLiteral("grp"), "new"}};
  auto db = open(path(), withItems());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases use the same table, so each one starts by emptying it.
    waitTask(db->delete_(QStringLiteral("items")));
    const qint64 oldRow = waitTask(
        db->insert(QStringLiteral("items"), {{QStringLiteral("id"), "k"}, {QStringLiteral("grp"), "old"}}));

    qint64 rowid = -1;
    int code = 0;
    try {
      rowid = waitTask(db->insert(QStringLiteral("items"), conflicting, c.rule));
    } catch (const DatabaseException& e) {
      code = e.code();
    }
    EXPECT_EQ(code, c.fails ? kResultConstraint : 0);
    if (c.rule == ConflictAlgorithm::ignore) {
      // No row was inserted, and 0 says so where a row id would otherwise be returned.
      EXPECT_EQ(rowid, 0);
    }
    if (c.rule == ConflictAlgorithm::replace) {
      // Replace removes the old row and inserts a new one under a new row id, so ids kept from
      // before no longer point to it.
      EXPECT_GT(rowid, oldRow);
    }
    const Rows rows = waitTask(db->query(QStringLiteral("items"), {.columns = {QStringLiteral("grp")}}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at(0).toText(), QString::fromLatin1(c.valueAfter));

    if (!c.fails) continue;
    auto kept = std::make_shared<bool>(false);
    // Everything is captured by value because the body runs on the worker. The inner failure is
    // caught so that the body can go on and see whether its earlier write is still there.
    const auto body = [kept, conflicting, rule = c.rule](Executor& e) {
      e.insert(QStringLiteral("items"), {{QStringLiteral("id"), "earlier"}});
      try {
        e.insert(QStringLiteral("items"), conflicting, rule);
      } catch (const DatabaseException&) {
      }
      *kept = !e.query(QStringLiteral("items"), {.where = QStringLiteral("id = ?"), .whereArgs = {"earlier"}}).empty();
      // Leaves by exception, so that nothing written here reaches the next case.
      throw Abandon();
    };
    // With the rollback rule SQLite has already ended the transaction when the body throws. The
    // caller must still get Abandon, not an error about rolling back a transaction that is gone.
    EXPECT_THROW(waitTask(db->transaction(body)), Abandon);
    EXPECT_EQ(*kept, c.earlierWriteKept);
    EXPECT_EQ(countRows(*db), 1);
  }
}

TEST_F(SqlDatabaseTest, UpdateAndDeleteCountTheRowsChanged) {
  auto db = open(path(), withItems());
  for (const char* id : {"a", "b", "c", "d", "e"}) {
    waitTask(db->insert(QStringLiteral("items"), {{QStringLiteral("id"), id},
                                                        {QStringLiteral("grp"), QString(id) < "d" ? "low" : "high"},
                                                        {QStringLiteral("payload"), QByteArray(id)}}));
  }
  const QString table = QStringLiteral("items");
  EXPECT_EQ(waitTask(db->update(table, {{QStringLiteral("n"), 1}}, QStringLiteral("grp = ?"), {"low"})), 3);
  // Matching no row is a result of 0, not an error.
  EXPECT_EQ(waitTask(db->update(table, {{QStringLiteral("n"), 1}}, QStringLiteral("grp = ?"), {"none"})), 0);
  // Compare-and-set: only the first write still sees the old payload.
  const QString cas = QStringLiteral("id = ? AND payload = ?");
  EXPECT_EQ(waitTask(db->update(table, {{QStringLiteral("payload"), QByteArray("a2")}}, cas,
                                      {"a", QByteArray("a")})), 1);
  // The payload is "a2" by now, so a writer that still expects "a" changes nothing and learns it
  // from the 0.
  EXPECT_EQ(waitTask(db->update(table, {{QStringLiteral("payload"), QByteArray("a3")}}, cas,
                                      {"a", QByteArray("a")})), 0);
  EXPECT_EQ(waitTask(db->delete_(table, QStringLiteral("grp = ?"), {"high"})), 2);
  EXPECT_EQ(waitTask(db->delete_(table, QStringLiteral("grp = ?"), {"high"})), 0);
  // Without a condition every row goes: the three "low" ones that are left.
  EXPECT_EQ(waitTask(db->delete_(table)), 3);
}

// Stands for an exception of the caller's own that has nothing to do with SQL and must come out of
// a transaction with its type intact.
struct VaultLocked : std::runtime_error {
  VaultLocked() : std::runtime_error("vault locked") {}
};

TEST_F(SqlDatabaseTest, TransactionCommitsOnReturnAndRollsBackOnException) {
  auto db = open(path(), withItems());
  const auto writeTwo = [](Executor& e) {
    e.insert(QStringLiteral("items"), {{QStringLiteral("id"), "one"}});
    e.insert(QStringLiteral("items"), {{QStringLiteral("id"), "two"}});
  };
  // Both inserts succeed before the throw, so the count of 0 afterwards can only come from the
  // rollback.
  EXPECT_THROW(waitTask(db->transaction([writeTwo](Executor& e) {
                 writeTwo(e);
                 throw VaultLocked();
               })),
               VaultLocked);
  EXPECT_EQ(countRows(*db), 0);

  // What the body returns becomes the result of the task. Its count already sees the two rows that
  // are not committed yet, and the count after it shows that they were.
  const qint64 counted = waitTask(db->transaction(
      [writeTwo](Executor& e) {
        writeTwo(e);
        return e.rawQuery(QStringLiteral("SELECT count(*) FROM items")).at(0).at(0).toInteger().value_or(-1);
      },
      TransactionMode::exclusive));
  EXPECT_EQ(counted, 2);
  EXPECT_EQ(countRows(*db), 2);
}

TEST_F(SqlDatabaseTest, BatchAppliesAllOrNothingAndReturnsResultsInOrder) {
  auto db = open(path(), withItems());
  Batch batch;
  batch.insert(QStringLiteral("items"), {{QStringLiteral("id"), "a"}, {QStringLiteral("grp"), "g"}});
  batch.insert(QStringLiteral("items"), {{QStringLiteral("id"), "b"}, {QStringLiteral("grp"), "g"}});
  batch.update(QStringLiteral("items"), {{QStringLiteral("n"), 7}}, QStringLiteral("grp = ?"), {"g"});
  batch.query(QStringLiteral("items"), {.columns = {QStringLiteral("id")}, .orderBy = QStringLiteral("id DESC")});
  batch.execute(QStringLiteral("DELETE FROM items WHERE id = ?"), {"b"});
  // One result per operation, by position: a row id for an insert, the number of changed rows for
  // an update, the rows for a query and an empty alternative for execute. Reading the wrong
  // alternative with std::get throws.
  const std::vector<BatchResult> results = waitTask(db->batch(batch));
  ASSERT_EQ(results.size(), 5u);
  EXPECT_GT(std::get<qint64>(results[1]), std::get<qint64>(results[0]));
  EXPECT_EQ(std::get<qint64>(results[2]), 2);
  const Rows& rows = std::get<Rows>(results[3]);
  // The query stands before the delete in the batch, so it still sees both rows, with "b" first
  // because of the descending order.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at(0).toText(), QStringLiteral("b"));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(results[4]));
  EXPECT_EQ(countRows(*db), 1);

  Batch failing;
  failing.insert(QStringLiteral("items"), {{QStringLiteral("id"), "c"}});
  // The id "a" is taken, so this insert fails. The abort rule undoes only this statement, so it is
  // the batch that has to take back "c".
  failing.insert(QStringLiteral("items"), {{QStringLiteral("id"), "a"}}, ConflictAlgorithm::abort);
  EXPECT_EQ(failureCode(db->batch(failing)), kResultConstraint);
  EXPECT_EQ(countRows(*db), 1);
}

// Records which thread the coroutine was on after each await. A null pointer or -1 means that the
// point was never reached.
struct ThreadTrace {
  QThread* body = nullptr;
  QThread* afterOpen = nullptr;
  QThread* afterQuery = nullptr;
  QThread* afterTransaction = nullptr;
  QThread* afterFailure = nullptr;
  qint64 seen = -1;
};

// The path is taken by value, because a reference could dangle once the coroutine has suspended.
QCoro::Task<ThreadTrace> traceThreads(QString file) {
  ThreadTrace trace;
  auto db = co_await openDatabase(file, withItems());
  trace.afterOpen = QThread::currentThread();
  // Queued in call order: the query sees the insert issued before it, though neither was awaited yet.
  auto inserted = db->insert(QStringLiteral("items"), {{QStringLiteral("id"), "a"}});
  auto counted = db->rawQuery(QStringLiteral("SELECT count(*) FROM items"));
  co_await inserted;
  trace.seen = (co_await counted).at(0).at(0).toInteger().value_or(-1);
  trace.afterQuery = QThread::currentThread();
  // The body returns the thread it runs on, which is the worker, while the line after the await is
  // back on the caller's side.
  trace.body = co_await db->transaction([](Executor&) { return QThread::currentThread(); });
  trace.afterTransaction = QThread::currentThread();
  // Checks the failing path as well: the exception must be thrown on the thread that awaits. If
  // the query did not fail, the field would stay null and the test would notice.
  try {
    co_await db->rawQuery(QStringLiteral("SELECT * FROM missing"));
  } catch (const DatabaseException&) {
    trace.afterFailure = QThread::currentThread();
  }
  co_await db->close();
  co_return trace;
}

TEST_F(SqlDatabaseTest, CallsFromACoroutineRunOnTheWorkerAndComeBackOnTheMainThread) {
  const ThreadTrace trace = waitTask(traceThreads(path()));
  QThread* main = QCoreApplication::instance()->thread();
  // Needed before the next check, since a null pointer also differs from the main thread and would
  // let it pass.
  ASSERT_NE(trace.body, nullptr);
  EXPECT_NE(trace.body, main);
  EXPECT_EQ(trace.afterOpen, main);
  EXPECT_EQ(trace.afterQuery, main);
  EXPECT_EQ(trace.afterTransaction, main);
  EXPECT_EQ(trace.afterFailure, main);
  EXPECT_EQ(trace.seen, 1);
}

TEST_F(SqlDatabaseTest, SingleInstanceSharesTheOpenDatabaseUntilClosed) {
  auto first = open(path(), withItems());
  auto again = open(path(), withItems());
  EXPECT_EQ(first, again);
  OpenOptions separate = withItems();
  // Opts out of sharing, so the same path gives a second, independent connection.
  separate.singleInstance = false;
  auto other = open(path(), separate);
  EXPECT_NE(other, first);

  waitTask(first->close());
  // Both handles are the same object, so closing one closes it for everyone who holds it.
  EXPECT_FALSE(again->isOpen());
  EXPECT_EQ(failureCode(again->rawQuery(QStringLiteral("SELECT 1"))), kResultMisuse);
  auto reopened = open(path(), withItems());
  // The closed instance must have left the table of shared ones, or this open would hand out a
  // dead database.
  EXPECT_NE(reopened, first);
  EXPECT_TRUE(reopened->isOpen());
  EXPECT_EQ(countRows(*reopened), 0);
}

TEST_F(SqlDatabaseTest, ReadOnlyOpenReadsButNeverWrites) {
  {
    auto db = open(path(), withItems());
    waitTask(db->insert(QStringLiteral("items"), {{QStringLiteral("id"), "a"}}));
    // A writer has to create the file and its schema first, since the read-only open below cannot.
    waitTask(db->close());
  }
  // Uses keyed() without withItems(), so no schema version or create callback is set that would
  // call for a write.
  OpenOptions readOnly = keyed();
  readOnly.readOnly = true;
  readOnly.singleInstance = false;
  auto db = open(path(), readOnly);
  EXPECT_EQ(countRows(*db), 1);
  // 8 is SQLite's own code for an attempt to write to a read-only database, SQLITE_READONLY.
  EXPECT_EQ(failureCode(db->insert(QStringLiteral("items"), {{QStringLiteral("id"), "b"}})), 8);
  EXPECT_TRUE(waitTask(quickCheck(*db)));
  // A missing file is not created.
  EXPECT_NE(failureCode(openDatabase(path(QStringLiteral("missing.db")), readOnly)), 0);
  EXPECT_FALSE(QFile::exists(path(QStringLiteral("missing.db"))));
}

}  // namespace
}  // namespace kv::sql::test
