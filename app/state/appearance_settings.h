#pragma once

#include "app/l10n/app_locale.h"
#include "platform/state/notifier.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace kv {

class SecureStorageService;

enum class ThemeMode { system, light, dark };

// "ThemeMode.system", "ThemeMode.light", "ThemeMode.dark".
QString themeModeName(ThemeMode mode);
// The stored text's mode; no text or any other text is system.
ThemeMode themeModeFromStored(const std::optional<QString>& stored);

enum class ListDensity { comfortable, compact };

QString listDensityName(ListDensity density);
// The first value whose name equals the text exactly; anything else is comfortable.
ListDensity listDensityFromStored(const std::optional<QString>& stored);

// Row metrics of the item lists (logical pixels) for one density.
class KvListMetrics {
 public:
  constexpr explicit KvListMetrics(ListDensity density) : _compact(density == ListDensity::compact) {}

  constexpr double avatar() const { return _compact ? 32 : 38; }
  constexpr double rowPaddingV() const { return _compact ? 8 : 13; }
  constexpr double rowGap() const { return _compact ? 6 : 10; }
  constexpr double deskListExtent() const { return _compact ? 42 : 50; }
  constexpr double deskTableRow() const { return _compact ? 32 : 40; }

 private:
  bool _compact;
};

// The interface languages, in the catalogue's order.
inline constexpr std::array<const char*, 13> kSupportedLanguageCodes = {"ar", "bn", "de", "en", "es", "fr", "hi",
                                                                         "ja", "pt", "ru", "tr", "ur", "zh"};
bool isSupportedLanguageCode(const QString& canonicalCode);

// The language of a locale tag ("pt_BR", "iw-IL") in canonical form when it is supported, else "en".
AppLocale supportedLocaleOrEnglish(const QString& tag);

// The theme mode. Starts as system and loads "app_theme" once; setTheme stores first, then publishes.
class ThemeNotifier : public StateNotifier<ThemeMode> {
 public:
  explicit ThemeNotifier(std::shared_ptr<SecureStorageService> storage, QObject* parent = nullptr);

  // A failing write reaches the caller; the published mode then stays as it was.
  QCoro::Task<> setTheme(ThemeMode mode);

 private:
  QCoro::Task<> _load();

  std::shared_ptr<SecureStorageService> _storage;
};

// The interface language (a locale with a language code only). Starts as "en" and loads "app_language"
// once; with nothing stored, the device language applies. A stored or given language outside the supported
// ones is English: a screen must never fall back to the first catalogue (Arabic, right to left).
class LocaleNotifier : public StateNotifier<AppLocale> {
 public:
  using PlatformLocaleTag = std::function<QString()>;

  // platformLocaleTag gives the platform's primary locale ("pt_BR"); empty means QLocale::system().
  explicit LocaleNotifier(std::shared_ptr<SecureStorageService> storage, PlatformLocaleTag platformLocaleTag = {},
                          QObject* parent = nullptr);

  // Stores the canonical language code, then publishes. A failing write reaches the caller.
  QCoro::Task<> setLocale(AppLocale locale);
  // The device language when supported, else "en". Changes nothing.
  AppLocale getDeviceLocale() const;
  // A language was read from the store or written to it in this run.
  bool hasStoredLanguage() const { return _hasStored; }

 private:
  QCoro::Task<> _load();

  std::shared_ptr<SecureStorageService> _storage;
  PlatformLocaleTag _platformLocaleTag;
  bool _hasStored = false;
};

// The density of item lists. Starts as comfortable and loads "app_list_density" once; setDensity publishes
// first and stores second (a failed write is logged, the density stays for this run).
class ListDensityNotifier : public StateNotifier<ListDensity> {
 public:
  explicit ListDensityNotifier(std::shared_ptr<SecureStorageService> storage, QObject* parent = nullptr);

  QCoro::Task<> setDensity(ListDensity density);
  KvListMetrics metrics() const { return KvListMetrics(state()); }

 private:
  QCoro::Task<> _load();

  std::shared_ptr<SecureStorageService> _storage;
};

// The one SecureStorageService of the appearance settings. Start-up binds it (it needs the stores).
extern const Provider<SecureStorageService> secureStorageProvider;
extern const Provider<ThemeNotifier> themeProvider;
extern const Provider<LocaleNotifier> localeProvider;
extern const Provider<ListDensityNotifier> listDensityProvider;

}  // namespace kv
