#include "app/services/import/csv_reader.h"

#include <QStringDecoder>

#include <array>

namespace kv {
namespace {

ImportFormatException notUtf8() { return ImportFormatException(ImportFormatError::notUtf8); }

// The code page's characters for bytes 0x80 to 0x9F; 0 marks the bytes it leaves undefined.
constexpr std::array<char16_t, 32> kCp1254High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0,      0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0,      0x0178};

char16_t cp1254(unsigned char b) {
  if (b < 0x80) return b;
  if (b < 0xA0) return kCp1254High[b - 0x80];
  switch (b) {
    case 0xD0: return 0x011E;
    case 0xDD: return 0x0130;
    case 0xDE: return 0x015E;
    case 0xF0: return 0x011F;
    case 0xFD: return 0x0131;
    case 0xFE: return 0x015F;
    default: return b;
  }
}

bool isFormulaStarter(QChar c) {
  return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r';
}

}  // namespace

std::optional<QString> CsvReader::_utf8(QByteArrayView bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

std::optional<CsvReader::ByteOrder> CsvReader::_utf16WithoutBom(QByteArrayView bytes) {
  const qsizetype sample = std::min<qsizetype>(bytes.size(), 4096);
  if (sample < 4 || bytes.size() % 2 != 0) return std::nullopt;
  const qsizetype pairs = sample / 2;
  qsizetype z1 = 0, z2 = 0;
  for (qsizetype i = 0; i + 1 < sample; i += 2) {
    if (bytes[i] == 0) ++z1;
    if (bytes[i + 1] == 0) ++z2;
  }
  if (z2 * 10 >= pairs * 6 && z1 * 10 <= pairs) return ByteOrder::little;
  if (z1 * 10 >= pairs * 6 && z2 * 10 <= pairs) return ByteOrder::big;
  return std::nullopt;
}

std::optional<QString> CsvReader::_utf16(QByteArrayView bytes, qsizetype offset, ByteOrder order) {
  const qsizetype n = bytes.size() - offset;
  if (n < 0 || n % 2 != 0) return std::nullopt;
  QString text(n / 2, Qt::Uninitialized);
  char16_t* out = reinterpret_cast<char16_t*>(text.data());
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data()) + offset;
  bool expectLow = false;
  for (qsizetype i = 0; i < n / 2; ++i) {
    const unsigned char a = in[2 * i], b = in[2 * i + 1];
    const char16_t unit = order == ByteOrder::little ? char16_t(a | (b << 8)) : char16_t((a << 8) | b);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (expectLow != low) return std::nullopt;
    expectLow = high;
    out[i] = unit;
  }
  if (expectLow) return std::nullopt;
  return text;
}

std::optional<QString> CsvReader::_windows1254(QByteArrayView bytes) {
  QString text(bytes.size(), Qt::Uninitialized);
  char16_t* out = reinterpret_cast<char16_t*>(text.data());
  for (qsizetype i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    const char16_t c = cp1254(b);
    if (c == 0 && b != 0) return std::nullopt;
    out[i] = c;
  }
  return text;
}

std::optional<QString> CsvReader::_plausible(QString text) {
  if (text.isEmpty()) return std::nullopt;
  if (text.back() == QChar(0x1A)) text.chop(1);
  bool separator = false;
  for (const QChar c : std::as_const(text)) {
    const char16_t u = c.unicode();
    if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0x7F) return std::nullopt;
    if (u == u'\t' || u == u'\n' || u == u'\r' || u == u',' || u == u';' || u == u'[' || u == u'{') separator = true;
  }
  if (!separator) return std::nullopt;
  return text;
}

QString CsvReader::decodeText(QByteArrayView bytes) {
  if (bytes.size() > kMaxFileBytes) throw ImportFormatException(ImportFormatError::tooLarge);
  const auto checked = [](std::optional<QString> decoded) -> QString {
    if (!decoded) throw notUtf8();
    auto plausible = _plausible(std::move(*decoded));
    if (!plausible) throw notUtf8();
    return std::move(*plausible);
  };
  const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
    auto text = _utf8(bytes.sliced(3));
    if (!text) throw notUtf8();
    return std::move(*text);
  }
  if (bytes.size() >= 2 && u[0] == 0xFF && u[1] == 0xFE) return checked(_utf16(bytes, 2, ByteOrder::little));
  if (bytes.size() >= 2 && u[0] == 0xFE && u[1] == 0xFF) return checked(_utf16(bytes, 2, ByteOrder::big));
  if (const auto order = _utf16WithoutBom(bytes)) return checked(_utf16(bytes, 0, *order));
  if (auto text = _utf8(bytes)) return std::move(*text);
  return checked(_windows1254(bytes));
}

QChar CsvReader::guessDelimiter(QStringView text) {
  const qsizetype n = std::min<qsizetype>(text.size(), 65536);
  bool quoted = false;
  int commas = 0, semicolons = 0, tabs = 0;
  for (qsizetype i = 0; i < n; ++i) {
    const QChar c = text[i];
    if (c == u'"') {
      quoted = !quoted;
    } else if (!quoted) {
      if (c == u'\n' || c == u'\r') break;
      if (c == u',') ++commas;
      else if (c == u';') ++semicolons;
      else if (c == u'\t') ++tabs;
    }
  }
  if (semicolons > commas && semicolons >= tabs) return u';';
  if (tabs > commas && tabs > semicolons) return u'\t';
  return u',';
}

QList<CsvRecord> CsvReader::parse(QStringView input, QChar delimiterChar, std::optional<int> maxRecords,
                                  std::optional<int> stopAfter) {
  QList<CsvRecord> records;
  QStringView text = input;
  if (!text.isEmpty() && text.front() == QChar(0xFEFF)) text = text.sliced(1);
  if (text.isEmpty()) return records;
  const char16_t delimiter = delimiterChar.unicode();
  const char16_t* p = text.utf16();
  const qsizetype n = text.size();

  QString field;
  QStringList fields;
  bool atFieldStart = true;
  int line = 1, recordLine = 1, quoteLine = 1;

  const auto addField = [&] {
    if (fields.size() >= kMaxFields) throw ImportFormatException(ImportFormatError::invalidStructure);
    fields.append(std::move(field));
    field = QString();
  };
  // True when the parse is to stop.
  const auto endRecord = [&]() -> bool {
    addField();
    CsvRecord record{recordLine, std::move(fields)};
    fields = QStringList();
    atFieldStart = true;
    if (!record.isBlank()) {
      if (maxRecords && records.size() >= *maxRecords) throw ImportFormatException(ImportFormatError::tooManyRows);
      records.append(std::move(record));
    }
    return stopAfter && records.size() >= *stopAfter;
  };
  if (stopAfter && *stopAfter <= 0) return records;

  qsizetype i = 0;
  while (i < n) {
    const char16_t c = p[i];
    if (c == u'"' && atFieldStart) {
      // A quoted part: runs to the closing quote; a doubled quote stands for one.
      atFieldStart = false;
      quoteLine = line;
      ++i;
      for (;;) {
        qsizetype start = i;
        while (i < n && p[i] != u'"' && p[i] != u'\r' && p[i] != u'\n') ++i;
        field.append(QStringView(p + start, i - start));
        if (i >= n) throw ImportFormatException(ImportFormatError::unterminatedQuote, quoteLine);
        if (p[i] == u'"') {
          if (i + 1 < n && p[i + 1] == u'"') {
            field.append(u'"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        if (p[i] == u'\r' && i + 1 < n && p[i + 1] == u'\n') {
          field.append(u"\r\n");
          i += 2;
        } else {
          field.append(QChar(p[i]));
          ++i;
        }
        ++line;
      }
      continue;
    }
    if (c == delimiter) {
      addField();
      atFieldStart = true;
      ++i;
      continue;
    }
    if (c == u'\r' || c == u'\n') {
      i += (c == u'\r' && i + 1 < n && p[i + 1] == u'\n') ? 2 : 1;
      ++line;
      if (endRecord()) return records;
      recordLine = line;
      continue;
    }
    const qsizetype start = i;
    while (i < n && p[i] != delimiter && p[i] != u'\r' && p[i] != u'\n') ++i;
    field.append(QStringView(p + start, i - start));
    atFieldStart = false;
  }
  if (!atFieldStart || !fields.isEmpty()) endRecord();
  return records;
}

bool CsvFormulaGuard::_isPrefixed(QStringView cell) {
  qsizetype k = 0;
  while (k < cell.size() && cell[k] == u'\'') ++k;
  return k >= 1 && cell.size() > k && isFormulaStarter(cell[k]);
}

QString CsvFormulaGuard::restore(const QString& cell) { return _isPrefixed(cell) ? cell.mid(1) : cell; }

bool CsvFormulaGuard::_needsPrefix(QStringView cell) {
  return (!cell.isEmpty() && isFormulaStarter(cell.front())) || _isPrefixed(cell);
}

}  // namespace kv
