#pragma once

#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

namespace kv {

class PreferencesStore;
class SecureKeyValueStore;

// The appearance settings (language, theme, list density) in the preferences store, and the biometric-unlock
// question forwarded to the key service. Language and theme once lived in secure storage: the first read
// moves such an old value over. Holds no state of its own; failures of either store reach the caller.
class SecureStorageService {
 public:
  static constexpr const char* kLanguageKey = "app_language";
  static constexpr const char* kThemeKey = "app_theme";
  static constexpr const char* kListDensityKey = "app_list_density";

  using BiometricQuery = std::function<QCoro::Task<bool>()>;

  SecureStorageService(PreferencesStore& preferences, SecureKeyValueStore& secureStorage,
                       BiometricQuery isBiometricUnlockEnabled);

  QCoro::Task<std::optional<QString>> getLanguage();
  QCoro::Task<> setLanguage(QString code);
  QCoro::Task<std::optional<QString>> getTheme();
  QCoro::Task<> setTheme(QString theme);
  QCoro::Task<std::optional<QString>> getListDensity();
  QCoro::Task<> setListDensity(QString density);
  QCoro::Task<bool> isBiometricEnabled();

 private:
  QCoro::Task<std::optional<QString>> _readMoving(QString key);

  PreferencesStore& _preferences;
  SecureKeyValueStore& _secureStorage;
  BiometricQuery _isBiometricUnlockEnabled;
};

}  // namespace kv
