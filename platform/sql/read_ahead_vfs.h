#pragma once

// A file layer over the engine's default one that lets a scan read the main database file in large pieces.
// The engine reads a file one page at a time; with small pages a scan of every row becomes tens of thousands of
// system calls. While read-ahead is on for a file, a page read that misses reads the next stretch of the file
// in one call and the following page reads are served from it. The layer sits under the encryption, so what it
// holds is the file's own encrypted bytes. Internal to platform/sql.

#include <cstdint>

struct sqlite3;

namespace kv::sql::detail {

// The layer's name for sqlite3_open_v2; registered on the first call.
const char* readAheadVfsName();

// Turns read-ahead on or off for the main database file of `db` (no effect on a database in memory or on
// another layer's file). What was read ahead is kept only while the connection holds its lock on the file
// without a break, and a write or truncation through the connection drops it: a page is never served older
// than the file.
void setReadAhead(sqlite3* db, bool on);

// Counts of the layer's reads of the file system, for the layer's own tests.
struct ReadAheadCounts {
  std::int64_t fileReads = 0;
  std::int64_t servedFromBuffer = 0;
};
ReadAheadCounts readAheadCounts(sqlite3* db);

}  // namespace kv::sql::detail
