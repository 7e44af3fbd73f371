/*
 * Keeps theme, interface language and list density as notifiers over one shared secure storage
 * service. Each constructor publishes a default and starts an asynchronous load, which replaces
 * that default once the stored text has been read and mapped to a supported value. Theme and
 * language changes are stored before they are published, density the other way round. The
 * providers at the end build the service over the preferences store and hand the same instance to
 * the three notifiers.
 */
#include "app/state/appearance_settings.h"

#include "app/state/preferences_store_provider.h"
#include "app/state/error_type_name.h"
#include "app/state/secure_storage_service.h"
#include "platform/log/log.h"
#include "platform/storage/secure_storage_facade.h"

#include <QLocale>
#include <QPointer>

#include <exception>

namespace kv {

namespace {

// Indexed by the enum's numeric value, so the order must match ThemeMode. The texts are also what
// is stored: renaming one would make an already saved choice read back as system.
const char* const kThemeNames[] = {"ThemeMode.system", "ThemeMode.light", "ThemeMode.dark"};
// In the order of ListDensity, and stored as written; index 1 is the one text that reads back as
// compact.
const char* const kDensityNames[] = {"comfortable", "compact"};

AppLocale languageOnly(const QString& code) {
  AppLocale locale;
  locale.languageCode = code;
  return locale;
}

// The supported language of a canonical code, else English.
AppLocale supportedOrEnglish(const QString& canonicalCode) {
  return languageOnly(isSupportedLanguageCode(canonicalCode) ? canonicalCode : QStringLiteral("en"));
}

}  // namespace

QString themeModeName(ThemeMode mode) { return QString::fromLatin1(kThemeNames[static_cast<int>(mode)]); }

ThemeMode themeModeFromStored(const std::optional<QString>& stored) {
  if (!stored) return ThemeMode::system;
  if (*stored == QLatin1String(kThemeNames[1])) return ThemeMode::light;
  if (*stored == QLatin1String(kThemeNames[2])) return ThemeMode::dark;
  return ThemeMode::system;
}

QString listDensityName(ListDensity density) {
  return QString::fromLatin1(kDensityNames[static_cast<int>(density)]);
}

ListDensity listDensityFromStored(const std::optional<QString>& stored) {
  if (stored && *stored == QLatin1String(kDensityNames[1])) return ListDensity::compact;
  return ListDensity::comfortable;
}

bool isSupportedLanguageCode(const QString& canonicalCode) {
  for (const char* code : kSupportedLanguageCodes) {
    if (canonicalCode == QLatin1String(code)) return true;
  }
  return false;
}

// The tag is reduced to its language before the check, so "pt_BR" gives "pt", and a tag whose
// language is not in the list gives "en".
AppLocale supportedLocaleOrEnglish(const QString& tag) {
  return supportedOrEnglish(AppLocale::fromTag(tag).canonicalLanguageCode());
}

// --- ThemeNotifier

ThemeNotifier::ThemeNotifier(std::shared_ptr<SecureStorageService> storage, QObject* parent)
    : StateNotifier<ThemeMode>(ThemeMode::system, parent), _storage(std::move(storage)) {
  // The task is not awaited: the constructor returns with system published, and the stored mode
  // arrives later if storage suspends.
  _load();
}

QCoro::Task<> ThemeNotifier::_load() {
  // The notifier can be destroyed while the read is suspended. The guard detects that before a
  // member is touched, and the local shared pointer keeps the service alive for the call even when
  // the notifier's own reference is gone.
  const QPointer<QObject> self(this);
  const std::shared_ptr<SecureStorageService> storage = _storage;
  const std::optional<QString> stored = co_await storage->getTheme();
  if (self.isNull()) co_return;
  setState(themeModeFromStored(stored));
}

QCoro::Task<> ThemeNotifier::setTheme(ThemeMode mode) {
  const QPointer<QObject> self(this);
  const std::shared_ptr<SecureStorageService> storage = _storage;
  // An exception from the write leaves the coroutine here, before setState, which is why the
  // published mode then stays unchanged.
  co_await storage->setTheme(themeModeName(mode));
  if (self.isNull()) co_return;
  setState(mode);
}

// --- LocaleNotifier

LocaleNotifier::LocaleNotifier(std::shared_ptr<SecureStorageService> storage, PlatformLocaleTag platformLocaleTag,
                               QObject* parent)
    : StateNotifier<AppLocale>(languageOnly(QStringLiteral("en")), parent),
      _storage(std::move(storage)),
      _platformLocaleTag(std::move(platformLocaleTag)) {
  _load();
}

AppLocale LocaleNotifier::getDeviceLocale() const {
  const QString tag = _platformLocaleTag ? _platformLocaleTag() : QLocale::system().name();
  return supportedLocaleOrEnglish(tag);
}

QCoro::Task<> LocaleNotifier::_load() {
  const QPointer<QObject> self(this);
  const std::shared_ptr<SecureStorageService> storage = _storage;
  const std::optional<QString> stored = co_await storage->getLanguage();
  if (self.isNull()) co_return;
  // An empty stored text counts as nothing stored: the device language is published and
  // hasStoredLanguage stays false. The device language itself is not written back.
  if (stored && !stored->isEmpty()) {
    _hasStored = true;
    // A code outside the supported ones would make the toolkit fall back to its first catalogue.
    setState(supportedOrEnglish(canonicalLanguageCode(*stored)));
  } else {
    setState(getDeviceLocale());
  }
}

QCoro::Task<> LocaleNotifier::setLocale(AppLocale locale) {
  const QPointer<QObject> self(this);
  const std::shared_ptr<SecureStorageService> storage = _storage;
  // Mapped before the write, so storage receives the same code that is published. A language
  // outside the supported list is stored as "en", not as given.
  const AppLocale next = supportedOrEnglish(locale.canonicalLanguageCode());
  co_await storage->setLanguage(next.languageCode);
  if (self.isNull()) co_return;
  // Set only after the write succeeded, and before publishing, so an observer of the new locale
  // already sees hasStoredLanguage as true.
  _hasStored = true;
  setState(next);
}

// --- ListDensityNotifier

ListDensityNotifier::ListDensityNotifier(std::shared_ptr<SecureStorageService> storage, QObject* parent)
    : StateNotifier<ListDensity>(ListDensity::comfortable, parent), _storage(std::move(storage)) {
  _load();
}

QCoro::Task<> ListDensityNotifier::_load() {
  const QPointer<QObject> self(this);
  const std::shared_ptr<SecureStorageService> storage = _storage;
  std::optional<QString> stored;
  // A failed read is kept and logged by its type name only, then the load ends with comfortable
  // still published. Nothing reaches the constructor, which does not await this task.
  std::exception_ptr failure;
  try {
    stored = co_await storage->getListDensity();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    log::print(QStringLiteral("ListDensity: not read (%1)").arg(errorTypeName(failure)));
    co_return;
  }
  if (self.isNull()) co_return;
  setState(listDensityFromStored(stored));
}

QCoro::Task<> ListDensityNotifier::setDensity(ListDensity density) {
  // Published before the write, so lists change at once. After the await only the local storage
  // pointer and the parameter are used, never a member, so no guard for a destroyed notifier is
  // needed here.
  setState(density);
  const std::shared_ptr<SecureStorageService> storage = _storage;
  std::exception_ptr failure;
  try {
    co_await storage->setListDensity(listDensityName(density));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) log::print(QStringLiteral("ListDensity: not saved (%1)").arg(errorTypeName(failure)));
}

// --- Providers

// Over the preferences store and the process's secure storage, which start-up installs before the first screen.
// Hardware unlock is never available on this platform.
const Provider<SecureStorageService> secureStorageProvider("secureStorageProvider", [](ProviderScope& scope) {
  std::shared_ptr<PreferencesStore> preferences = scope.readShared(preferencesStoreProvider);
  auto* service = new SecureStorageService(*preferences, SecureStorageFacade::backend(),
                                           []() -> QCoro::Task<bool> { co_return false; });
  // The service is built on a reference to the preferences store. The deleter holds a shared
  // pointer to that store, so the store lives at least until the service has been deleted.
  return std::shared_ptr<SecureStorageService>(service, [preferences](SecureStorageService* s) { delete s; });
});

const Provider<ThemeNotifier> themeProvider("themeProvider", [](ProviderScope& scope) {
  return std::make_shared<ThemeNotifier>(scope.readShared(secureStorageProvider));
});

const Provider<LocaleNotifier> localeProvider("localeProvider", [](ProviderScope& scope) {
  return std::make_shared<LocaleNotifier>(scope.readShared(secureStorageProvider));
});

const Provider<ListDensityNotifier> listDensityProvider("listDensityProvider", [](ProviderScope& scope) {
  return std::make_shared<ListDensityNotifier>(scope.readShared(secureStorageProvider));
});

}  // namespace kv
