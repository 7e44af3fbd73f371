#pragma once

#include "app/services/import/import_source.h"

namespace kv {

// Proton Pass exports: the JSON export, a ZIP holding it as data.json, and the CSV export.
class ProtonPassSource final : public TextImportSource {
 public:
  ImportSourceId id() const override { return ImportSourceId::protonPass; }
  QStringList fileExtensions() const override { return {"zip", "json", "csv"}; }
  QList<ImportNotCarried> notCarried() const override;
  ImportParseResult parse(QByteArrayView bytes, const QString& untitled) const override;
  ImportParseResult parseText(const QString& text, const QString& untitled) const override;
  ImportParseResult parseDecoded(const CsvText& text, const QString& untitled) const override;
  ImportParseResult parseZip(QByteArrayView bytes, const QString& untitled) const;

 private:
  ImportParseResult _json(const CsvText& text, const QString& untitled) const;
  ImportParseResult _csv(const CsvText& text, const QString& untitled) const;
};

}  // namespace kv
