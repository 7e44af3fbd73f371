#pragma once

#include <QString>
#include <QStringView>

namespace kv {

enum class CardBrand {
  visa,
  mastercard,
  amex,
  discover,
  dinersClub,
  jcb,
  unionPay,
  maestro,
  mir,
  troy,
  unknown
};

// Payment card numbers. Every operation first reduces its argument to its ASCII digits.
class CardNumber final {
 public:
  CardNumber() = delete;

  // The text without every character other than 0 to 9.
  static QString digitsOf(QStringView text);
  // The brand from the leading digits alone; the length plays no part.
  static CardBrand brandOf(QStringView text);
  // The digits in display groups joined by one blank: 4-6-5 for amex, 4-6-4 for a 14-digit diners club
  // number, else 4-4-4-4-3; the last group takes all remaining digits.
  static QString group(QStringView text);
  // The Luhn check over the digits; no digits fail.
  static bool passesLuhn(QStringView text);
};

}  // namespace kv
