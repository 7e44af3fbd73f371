/*
 * Offers the interface languages by filtering a fixed list of codes and names against the
 * supported locales.
 */
#include "app/l10n/language_menu.h"

#include <vector>

#include "app/l10n/app_localizations.h"

namespace kv {
namespace {

constexpr LanguageMenuEntry kEntries[] = {
    {"en", "English"}, {"tr", "Türkçe"}, {"es", "Español"}, {"fr", "Français"}, {"de", "Deutsch"},
    {"zh", "中文"},    {"ja", "日本語"}, {"ru", "Русский"}, {"hi", "हिन्दी"},    {"pt", "Português"},
    {"ar", "العربية"}, {"bn", "বাংলা"},  {"ur", "اردو"}};

}  // namespace

// The filter runs on the first call only, and the static vector keeps the returned span valid
// afterwards.
std::span<const LanguageMenuEntry> languageMenuEntries() {
  // Only languages with a catalogue are offered: a choice never falls back to English.
  static const std::vector<LanguageMenuEntry> offered = [] {
    std::vector<LanguageMenuEntry> out;
    const QList<AppLocale> supported = supportedAppLocales();
    // Walking kEntries on the outside keeps the menu's order instead of the catalogue's.
    for (const LanguageMenuEntry& e : kEntries) {
      for (const AppLocale& l : supported) {
        if (l.languageCode == QLatin1String(e.code)) {
          out.push_back(e);
          break;
        }
      }
    }
    return out;
  }();
  return offered;
}

}  // namespace kv
