/*
 * Reads CSV files as logins, using a mapping that says which column index supplies which field.
 * The mapping is a value without setters: withHeader and withColumn are const and hand back
 * another mapping, so holders of the old one see no change. Equality and hash go together, which
 * lets a mapping serve as a hash key. Inspecting and guessing are static and need no source
 * instance, while parsing goes through the overrides of the text import base.
 */
#pragma once

#include "app/services/import/import_source.h"

#include <QChar>
#include <QList>
#include <QStringList>

#include <optional>
#include <utility>

namespace kv {

enum class ImportCsvField { title, url, username, password, notes, totp, tag };

// Which column feeds which import field. Immutable; the operations keep it one-to-one.
class CsvColumnMapping {
 public:
  CsvColumnMapping() = default;
  CsvColumnMapping(std::optional<QChar> delimiter, QList<std::pair<ImportCsvField, int>> columns, bool hasHeader)
      : delimiter_(delimiter), columns_(std::move(columns)), hasHeader_(hasHeader) {}

  const std::optional<QChar>& delimiter() const { return delimiter_; }
  const QList<std::pair<ImportCsvField, int>>& columns() const { return columns_; }
  bool hasHeader() const { return hasHeader_; }

  std::optional<int> operator[](ImportCsvField field) const;
  QList<ImportCsvField> missing() const;
  // missing() alone decides this, so a change to which fields are required belongs there.
  bool isUsable() const { return missing().isEmpty(); }
  std::optional<ImportCsvField> fieldOf(int column) const;
  CsvColumnMapping withHeader(bool hasHeader) const;
  CsvColumnMapping withColumn(int column, std::optional<ImportCsvField> field = std::nullopt) const;

  bool operator==(const CsvColumnMapping& other) const;
  // The same for equal mappings whatever their insertion order.
  size_t hash() const;

 private:
  std::optional<QChar> delimiter_;
  QList<std::pair<ImportCsvField, int>> columns_;
  // A default-built mapping has no columns and no delimiter, yet assumes a header row.
  bool hasHeader_ = true;
};

// Qt finds this overload by argument-dependent lookup when a mapping is a QHash or QSet key.
inline size_t qHash(const CsvColumnMapping& mapping, size_t seed = 0) { return mapping.hash() ^ seed; }

struct CsvInspection {
  QStringList header;
  CsvColumnMapping mapping;
  bool headerLooksLikeData = false;
  int rowCount = 0;
  QList<QStringList> sampleRows;
};

// Any CSV, read as logins through a column mapping.
class GenericCsvSource final : public TextImportSource {
 public:
  GenericCsvSource() = default;
  explicit GenericCsvSource(std::optional<CsvColumnMapping> mapping) : mapping(std::move(mapping)) {}

  ImportSourceId id() const override { return ImportSourceId::genericCsv; }
  QStringList fileExtensions() const override { return {"csv"}; }
  QList<ImportNotCarried> notCarried() const override { return {}; }
  ImportParseResult parse(QByteArrayView bytes, const QString& untitled) const override;
  ImportParseResult parseText(const QString& text, const QString& untitled) const override;
  ImportParseResult parseDecoded(const CsvText& text, const QString& untitled) const override;

  static CsvInspection inspect(QByteArrayView bytes);
  static CsvColumnMapping guess(const QStringList& header, QChar delimiter);
  static QString _normalize(const QString& cell);
  static bool _looksLikeValue(const QString& cell);

  // Stays empty when the source is built without a mapping.
  std::optional<CsvColumnMapping> mapping;
};

}  // namespace kv
