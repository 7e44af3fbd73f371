/*
 * Performs the file steps with direct POSIX calls and turns a failed call into a
 * FileSystemException carrying its errno, from which retryFileOperation decides whether to try
 * again. A durable save takes two calls in order: writeFlushed puts the bytes on disk under one
 * name, then replaceDurably moves that name over the target and flushes the folder. The step hook
 * is told between these system calls.
 */
#include "app/services/key_file_io.h"

#include "platform/async/timer.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

QByteArray native(const QString& path) {
  return QFile::encodeName(path);
}

// Takes errno by value, so building the strings or closing a descriptor during unwinding cannot
// change the reported error.
[[noreturn]] void fail(const char* what, const QString& path, int error) {
  throw FileSystemException(QString::fromLatin1(what), path, error);
}

// Owns one descriptor and closes it on every way out, including a throw from fail(). A negative
// value owns nothing, so the result of a failed open can be wrapped before it is checked.
class Fd {
 public:
  explicit Fd(int fd) : _fd(fd) {}
  ~Fd() {
    if (_fd >= 0) ::close(_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return _fd; }
  int release() { return std::exchange(_fd, -1); }

 private:
  int _fd;
};

}  // namespace

FileSystemException::FileSystemException(const QString& message, const QString& path, int osError)
    : std::runtime_error("FileSystemException: " + message.toStdString() +
                         (osError ? " (errno " + std::to_string(osError) + ")" : std::string())),
      _message(message),
      _path(path),
      _osError(osError) {}

bool FileSystemException::pathMissing() const {
  return _osError == ENOENT || _osError == ENOTDIR;
}

QCoro::Task<> retryFileOperation(TimerFactory& timers, std::function<void()> operation,
                                 std::function<bool(const FileSystemException&)> retryable) {
  constexpr int kMaxRetries = 8;
  constexpr qint64 kFirstWaitMs = 20;
  for (int retry = 0;; ++retry) {
    try {
      operation();
      co_return;
    } catch (const FileSystemException& e) {
      if (e.pathMissing() || retry >= kMaxRetries || (retryable && !retryable(e))) throw;
    }
    // Waits outside the handler because co_await is not allowed in a catch block. Retry 0 waits 20
    // ms and retry 7 waits 160 ms; a failure at retry 8, the ninth attempt, is rethrown.
    co_await delay(timers, kFirstWaitMs * (retry + 1));
  }
}

std::optional<QByteArray> PosixKeyFileIo::readIfExists(const QString& path) {
  Fd fd(::open(native(path).constData(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Only ENOENT means absent; ENOTDIR is thrown, although pathMissing() covers both.
    if (errno == ENOENT) return std::nullopt;
    fail("open failed", path, errno);
  }
  QByteArray bytes;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read failed", path, errno);
    }
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  return bytes;
}

void PosixKeyFileIo::writeFlushed(const QString& path, const QByteArray& bytes) {
  Fd fd(::open(native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (fd.get() < 0) fail("open for writing failed", path, errno);
  // A file left by someone else keeps its mode on truncation; ours is always private.
  if (::fchmod(fd.get(), 0600) != 0) fail("chmod failed", path, errno);
  step("opened");
  qsizetype done = 0;
  // A write may take only part of the data: if 4 of 10 bytes are accepted, the next call starts at
  // offset 4 with 6 left.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write failed", path, errno);
    }
    done += n;
  }
  step("written");
  if (::fsync(fd.get()) != 0) fail("fsync failed", path, errno);
  step("synced");
  // Releasing first keeps the destructor from closing the same number again, when another thread
  // may already have reused it.
  if (::close(fd.release()) != 0) fail("close failed", path, errno);
}

void PosixKeyFileIo::syncFolderOf(const QString& path) {
  const QString folder = QFileInfo(path).absolutePath();
  Fd fd(::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) fail("open of folder failed", folder, errno);
  if (::fsync(fd.get()) != 0) fail("fsync of folder failed", folder, errno);
  step("folder-synced");
}

void PosixKeyFileIo::replaceDurably(const QString& source, const QString& target) {
  if (::rename(native(source).constData(), native(target).constData()) != 0) {
    fail("rename failed", target, errno);
  }
  step("renamed");
  syncFolderOf(target);
}

void PosixKeyFileIo::rename(const QString& source, const QString& target) {
  // The marked names carry the time, so an existing target means a clash: never replace it.
  if (::renameat2(AT_FDCWD, native(source).constData(), AT_FDCWD, native(target).constData(),
                  RENAME_NOREPLACE) != 0) {
    fail("rename failed", source, errno);
  }
  step("renamed");
  syncFolderOf(target);
}

void PosixKeyFileIo::removeQuietly(const QString& path) {
  ::unlink(native(path).constData());
}

bool PosixKeyFileIo::exists(const QString& path) {
  struct stat st;
  // lstat looks at the link itself, so a dangling symbolic link counts as existing.
  return ::lstat(native(path).constData(), &st) == 0;
}

QStringList PosixKeyFileIo::listFiles(const QString& folder) {
  QDir dir(folder);
  // entryList gives an empty list for a missing folder, so this check tells missing from empty.
  if (!dir.exists()) fail("folder missing", folder, ENOENT);
  return dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

}  // namespace kv
