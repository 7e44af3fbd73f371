/*
 * Brings a chosen export into memory, removes the original on request, and decides how a file
 * chosen in settings is handled. pick() asks the dialog for a path and hands it to readPicked(),
 * which notes whether it is a link and reads the bytes in a worker. routeFile() reads only the
 * start of a file in a worker, and route() then weighs its top-level JSON keys against the file
 * name. Buffers of file content are wiped on the failure paths, and log lines carry the error
 * type, not the path.
 */
#include "app/services/import/import_file_picker.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "app/services/import/import_records.h"
#include "app/services/import/import_source.h"
#include "app/state/error_type_name.h"
#include "platform/async/run_in_worker.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/desktop/chosen_file.h"
#include "platform/desktop/file_dialogs.h"
#include "platform/log/log.h"

namespace kv {

namespace {

// An allow-list: route() asks that no other key is present, not that all six are.
const QSet<QString>& backupKeys() {
  static const QSet<QString> keys = {"version", "kdf_iterations", "salt", "nonce", "mac", "ciphertext"};
  return keys;
}

// A file the desktop's document portal hands out stands for another file: it is treated as a link.
bool insidePortal(const QString& path) {
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (runtime.isEmpty()) return false;
  // The trailing slash limits the match to the folder itself: with /run/user/1000 as runtime
  // directory, /run/user/1000/doc/x matches and /run/user/1000/documents/x does not.
  const QString portal = QDir(runtime).filePath(QStringLiteral("doc")) + QLatin1Char('/');
  return QDir::cleanPath(path).startsWith(portal);
}

bool isLinkPath(const QString& path) {
  struct stat info {};
  const QByteArray native = QFile::encodeName(path);
  // lstat() looks at the link itself, where stat() would report its target. If it fails, only the
  // portal check decides and the later read reports the problem.
  if (::lstat(native.constData(), &info) == 0 && S_ISLNK(info.st_mode)) return true;
  return insidePortal(path);
}

// Owns the descriptor and closes it on every way out, exceptions included. It cannot be copied,
// since two owners would close the same number twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : _fd(fd) {}
  ~FileDescriptor() {
    if (_fd >= 0) ::close(_fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return _fd; }

 private:
  int _fd;
};

[[noreturn]] void failRead() { throw std::runtime_error("import file not read"); }

QByteArray readBounded(const QString& path, qint64 limit) {
  ChosenFileBytes read = readChosenFile(path, limit);
  switch (read.status) {
    case ChosenFileStatus::ok: return std::move(read.bytes);
    case ChosenFileStatus::notAFile: throw ImportNotAFileException();
    case ChosenFileStatus::tooLarge: throw ImportFormatException(ImportFormatError::tooLarge);
    case ChosenFileStatus::missing:
    case ChosenFileStatus::unreadable: break;
  }
  failRead();
}

}  // namespace

// Clears this holder's buffer alone: if another QByteArray shared the data, fill() would detach
// and leave the other one as it was.
void PickedImportFile::wipe() {
  if (bytes.isEmpty()) return;
  // The bytes stay where they are and keep their length: fill() writes through the one detached copy.
  bytes.fill('\0');
}

// The limit follows the extensions offered in the dialog, not the file chosen: one "1pux" in the
// list, without a dot and in lower case, raises it from 16 MiB to 64 MiB for any file.
qint64 ImportFilePicker::maxBytesFor(const QStringList& extensions) {
  return extensions.contains(QStringLiteral("1pux")) ? kMaxBytesOnePux : kMaxBytes;
}

QCoro::Task<> ImportFilePicker::discardPickedCopy() { co_return; }

// Arguments come by value because the coroutine frame must keep them across suspension; the shared
// pointer keeps the dialogs alive while one is open.
QCoro::Task<std::optional<PickedImportFile>> ImportFilePicker::pick(std::shared_ptr<FileDialogs> dialogs,
                                                                    QWidget* parent, QString title,
                                                                    QStringList extensions) {
  const qint64 limit = maxBytesFor(extensions);
  std::optional<QString> path;
  bool failed = false;
  try {
    FileDialogRequest request;
    request.title = title;
    request.extensions = extensions;
    auto asking = dialogs->openPath(parent, std::move(request));
    path = co_await std::move(asking);
  } catch (...) {
    log::print(QStringLiteral("Import: file picker failed (%1)").arg(currentErrorTypeName()));
    // C++ forbids co_await inside a handler, so the failure is only noted here and the cleanup is
    // awaited after the block.
    failed = true;
  }
  if (failed || !path || path->isEmpty()) {
    co_await discardPickedCopy();
    co_return std::nullopt;
  }
  // size stays unset, so the early size check in readPicked() is skipped and the limit is enforced
  // by the read itself.
  ChosenImportFile chosen;
  chosen.path = *path;
  chosen.name = QFileInfo(*path).fileName();
  auto reading = readPicked(std::move(chosen), limit);
  PickedImportFile file = co_await std::move(reading);
  co_return file;
}

QCoro::Task<PickedImportFile> ImportFilePicker::readPicked(ChosenImportFile chosen, qint64 limit) {
  // Holds the error until discardPickedCopy() has been awaited, which cannot be done inside the
  // handler; it is rethrown afterwards.
  std::exception_ptr failure;
  PickedImportFile file;
  try {
    // Refuses early on the reported size, before the file is touched. A size equal to the limit is
    // accepted.
    if (chosen.size && *chosen.size > limit) throw ImportFormatException(ImportFormatError::tooLarge);
    const bool link = isLinkPath(chosen.path);
    auto reading = runInWorker([path = chosen.path, limit] { return readBounded(path, limit); });
    file.bytes = co_await std::move(reading);
    file.isLink = link;
    if (!link) file.path = chosen.path;
    file.name = chosen.name;
  } catch (...) {
    failure = std::current_exception();
  }
  co_await discardPickedCopy();
  if (failure) {
    file.wipe();
    std::rethrow_exception(failure);
  }
  co_return file;
}

QCoro::Task<bool> ImportFilePicker::deleteOriginal(QString path) {
  try {
    if (isLinkPath(path)) co_return false;
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    // Repeats the type check right before unlink(), so a folder, device or link found at the path
    // is left alone.
    if (::lstat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode)) co_return false;
    if (::unlink(native.constData()) != 0) throw std::runtime_error("unlink failed");
    // Success means that the name is gone: if something exists at the path again, the answer is
    // false.
    co_return ::lstat(native.constData(), &info) != 0;
  } catch (...) {
    log::print(QStringLiteral("Import: original file not deleted (%1)").arg(currentErrorTypeName()));
    co_return false;
  }
}

std::optional<QByteArray> VaultImportChoice::_readHead(const QString& path) {
  try {
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    // Checked before opening, because opening a device or FIFO can itself have effects. stat()
    // follows links, so a link to a regular file can still be routed.
    if (::stat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode)) throw ImportNotAFileException();
    // O_NONBLOCK keeps the open from hanging if a FIFO has taken the file's place since the check.
    FileDescriptor fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) failRead();
    // Checks the opened file itself, as the path may have come to name something else in the
    // meantime.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) throw ImportNotAFileException();
    QByteArray head(kHeadBytes, Qt::Uninitialized);
    qsizetype filled = 0;
    // read() may deliver less than asked, so it is repeated until the buffer is full or the file
    // ends. A 1,000-byte file gives 1,000, then 0.
    while (filled < kHeadBytes) {
      const ssize_t got = ::read(fd.get(), head.data() + filled, static_cast<size_t>(kHeadBytes - filled));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        wipe(head);
        failRead();
      }
      if (got == 0) break;
      filled += got;
    }
    // Cuts off the uninitialised rest of the buffer, which must not reach the key scan.
    head.truncate(filled);
    return head;
  } catch (...) {
    log::print(QStringLiteral("Import: file start not read (%1)").arg(currentErrorTypeName()));
    return std::nullopt;
  }
}

QCoro::Task<VaultImportRoute> VaultImportChoice::routeFile(ChosenImportFile chosen) {
  auto reading = runInWorker([path = chosen.path] { return _readHead(path); });
  std::optional<QByteArray> head = co_await std::move(reading);
  VaultImportRoute decided = VaultImportRoute::otherApp;
  try {
    decided = route(head, chosen.name);
  } catch (...) {
    if (head) wipe(*head);
    throw;
  }
  if (head) wipe(*head);
  co_return decided;
}

VaultImportRoute VaultImportChoice::route(const std::optional<QByteArray>& head, const QString& fileName) {
  const std::optional<QSet<QString>> keys = head ? topLevelKeys(*head) : std::nullopt;
  // all_of is true for an empty set, so "{}" counts as having only backup keys; the last line of
  // this function therefore tests for emptiness separately.
  const bool onlyBackupKeys = keys && std::all_of(keys->begin(), keys->end(),
                                                  [](const QString& key) { return backupKeys().contains(key); });
  if (fileName.toLower().endsWith(QStringLiteral(".json"))) {
    // With a .json name a backup is assumed unless a foreign key is seen, so an unreadable file or
    // one starting with "[" also goes there. Under other names at least one backup key is needed.
    return !keys || onlyBackupKeys ? VaultImportRoute::encryptedBackup : VaultImportRoute::otherApp;
  }
  return keys && !keys->isEmpty() && onlyBackupKeys ? VaultImportRoute::encryptedBackup : VaultImportRoute::otherApp;
}

// Scans rather than parses, because the head may break off in the middle of the document. Nothing
// is returned unless it starts with an object; {"salt":"a","x":{"mac":1}} gives {salt, x}.
std::optional<QSet<QString>> VaultImportChoice::topLevelKeys(const QByteArray& head) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  qsizetype i = head.size() >= 3 && head.startsWith("\xEF\xBB\xBF") ? 3 : 0;
  while (i < head.size() && isSpace(head[i])) ++i;
  if (i >= head.size() || head[i] != '{') return std::nullopt;
  QSet<QString> keys;
  int depth = 0;
  while (i < head.size()) {
    const char c = head[i];
    if (c == '"') {
      const qsizetype start = i + 1;
      qsizetype j = start;
      while (j < head.size() && head[j] != '"') j += head[j] == '\\' ? 2 : 1;
      if (j >= head.size()) return keys;
      qsizetype after = j + 1;
      while (after < head.size() && isSpace(head[after])) ++after;
      // The colon tells a key from a string value, and depth 1 leaves out nested keys. Escapes
      // inside a key are kept as written.
      if (depth == 1 && after < head.size() && head[after] == ':') {
        keys.insert(QString::fromUtf8(head.constData() + start, j - start));
      }
      i = j + 1;
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') --depth;
    ++i;
    // The outer object has closed, so anything after it is ignored.
    if (depth < 1) return keys;
  }
  return keys;
}

QStringList VaultImportChoice::pickerExtensions() {
  QStringList extensions{QStringLiteral("json")};
  for (const QString& extension : ImportSources::allExtensions()) {
    // Keeps "json" first and drops duplicates, as a source may list it too.
    if (!extensions.contains(extension)) extensions.append(extension);
  }
  return extensions;
}

}  // namespace kv
