#pragma once

#include "app/services/import/import_source.h"

namespace kv {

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

 private:
  ImportParseResult _json(const CsvText& text, const QString& untitled) const;
  ImportParseResult _csv(const CsvText& text, const QString& untitled) const;
};

}  // namespace kv
