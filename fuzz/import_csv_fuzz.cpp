// libFuzzer harness for the decoding and parsing of import CSV files: every byte of an export comes from outside.
// Self-contained: the reader's sources are compiled in here. A crash, hang or broken promise below is a finding.
#include "app/services/import/csv_reader.cpp"
#include "app/services/import/import_records.cpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QString text;
  try {
    text = kv::CsvReader::decodeText(bytes);
  } catch (const kv::ImportFormatException& e) {
    if (e.error != kv::ImportFormatError::notUtf8 && e.error != kv::ImportFormatError::tooLarge) std::abort();
    text = QString::fromUtf8(bytes);
  }
  const QChar delimiter = kv::CsvReader::guessDelimiter(text);
  if (delimiter != u',' && delimiter != u';' && delimiter != u'\t') std::abort();
  try {
    const QList<kv::CsvRecord> records = kv::CsvReader::parse(text, delimiter, 10001);
    int lastLine = 0;
    for (const kv::CsvRecord& r : records) {
      // Records come in text order, are never blank and never wider than the field limit.
      if (r.line <= lastLine || r.isBlank() || r.fields.size() > kv::CsvReader::kMaxFields) std::abort();
      lastLine = r.line;
    }
    const QList<kv::CsvRecord> first = kv::CsvReader::parse(text, delimiter, std::nullopt, 1);
    if (first.size() > 1 || (!records.isEmpty() && (first.isEmpty() || first[0].fields != records[0].fields)))
      std::abort();
  } catch (const kv::ImportFormatException&) {
  }
  // UTF-8 read straight from the bytes gives exactly what the decoded text gives, errors included.
  try {
    const kv::CsvText direct = kv::CsvText::decode(bytes);
    if (direct.isUtf8()) {
      if (direct.toString() != text || kv::CsvReader::guessDelimiter(direct) != delimiter) std::abort();
      const auto records = [&](const auto& input) {
        try {
          QList<QStringList> out;
          for (const kv::CsvRecord& r : kv::CsvReader::parse(input, delimiter, 10001)) out.append(r.fields);
          return std::pair(out, -1);
        } catch (const kv::ImportFormatException& e) {
          return std::pair(QList<QStringList>(), static_cast<int>(e.error) * 100000 + e.row.value_or(0));
        }
      };
      if (records(direct) != records(QStringView(text))) std::abort();
    }
  } catch (const kv::ImportFormatException&) {
  }
  for (qsizetype i = 0; i < std::min<qsizetype>(text.size(), 64); ++i) {
    const QString cell = text.left(i);
    // The formula guard's pair: what the export prefixes, restore gives back exactly.
    if (kv::CsvFormulaGuard::_needsPrefix(cell) && kv::CsvFormulaGuard::restore(u'\'' + cell) != cell) std::abort();
  }
  return 0;
}
