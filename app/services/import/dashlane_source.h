#pragma once

#include "app/services/import/import_source.h"

#include <QSet>

#include <optional>

namespace kv {

class CsvTable;
class ImportCollector;

// The Dashlane export: a ZIP of up to four CSV files, or one of them on its own.
class DashlaneSource final : public TextImportSource {
 public:
  ImportSourceId id() const override { return ImportSourceId::dashlane; }
  QStringList fileExtensions() const override { return {"zip", "csv"}; }
  QList<ImportNotCarried> notCarried() const override;
  ImportParseResult parse(QByteArrayView bytes, const QString& untitled) const override;
  ImportParseResult parseText(const QString& text, const QString& untitled) const override;
  ImportParseResult parseDecoded(const CsvText& text, const QString& untitled) const override;
  ImportParseResult parseZip(QByteArrayView bytes, const QString& untitled) const;

  static std::optional<QString> _fileOf(const QSet<QString>& names);
  static int _read(const QString& file, const CsvTable& table, ImportCollector& collector, const QString& untitled,
                   int order, const std::optional<QString>& part);
};

}  // namespace kv
