#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace kv {

enum class IbanCheck { ok, badStructure, unknownCountry, wrongLength, badChecksum };

// International Bank Account Numbers: compact and grouped forms, the length per country and the
// ISO 7064 MOD 97-10 check digits.
class Iban final {
 public:
  Iban() = delete;

  // Upper-cased, with every character other than A-Z and 0-9 removed.
  static QString compact(QStringView text);
  // Only ASCII letters, digits and blanks; the empty text qualifies.
  static bool hasOnlyAllowedCharacters(QStringView text);
  // The compact form in blocks of four joined by one blank.
  static QString group(QStringView text);
  // The IBAN length of the compact form's country, or none for a short text or an unknown country.
  static std::optional<int> expectedLength(QStringView text);
  static IbanCheck check(QStringView text);
  static bool passesMod97(QStringView text);
};

}  // namespace kv
