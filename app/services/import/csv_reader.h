#pragma once

#include "app/services/import/import_records.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

namespace kv {

struct CsvRecord {
  int line = 1;
  QStringList fields;

  bool isBlank() const { return fields.size() == 1 && fields.front().isEmpty(); }
  // "" for none, a negative index or one beyond the last field: a short row reads as empty cells.
  QString valueAt(std::optional<int> index) const {
    return index && *index >= 0 && *index < fields.size() ? fields.at(*index) : QString();
  }
};

// Decodes export bytes into text and text into CSV records within fixed limits.
class CsvReader {
 public:
  static constexpr qsizetype kMaxFileBytes = 16777216;
  static constexpr int kMaxFields = 1000;

  // Throws ImportFormatException tooLarge or notUtf8.
  static QString decodeText(QByteArrayView bytes);
  static QChar guessDelimiter(QStringView text);
  // Non-blank records in text order; throws invalidStructure, unterminatedQuote or tooManyRows.
  static QList<CsvRecord> parse(QStringView text, QChar delimiter = u',', std::optional<int> maxRecords = std::nullopt,
                                std::optional<int> stopAfter = std::nullopt);

  enum class ByteOrder { little, big };
  static std::optional<ByteOrder> _utf16WithoutBom(QByteArrayView bytes);
  static std::optional<QString> _utf16(QByteArrayView bytes, qsizetype offset, ByteOrder order);
  static std::optional<QString> _windows1254(QByteArrayView bytes);
  static std::optional<QString> _utf8(QByteArrayView bytes);
  // The text when it passes, with one trailing end-of-file mark removed; none otherwise.
  static std::optional<QString> _plausible(QString text);
};

// The apostrophe that keeps spreadsheet programs from reading a cell of the plain export as a formula.
class CsvFormulaGuard {
 public:
  static bool _isPrefixed(QStringView cell);
  static QString restore(const QString& cell);
  static bool _needsPrefix(QStringView cell);
};

}  // namespace kv
