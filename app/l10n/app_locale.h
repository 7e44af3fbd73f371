#pragma once

#include <QString>
#include <QStringView>

namespace kv {

// A locale as the catalogue sees it: a language code with an optional script and region.
struct AppLocale {
  QString languageCode;
  QString scriptCode;
  QString countryCode;

  // Reads a tag such as "pt-BR", "zh_Hant_TW" or "en": the language first, then a four-letter script and a
  // region, separated by "-" or "_". Other subtags (variants, extensions) are dropped.
  static AppLocale fromTag(QStringView tag);

  // The canonical language code: lower case, with a deprecated code replaced by its preferred one ("iw" → "he").
  QString canonicalLanguageCode() const;

  // The text form: the canonical language code, then script and region, joined by "_" ("zh_Hant_TW").
  QString toString() const;

  bool operator==(const AppLocale& other) const = default;
};

// A language code in its canonical form: lower case, and the preferred code where the IANA language subtag
// registry marks the code as deprecated ("iw" → "he", "in" → "id", "mo" → "ro").
QString canonicalLanguageCode(QStringView code);

}  // namespace kv
