#pragma once

#include "app/services/import/csv_reader.h"
#include "app/services/import/import_records.h"

#include <QByteArrayView>
#include <QSet>
#include <QString>

#include <optional>

namespace kv {

// Recognises from a file's bytes and name which application wrote an export and whether it is encrypted.
// Never fails on a bad file: what cannot be read is not recognised.
class ImportDetector {
 public:
  static ImportDetection detect(QByteArrayView bytes, const std::optional<QString>& fileName = std::nullopt);
  static ImportDetection detectText(const QString& text, const QString& fileName = QString());
  static ImportDetection detectText(const CsvText& text, const QString& fileName = QString());
  static std::optional<ImportSourceId> csvHeaderSource(const QString& text, const QString& lowerFileName);
  static std::optional<ImportSourceId> csvHeaderSource(const CsvText& text, const QString& lowerFileName);
  static std::optional<ImportSourceId> sourceOfHeader(const QSet<QString>& names, const QString& lowerFileName);
  static void rejectOther(QByteArrayView bytes, ImportSourceId reader);
  static void rejectOtherText(const QString& text, ImportSourceId reader);
  static void rejectOtherText(const CsvText& text, ImportSourceId reader);
  static void _reject(const ImportDetection& detection, ImportSourceId reader);

  static ImportDetection _zip(QByteArrayView bytes, const QString& lowerFileName);
  static ImportDetection _json(const QString& text);
};

bool looksLikePgpArmor(QStringView text);
bool looksLikePgpBinary(QByteArrayView bytes);

// Member-name rules shared by detection and the readers, so that both follow one archive policy.
namespace import_members {
bool isDashlaneFile(const QString& name);
// A .pgp member standing where the Proton Pass data file belongs.
bool isEncryptedProtonData(const QString& name);
bool isProtonData(const QString& name);
}  // namespace import_members

// Wipes a decoded export text when it goes out of scope.
class WipeOnExit {
 public:
  explicit WipeOnExit(QString& text) : text_(text) {}
  ~WipeOnExit();
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  QString& text_;
};

}  // namespace kv
