#pragma once

#include <array>

namespace kv::country_table {

// The interface languages, in the order of CountryRow::names.
inline constexpr int kLanguageCount = 13;
inline constexpr std::array<const char*, kLanguageCount> kLanguages = {
    "en", "tr", "de", "es", "fr", "pt", "ru", "ar", "zh", "ja", "hi", "bn", "ur"};

// One country or territory. The rows are generated at build time from ICU's locale data.
struct CountryRow {
  const char* code;      // ISO 3166-1 alpha-2
  const char* dialCode;  // E.164 calling code without "+"; nullptr when the territory has none
  std::array<const char16_t*, kLanguageCount> names;
};

inline constexpr int kCountryCount = 250;

// In order of code.
extern const std::array<CountryRow, kCountryCount> kCountryRows;

}  // namespace kv::country_table
