#pragma once

#include "app/services/import/csv_reader.h"
#include "app/services/import/import_records.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

namespace kv {

// One reader of an export format. Readers are stateless constants and may serve several workers at once.
class ImportSource {
 public:
  static constexpr qsizetype kDefaultMaxFileBytes = 16777216;

  virtual ~ImportSource() = default;
  virtual ImportSourceId id() const = 0;
  virtual QStringList fileExtensions() const = 0;
  virtual QList<ImportNotCarried> notCarried() const = 0;
  virtual qsizetype maxFileBytes() const { return kDefaultMaxFileBytes; }
  // Reads the whole file; throws ImportFormatException.
  virtual ImportParseResult parse(QByteArrayView bytes, const QString& untitled) const = 0;

  // tooLarge for a file of more than maxFileBytes.
  void checkSize(QByteArrayView bytes) const;
};

// A reader that also reads text already decoded.
class TextImportSource : public ImportSource {
 public:
  virtual ImportParseResult parseText(const QString& text, const QString& untitled) const = 0;
  // The same over text that may still be UTF-8 bytes; this one decodes it whole for parseText.
  virtual ImportParseResult parseDecoded(const CsvText& text, const QString& untitled) const;
};

class ImportSources {
 public:
  // The nine file readers, in registry order.
  static const QList<const ImportSource*>& all();
  static const ImportSource& byId(ImportSourceId id);
  static QStringList allExtensions();
};

}  // namespace kv
