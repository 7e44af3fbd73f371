/*
 * Reads a whole regular file into memory under a size limit, reporting each failure as a status.
 * The path is checked first, then the same checks are repeated on the opened descriptor, whose
 * answer is the one that sizes the buffer. That size is only a starting point: reading goes on
 * until the end of the file or past the limit, and outgrown or abandoned buffers are wiped.
 */
#include "platform/desktop/chosen_file.h"

#include "platform/crypto/secure_bytes.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv {

namespace {

// Closes the descriptor on every return path. Copying is deleted because two owners would close
// the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : _fd(fd) {}
  ~Descriptor() {
    if (_fd >= 0) ::close(_fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return _fd; }

 private:
  int _fd;
};

ChosenFileBytes failed(ChosenFileStatus status) { return ChosenFileBytes{status, {}}; }

}  // namespace

bool isRegularFile(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

ChosenFileBytes readChosenFile(const QString& path, qint64 limit) {
  const QByteArray native = QFile::encodeName(path);
  struct stat info {};
  if (::stat(native.constData(), &info) != 0) {
    return failed(errno == ENOENT || errno == ENOTDIR ? ChosenFileStatus::missing : ChosenFileStatus::unreadable);
  }
  if (!S_ISREG(info.st_mode)) return failed(ChosenFileStatus::notAFile);
  if (info.st_size > limit) return failed(ChosenFileStatus::tooLarge);
  // Without O_NONBLOCK, a FIFO put under the name since the first check would hang the open until
  // a writer came.
  Descriptor fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return failed(errno == ENOENT ? ChosenFileStatus::missing : ChosenFileStatus::unreadable);
  // The name may have been pointed elsewhere between the two looks.
  if (::fstat(fd.get(), &info) != 0) return failed(ChosenFileStatus::unreadable);
  if (!S_ISREG(info.st_mode)) return failed(ChosenFileStatus::notAFile);
  if (info.st_size > limit) return failed(ChosenFileStatus::tooLarge);
  QByteArray bytes(static_cast<qsizetype>(info.st_size), Qt::Uninitialized);
  qsizetype filled = 0;
  for (;;) {
    // A full buffer does not prove the end; only a read of 0 does. A 3000-byte file under a large
    // limit grows to 6000 for that last read, under a limit of 3000 to 3001.
    if (filled == bytes.size()) {
      // Room for one byte past the limit tells a file that grew from one that ended.
      const qsizetype next = std::min<qint64>(limit + 1, std::max<qint64>(bytes.size() * 2, 4096));
      if (next <= bytes.size()) break;
      QByteArray larger(next, Qt::Uninitialized);
      std::memcpy(larger.data(), bytes.constData(), static_cast<size_t>(filled));
      wipe(bytes);
      bytes = std::move(larger);
    }
    const ssize_t got = ::read(fd.get(), bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
    // A signal arrived before any byte was read, so the same read is repeated.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      wipe(bytes);
      return failed(ChosenFileStatus::unreadable);
    }
    if (got == 0) break;
    filled += got;
    if (filled > limit) {
      wipe(bytes);
      return failed(ChosenFileStatus::tooLarge);
    }
  }
  // Drops the unused tail left by growth or by a file that shrank.
  if (filled < bytes.size()) {
    QByteArray exact(bytes.constData(), filled);
    wipe(bytes);
    bytes = std::move(exact);
  }
  return ChosenFileBytes{ChosenFileStatus::ok, std::move(bytes)};
}

}  // namespace kv
