#pragma once

// The message catalogue. The accessors of AppLocalizations are generated at build time from the language files
// beside this header (en.json is the template and the fallback); this header adds the lookup by language, the
// delegate of the screens' localisation scope and the builders used outside the screen tree.

#include <QList>
#include <QString>

#include <functional>
#include <stdexcept>
#include <vector>

#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations_generated.h"

namespace kv {

// The languages of the catalogue, in the order the screens offer them and the lookup tries them.
inline constexpr const char* kCatalogueLanguages[] = {"ar", "bn", "de", "en", "es", "fr", "hi",
                                                      "ja", "pt", "ru", "tr", "ur", "zh"};

// Raised by lookupAppLocalizations for a language the catalogue does not speak.
class UnsupportedLocaleError : public std::runtime_error {
 public:
  explicit UnsupportedLocaleError(const AppLocale& locale);
  QString message() const { return QString::fromUtf8(what()); }
};

// The supported locales (language only), in list order. A language joins once its file is in the build.
QList<AppLocale> supportedAppLocales();

// A new catalogue for the locale's language; region and script are ignored, a deprecated code is replaced
// first. Throws UnsupportedLocaleError for any other language.
AppLocalizations lookupAppLocalizations(const AppLocale& locale);

// The English catalogue: the template and the fallback of every builder.
const AppLocalizations& englishAppLocalizations();

// The delegate of the screens' localisation scope: a constant without state.
class AppLocalizationsDelegate {
 public:
  constexpr AppLocalizationsDelegate() = default;
  // True when the locale's (canonical) language code is a supported one.
  bool isSupported(const AppLocale& locale) const;
  // The catalogue that lookupAppLocalizations builds, complete at once.
  AppLocalizations load(const AppLocale& locale) const;
  // A rebuilt scope keeps its catalogue; a new one is loaded only when the locale changes.
  bool shouldReload(const AppLocalizationsDelegate&) const { return false; }
};

// For code outside the screen tree (tray, background notices, bridge, sign-in landing page): the catalogue of a
// language code, lower-cased; English when the code is empty or not supported.
AppLocalizations appLocalizationsForLanguage(const QString& languageCode);

// The catalogue of the stored language setting ("app_language"), read through readAppLanguage at each call.
// When that is missing, fails or reads empty, the language part of platformLocaleName (the text before the
// first "-" or "_") is used; English when neither gives a supported language.
AppLocalizations appLocalizationsFromSetting(const std::function<QString()>& readAppLanguage,
                                             const QString& platformLocaleName = {});

// One catalogue per supported locale, in list order (to recognise texts typed in any language).
std::vector<AppLocalizations> allAppLocalizations();

}  // namespace kv
