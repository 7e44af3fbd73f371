#include "platform/storage/profile_lock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

constexpr qsizetype kMaxRecordBytes = 4096;

struct Held {
  int file = -1;    // the lock file
  int folder = -1;  // the data folder itself: a lock file put aside or replaced does not free the profile
};

struct Locks {
  std::mutex mutex;
  std::map<QString, Held> held;
};

Locks& locks() {
  static Locks* l = new Locks;  // outlives every static that might ask at exit
  return *l;
}

// One name per folder, however it was spelled.
QString keyOf(const QString& folder) {
  const QString canonical = QFileInfo(folder).canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : canonical;
}

QByteArray lockPath(const QString& folder) {
  return QFile::encodeName(QDir(folder).filePath(QString::fromLatin1(ProfileLock::kFileName)));
}

// A regular file of this user's, opened without following a link and without waiting on a FIFO; -1 otherwise.
int openLockFile(const QByteArray& path, bool* notAFile) {
  *notAFile = false;
  const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) {
    *notAFile = errno == EISDIR || errno == ELOOP || errno == ENXIO;
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *notAFile = true;
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ProfileLock::Result ProfileLock::acquire(const QString& folder) {
  if (folder.isEmpty()) return Result::unavailable;
  Locks& l = locks();
  const std::lock_guard guard(l.mutex);
  const QString key = keyOf(folder);
  if (l.held.count(key) != 0) return Result::held;
  const QByteArray path = lockPath(key);
  bool notAFile = false;
  int fd = openLockFile(path, &notAFile);
  if (fd < 0 && notAFile) {
    // Something else took the lock file's name: kept aside, never deleted, and a fresh file takes its place.
    const QByteArray aside = path + ".set-aside-" + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    if (::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, aside.constData(), RENAME_NOREPLACE) == 0) {
      fd = openLockFile(path, &notAFile);
    }
  }
  if (fd < 0) return Result::unavailable;
  const int dir = ::open(QFile::encodeName(key).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const auto give = [&](Result result) {
    ::close(fd);
    if (dir >= 0) ::close(dir);
    return result;
  };
  if (dir < 0) return give(Result::unavailable);
  if (::flock(dir, LOCK_EX | LOCK_NB) != 0) return give(errno == EWOULDBLOCK ? Result::busy : Result::unavailable);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return give(errno == EWOULDBLOCK ? Result::busy : Result::unavailable);
  l.held.emplace(key, Held{fd, dir});
  return Result::held;
}

bool ProfileLock::heldBy(const QString& folder) {
  Locks& l = locks();
  const std::lock_guard guard(l.mutex);
  return l.held.count(keyOf(folder)) != 0;
}

void ProfileLock::release(const QString& folder) {
  Locks& l = locks();
  const std::lock_guard guard(l.mutex);
  const auto it = l.held.find(keyOf(folder));
  if (it == l.held.end()) return;
  for (const int fd : {it->second.file, it->second.folder}) {
    ::flock(fd, LOCK_UN);
    ::close(fd);
  }
  l.held.erase(it);
}

bool ProfileLock::record(const QString& folder, const QByteArray& text) {
  Locks& l = locks();
  const std::lock_guard guard(l.mutex);
  const auto it = l.held.find(keyOf(folder));
  if (it == l.held.end() || text.size() > kMaxRecordBytes) return false;
  const int fd = it->second.file;
  if (::ftruncate(fd, 0) != 0) return false;
  qsizetype done = 0;
  while (done < text.size()) {
    const ssize_t n = ::pwrite(fd, text.constData() + done, static_cast<size_t>(text.size() - done), done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

QByteArray ProfileLock::recorded(const QString& folder) {
  const QByteArray path = lockPath(keyOf(folder));
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return {};
  QByteArray text;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    text.resize(kMaxRecordBytes);
    qsizetype filled = 0;
    for (;;) {
      const ssize_t n = ::read(fd, text.data() + filled, static_cast<size_t>(kMaxRecordBytes - filled));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      filled += n;
      if (filled == kMaxRecordBytes) break;
    }
    text.truncate(filled);
  }
  ::close(fd);
  return text;
}

}  // namespace kv
