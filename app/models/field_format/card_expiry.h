#pragma once

#include <QDateTime>
#include <QDebug>
#include <QHashFunctions>
#include <QString>
#include <QStringView>

#include <optional>

namespace kv {

// A payment card's expiry month. Its text form never shows the value, so it can appear in diagnostics.
struct CardExpiry {
  int month = 1;  // 1..12
  int year = 0;   // four digits

  QString toString() const { return QStringLiteral("CardExpiry(**/**)"); }
  friend bool operator==(const CardExpiry&, const CardExpiry&) = default;
  friend size_t qHash(const CardExpiry& e, size_t seed = 0) { return qHashMulti(seed, e.month, e.year); }
  friend QDebug operator<<(QDebug debug, const CardExpiry& e) { return debug << e.toString(); }

  // Accepts "05/26", "5/26", "05 / 2026", "05-26", "05.26", "05 26", "0526", "052026", "2026-05", ...
  static std::optional<CardExpiry> tryParse(QStringView text);
  // "MM/YY".
  static QString toStorage(const CardExpiry& expiry);
  // "MM/YY" when it parses, else the trimmed text.
  static QString normalize(QStringView text);
  // Inserts the "/" and a leading zero while an expiry is typed.
  static QString formatTyping(QStringView text);
  // Valid through the last day of its month: expired from 00:00 local time of the next month's first day.
  static bool isExpired(const CardExpiry& expiry, const QDateTime& now);
  // The month a partial expiry begins with, to tell an incomplete expiry from a bad month.
  static std::optional<int> leadingMonth(QStringView text);
  // Left-padded with "0" to two digits.
  static QString _two(int number);

  // Trimmed with whitespace runs collapsed; none when the text is too long to be an expiry.
  static std::optional<QString> _prepare(QStringView text);
};

}  // namespace kv
