#pragma once

// Picking an export: the open dialog with the import's size limits, the bounded read of the chosen file, the
// deletion of the export after an import, and the routing of a file chosen in settings (an encrypted backup of
// this program, or another app's export).

#include <QByteArray>
#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QWidget;

namespace kv {

class FileDialogs;

// A picked export in memory. Whoever holds one wipes it once its bytes are no longer needed.
struct PickedImportFile {
  QByteArray bytes;
  // None when the chosen path is a link, so that nothing is ever deleted through one.
  std::optional<QString> path;
  bool isLink = false;
  QString name;

  // Overwrites every byte with zero, in place; the length stays.
  void wipe();
};

// What the open dialog handed over.
struct ChosenImportFile {
  QString path;
  QString name;
  // The size the dialog reported; none when it reported none.
  std::optional<qint64> size;
};

class ImportFilePicker {
 public:
  static constexpr qint64 kMaxBytes = 16'777'216;
  static constexpr qint64 kMaxBytesOnePux = 67'108'864;

  // None when the user cancelled or the dialog failed; throws what readPicked throws.
  static QCoro::Task<std::optional<PickedImportFile>> pick(std::shared_ptr<FileDialogs> dialogs, QWidget* parent,
                                                           QString title, QStringList extensions);
  // Refuses anything but a regular file before opening it, and a file over the limit (ImportFormatException
  // tooLarge); reads at most limit + 1 bytes, so a file that grows while it is read is refused too. Other
  // failures: std::runtime_error.
  static QCoro::Task<PickedImportFile> readPicked(ChosenImportFile chosen, qint64 limit);
  static qint64 maxBytesFor(const QStringList& extensions);
  // True when the file was deleted and is gone; never deletes through a link or anything but a regular file,
  // never throws.
  static QCoro::Task<bool> deleteOriginal(QString path);
  // The dialogs of this desktop hand over the chosen file itself and make no copy.
  static QCoro::Task<> discardPickedCopy();
};

// The file is not a regular file (a FIFO, a device, a folder, a socket).
class ImportNotAFileException : public std::runtime_error {
 public:
  ImportNotAFileException() : std::runtime_error("ImportNotAFileException") {}
};

enum class VaultImportRoute { encryptedBackup, otherApp };

class VaultImportChoice {
 public:
  static constexpr qsizetype kHeadBytes = 4096;

  static QCoro::Task<VaultImportRoute> routeFile(ChosenImportFile chosen);
  static VaultImportRoute route(const std::optional<QByteArray>& head, const QString& fileName);
  static std::optional<QSet<QString>> topLevelKeys(const QByteArray& head);
  // At most the first 4,096 bytes; none when the file cannot be read (or is not a regular file).
  static std::optional<QByteArray> _readHead(const QString& path);
  static QStringList pickerExtensions();
};

}  // namespace kv
