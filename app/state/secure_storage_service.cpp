/*
 * Serves the appearance settings from the preferences store and moves older values out of secure
 * storage on demand. Language and theme reads go through _readMoving, which asks preferences first
 * and secure storage second; list density is read from preferences alone. Setters write to
 * preferences only, so a value set there hides any old copy.
 */
#include "app/state/secure_storage_service.h"

#include "platform/storage/preferences_store.h"
#include "platform/storage/secure_key_value_store.h"

namespace kv {

// Both stores are held by reference, so they must outlive the service and any task still running
// on it.
SecureStorageService::SecureStorageService(PreferencesStore& preferences, SecureKeyValueStore& secureStorage,
                                           BiometricQuery isBiometricUnlockEnabled)
    : _preferences(preferences),
      _secureStorage(secureStorage),
      _isBiometricUnlockEnabled(std::move(isBiometricUnlockEnabled)) {}

// The key is taken by value because the coroutine may suspend, when a caller's temporary string
// would be gone.
QCoro::Task<std::optional<QString>> SecureStorageService::_readMoving(QString key) {
  if (std::optional<QString> stored = _preferences.getString(key)) co_return stored;
  std::optional<QString> old = co_await _secureStorage.read(key);
  if (!old) co_return std::nullopt;
  // Stored first: a failure before the delete leaves the new copy, which wins from then on.
  _preferences.setString(key, *old);
  co_await _secureStorage.delete_(key);
  co_return old;
}

QCoro::Task<std::optional<QString>> SecureStorageService::getLanguage() {
  co_return co_await _readMoving(QString::fromLatin1(kLanguageKey));
}

QCoro::Task<> SecureStorageService::setLanguage(QString code) {
  _preferences.setString(QString::fromLatin1(kLanguageKey), code);
  co_return;
}

QCoro::Task<std::optional<QString>> SecureStorageService::getTheme() {
  co_return co_await _readMoving(QString::fromLatin1(kThemeKey));
}

QCoro::Task<> SecureStorageService::setTheme(QString theme) {
  _preferences.setString(QString::fromLatin1(kThemeKey), theme);
  co_return;
}

QCoro::Task<std::optional<QString>> SecureStorageService::getListDensity() {
  co_return _preferences.getString(QString::fromLatin1(kListDensityKey));
}

QCoro::Task<> SecureStorageService::setListDensity(QString density) {
  _preferences.setString(QString::fromLatin1(kListDensityKey), density);
  co_return;
}

QCoro::Task<bool> SecureStorageService::isBiometricEnabled() {
  // Calling an empty std::function would throw, so a missing query answers false.
  if (!_isBiometricUnlockEnabled) co_return false;
  co_return co_await _isBiometricUnlockEnabled();
}

}  // namespace kv
