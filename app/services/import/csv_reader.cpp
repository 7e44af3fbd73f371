#include "app/services/import/csv_reader.h"

#include "platform/crypto/secure_bytes.h"

#include <openssl/crypto.h>

#include <QScopeGuard>
#include <QStringDecoder>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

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

bool holdsNul(QByteArrayView bytes) { return !bytes.isEmpty() && std::memchr(bytes.data(), 0, bytes.size()); }

// U+0000 separates the parts of identity keys: decoded text never holds it. (UTF-8 is the one decoding whose
// result no plausibility check refuses for it.)
void dropNul(QString& text) {
  if (text.contains(QChar(u'\0'))) text.remove(QChar(u'\0'));
}

}  // namespace

std::optional<QString> CsvReader::_utf8(QByteArrayView bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  dropNul(text);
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

namespace {

// The delimiter the most of its kind outside quotes on the first line within the first 65,536 UTF-16 units.
// `units` gives the UTF-16 length of the character that starts at a position, 0 for the rest of one.
template <typename Char, typename Units>
QChar guessDelimiterOf(const Char* p, qsizetype n, Units units) {
  qsizetype seen = 0;
  bool quoted = false;
  int commas = 0, semicolons = 0, tabs = 0;
  for (qsizetype i = 0; i < n && seen < 65536; ++i) {
    const char16_t c = p[i];
    // Decoded text drops NUL: it takes no place here either.
    if (c == 0) continue;
    seen += units(p[i]);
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

}  // namespace

QChar CsvReader::guessDelimiter(QStringView text) {
  return guessDelimiterOf(text.utf16(), text.size(), [](char16_t) { return 1; });
}

QChar CsvReader::guessDelimiter(const CsvText& text) {
  if (!text.isUtf8()) return guessDelimiter(QStringView(text.text()));
  const QByteArrayView bytes = text.utf8();
  return guessDelimiterOf(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), [](unsigned char b) {
    if ((b & 0xC0) == 0x80) return 0;
    return b >= 0xF0 ? 2 : 1;
  });
}

namespace {

bool isContinuation(char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; }

QStringDecoder utf8Decoder() {
  return QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
}

// One field's characters as spans of the input: one span unless a doubled quote splits it, so most fields are
// made straight from the input with one exact allocation.
template <typename Char>
class FieldBuilder {
 public:
  ~FieldBuilder() {
    if (_joined.capacity()) OPENSSL_cleanse(_joined.data(), _joined.capacity() * sizeof(Char));
  }
  void append(const Char* s, qsizetype n) {
    if (n == 0) return;
    if (!_joining) {
      if (_first == nullptr) {
        _first = s;
        _size = n;
        return;
      }
      if (_first + _size == s) {
        _size += n;
        return;
      }
      _joined.assign(_first, _first + _size);
      _joining = true;
    }
    _joined.insert(_joined.end(), s, s + n);
  }
  template <typename Make>
  QString take(Make& make) {
    QString out;
    if (_joining) {
      out = make(_joined.data(), static_cast<qsizetype>(_joined.size()));
      std::fill(_joined.begin(), _joined.end(), Char(0));
      _joined.clear();
    } else if (_first != nullptr) {
      out = make(_first, _size);
    }
    _first = nullptr;
    _size = 0;
    _joining = false;
    return out;
  }

 private:
  const Char* _first = nullptr;
  qsizetype _size = 0;
  bool _joining = false;
  std::vector<Char> _joined;
};

// The record grammar over UTF-16 units or UTF-8 bytes: every character it acts on is ASCII, and no byte of a
// multi-byte UTF-8 sequence is, so both give the same records. `make` turns a field's units into text.
template <typename Char, typename Make>
QList<CsvRecord> parseUnits(const Char* p, qsizetype n, char16_t delimiter, std::optional<int> maxRecords,
                            std::optional<int> stopAfter, Make make) {
  QList<CsvRecord> records;
  if (n == 0) return records;
  FieldBuilder<Char> field;
  QStringList fields;
  bool atFieldStart = true;
  int line = 1, recordLine = 1, quoteLine = 1;

  const auto addField = [&] {
    if (fields.size() >= CsvReader::kMaxFields) throw ImportFormatException(ImportFormatError::invalidStructure);
    fields.append(field.take(make));
  };
  // True when the parse is to stop.
  const auto endRecord = [&]() -> bool {
    addField();
    CsvRecord record{recordLine, std::move(fields)};
    fields = QStringList();
    // Rows are mostly as wide as the one before.
    fields.reserve(record.fields.size());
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
        const qsizetype start = i;
        while (i < n && p[i] != u'"' && p[i] != u'\r' && p[i] != u'\n') ++i;
        field.append(p + start, i - start);
        if (i >= n) throw ImportFormatException(ImportFormatError::unterminatedQuote, quoteLine);
        if (p[i] == u'"') {
          if (i + 1 < n && p[i + 1] == u'"') {
            field.append(p + i, 1);
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        const qsizetype breakLength = (p[i] == u'\r' && i + 1 < n && p[i + 1] == u'\n') ? 2 : 1;
        field.append(p + i, breakLength);
        i += breakLength;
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
      if (atFieldStart && fields.isEmpty()) {
        // Blank lines make blank records, which are dropped: only their lines are counted.
        do {
          i += (p[i] == u'\r' && i + 1 < n && p[i + 1] == u'\n') ? 2 : 1;
          ++line;
        } while (i < n && (p[i] == u'\r' || p[i] == u'\n'));
        recordLine = line;
        continue;
      }
      i += (c == u'\r' && i + 1 < n && p[i + 1] == u'\n') ? 2 : 1;
      ++line;
      if (endRecord()) return records;
      recordLine = line;
      continue;
    }
    const qsizetype start = i;
    while (i < n && p[i] != delimiter && p[i] != u'\r' && p[i] != u'\n') ++i;
    field.append(p + start, i - start);
    atFieldStart = false;
  }
  if (!atFieldStart || !fields.isEmpty()) endRecord();
  return records;
}

}  // namespace

QList<CsvRecord> CsvReader::parse(QStringView input, QChar delimiter, std::optional<int> maxRecords,
                                  std::optional<int> stopAfter) {
  QStringView text = input;
  if (!text.isEmpty() && text.front() == QChar(0xFEFF)) text = text.sliced(1);
  return parseUnits(text.utf16(), text.size(), delimiter.unicode(), maxRecords, stopAfter,
                    [](const char16_t* s, qsizetype n) { return QString(reinterpret_cast<const QChar*>(s), n); });
}

QList<CsvRecord> CsvReader::parse(const CsvText& input, QChar delimiter, std::optional<int> maxRecords,
                                  std::optional<int> stopAfter) {
  if (!input.isUtf8()) return parse(QStringView(input.text()), delimiter, maxRecords, stopAfter);
  // The grammar over bytes needs an ASCII delimiter and no NUL, which the decoded text drops.
  if (delimiter.unicode() >= 0x80 || holdsNul(input.utf8())) {
    QString text = input.toString();
    const auto wipeText = qScopeGuard([&] { wipe(text); });
    return parse(QStringView(text), delimiter, maxRecords, stopAfter);
  }
  QByteArrayView bytes = input.utf8();
  if (bytes.startsWith("\xEF\xBB\xBF")) bytes = bytes.sliced(3);
  QStringDecoder decoder = utf8Decoder();
  return parseUnits(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), delimiter.unicode(),
                    maxRecords, stopAfter, [&decoder](const unsigned char* s, qsizetype n) -> QString {
                      // Most fields are ASCII, which widens without the decoder's work.
                      unsigned char high = 0;
                      for (qsizetype i = 0; i < n; ++i) high |= s[i];
                      if (high < 0x80) return QString::fromLatin1(reinterpret_cast<const char*>(s), n);
                      return decoder.decode(QByteArrayView(reinterpret_cast<const char*>(s), n));
                    });
}

CsvText::~CsvText() { wipe(_owned); }

CsvText CsvText::decode(QByteArrayView bytes) {
  if (bytes.size() > CsvReader::kMaxFileBytes) throw ImportFormatException(ImportFormatError::tooLarge);
  const auto* u = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() >= 3 && u[0] == 0xEF && u[1] == 0xBB && u[2] == 0xBF) {
    if (!CsvReader::_isUtf8(bytes.sliced(3))) throw notUtf8();
    return CsvText(bytes.sliced(3));
  }
  const bool utf16 = (bytes.size() >= 2 && ((u[0] == 0xFF && u[1] == 0xFE) || (u[0] == 0xFE && u[1] == 0xFF))) ||
                     CsvReader::_utf16WithoutBom(bytes);
  if (!utf16 && CsvReader::_isUtf8(bytes)) return CsvText(bytes);
  return CsvText(Owned{}, CsvReader::decodeText(bytes));
}

QString CsvText::toString() const {
  if (!isUtf8()) return *_text;
  QStringDecoder decoder = utf8Decoder();
  QString text = decoder.decode(_utf8);
  dropNul(text);
  return text;
}

QString CsvText::head(qsizetype units) const {
  if (!isUtf8()) {
    QStringView rest(*_text);
    while (!rest.isEmpty() && rest.front().isSpace()) rest = rest.sliced(1);
    return rest.first(std::min(rest.size(), units)).toString();
  }
  // ASCII white space (and NUL, which decoding drops) is passed over as bytes; the rest is decoded a piece at a
  // time, cut only where a character starts, and each piece's leading white space dropped until a character that is
  // not white space comes. Each byte is looked at once, and only the characters kept are held.
  const auto* bytes = reinterpret_cast<const unsigned char*>(_utf8.data());
  const qsizetype n = _utf8.size();
  qsizetype at = 0;
  const auto asciiSpace = [](unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r') || b == 0; };
#if defined(__SSE2__)
  // Sixteen bytes at a time while all are white space: a file of blank lines costs about what its UTF-8 check does.
  const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), four = _mm_set1_epi8(4);
  while (at + 16 <= n) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    const __m128i fromTab = _mm_sub_epi8(x, tab);
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(fromTab, four), fromTab);
    const __m128i blank = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(x, space), _mm_cmpeq_epi8(x, _mm_setzero_si128())), control);
    if (_mm_movemask_epi8(blank) != 0xFFFF) break;
    at += 16;
  }
#endif
  while (at < n && asciiSpace(bytes[at])) ++at;
  QStringDecoder decoder = utf8Decoder();
  QString out;
  bool leading = true;
  constexpr qsizetype kPiece = 4096;
  while (at < n && out.size() < units) {
    qsizetype end = std::min(n, at + kPiece);
    while (end < n && end > at && isContinuation(_utf8[end])) --end;
    if (end == at) end = std::min(n, at + 4);
    QString piece = decoder.decode(_utf8.sliced(at, end - at));
    at = end;
    dropNul(piece);
    QStringView rest(piece);
    if (leading) {
      while (!rest.isEmpty() && rest.front().isSpace()) rest = rest.sliced(1);
      leading = rest.isEmpty();
    }
    out += rest.first(std::min(rest.size(), units - out.size()));
    wipe(piece);
  }
  return out;
}

bool CsvReader::_isUtf8(QByteArrayView bytes) {
  // Decoded in pieces cut where a character starts, so each piece fails exactly where the whole would.
  constexpr qsizetype kPiece = 65536;
  QString scratch(std::min(bytes.size(), kPiece), Qt::Uninitialized);
  QStringDecoder decoder = utf8Decoder();
  qsizetype at = 0;
  bool ok = true;
  while (ok && at < bytes.size()) {
    qsizetype end = std::min(bytes.size(), at + kPiece);
    for (int back = 0; back < 3 && end < bytes.size() && end > at + 1 && isContinuation(bytes[end]); ++back) --end;
    decoder.appendToBuffer(scratch.data(), bytes.sliced(at, end - at));
    ok = !decoder.hasError();
    at = end;
  }
  wipe(scratch);
  return ok;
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
