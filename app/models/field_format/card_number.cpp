/*
 * Recognises card brands, groups digits for display and computes the Luhn checksum, all without
 * keeping state. Each public operation strips its text to digits through digitsOf, so spaced and
 * unspaced input give the same answer. group depends on brandOf to choose its layout, while
 * passesLuhn ignores the brand.
 */
#include "app/models/field_format/card_number.h"

#include "app/models/field_format/text_rules.h"

#include <optional>
#include <span>

namespace kv {

namespace {

// The number formed by the first `n` digits, or none when there are fewer.
std::optional<int> prefix(const QString& digits, int n) {
  // Too few digits give none, not a smaller number, so a range is not matched before all its
  // digits are there.
  if (digits.size() < n) return std::nullopt;
  int value = 0;
  for (int i = 0; i < n; ++i) value = value * 10 + (digits[i].unicode() - u'0');
  return value;
}

bool prefixIn(const QString& digits, int n, int low, int high) {
  const std::optional<int> p = prefix(digits, n);
  return p && *p >= low && *p <= high;
}

}  // namespace

QString CardNumber::digitsOf(QStringView text) { return field_format_text::digitsOnly(text); }

// The first match wins, so narrow ranges must stand before the broad ones that contain them.
// 622126 to 622925 is tested before "62", and a lone "6" comes last. The answer can change during
// typing: "6" is maestro, "62" unionPay and "622126" discover.
CardBrand CardNumber::brandOf(QStringView text) {
  const QString d = digitsOf(text);
  if (d.isEmpty()) return CardBrand::unknown;
  if (d.startsWith(u"34") || d.startsWith(u"37")) return CardBrand::amex;
  if (prefixIn(d, 4, 9792, 9792)) return CardBrand::troy;
  if (prefixIn(d, 4, 2200, 2204)) return CardBrand::mir;
  if (prefixIn(d, 4, 2221, 2720)) return CardBrand::mastercard;
  if (prefixIn(d, 2, 51, 55)) return CardBrand::mastercard;
  if (d.startsWith(u'4')) return CardBrand::visa;
  if (prefixIn(d, 4, 3528, 3589)) return CardBrand::jcb;
  if (prefixIn(d, 3, 300, 305)) return CardBrand::dinersClub;
  if (d.startsWith(u"36") || d.startsWith(u"38") || d.startsWith(u"39")) return CardBrand::dinersClub;
  if (d.startsWith(u"6011")) return CardBrand::discover;
  if (d.startsWith(u"65") || prefixIn(d, 3, 644, 649)) return CardBrand::discover;
  if (prefixIn(d, 6, 622126, 622925)) return CardBrand::discover;
  if (d.startsWith(u"62")) return CardBrand::unionPay;
  if (d.startsWith(u"50") || prefixIn(d, 2, 56, 58)) return CardBrand::maestro;
  if (d.startsWith(u'6')) return CardBrand::maestro;
  return CardBrand::unknown;
}

QString CardNumber::group(QStringView text) {
  const QString d = digitsOf(text);
  if (d.isEmpty()) return {};
  const CardBrand brand = brandOf(d);
  static constexpr int kAmex[] = {4, 6, 5};
  static constexpr int kDiners14[] = {4, 6, 4};
  static constexpr int kOther[] = {4, 4, 4, 4, 3};
  std::span<const int> sizes = kOther;
  if (brand == CardBrand::amex) {
    sizes = kAmex;
  } else if (brand == CardBrand::dinersClub && d.size() == 14) {
    sizes = kDiners14;
  }
  QString out;
  out.reserve(d.size() + 4);
  qsizetype at = 0;
  int index = 0;
  const int last = static_cast<int>(sizes.size()) - 1;
  for (int size : sizes) {
    if (at >= d.size()) break;
    // The last group has no upper size, so no digit is lost: 17 amex digits come out as 4-6-7.
    const qsizetype take = index == last ? d.size() - at : qMin<qsizetype>(size, d.size() - at);
    if (!out.isEmpty()) out.append(u' ');
    out.append(QStringView(d).mid(at, take));
    at += take;
    ++index;
  }
  return out;
}

bool CardNumber::passesLuhn(QStringView text) {
  const QString d = digitsOf(text);
  if (d.isEmpty()) return false;
  int sum = 0;
  bool doubleIt = false;
  // Runs from the right, because the check digit is never doubled and every second digit before it
  // is. For "18" the 8 counts as is and the 1 as 2, giving 10, which passes.
  for (qsizetype i = d.size() - 1; i >= 0; --i) {
    int v = d[i].unicode() - u'0';
    if (doubleIt) {
      v *= 2;
      // Subtracting 9 equals adding the two digits of the product: 8 doubled is 16, and both ways
      // give 7.
      if (v > 9) v -= 9;
    }
    sum = (sum + v) % 10;
    doubleIt = !doubleIt;
  }
  return sum == 0;
}

}  // namespace kv
