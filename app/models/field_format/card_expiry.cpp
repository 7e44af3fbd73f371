/*
 * Reads card expiry dates in several spellings, writes them in one stored form and formats them
 * while they are typed. tryParse and leadingMonth first pass their text through _prepare, which
 * bounds its length and reduces whitespace to single blanks, so the patterns need to allow for no
 * more than one blank at a time. formatTyping works on the bare digits instead and checks no month
 * range.
 */
#include "app/models/field_format/card_expiry.h"

#include "app/models/field_format/text_rules.h"

#include <QDate>
#include <QRegularExpression>

namespace kv {

namespace {

using namespace field_format_text;

const QRegularExpression& separatedPattern() {
  static const QRegularExpression re(QStringLiteral("^([0-9]{1,2}) ?[/\\-. ] ?([0-9]{2}|[0-9]{4})$"));
  return re;
}
const QRegularExpression& yearFirstPattern() {
  static const QRegularExpression re(QStringLiteral("^([0-9]{4}) ?[/\\-.] ?([0-9]{1,2})$"));
  return re;
}
const QRegularExpression& compactPattern() {
  static const QRegularExpression re(QStringLiteral("^([0-9]{2})([0-9]{2}|[0-9]{4})$"));
  return re;
}
const QRegularExpression& leadingMonthPattern() {
  static const QRegularExpression re(QStringLiteral("^([0-9]{1,2})(?:[ /\\-.]|$)"));
  return re;
}
const QRegularExpression& fourOrSixDigitsPattern() {
  static const QRegularExpression re(QStringLiteral("^([0-9]{2})[0-9]{2}(?:[0-9]{2})?$"));
  return re;
}

constexpr qsizetype kMaxRawLength = 64;
constexpr qsizetype kMaxPreparedLength = 16;

}  // namespace

QString CardExpiry::_two(int number) { return QStringLiteral("%1").arg(number, 2, 10, QLatin1Char('0')); }

std::optional<QString> CardExpiry::_prepare(QStringView text) {
  // The raw length is checked before any copying, and the tighter limit applies after whitespace
  // is collapsed, so generous spacing alone does not reject an expiry of up to 64 characters.
  if (text.size() > kMaxRawLength) return std::nullopt;
  const QString t = trimmed(text);
  QString out;
  out.reserve(t.size());
  bool inSpace = false;
  for (QChar c : t) {
    if (isWhitespace(c)) {
      if (!inSpace) out.append(u' ');
      inSpace = true;
    } else {
      out.append(c);
      inSpace = false;
    }
  }
  if (out.size() > kMaxPreparedLength) return std::nullopt;
  return out;
}

std::optional<CardExpiry> CardExpiry::tryParse(QStringView text) {
  const std::optional<QString> prepared = _prepare(text);
  if (!prepared || prepared->isEmpty()) return std::nullopt;
  int month = 0;
  int year = 0;
  // The patterns exclude one another by where the separator stands: "05-26" has it after at most
  // two digits, "2026-05" after four, and "0526" has none. Six bare digits are read month first,
  // so "202605" gives month 20 and is refused below.
  if (QRegularExpressionMatch m = separatedPattern().match(*prepared); m.hasMatch()) {
    month = m.capturedView(1).toInt();
    year = m.capturedView(2).toInt();
  } else if (QRegularExpressionMatch m = yearFirstPattern().match(*prepared); m.hasMatch()) {
    year = m.capturedView(1).toInt();
    month = m.capturedView(2).toInt();
  } else if (QRegularExpressionMatch m = compactPattern().match(*prepared); m.hasMatch()) {
    month = m.capturedView(1).toInt();
    year = m.capturedView(2).toInt();
  } else {
    return std::nullopt;
  }
  if (month < 1 || month > 12) return std::nullopt;
  // Two-digit years belong to this century: 26 becomes 2026.
  if (year <= 99) year += 2000;
  return CardExpiry{month, year};
}

QString CardExpiry::toStorage(const CardExpiry& expiry) {
  // The remainder of a negative year is negative in C++; adding 100 and reducing again keeps the
  // result in 0 to 99. For 2026 this is 26, then 126, then 26.
  return _two(expiry.month) + u'/' + _two(((expiry.year % 100) + 100) % 100);
}

QString CardExpiry::normalize(QStringView text) {
  const std::optional<CardExpiry> expiry = tryParse(text);
  return expiry ? toStorage(*expiry) : trimmed(text);
}

QString CardExpiry::formatTyping(QStringView text) {
  QString d = digitsOnly(text);
  if (d.isEmpty()) return {};
  // No month starts with 2 to 9, so a typed "5" becomes "05" at once.
  if (d[0] != u'0' && d[0] != u'1') d.prepend(u'0');
  // "13" cannot be a month, so it is read as month 01 followed by a year digit and becomes "01/3".
  if (d.size() >= 2 && d[0] == u'1' && d[1] > u'2') d.prepend(u'0');
  // A year beginning with 20 may be typed in full: "05202" stays "05/202" until the sixth digit,
  // and "052026" then shrinks to "05/26". Other surplus digits are cut below.
  if (d.size() > 4 && d[2] == u'2' && d[3] == u'0') {
    if (d.size() == 5) return d.left(2) + u'/' + d.mid(2, 3);
    return d.left(2) + u'/' + d.mid(4, 2);
  }
  d.truncate(4);
  if (d.size() < 3) return d;
  return d.left(2) + u'/' + d.mid(2);
}

bool CardExpiry::isExpired(const CardExpiry& expiry, const QDateTime& now) {
  // December moves on to January of the next year, because QDate has no month 13.
  const QDate firstOfNext =
      expiry.month == 12 ? QDate(expiry.year + 1, 1, 1) : QDate(expiry.year, expiry.month + 1, 1);
  return now.toLocalTime().date() >= firstOfNext;
}

// The result is not range-checked: "13/2" gives 13, which lets the caller see the bad month. Three
// bare digits such as "052" give none.
std::optional<int> CardExpiry::leadingMonth(QStringView text) {
  const std::optional<QString> prepared = _prepare(text);
  if (!prepared) return std::nullopt;
  if (QRegularExpressionMatch m = leadingMonthPattern().match(*prepared); m.hasMatch()) {
    return m.capturedView(1).toInt();
  }
  if (QRegularExpressionMatch m = fourOrSixDigitsPattern().match(*prepared); m.hasMatch()) {
    return m.capturedView(1).toInt();
  }
  return std::nullopt;
}

}  // namespace kv
