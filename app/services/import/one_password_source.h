/*
 * Declares an import source that takes raw file bytes and a fallback title and returns a parse
 * result. The parse override meets the ImportSource interface, while the other methods take one
 * export form each, with the text forms offered for both QString and CsvText.
 */
#pragma once

#include "app/services/import/import_source.h"

namespace kv {

// 1Password exports: the CSV export, the 1PUX archive and its export document on its own.
class OnePasswordSource final : public ImportSource {
 public:
  // 64 MiB: 64 * 1024 * 1024 = 67108864 bytes.
  static constexpr qsizetype kMaxFileBytes = 67108864;

  ImportSourceId id() const override { return ImportSourceId::onePassword; }
  QStringList fileExtensions() const override { return {"1pux", "csv"}; }
  QList<ImportNotCarried> notCarried() const override;
  qsizetype maxFileBytes() const override { return kMaxFileBytes; }
  ImportParseResult parse(QByteArrayView bytes, const QString& untitled) const override;

  ImportParseResult parseZip(QByteArrayView bytes, const QString& untitled) const;
  ImportParseResult parseExportData(const QString& text, const QString& untitled) const;
  ImportParseResult parseExportData(const CsvText& text, const QString& untitled) const;
  ImportParseResult parseCsv(const QString& text, const QString& untitled) const;
  ImportParseResult parseCsv(const CsvText& text, const QString& untitled) const;
};

}  // namespace kv
