#pragma once

#include "app/services/import/import_source.h"

#include <optional>

namespace kv {

class CsvTable;
class ImportCollector;

// The unencrypted JSON and CSV exports of Bitwarden; also reads back the vault's own plain CSV export.
class BitwardenSource final : public TextImportSource {
 public:
  ImportSourceId id() const override { return ImportSourceId::bitwarden; }
  QStringList fileExtensions() const override { return {"json", "csv"}; }
  QList<ImportNotCarried> notCarried() const override;
  ImportParseResult parse(QByteArrayView bytes, const QString& untitled) const override;
  ImportParseResult parseText(const QString& text, const QString& untitled = QString()) const override;
  ImportParseResult parseDecoded(const CsvText& text, const QString& untitled) const override;

  static QList<ImportCustomField> _csvFields(const QString& cell);

  // The columns of a CSV header that the rows are read by.
  struct CsvColumns {
    std::optional<int> type, name, password, notes, fields, folder, uri, username, totp, reprompt;
    static CsvColumns of(const CsvTable& table);
  };
  // One CSV row as a candidate (or a skip) in the collector, as the whole file's read takes it.
  static void _csvRow(const CsvRecord& row, const CsvColumns& columns, const QString& untitled,
                      ImportCollector& collector);

 private:
  ImportParseResult _json(const CsvText& text, const QString& untitled) const;
  ImportParseResult _csv(const CsvText& text, const QString& untitled) const;
};

}  // namespace kv
