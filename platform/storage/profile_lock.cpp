/*
 * Marks a data folder as in use by this process with flock locks that last as long as their
 * descriptors stay open. Acquiring opens and locks the lock file, then the folder itself, and puts
 * the descriptors in a process-wide table under the folder's canonical path. Renewing, recording
 * and releasing start from that entry, which owns the descriptors until release closes them. Each
 * of these holds the table's mutex throughout; reading a record needs neither table nor lock, so
 * another process can do it.
 */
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
  int file = -1;    // the lock file, the lock that decides
  int folder = -1;  // the data folder itself, where it can be locked
  dev_t device = 0;  // which file `file` is, to tell when another took its path
  ino_t inode = 0;
  QByteArray recorded;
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
  // The canonical path is empty when the folder does not exist; then a missing /a/b/../c is known
  // by its cleaned spelling, /a/c.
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
  // Only these errors mean something else has the name; after others, such as EACCES, the path is
  // left alone and nothing is set aside.
  if (fd < 0) {
    *notAFile = errno == EISDIR || errno == ELOOP || errno == ENXIO;
    return -1;
  }
  struct stat info {};
  // Linux opens a FIFO for reading and writing without error, so the type is checked, and on the
  // descriptor, whose file cannot be swapped.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *notAFile = true;
    ::close(fd);
    return -1;
  }
  return fd;
}

// The lock file, or -1. Something else that took its name is kept aside, never deleted, and a fresh file takes
// its place.
int openOrReplaceLockFile(const QByteArray& path) {
  bool notAFile = false;
  int fd = openLockFile(path, &notAFile);
  if (fd < 0 && notAFile) {
    const QByteArray aside = path + ".set-aside-" + QByteArray::number(QDateTime::currentMSecsSinceEpoch());
    // The rename fails rather than overwrite an earlier file set aside, and then the caller gets
    // -1.
    if (::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, aside.constData(), RENAME_NOREPLACE) == 0) {
      fd = openLockFile(path, &notAFile);
    }
  }
  return fd;
}

int lockFolder(int folder) {
  static const bool fails = qEnvironmentVariableIsSet("KESTRAVIN_TEST_FOLDER_LOCK_FAILS");
  if (fails) {
    errno = EBADF;  // what NFS answers for a folder opened for reading
    return -1;
  }
  return ::flock(folder, LOCK_EX | LOCK_NB);
}

bool writeRecord(int fd, const QByteArray& text) {
  if (fd < 0 || ::ftruncate(fd, 0) != 0) return false;
  qsizetype done = 0;
  while (done < text.size()) {
    // A short write goes on from its offset: after 10 of 25 bytes, the next call writes 15 at
    // offset 10.
    const ssize_t n = ::pwrite(fd, text.constData() + done, static_cast<size_t>(text.size() - done), done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

void closeLocked(int fd) {
  if (fd < 0) return;
  ::flock(fd, LOCK_UN);
  ::close(fd);
}

bool sameFile(int fd, const struct stat& info) {
  struct stat held {};
  return ::fstat(fd, &held) == 0 && held.st_dev == info.st_dev && held.st_ino == info.st_ino;
}

// Caller holds the table's mutex.
ProfileLock::Renewal renewHeld(const QString& key, Held& held) {
  const QByteArray path = lockPath(key);
  struct stat info {};
  if (held.file >= 0 && ::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) &&
      info.st_dev == held.device && info.st_ino == held.inode) {
    return ProfileLock::Renewal::unchanged;
  }
  const int fd = openOrReplaceLockFile(path);
  if (fd < 0) return ProfileLock::Renewal::missed;
  // Without this test the flock below would be refused by our own lock, since a second open of the
  // same file counts as a separate holder.
  if (held.file >= 0 && ::fstat(fd, &info) == 0 && sameFile(held.file, info)) {
    // Back at its path (renamed away and back): still ours.
    ::close(fd);
    return ProfileLock::Renewal::unchanged;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &info) != 0) {
    ::close(fd);
    return ProfileLock::Renewal::missed;
  }
  // The old lock goes only after the new one is held, so a missed renewal keeps what was held
  // before.
  closeLocked(held.file);
  held.file = fd;
  held.device = info.st_dev;
  held.inode = info.st_ino;
  if (!held.recorded.isEmpty()) writeRecord(fd, held.recorded);
  return ProfileLock::Renewal::retaken;
}

}  // namespace

ProfileLock::Result ProfileLock::acquire(const QString& folder) {
  if (folder.isEmpty()) return Result::unavailable;
  Locks& l = locks();
  const std::lock_guard guard(l.mutex);
  const QString key = keyOf(folder);
  if (const auto it = l.held.find(key); it != l.held.end()) {
    // Another process that locked a file put in place of ours holds the profile, unless the folder says otherwise.
    const bool lost = renewHeld(key, it->second) == Renewal::missed && it->second.folder < 0;
    return lost ? Result::busy : Result::held;
  }
  Held held;
  held.file = openOrReplaceLockFile(lockPath(key));
  struct stat info {};
  if (held.file >= 0 && (::flock(held.file, LOCK_EX | LOCK_NB) != 0 || ::fstat(held.file, &info) != 0)) {
    // Read errno before close can change it. A failure other than a rival's lock drops the file
    // and lets the folder's lock decide.
    const bool busy = errno == EWOULDBLOCK;
    ::close(held.file);
    if (busy) return Result::busy;
    held.file = -1;
  }
  held.device = info.st_dev;
  held.inode = info.st_ino;
  held.folder = ::open(QFile::encodeName(key).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // If a rival's lock file was moved away, the fresh file locks without trouble but the folder
  // still refuses, so the result is busy and the file's lock is given back.
  if (held.folder >= 0 && lockFolder(held.folder) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    ::close(held.folder);
    held.folder = -1;
    if (busy) {
      closeLocked(held.file);
      return Result::busy;
    }
  }
  if (held.file < 0 && held.folder < 0) return Result::unavailable;
  l.held.emplace(key, std::move(held));
  return Result::held;
}

ProfileLock::Renewal ProfileLock::renew(const QString& folder) {
  Locks& l = locks();
  const std::lock_guard guard(l.mutex);
  const QString key = keyOf(folder);
  const auto it = l.held.find(key);
  return it == l.held.end() ? Renewal::notHeld : renewHeld(key, it->second);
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
  closeLocked(it->second.file);
  closeLocked(it->second.folder);
  l.held.erase(it);
}

bool ProfileLock::record(const QString& folder, const QByteArray& text) {
  Locks& l = locks();
  const std::lock_guard guard(l.mutex);
  const auto it = l.held.find(keyOf(folder));
  // The limit is also the most that recorded reads, so an accepted text fits whole: 4096 bytes
  // pass, 4097 do not.
  if (it == l.held.end() || text.size() > kMaxRecordBytes) return false;
  // Kept even if the write below fails, so a lock file retaken later still gets it.
  it->second.recorded = text;
  return writeRecord(it->second.file, text);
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
      // Reads until the end, an error or a full buffer: a 30-byte file gives 30, then 0, and the
      // text is cut to 30.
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
