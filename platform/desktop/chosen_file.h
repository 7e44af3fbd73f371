#pragma once

// Reading a file the user chose. A FIFO, a device or a socket behind the chosen name would block the reader or
// never end, so only a regular file is read: it is looked at before it is opened, opened without blocking,
// looked at again through the opened descriptor, and read up to one byte past the limit at most.

#include <QByteArray>
#include <QString>

namespace kv {

enum class ChosenFileStatus { ok, missing, notAFile, tooLarge, unreadable };

struct ChosenFileBytes {
  ChosenFileStatus status = ChosenFileStatus::unreadable;
  // The whole file when `status` is ok; empty otherwise (a partial read is wiped).
  QByteArray bytes;
};

// True when the path names a regular file (links followed). Never opens it.
bool isRegularFile(const QString& path);

// Blocks on the disk: run it on a worker.
ChosenFileBytes readChosenFile(const QString& path, qint64 limit);

}  // namespace kv
