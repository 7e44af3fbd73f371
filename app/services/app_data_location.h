#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

namespace kv {

class PreferencesStore;

// Whether the process runs from an installed package, and the package's validated family name. This program
// is never packaged on the desktop: detection always gives the not-packaged context.
struct WindowsPackageContext {
  bool isPackaged = false;
  std::optional<QString> familyName;

  static WindowsPackageContext notPackaged() { return {}; }
  static bool isValidFamilyName(const QString& name);
  static WindowsPackageContext _detect();
};

class PackagedDataFolderUnavailableException : public std::runtime_error {
 public:
  explicit PackagedDataFolderUnavailableException(const QString& message);
};

// The data folder of every vault file (database, key file, preferences).
class AppDataLocation {
 public:
  static constexpr const char* kFolderName = "Kestravin";

  static bool isPackaged();
  // The data folder, created (mode 0700) with missing parents when absent: the application-data folder of
  // organisation and application "Kestravin" (for example ~/.local/share/Kestravin/Kestravin).
  static QString supportDirectory();
  // Throws PackagedDataFolderUnavailableException.
  static QString packagedDataPath();
  static QString packagedDataDir(const QString& localAppData, const QString& familyName);
  // The unpackaged data folder, the source of the one-time move.
  static std::optional<QString> unpackagedDataPathForImport();
  // When packaged: the data folder and the preferences store's folder become the packaged folder, once.
  // False when not packaged. Throws PackagedDataFolderUnavailableException (the redirect stays installed).
  static bool installPackagedRedirects();
  // The preferences store that the redirects and the reload after the move act on.
  static void setPreferencesStore(PreferencesStore* preferences);
  static void reloadPreferencesAfterImport();

  // For tests: a package context and the two base folders (local and roaming application data) to use in
  // place of the detected ones; all cached state is forgotten.
  struct TestEnvironment {
    WindowsPackageContext context;
    QString localAppData;
    QString roamingAppData;
  };
  static void overrideForTesting(std::optional<TestEnvironment> environment);

 private:
  static std::optional<QString> _knownFolder(bool local);
};

}  // namespace kv
