/*
 * Normalises bank account numbers and tests them against a table of lengths per country and a
 * remainder-97 checksum. Grouping, length lookup and checking all start from the compact form, so
 * spacing, punctuation and letter case in the input do not change their results. The full check
 * stops at the first test that fails, in the order shape, country, length, checksum, and reports
 * that one. Nothing is kept between calls.
 */
#include "app/models/field_format/iban.h"

#include "app/models/field_format/text_rules.h"

#include <algorithm>
#include <array>

namespace kv {

namespace {

using namespace field_format_text;

// The code has three elements so that a two-letter literal fits with its terminating zero; the
// lookup compares only the first two.
struct CountryLength {
  char code[3];
  int length;
};

// Sorted by code.
constexpr std::array<CountryLength, 89> kLengths = {{
    {"AD", 24}, {"AE", 23}, {"AL", 28}, {"AT", 20}, {"AZ", 28}, {"BA", 20}, {"BE", 16}, {"BG", 22},
    {"BH", 22}, {"BI", 27}, {"BR", 29}, {"BY", 28}, {"CH", 21}, {"CR", 22}, {"CY", 28}, {"CZ", 24},
    {"DE", 22}, {"DJ", 27}, {"DK", 18}, {"DO", 28}, {"EE", 20}, {"EG", 29}, {"ES", 24}, {"FI", 18},
    {"FK", 18}, {"FO", 18}, {"FR", 27}, {"GB", 22}, {"GE", 22}, {"GI", 23}, {"GL", 18}, {"GR", 27},
    {"GT", 28}, {"HN", 28}, {"HR", 21}, {"HU", 28}, {"IE", 22}, {"IL", 23}, {"IQ", 23}, {"IS", 26},
    {"IT", 27}, {"JO", 30}, {"KW", 30}, {"KZ", 20}, {"LB", 28}, {"LC", 32}, {"LI", 21}, {"LT", 20},
    {"LU", 20}, {"LV", 21}, {"LY", 25}, {"MC", 27}, {"MD", 24}, {"ME", 22}, {"MK", 19}, {"MN", 20},
    {"MR", 27}, {"MT", 31}, {"MU", 30}, {"NI", 28}, {"NL", 18}, {"NO", 15}, {"OM", 23}, {"PK", 24},
    {"PL", 28}, {"PS", 29}, {"PT", 25}, {"QA", 29}, {"RO", 24}, {"RS", 22}, {"RU", 33}, {"SA", 24},
    {"SC", 31}, {"SD", 18}, {"SE", 24}, {"SI", 19}, {"SK", 24}, {"SM", 27}, {"SO", 23}, {"ST", 25},
    {"SV", 28}, {"TL", 23}, {"TN", 24}, {"TR", 26}, {"UA", 29}, {"VA", 22}, {"VG", 24}, {"XK", 20},
    {"YE", 30},
}};

// Both characters must already be upper-case, which the callers ensure by passing the start of a
// compacted text.
std::optional<int> lengthFor(QChar a, QChar b) {
  const auto it = std::find_if(kLengths.begin(), kLengths.end(), [&](const CountryLength& e) {
    return e.code[0] == a.unicode() && e.code[1] == b.unicode();
  });
  if (it == kLengths.end()) return std::nullopt;
  return it->length;
}

}  // namespace

QString Iban::compact(QStringView text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    // Upper-casing first, so lower-case letters survive; other scripts never become A-Z here.
    const QChar u = asciiUpper(c);
    if (isAsciiUpper(u) || isAsciiDigit(u)) out.append(u);
  }
  return out;
}

bool Iban::hasOnlyAllowedCharacters(QStringView text) {
  return std::all_of(text.begin(), text.end(),
                     [](QChar c) { return isAsciiLetter(c) || isAsciiDigit(c) || c == u' '; });
}

// The last block may be shorter and no blank follows it: "abcd12345" becomes "ABCD 1234 5".
QString Iban::group(QStringView text) {
  const QString c = compact(text);
  QString out;
  out.reserve(c.size() + c.size() / 4);
  for (qsizetype i = 0; i < c.size(); i += 4) {
    if (i > 0) out.append(u' ');
    out.append(QStringView(c).mid(i, 4));
  }
  return out;
}

std::optional<int> Iban::expectedLength(QStringView text) {
  const QString c = compact(text);
  if (c.size() < 2) return std::nullopt;
  return lengthFor(c[0], c[1]);
}

IbanCheck Iban::check(QStringView text) {
  const QString c = compact(text);
  // The size test comes first so that the four index accesses stay in range.
  const bool structured =
      c.size() >= 5 && isAsciiUpper(c[0]) && isAsciiUpper(c[1]) && isAsciiDigit(c[2]) && isAsciiDigit(c[3]);
  if (!structured) return IbanCheck::badStructure;
  const std::optional<int> length = lengthFor(c[0], c[1]);
  if (!length) return IbanCheck::unknownCountry;
  if (c.size() != *length) return IbanCheck::wrongLength;
  return passesMod97(c) ? IbanCheck::ok : IbanCheck::badChecksum;
}

// The first four characters move to the end, letters count as 10 to 35, and the resulting number
// must leave remainder 1 when divided by 97. Reducing after every character keeps the running
// value small enough for an int.
bool Iban::passesMod97(QStringView text) {
  const QString c = compact(text);
  if (c.size() <= 4) return false;
  const QString rotated = c.mid(4) + c.left(4);
  int r = 0;
  for (QChar ch : rotated) {
    if (isAsciiDigit(ch)) {
      r = (r * 10 + (ch.unicode() - u'0')) % 97;
    } else {
      // A letter adds two decimal digits, hence the factor 100: with r = 5, "B" (11) gives 511 %
      // 97 = 26.
      r = (r * 100 + (ch.unicode() - u'A' + 10)) % 97;
    }
  }
  return r == 1;
}

}  // namespace kv
