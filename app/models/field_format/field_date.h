#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>

#include <optional>

namespace kv {

enum class DateOrder { dmy, mdy, ymd };

// How dates are written in one interface language.
struct DateStyle {
  DateOrder order = DateOrder::dmy;
  QString separator;

  // "en" mdy "/"; "tr", "de", "ru" dmy "."; "ja", "zh" ymd "/"; every other code dmy "/".
  static DateStyle forLanguage(QStringView languageCode);

  friend bool operator==(const DateStyle&, const DateStyle&) = default;
};

// Calendar dates of the date and expiryDate field kinds: read in the forms users type, stored as ISO dates
// and shown in the interface language's style. A date is a local calendar date; times of day play no part.
class FieldDate final {
 public:
  FieldDate() = delete;

  // The typed form in the user's style; ISO dates are accepted in every style.
  static std::optional<QDate> parseInput(QStringView text, const DateStyle& style);
  // Only forms whose order cannot be mistaken.
  static std::optional<QDate> parseUnambiguous(QStringView text);
  static std::optional<QDate> parseIso(QStringView text);
  // The ISO date of what parses, else the trimmed text.
  static QString toStorage(QStringView text, const DateStyle& style);
  // yyyy-MM-dd.
  static QString toIso(const QDate& date);
  // Two-digit day and month, four-digit year, in the style's order and separator.
  static QString format(const QDate& date, const DateStyle& style);
  // The stored text in the style when it parses unambiguously, else unchanged.
  static QString display(QStringView stored, const DateStyle& style);
  static QString normalizeInput(QStringView text, const DateStyle& style);
  // At most eight digits, with the style's separator inserted before the second and third segment.
  static QString formatTyping(QStringView text, const DateStyle& style);
  // True when the date lies before today's local date at `now`; today has not passed.
  static bool hasPassed(const QDate& date, const QDateTime& now);

  // Years 1900-2199 only, and only dates that exist (no 31 April, no 29 February of a common year).
  static std::optional<QDate> _make(int year, int month, int day);
};

}  // namespace kv
