#pragma once

#include "app/services/import/import_records.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

namespace kv {

// Reads ZIP archives held in memory under limits that hold however the archive is built: members of the central
// directory, bytes inflated by all members together and deflate blocks decoded. Zip64 is refused.
class ImportArchive {
 public:
  static constexpr int kDefaultMaxEntries = 100;
  // One policy for every reader of several-member exports.
  static constexpr int kExportMaxEntries = 20000;
  static constexpr qsizetype kMaxOutputBytes = 16777216;
  static constexpr int kMaxBlocks = 16384;

  struct _Entry {
    QString name;
    bool isDirectory = false;
    bool isHidden = false;
    bool encrypted = false;
    bool isLink = false;
    int method = 0;
    std::uint32_t crc32 = 0;
    qint64 compressedSize = 0;
    qint64 size = 0;
    qint64 localHeaderOffset = 0;
  };

  using Wanted = std::function<bool(const QString& name)>;
  // The view is valid only during the call; it is zero-filled afterwards.
  using OnNamedEntry = std::function<void(const QString& name, QByteArrayView bytes)>;

  static bool isZip(QByteArrayView bytes);
  static QStringList fileNames(QByteArrayView bytes, int maxEntries = kDefaultMaxEntries);
  static void forEachEntry(QByteArrayView bytes, const Wanted& wanted, const OnNamedEntry& onNamedEntry,
                           int maxEntries = kDefaultMaxEntries, bool skipUnwanted = false);

  static QList<_Entry> _readDirectory(QByteArrayView bytes, int maxEntries);

  // The last path segment of a member name.
  static QString lastSegment(const QString& name);
};

}  // namespace kv
