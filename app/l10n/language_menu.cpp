#include "app/l10n/language_menu.h"

namespace kv {
namespace {

constexpr LanguageMenuEntry kEntries[] = {
    {"en", "English"}, {"tr", "Türkçe"}, {"es", "Español"}, {"fr", "Français"}, {"de", "Deutsch"},
    {"zh", "中文"},    {"ja", "日本語"}, {"ru", "Русский"}, {"hi", "हिन्दी"},    {"pt", "Português"},
    {"ar", "العربية"}, {"bn", "বাংলা"},  {"ur", "اردو"}};

}  // namespace

std::span<const LanguageMenuEntry> languageMenuEntries() { return kEntries; }

}  // namespace kv
