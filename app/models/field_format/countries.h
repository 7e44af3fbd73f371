#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <optional>
#include <vector>

namespace kv {

// One country or territory of the built-in table. Records live for the whole process.
struct CountryRecord {
  QString code;                     // ISO 3166-1 alpha-2 (and "XK")
  std::optional<QString> dialCode;  // calling code without "+"
  // Names in the 13 interface languages, in the order of Countries::languages().
  std::array<QString, 13> names;

  // The name in that language, else the English name, else the code.
  QString nameIn(QStringView languageCode) const;
  QString toString() const { return QStringLiteral("CountryRecord(") + code + u')'; }
};

// The 250 countries and territories with calling codes and names in the interface languages.
class Countries final {
 public:
  Countries() = delete;

  // "en", "tr", "de", "es", "fr", "pt", "ru", "ar", "zh", "ja", "hi", "bn", "ur".
  static const std::array<QString, 13>& languages();
  // All records in order of code.
  static const std::vector<CountryRecord>& all();

  // A two-letter code (any case) or any name in any of the languages; nullptr when nothing matches.
  static const CountryRecord* recognize(QStringView text);
  // The recognised record's name in the language, else the text unchanged.
  static QString displayName(QStringView text, QStringView languageCode);
  // All records by folded name in the language, compared code unit by code unit.
  static std::vector<const CountryRecord*> sortedFor(QStringView languageCode);
  // Matches by name in the language or in English, by code, or by the start of the calling code.
  static std::vector<const CountryRecord*> search(QStringView query, QStringView languageCode);
  // "+" and the calling code of the region, else of the language's default country; none for a language
  // outside the 13 or a territory without a calling code.
  static std::optional<QString> suggestedDialPrefix(QStringView languageCode,
                                                    std::optional<QStringView> regionCode);
  // Trimmed, lower-cased, with the accents of Latin letters removed, for comparing names.
  static QString fold(QStringView text);
};

enum class WifiSecurity { wpa3, wpa2, wep, none };

// The security kind a free text names, or none when it is not recognised (plain "WPA" stays as typed).
std::optional<WifiSecurity> recognizeWifiSecurity(QStringView text);

}  // namespace kv
