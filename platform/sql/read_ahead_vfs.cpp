/*
 * Registers a SQLite file layer that passes its calls on to the default one and steps in mainly on
 * reads. While read-ahead is on and the connection holds a lock on the main database file, a
 * missed read loads up to 256 KiB into one buffer per file, and later reads that fall wholly
 * inside it are copied from there. Lock changes, writes and truncations empty that buffer first,
 * so its bytes belong to a single unbroken lock. Callers open the database under the registered
 * name, then switch read-ahead and fetch the counts through private file-control opcodes.
 */
#include "platform/sql/read_ahead_vfs.h"

#define SQLITE_HAS_CODEC 1
#include <sqlcipher/sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace kv::sql::detail {

namespace {

// File-control opcodes of this layer; the engine leaves numbers above 100 to file layers.
constexpr int kControlReadAhead = 0x4b56'5201;
constexpr int kControlCounts = 0x4b56'5202;
// One read of this size replaces up to 256 page reads of the default page size.
constexpr int kStretch = 256 * 1024;

// State of one open file, at the start of the block the engine allocates. `base` has to stay the
// first member, because the engine's sqlite3_file pointer is cast straight to File.
struct File {
  sqlite3_file base;
  sqlite3_file* real;
  bool mainDb;
  bool on;
  // Set once the engine maps the shared-memory index (write-ahead log): read-ahead then stays off.
  bool shared;
  // Last level the file below accepted; zero, the starting value, is SQLITE_LOCK_NONE.
  int lock;
  // Owned here, kStretch bytes from malloc, null until a read first needs it.
  unsigned char* buffer;
  sqlite3_int64 bufferStart;
  int bufferLength;
  // The file's size while the lock is held, -1 until it is needed.
  sqlite3_int64 size;
  ReadAheadCounts counts;
};

// The default VFS is looked up once and the pointer kept, so every call goes to the same layer
// below.
sqlite3_vfs* base() {
  static sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  return vfs;
}

File* fileOf(sqlite3_file* f) { return reinterpret_cast<File*>(f); }
const sqlite3_io_methods* realMethods(File* f) { return f->real->pMethods; }

// Buffer and size go together, since both hold only for the current lock. The allocation stays for
// reuse; release() also frees it.
void drop(File* f) {
  f->bufferLength = 0;
  f->size = -1;
}

void release(File* f) {
  drop(f);
  std::free(f->buffer);
  f->buffer = nullptr;
}

int xClose(sqlite3_file* file) {
  File* f = fileOf(file);
  release(f);
  const int rc = realMethods(f) ? realMethods(f)->xClose(f->real) : SQLITE_OK;
  f->real->pMethods = nullptr;
  return rc;
}

bool readsAhead(const File* f) { return f->on && f->mainDb && !f->shared && f->lock >= SQLITE_LOCK_SHARED; }

// Takes one of three paths: straight through, from the buffer, or a new stretch starting at
// `offset`. With 1024-byte pages in a 1 MiB file, a read at 0 loads bytes 0 to 262143; the reads
// up to offset 261120 come from memory, and the one at 262144 misses and loads the next stretch.
int xRead(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  File* f = fileOf(file);
  if (!readsAhead(f) || amount <= 0 || amount > kStretch) {
    ++f->counts.fileReads;
    return realMethods(f)->xRead(f->real, out, amount, offset);
  }
  // The whole range must lie in the buffer; a partial overlap counts as a miss.
  if (f->bufferLength > 0 && offset >= f->bufferStart && offset + amount <= f->bufferStart + f->bufferLength) {
    std::memcpy(out, f->buffer + (offset - f->bufferStart), static_cast<std::size_t>(amount));
    ++f->counts.servedFromBuffer;
    return SQLITE_OK;
  }
  // Emptied before it is refilled, so a failed read cannot leave old bounds over new bytes.
  f->bufferLength = 0;
  // Asked once per lock, not per miss. If the call fails, size stays -1 and the check below falls
  // back to a single read.
  if (f->size < 0) {
    sqlite3_int64 size = 0;
    if (realMethods(f)->xFileSize(f->real, &size) == SQLITE_OK) f->size = size;
  }
  // Cut at the end of the file: at offset 8192 of 10240 bytes the stretch is 2048, enough for a
  // 1024-byte page but not for a 4096-byte one.
  const sqlite3_int64 stretch = std::min<sqlite3_int64>(kStretch, f->size - offset);
  if (!f->buffer) f->buffer = static_cast<unsigned char*>(std::malloc(kStretch));
  // Near the end of the file, or without room for the stretch, the page is read on its own.
  if (f->buffer && f->size >= 0 && stretch >= amount) {
    ++f->counts.fileReads;
    const int rc = realMethods(f)->xRead(f->real, f->buffer, static_cast<int>(stretch), offset);
    if (rc == SQLITE_OK) {
      f->bufferStart = offset;
      f->bufferLength = static_cast<int>(stretch);
      std::memcpy(out, f->buffer, static_cast<std::size_t>(amount));
      return SQLITE_OK;
    }
    // A short read means the file changed size under the lock: forget the size and read the page alone.
    drop(f);
  }
  ++f->counts.fileReads;
  // Reading into the engine's own memory hands it the lower layer's result code unchanged, short
  // reads included.
  return realMethods(f)->xRead(f->real, out, amount, offset);
}

int xWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  File* f = fileOf(file);
  // Dropped before the write, so nothing old is left even when the write fails part-way.
  drop(f);
  return realMethods(f)->xWrite(f->real, data, amount, offset);
}

int xTruncate(sqlite3_file* file, sqlite3_int64 size) {
  File* f = fileOf(file);
  drop(f);
  return realMethods(f)->xTruncate(f->real, size);
}

int xSync(sqlite3_file* file, int flags) { return realMethods(fileOf(file))->xSync(fileOf(file)->real, flags); }

int xFileSize(sqlite3_file* file, sqlite3_int64* size) {
  return realMethods(fileOf(file))->xFileSize(fileOf(file)->real, size);
}

// Another connection can change the file only while this one holds no lock on it: what was read ahead goes
// whenever the lock changes.
int changeLock(sqlite3_file* file, int level, int (*sqlite3_io_methods::*change)(sqlite3_file*, int)) {
  File* f = fileOf(file);
  // Happens before the call and whatever its result, even if the level ends up the same.
  drop(f);
  const int rc = (realMethods(f)->*change)(f->real, level);
  if (rc == SQLITE_OK) f->lock = level;
  return rc;
}

int xLock(sqlite3_file* file, int level) { return changeLock(file, level, &sqlite3_io_methods::xLock); }
int xUnlock(sqlite3_file* file, int level) { return changeLock(file, level, &sqlite3_io_methods::xUnlock); }

int xCheckReservedLock(sqlite3_file* file, int* out) {
  return realMethods(fileOf(file))->xCheckReservedLock(fileOf(file)->real, out);
}

// Answers the layer's two opcodes itself and passes all others down. Switching off frees the
// buffer; the counts keep running across switches.
int xFileControl(sqlite3_file* file, int op, void* arg) {
  File* f = fileOf(file);
  if (op == kControlReadAhead) {
    f->on = *static_cast<int*>(arg) != 0;
    if (!f->on) release(f);
    return SQLITE_OK;
  }
  if (op == kControlCounts) {
    *static_cast<ReadAheadCounts*>(arg) = f->counts;
    return SQLITE_OK;
  }
  return realMethods(f)->xFileControl(f->real, op, arg);
}

int xSectorSize(sqlite3_file* file) { return realMethods(fileOf(file))->xSectorSize(fileOf(file)->real); }

int xDeviceCharacteristics(sqlite3_file* file) {
  return realMethods(fileOf(file))->xDeviceCharacteristics(fileOf(file)->real);
}

int xShmMap(sqlite3_file* file, int page, int pageSize, int extend, void volatile** out) {
  File* f = fileOf(file);
  // Nothing sets this back while the file is open. In write-ahead-log mode a checkpoint by another
  // connection may write the database file while this one holds its shared lock, so the lock no
  // longer protects a buffer.
  f->shared = true;
  release(f);
  return realMethods(f)->xShmMap(f->real, page, pageSize, extend, out);
}

int xShmLock(sqlite3_file* file, int offset, int n, int flags) {
  return realMethods(fileOf(file))->xShmLock(fileOf(file)->real, offset, n, flags);
}

void xShmBarrier(sqlite3_file* file) { realMethods(fileOf(file))->xShmBarrier(fileOf(file)->real); }

int xShmUnmap(sqlite3_file* file, int deleteFlag) {
  return realMethods(fileOf(file))->xShmUnmap(fileOf(file)->real, deleteFlag);
}

int xFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
  return realMethods(fileOf(file))->xFetch(fileOf(file)->real, offset, amount, out);
}

int xUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  return realMethods(fileOf(file))->xUnfetch(fileOf(file)->real, offset, page);
}

// The methods the layer offers follow the version of the file below it.
sqlite3_io_methods methodsFor(int version) {
  sqlite3_io_methods m{};
  // Capped at 3, the highest version whose methods are filled in here; methods above the given
  // version stay null.
  m.iVersion = std::min(version, 3);
  m.xClose = xClose;
  m.xRead = xRead;
  m.xWrite = xWrite;
  m.xTruncate = xTruncate;
  m.xSync = xSync;
  m.xFileSize = xFileSize;
  m.xLock = xLock;
  m.xUnlock = xUnlock;
  m.xCheckReservedLock = xCheckReservedLock;
  m.xFileControl = xFileControl;
  m.xSectorSize = xSectorSize;
  m.xDeviceCharacteristics = xDeviceCharacteristics;
  if (version >= 2) {
    m.xShmMap = xShmMap;
    m.xShmLock = xShmLock;
    m.xShmBarrier = xShmBarrier;
    m.xShmUnmap = xShmUnmap;
  }
  if (version >= 3) {
    m.xFetch = xFetch;
    m.xUnfetch = xUnfetch;
  }
  return m;
}

// The tables are static because each open file keeps a pointer to one until it closes.
const sqlite3_io_methods* methodsOfVersion(int version) {
  static const sqlite3_io_methods v1 = methodsFor(1);
  static const sqlite3_io_methods v2 = methodsFor(2);
  static const sqlite3_io_methods v3 = methodsFor(3);
  return version >= 3 ? &v3 : version == 2 ? &v2 : &v1;
}

int xOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
  // The engine supplies the memory, szOsFile bytes, so the state is built in place and the file
  // below starts right behind it.
  File* f = new (file) File{};
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  f->size = -1;
  f->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  const int rc = base()->xOpen(base(), name, f->real, flags, outFlags);
  // Null methods tell the engine there is nothing to close, so success cannot be reported with
  // them.
  if (f->real->pMethods == nullptr) {
    file->pMethods = nullptr;
    return rc == SQLITE_OK ? SQLITE_CANTOPEN : rc;
  }
  // Once the file below is set up the engine closes it through this layer, also after a failed open.
  file->pMethods = methodsOfVersion(f->real->pMethods->iVersion);
  return rc;
}

// This and the following calls pass base() instead of the VFS they were given, as the lower layer
// expects its own object.
int xDelete(sqlite3_vfs*, const char* name, int syncDir) { return base()->xDelete(base(), name, syncDir); }
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return base()->xAccess(base(), name, flags, out); }
int xFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return base()->xFullPathname(base(), name, size, out);
}
void* xDlOpen(sqlite3_vfs*, const char* name) { return base()->xDlOpen(base(), name); }
void xDlError(sqlite3_vfs*, int size, char* out) { base()->xDlError(base(), size, out); }
void (*xDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) { return base()->xDlSym(base(), handle, symbol); }
void xDlClose(sqlite3_vfs*, void* handle) { base()->xDlClose(base(), handle); }
int xRandomness(sqlite3_vfs*, int size, char* out) { return base()->xRandomness(base(), size, out); }
int xSleep(sqlite3_vfs*, int micros) { return base()->xSleep(base(), micros); }
int xCurrentTime(sqlite3_vfs*, double* out) { return base()->xCurrentTime(base(), out); }
int xGetLastError(sqlite3_vfs*, int size, char* out) { return base()->xGetLastError(base(), size, out); }
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return base()->xCurrentTimeInt64(base(), out); }

constexpr char kName[] = "kv-read-ahead";

sqlite3_vfs makeVfs() {
  sqlite3_vfs* below = base();
  sqlite3_vfs v{};
  v.iVersion = 2;
  // The file below lives right after this layer's state, suitably aligned.
  v.szOsFile = static_cast<int>(sizeof(File)) + below->szOsFile;
  v.mxPathname = below->mxPathname;
  v.zName = kName;
  v.xOpen = xOpen;
  v.xDelete = xDelete;
  v.xAccess = xAccess;
  v.xFullPathname = xFullPathname;
  v.xDlOpen = xDlOpen;
  v.xDlError = xDlError;
  v.xDlSym = xDlSym;
  v.xDlClose = xDlClose;
  v.xRandomness = xRandomness;
  v.xSleep = xSleep;
  v.xCurrentTime = xCurrentTime;
  v.xGetLastError = xGetLastError;
  // With a null here the engine falls back to xCurrentTime.
  v.xCurrentTimeInt64 = below->iVersion >= 2 && below->xCurrentTimeInt64 ? xCurrentTimeInt64 : nullptr;
  return v;
}

static_assert(sizeof(File) % 8 == 0, "the file below starts aligned");

}  // namespace

// Both the VFS object and its name need static storage, since the engine keeps pointers to them.
// The 0 registers it without making it the default, so only connections that name it use it.
const char* readAheadVfsName() {
  static std::once_flag once;
  static sqlite3_vfs vfs;
  std::call_once(once, [] {
    vfs = makeVfs();
    sqlite3_vfs_register(&vfs, 0);
  });
  return kName;
}

// A file of another layer (or none, in memory) answers these opcodes as unknown and is left as it is.
void setReadAhead(sqlite3* db, bool on) {
  int flag = on ? 1 : 0;
  if (db != nullptr) sqlite3_file_control(db, "main", kControlReadAhead, &flag);
}

// The counts stay zero when no file of this layer answers.
ReadAheadCounts readAheadCounts(sqlite3* db) {
  ReadAheadCounts counts;
  if (db != nullptr) sqlite3_file_control(db, "main", kControlCounts, &counts);
  return counts;
}

}  // namespace kv::sql::detail
