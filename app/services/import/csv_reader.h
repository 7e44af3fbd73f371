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

// An export's text to be read as CSV: a decoded text, or UTF-8 bytes already checked to decode cleanly. A large
// UTF-8 file then never exists twice (bytes as text beside its parsed fields).
class CsvText {
 public:
  // The caller keeps `text` alive while this is read.
  explicit CsvText(const QString& text) : _text(&text) {}
  ~CsvText();
  CsvText(const CsvText&) = delete;
  CsvText& operator=(const CsvText&) = delete;
  CsvText(CsvText&& other) noexcept
      : _owned(std::move(other._owned)), _text(other._text == &other._owned ? &_owned : other._text),
        _utf8(other._utf8) {}
  CsvText& operator=(CsvText&&) = delete;

  // CsvReader::decodeText's rules and errors. UTF-8 bytes are kept as the caller's bytes, which must outlive this.
  static CsvText decode(QByteArrayView bytes);

  bool isUtf8() const { return _text == nullptr; }
  // The text (not UTF-8) or the bytes (UTF-8).
  const QString& text() const { return *_text; }
  QByteArrayView utf8() const { return _utf8; }
  // The whole text; decoded here when it is bytes (the caller wipes that copy).
  QString toString() const;
  // The first `units` characters after any leading white space (fewer at the end of the text).
  QString head(qsizetype units) const;

 private:
  struct Owned {};
  CsvText(Owned, QString owned) : _owned(std::move(owned)), _text(&_owned) {}
  explicit CsvText(QByteArrayView utf8) : _text(nullptr), _utf8(utf8) {}

  QString _owned;
  const QString* _text;
  QByteArrayView _utf8;
};

// Decodes export bytes into text and text into CSV records within fixed limits.
class CsvReader {
 public:
  static constexpr qsizetype kMaxFileBytes = 16777216;
  static constexpr int kMaxFields = 1000;

  // Throws ImportFormatException tooLarge or notUtf8.
  static QString decodeText(QByteArrayView bytes);
  static QChar guessDelimiter(QStringView text);
  static QChar guessDelimiter(const CsvText& text);
  // Non-blank records in text order; throws invalidStructure, unterminatedQuote or tooManyRows.
  static QList<CsvRecord> parse(QStringView text, QChar delimiter = u',', std::optional<int> maxRecords = std::nullopt,
                                std::optional<int> stopAfter = std::nullopt);
  static QList<CsvRecord> parse(const CsvText& text, QChar delimiter = u',',
                                std::optional<int> maxRecords = std::nullopt, std::optional<int> stopAfter = std::nullopt);

  enum class ByteOrder { little, big };
  static std::optional<ByteOrder> _utf16WithoutBom(QByteArrayView bytes);
  static std::optional<QString> _utf16(QByteArrayView bytes, qsizetype offset, ByteOrder order);
  static std::optional<QString> _windows1254(QByteArrayView bytes);
  static std::optional<QString> _utf8(QByteArrayView bytes);
  // Whether _utf8 would succeed, without holding the decoded text.
  static bool _isUtf8(QByteArrayView bytes);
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
