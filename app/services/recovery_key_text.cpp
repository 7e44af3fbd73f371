#include "app/services/recovery_key_text.h"

#include <utility>

namespace kv {

namespace {

// The regular-expression white-space class: ASCII white space, the space separators, the line and paragraph
// separators and the byte-order mark.
bool isRegexSpace(char16_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// What people paste between the groups: spaces of every kind, the zero-width space, hyphens and dashes, the
// minus sign, "_", "." and "-".
bool isSeparator(char16_t c) {
  return isRegexSpace(c) || c == 0x200B || (c >= 0x2010 && c <= 0x2015) || c == 0x2212 || c == u'_' ||
         c == u'.' || c == u'-';
}

// Trimmed as white space: the Unicode white-space characters and the byte-order mark.
bool isTrimSpace(char16_t c) { return isRegexSpace(c) || c == 0x85; }

QString trimmed(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isTrimSpace(text[begin].unicode())) ++begin;
  while (end > begin && isTrimSpace(text[end - 1].unicode())) --end;
  return text.sliced(begin, end - begin).toString();
}

int symbolValue(QChar c) {
  for (int i = 0; i < 32; ++i) {
    if (RecoveryKeyFormat::kAlphabet[i] == c.unicode()) return i;
  }
  return -1;
}

}  // namespace

RecoveryKeyArgumentError::RecoveryKeyArgumentError(QString name, QString message, int64_t value)
    : std::invalid_argument(message.toStdString()),
      name_(std::move(name)),
      message_(std::move(message)),
      value_(value) {}

QString RecoveryKeyFormat::encode(ByteView bytes) {
  if (bytes.size() != static_cast<size_t>(kRawKeyBytes)) {
    throw RecoveryKeyArgumentError(QStringLiteral("bytes"), QStringLiteral("must be 16 bytes"),
                                   static_cast<int64_t>(bytes.size()));
  }
  // Bit i of the 128-bit big-endian value (bit 0 the least significant); the two bits above 127 are zero.
  const auto bit = [&bytes](int i) -> int {
    if (i >= 8 * kRawKeyBytes) return 0;
    return (bytes[static_cast<size_t>(kRawKeyBytes - 1 - i / 8)] >> (i % 8)) & 1;
  };
  QString compact(kCompactLength, QChar(u'0'));
  for (int position = kCompactLength - 1; position >= 0; --position) {
    const int low = 5 * (kCompactLength - 1 - position);
    int value = 0;
    for (int b = 4; b >= 0; --b) value = (value << 1) | bit(low + b);
    compact[position] = QChar(kAlphabet[value]);
  }
  QString display = group(compact);
  compact.fill(QChar(u'0'));
  return display;
}

QString RecoveryKeyFormat::group(QStringView compact) {
  static constexpr int kGroupSizes[] = {5, 5, 5, 5, 6};
  QString out;
  out.reserve(compact.size() + 4);
  qsizetype at = 0;
  for (int size : kGroupSizes) {
    if (at >= compact.size()) break;
    if (at > 0) out += u'-';
    out += compact.mid(at, size);
    at += size;
  }
  return out;
}

QString RecoveryKeyFormat::_clean(QStringView text) {
  QString kept;
  kept.reserve(text.size());
  for (QChar c : text) {
    if (!isSeparator(c.unicode())) kept += c;
  }
  return kept.toUpper();
}

std::optional<QString> RecoveryKeyFormat::currentCompact(QStringView text) {
  QString cleaned = _clean(text);
  if (cleaned.size() == kCompactLength) {
    // Letters that look like digits; "U" is left as it is and so refused.
    cleaned.replace(u'O', u'0').replace(u'I', u'1').replace(u'L', u'1');
  }
  if (!isCurrentCompact(cleaned)) return std::nullopt;
  return cleaned;
}

bool RecoveryKeyFormat::isCurrentCompact(QStringView text) {
  if (text.size() != kCompactLength) return false;
  for (QChar c : text) {
    if (symbolValue(c) < 0) return false;
  }
  return symbolValue(text[0]) < 8;
}

QStringList RecoveryKeyFormat::kekInputs(QStringView typed) {
  if (std::optional<QString> compact = currentCompact(typed)) return {*compact};

  QStringList inputs;
  const QString t = trimmed(typed);
  QString u = t;
  u.remove(u' ').remove(u'-');
  u = u.toUpper();
  if (!t.isEmpty()) inputs.append(t);
  if (!u.isEmpty() && u != t) inputs.append(u);
  if (u.size() == 16) {
    const QString grouped = u.mid(0, 4) + u'-' + u.mid(4, 4) + u'-' + u.mid(8, 4) + u'-' + u.mid(12, 4);
    if (!inputs.contains(grouped)) inputs.append(grouped);
  }
  return inputs;
}

QString RecoveryKeyFormat::kekInputOf(QStringView key) {
  const QStringList inputs = kekInputs(key);
  // An empty derivation input would make a wrap that any empty entry opens.
  if (inputs.isEmpty()) {
    throw RecoveryKeyArgumentError(QStringLiteral("key"), QStringLiteral("must not be empty"),
                                   static_cast<int64_t>(key.size()));
  }
  return inputs.first();
}

}  // namespace kv
