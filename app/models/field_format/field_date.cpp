/*
 * Parses, stores and displays calendar dates under the order and separator of a language. Text can
 * be read in two ways: parseUnambiguous accepts only spellings whose order is clear without a
 * style, and parseInput uses the style to settle the rest. Both build their dates through _make,
 * which enforces the accepted range. toStorage writes ISO text, and display reads stored text
 * without relying on the style, which then affects only the output.
 */
#include "app/models/field_format/field_date.h"

#include "app/models/field_format/card_expiry.h"
#include "app/models/field_format/text_rules.h"

#include <QRegularExpression>

namespace kv {

namespace {

using namespace field_format_text;

const QRegularExpression& isoPattern() {
  static const QRegularExpression re(QStringLiteral("^([0-9]{4})-([0-9]{1,2})-([0-9]{1,2})$"));
  return re;
}
const QRegularExpression& yearFirstPattern() {
  static const QRegularExpression re(QStringLiteral("^([0-9]{4})[./]([0-9]{1,2})[./]([0-9]{1,2})$"));
  return re;
}
const QRegularExpression& dottedPattern() {
  static const QRegularExpression re(QStringLiteral("^([0-9]{1,2})\\.([0-9]{1,2})\\.([0-9]{4})$"));
  return re;
}
const QRegularExpression& slashOrDashPattern() {
  static const QRegularExpression re(QStringLiteral("^([0-9]{1,2})[/-]([0-9]{1,2})[/-]([0-9]{4})$"));
  return re;
}
const QRegularExpression& anySepPattern() {
  // The Unicode option widens \s to separators such as the no-break space. Digits stay limited to
  // 0 to 9, since they are spelled out as ranges.
  static const QRegularExpression re(
      QStringLiteral("^([0-9]{1,4})[./\\-\\s]([0-9]{1,2})[./\\-\\s]([0-9]{1,4})$"),
      QRegularExpression::UseUnicodePropertiesOption);
  return re;
}

int number(const QRegularExpressionMatch& m, int group) { return m.capturedView(group).toInt(); }

std::optional<QDate> ymdOf(const QRegularExpressionMatch& m) {
  return FieldDate::_make(number(m, 1), number(m, 2), number(m, 3));
}

}  // namespace

DateStyle DateStyle::forLanguage(QStringView languageCode) {
  if (languageCode == u"en") return {DateOrder::mdy, QStringLiteral("/")};
  if (languageCode == u"tr" || languageCode == u"de" || languageCode == u"ru") {
    return {DateOrder::dmy, QStringLiteral(".")};
  }
  if (languageCode == u"ja" || languageCode == u"zh") return {DateOrder::ymd, QStringLiteral("/")};
  // Languages not named above, and codes with a region such as "en-US", get day first with
  // slashes.
  return {DateOrder::dmy, QStringLiteral("/")};
}

std::optional<QDate> FieldDate::_make(int year, int month, int day) {
  if (year < 1900 || year > 2199 || month < 1 || month > 12 || day < 1) return std::nullopt;
  // QDate does not roll over: 30 February gives an invalid date, not one in March, and is refused
  // here.
  const QDate date(year, month, day);
  if (!date.isValid() || date.year() != year || date.month() != month || date.day() != day)
    return std::nullopt;
  return date;
}

std::optional<QDate> FieldDate::parseIso(QStringView text) {
  const QRegularExpressionMatch m = isoPattern().match(trimmed(text));
  if (!m.hasMatch()) return std::nullopt;
  return ymdOf(m);
}

std::optional<QDate> FieldDate::parseUnambiguous(QStringView text) {
  const QString t = trimmed(text);
  if (QRegularExpressionMatch m = isoPattern().match(t); m.hasMatch()) return ymdOf(m);
  if (QRegularExpressionMatch m = yearFirstPattern().match(t); m.hasMatch()) return ymdOf(m);
  if (QRegularExpressionMatch m = dottedPattern().match(t); m.hasMatch()) {
    // Dotted dates are always read day first, so "03.04.2026" is 3 April.
    return _make(number(m, 3), number(m, 2), number(m, 1));
  }
  if (QRegularExpressionMatch m = slashOrDashPattern().match(t); m.hasMatch()) {
    const int a = number(m, 1);
    const int b = number(m, 2);
    const int y = number(m, 3);
    // Equal numbers give the same date in either order, so 05/05/2026 is accepted.
    if (a == b) return _make(y, a, a);
    // A number above 12 can only be the day: 25/04/2026 and 04/25/2026 both mean 25 April. When
    // both are 12 or less and differ, as in 03/04/2026, the order stays open and nothing is
    // returned.
    if (a > 12 && b <= 12) return _make(y, b, a);
    if (b > 12 && a <= 12) return _make(y, a, b);
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<QDate> FieldDate::parseInput(QStringView text, const DateStyle& style) {
  const QString t = trimmed(text);
  if (t.isEmpty()) return std::nullopt;
  // ISO text is accepted under every style; with a day-first style the year position check below
  // would refuse it.
  if (std::optional<QDate> iso = parseIso(t)) return iso;
  int p1 = 0;
  int p2 = 0;
  int p3 = 0;
  if (QRegularExpressionMatch m = anySepPattern().match(t); m.hasMatch()) {
    const int yearGroup = style.order == DateOrder::ymd ? 1 : 3;
    // The year must have four digits in the place the style gives it, so "03/04/26" is refused and
    // no century is assumed.
    if (m.capturedLength(yearGroup) != 4) return std::nullopt;
    p1 = number(m, 1);
    p2 = number(m, 2);
    p3 = number(m, 3);
  } else if (t.size() == 8 && allDigits(t)) {
    if (style.order == DateOrder::ymd) {
      p1 = QStringView(t).mid(0, 4).toInt();
      p2 = QStringView(t).mid(4, 2).toInt();
      p3 = QStringView(t).mid(6, 2).toInt();
    } else {
      p1 = QStringView(t).mid(0, 2).toInt();
      p2 = QStringView(t).mid(2, 2).toInt();
      p3 = QStringView(t).mid(4, 4).toInt();
    }
  } else {
    return std::nullopt;
  }
  // p1 to p3 are in typed order; each case rearranges them into year, month, day.
  switch (style.order) {
    case DateOrder::ymd:
      return _make(p1, p2, p3);
    case DateOrder::dmy:
      return _make(p3, p2, p1);
    case DateOrder::mdy:
      return _make(p3, p1, p2);
  }
  return std::nullopt;
}

QString FieldDate::toIso(const QDate& date) {
  return QStringLiteral("%1-%2-%3")
      .arg(date.year(), 4, 10, QLatin1Char('0'))
      .arg(CardExpiry::_two(date.month()), CardExpiry::_two(date.day()));
}

QString FieldDate::toStorage(QStringView text, const DateStyle& style) {
  std::optional<QDate> date = parseInput(text, style);
  // Catches dates that do not fit the style: "25/04/2026" has no month 25 under a month-first
  // style, yet can only mean 25 April. Text that neither reading accepts is stored trimmed, so the
  // input is not lost.
  if (!date) date = parseUnambiguous(text);
  return date ? toIso(*date) : trimmed(text);
}

QString FieldDate::format(const QDate& date, const DateStyle& style) {
  const QString d = CardExpiry::_two(date.day());
  const QString m = CardExpiry::_two(date.month());
  const QString y = QStringLiteral("%1").arg(date.year(), 4, 10, QLatin1Char('0'));
  const QString& s = style.separator;
  switch (style.order) {
    case DateOrder::ymd:
      return y + s + m + s + d;
    case DateOrder::dmy:
      return d + s + m + s + y;
    case DateOrder::mdy:
      return m + s + d + s + y;
  }
  return {};
}

// Stored text that is ambiguous or not a date comes back exactly as it is, without trimming.
QString FieldDate::display(QStringView stored, const DateStyle& style) {
  const std::optional<QDate> date = parseUnambiguous(stored);
  return date ? format(*date, style) : stored.toString();
}

QString FieldDate::normalizeInput(QStringView text, const DateStyle& style) {
  std::optional<QDate> date = parseIso(text);
  // Readings that need no style go first here, so the style decides only what they leave open,
  // such as "03/04/2026" or eight bare digits.
  if (!date) date = parseUnambiguous(text);
  if (!date) date = parseInput(text, style);
  return date ? format(*date, style) : trimmed(text);
}

QString FieldDate::formatTyping(QStringView text, const DateStyle& style) {
  const QString digits = digitsOnly(text).left(8);
  const int sizes[3] = {style.order == DateOrder::ymd ? 4 : 2, 2, style.order == DateOrder::ymd ? 2 : 4};
  QString out;
  out.reserve(digits.size() + 2 * style.separator.size());
  qsizetype at = 0;
  for (int segment = 0; segment < 3 && at < digits.size(); ++segment) {
    // The separator is added only once the next part has a digit: with a month-first style "0403"
    // shows as "04/03" and "04032" as "04/03/2".
    if (segment > 0) out.append(style.separator);
    const qsizetype take = qMin<qsizetype>(sizes[segment], digits.size() - at);
    out.append(QStringView(digits).mid(at, take));
    at += take;
  }
  return out;
}

// The day itself does not count as passed; the result turns true at the next local midnight.
bool FieldDate::hasPassed(const QDate& date, const QDateTime& now) { return date < now.toLocalTime().date(); }

}  // namespace kv
