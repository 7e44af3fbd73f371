#pragma once

#include "app/services/import/csv_reader.h"
#include "app/services/import/import_records.h"
#include "platform/json/json.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace kv {

// The size limits of one candidate, checked before it enters a result.
class ImportChecks {
 public:
  static constexpr qsizetype kMaxText = 65536;
  static constexpr qsizetype kMaxNotes = 262144;
  static constexpr qsizetype kMaxCustomFields = 200;
  // Tags are capped like custom fields: one huge cell must not yield millions of names.
  static constexpr qsizetype kMaxTags = 200;

  static bool withinLimits(const ImportCandidate& candidate);
  static bool hasContent(const ImportCandidate& candidate);
};

// Accepts or skips the candidates of one reading.
class ImportCollector {
 public:
  static constexpr int kMaxRows = 10000;

  QList<ImportCandidate> candidates;
  QList<ImportSkippedRow> skipped;
  QList<ImportNotCarried> notCarried;
  int passkeysSkipped = 0;
  int unsupportedCredentials = 0;
  int rows = 0;

  void add(ImportCandidate candidate);
  void skip(int number, ImportSkipReason reason, ImportRowUnit unit = ImportRowUnit::line,
            std::optional<QString> part = std::nullopt);
  void addNotCarried(ImportNotCarried value);
  // Counts one source item; throws tooManyRows past the limit.
  void countRow();
  ImportParseResult result(QStringList ignoredColumns = {}) const;
};

struct ImportTotp {
  bool dropped = false;
  std::optional<QString> seed;
};

// Normalisation of source values into the vault's forms.
class ImportValues {
 public:
  static QString title(const QString& value, const QString& fallback, const QString& url = QString(),
                       const QString& username = QString());
  static QString folder(const QString& text);
  // At most kMaxTags + 1 names: a candidate with more is over the limit.
  static QStringList tags(const QString& text);
  static std::optional<QStringList> tagLineNames(const QString& text);
  static std::pair<QList<ImportCustomField>, QStringList> tagsLine(const QList<ImportCustomField>& fields);
  static ImportTotp totp(const QString& text);
  // The parts between line breaks (CR LF, CR or LF), empty ones kept; a regular expression's split, without one.
  static QStringList lines(const QString& text);
  static QString join(const QStringList& texts, const QString& separator = QStringLiteral(" "));
  static QList<ImportCustomField> namedFields(const QList<std::pair<ImportFieldLabel, QString>>& entries,
                                              const QSet<ImportFieldLabel>& hidden = {});
  static QString expiry(const QString& month, const QString& year);
  static QString expiryText(const QString& text);
  static QString cardNumber(const QString& text);
  static QString dateText(const QString& text);
  static QString isoDate(long long year, long long month, long long day);
  static bool looksLikeIban(const QString& text);
  static QString iban(const QString& text);
};

// Guarded JSON decoding and tolerant access to decoded values.
class ImportJson {
 public:
  // Malformed JSON: invalidStructure; JSON beyond the guard's caps: the guard's own error.
  static Json decodeText(const QString& text);
  // The same for text that may still be UTF-8 bytes, decoded straight from them.
  static Json decode(const CsvText& text);
  static const Json* map(const Json& value);
  static const Json* member(const Json& object, const char* key);
  static const Json& list(const Json& value);
  // A member that is an object or a list; an empty one when it is missing or of another type.
  static const Json& objectAt(const Json& object, const char* key);
  static const Json& listAt(const Json& object, const char* key);
  // The text, after leading white space, opens a JSON object.
  static bool opensObject(const QString& text);
  static QString str(const Json& value);
  static QString str(const Json& object, const char* key);
  static std::optional<long long> integer(const Json& value);
};

// A CSV file as header and rows, with column lookup by header words.
class CsvTable {
 public:
  QStringList header;
  QHash<QString, int> columns;
  QList<CsvRecord> rows;
  CsvRecord headerRecord;

  static CsvTable read(QStringView text, QChar delimiter = u',');
  static CsvTable read(const CsvText& text, QChar delimiter = u',');
  std::optional<int> column(const QStringList& words) const;
  QSet<QString> names() const;
  QStringList unknownColumns(const QSet<QString>& known) const;
};

}  // namespace kv
