/*
 * Writes each diagnostics line to standard error and to a size-limited file. HostLog formats into
 * a stack buffer, then passes the line to one shared DiagnosticsLog, which opens its file at the
 * first line and rotates it under a lock. A line that cannot reach the file is dropped there
 * without an error to the caller. The UTF-16 conversion at the end stands apart from the logging.
 */
#include "host/core/host_log.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::host {
namespace {

const auto kProcessStart = std::chrono::steady_clock::now();

}  // namespace

DiagnosticsLog::DiagnosticsLog(QString folder) : _folder(std::move(folder)) {}

DiagnosticsLog::~DiagnosticsLog() { closeFile(); }

void DiagnosticsLog::openFile() {
  if (_folder.isEmpty()) {
    return;
  }
  QDir().mkpath(_folder);
  _logPath = QDir(_folder).filePath(QStringLiteral("diagnostics.log"));
  _oldPath = QDir(_folder).filePath(QStringLiteral("diagnostics.old.log"));
  // Append-only, so lines of every process (a restarting copy and the one exiting) go to the end.
  _fd = ::open(QFile::encodeName(_logPath).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  _size = 0;
  struct stat st {};
  if (_fd >= 0 && ::fstat(_fd, &st) == 0) {
    // Counting starts from the length already on disk, so the limit holds across program runs.
    _size = static_cast<std::uint64_t>(st.st_size);
  }
}

void DiagnosticsLog::closeFile() {
  if (_fd >= 0) {
    ::close(_fd);
    _fd = -1;
  }
}

void DiagnosticsLog::append(const char* line, std::size_t length) {
  std::lock_guard guard(_lock);
  if (!_opened) {
    // Set before the attempt, so a folder that cannot be opened is not tried again for each line.
    _opened = true;
    openFile();
  }
  // The 2 is the line end. With 262100 bytes in the file, a 42-byte line just fits at 262144,
  // while 43 bytes rotate first.
  if (_fd >= 0 && _size + length + 2 > kSizeLimit) {
    closeFile();
    ::rename(QFile::encodeName(_logPath).constData(), QFile::encodeName(_oldPath).constData());
    openFile();
    // Still too full after the rename, so the old file was not moved away; the line is skipped to
    // keep the limit.
    if (_fd >= 0 && _size + length + 2 > kSizeLimit) {
      return;
    }
  }
  if (_fd < 0) {
    return;
  }
  // The caller must keep length within kLineBuffer; FormatLogLine returns at most 511.
  char out[kLineBuffer + 2];
  std::memcpy(out, line, length);
  out[length] = '\r';
  out[length + 1] = '\n';
  [[maybe_unused]] const ssize_t written = ::write(_fd, out, length + 2);
  _size += length + 2;
}

std::size_t FormatLogLine(char (&buffer)[DiagnosticsLog::kLineBuffer], const char* format, va_list args) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                                        kProcessStart);
  const int prefix = std::snprintf(buffer, sizeof buffer, "[kestravin-win %lu +%llus] ",
                                   static_cast<unsigned long>(::getpid()),
                                   static_cast<unsigned long long>(elapsed.count()));
  if (prefix <= 0 || static_cast<std::size_t>(prefix) >= sizeof buffer) {
    return 0;
  }
  const int text = std::vsnprintf(buffer + prefix, sizeof buffer - static_cast<std::size_t>(prefix), format, args);
  if (text < 0) {
    return 0;
  }
  // vsnprintf returns the length the text wanted, not what fitted, so the length is measured.
  // After a 30-byte prefix, a 600-byte text is cut to 481 and the result is 511.
  return std::strlen(buffer);
}

QString DiagnosticsFolder() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (data.isEmpty()) {
    return {};
  }
  return QDir(data).filePath(QStringLiteral("Kestravin/logs"));
}

void HostLog(const char* format, ...) {
  char buffer[DiagnosticsLog::kLineBuffer];
  va_list args;
  va_start(args, format);
  const std::size_t length = FormatLogLine(buffer, format, args);
  va_end(args);
  if (length == 0) {
    return;
  }
  std::fprintf(stderr, "%s\n", buffer);
  std::fflush(stderr);
  // Built once, on the first call that gets this far; later calls from any thread share it and its
  // lock.
  static DiagnosticsLog file(DiagnosticsFolder());
  file.append(buffer, length);
}

std::string Utf8FromUtf16(const char16_t* text) {
  if (text == nullptr) {
    return {};
  }
  constexpr qsizetype kMaxUnits = 32767;
  qsizetype n = 0;
  while (n < kMaxUnits && text[n] != 0) {
    ++n;
  }
  const QStringView view(text, n);
  // An unpaired surrogate cannot be written as UTF-8; such an argument becomes empty.
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = view[i];
    if (c.isHighSurrogate()) {
      // A pair split by the 32767-unit cap also counts as unpaired and empties the whole text.
      if (i + 1 >= n || !view[i + 1].isLowSurrogate()) {
        return {};
      }
      ++i;
    } else if (c.isLowSurrogate()) {
      return {};
    }
  }
  return view.toUtf8().toStdString();
}

}  // namespace kv::host
