/*
 * Checks that read-ahead in the SQLite VFS cuts file reads without ever changing what a query
 * returns. A Vault builds an encrypted database in a temporary directory through that VFS, and
 * scan reads the whole table into a map that is compared with the rows expected computes. The
 * counters from readAheadCounts only grow, so the tests take snapshots and compare differences.
 * One test measures a scan with read-ahead off, on and off again; the other changes the file
 * between scans and looks for stale pages.
 */
#include <gtest/gtest.h>

// Must come before the SQLCipher header, which declares sqlite3_key only when this is defined.
#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <QTemporaryDir>

#include <functional>
#include <map>
#include <string>

#include "platform/sql/read_ahead_vfs.h"

namespace kv::sql::detail {
namespace {

constexpr char kKey[] = "read-ahead test passphrase";

// Owns one connection. Closing null does nothing, so a Handle whose open failed can still be
// destroyed.
struct Handle {
  sqlite3* db = nullptr;
  ~Handle() { sqlite3_close_v2(db); }
};

// The message is copied out before sqlite3_free releases it. A failed ASSERT returns from this
// helper only; the calling test carries on.
void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string message = error ? error : "";
  sqlite3_free(error);
  ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << message;
}

void openKeyed(Handle& handle, const std::string& path) {
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &handle.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            readAheadVfsName()),
            SQLITE_OK);
  // The key has to be set before the first statement touches the file. The -1 leaves out the
  // terminating NUL, which is not part of the passphrase.
  ASSERT_EQ(sqlite3_key(handle.db, kKey, static_cast<int>(sizeof kKey - 1)), SQLITE_OK);
}

// A text of about 2 KB that differs in every row and every version, so a page served stale shows.
std::string payload(int row, int version) {
  // payload(0, 1) starts with "v1:0:", five characters, so the next one is 'a' + (0 + 13 + 5) %
  // 26, which is 's', then 't' and so on.
  std::string text = "v" + std::to_string(version) + ":" + std::to_string(row) + ":";
  while (text.size() < 2000) text += static_cast<char>('a' + (row * 7 + version * 13 + text.size()) % 26);
  return text;
}

// Writes ids 0 to rows - 1, replacing those present. Pass ownTransaction as false when the
// connection is already in a transaction, since SQLite refuses a nested BEGIN.
void fill(sqlite3* db, int rows, int version, bool ownTransaction = true) {
  if (ownTransaction) exec(db, "BEGIN");
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO items(id, body) VALUES (?, ?)", -1, &stmt, nullptr),
            SQLITE_OK);
  for (int i = 0; i < rows; ++i) {
    const std::string body = payload(i, version);
    sqlite3_bind_int(stmt, 1, i);
    // SQLITE_TRANSIENT makes SQLite copy the text, because body dies at the end of each turn while
    // the binding stays on the statement.
    sqlite3_bind_text(stmt, 2, body.c_str(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_reset(stmt);
  }
  sqlite3_finalize(stmt);
  if (ownTransaction) exec(db, "COMMIT");
}

std::map<int, std::string> scan(sqlite3* db) {
  std::map<int, std::string> rows;
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT id, body FROM items", -1, &stmt, nullptr), SQLITE_OK);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    rows[sqlite3_column_int(stmt, 0)] =
        std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1)), sqlite3_column_bytes(stmt, 1));
  }
  sqlite3_finalize(stmt);
  return rows;
}

std::map<int, std::string> expected(int rows, int version, int from = 0) {
  std::map<int, std::string> out;
  for (int i = from; i < rows; ++i) out[i] = payload(i, version);
  return out;
}

constexpr int kRows = 600;

// A keyed file of kRows rows in version 1, and a reader on it with a cache too small to hold the file.
struct Vault {
  Vault() {
    path = dir.filePath(QStringLiteral("vault.db")).toStdString();
    openKeyed(reader, path);
    exec(reader.db, "CREATE TABLE items(id INTEGER PRIMARY KEY, body TEXT NOT NULL)");
    fill(reader.db, kRows, 1);
    // A positive cache_size counts pages. Ten pages cannot hold 600 bodies of 2000 bytes, so each
    // scan has to go back to the file.
    exec(reader.db, "PRAGMA cache_size = 10");
  }
  QTemporaryDir dir;
  std::string path;
  // Declared after dir so that it is destroyed first: the connection closes before the directory
  // is removed.
  Handle reader;
};

TEST(ReadAheadVfsTest, AScanReadsTheFileInStretchesAndGetsEveryRowAsStored) {
  Vault vault;
  sqlite3* db = vault.reader.db;
  const ReadAheadCounts before = readAheadCounts(db);
  ASSERT_EQ(scan(db), expected(kRows, 1));
  const ReadAheadCounts plain = readAheadCounts(db);
  const std::int64_t pageReads = plain.fileReads - before.fileReads;
  // Read-ahead is off until asked for, so the plain scan must leave this counter still.
  EXPECT_EQ(plain.servedFromBuffer, before.servedFromBuffer);

  setReadAhead(db, true);
  ASSERT_EQ(scan(db), expected(kRows, 1));
  const ReadAheadCounts ahead = readAheadCounts(db);
  // Every row spans pages of its own: the plain scan reads a page a call, the other a stretch a call.
  EXPECT_GT(pageReads, kRows);
  // If the plain scan took 700 reads, this one must take fewer than 70 and get more than 350 from
  // the buffer.
  EXPECT_LT(ahead.fileReads - plain.fileReads, pageReads / 10);
  EXPECT_GT(ahead.servedFromBuffer - plain.servedFromBuffer, pageReads / 2);

  setReadAhead(db, false);
  ASSERT_EQ(scan(db), expected(kRows, 1));
  EXPECT_EQ(readAheadCounts(db).servedFromBuffer, ahead.servedFromBuffer);
}

// Each change lands between two scans of a reader that keeps read-ahead on; the second scan must see exactly
// the file as it is then, and so must one after the change's transaction ends.
TEST(ReadAheadVfsTest, AScanAfterAChangeSeesTheChangedFile) {
  struct Case {
    const char* name;
    std::function<void(Vault&)> change;
    std::map<int, std::string> after;
  };
  const Case cases[] = {
      {"another connection rewrites every row",
       [](Vault& v) {
         Handle writer;
         openKeyed(writer, v.path);
         fill(writer.db, kRows, 2);
       },
       expected(kRows, 2)},
      {"another connection deletes rows and shrinks the file",
       [](Vault& v) {
         Handle writer;
         openKeyed(writer, v.path);
         exec(writer.db, "DELETE FROM items WHERE id < 400");
         exec(writer.db, "VACUUM");
       },
       expected(kRows, 1, 400)},
      {"the reader rewrites every row in a transaction it holds, its cache spilling to the file",
       [](Vault& v) {
         exec(v.reader.db, "BEGIN IMMEDIATE");
         // Reads version 1 inside the transaction, so old pages may sit in the buffer when the
         // rewrite spills new ones to the file before any commit.
         ASSERT_EQ(scan(v.reader.db), expected(kRows, 1));
         fill(v.reader.db, kRows, 3, false);
       },
       expected(kRows, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vault vault;
    sqlite3* db = vault.reader.db;
    setReadAhead(db, true);
    ASSERT_EQ(scan(db), expected(kRows, 1));
    c.change(vault);
    EXPECT_EQ(scan(db), c.after);
    // Autocommit is 0 only while a transaction is open, which is the case where the reader itself
    // writes.
    if (sqlite3_get_autocommit(db) == 0) exec(db, "COMMIT");
    EXPECT_EQ(scan(db), c.after);
    // Without this the case would also pass if read-ahead had never served anything.
    EXPECT_GT(readAheadCounts(db).servedFromBuffer, 0);
  }
}

}  // namespace
}  // namespace kv::sql::detail
