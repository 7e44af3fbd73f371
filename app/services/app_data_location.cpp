/*
 * Resolves the folder that holds the vault files and creates it on demand, working from one
 * process-wide state record. The package context and the packaged path are worked out on first use
 * and kept until overrideForTesting clears them. A redirected folder wins over the packaged path,
 * which wins over the unpackaged one. installPackagedRedirects has to run before
 * reloadPreferencesAfterImport, which otherwise does nothing.
 */
#include "app/services/app_data_location.h"

#include "app/state/error_type_name.h"
#include "platform/log/log.h"
#include "platform/storage/preferences_store.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

namespace kv {

namespace {

struct LocationState {
  std::optional<WindowsPackageContext> context;
  std::optional<QString> packagedPath;
  bool redirectsInstalled = false;
  // Stays empty when the packaged lookup failed, even though redirectsInstalled is then true.
  // supportDirectory falls through to the packaged lookup again in that case, never to the
  // unpackaged folder.
  std::optional<QString> redirectedFolder;
  // Not owned; the store must outlive its registration here.
  PreferencesStore* preferences = nullptr;
  std::optional<AppDataLocation::TestEnvironment> test;
};

LocationState& state() {
  static LocationState s;
  return s;
}

const WindowsPackageContext& context() {
  LocationState& s = state();
  // The returned reference points into the cached state, so it must not be held across
  // overrideForTesting.
  if (!s.context) s.context = s.test ? s.test->context : WindowsPackageContext::_detect();
  return *s.context;
}

QString ensureFolder(const QString& path) {
  if (!QDir().mkpath(path)) {
    throw PackagedDataFolderUnavailableException(QStringLiteral("folder not created"));
  }
  // Runs on every call, so a folder that already existed with a wider mode is narrowed too; parent
  // folders are not touched.
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return path;
}

}  // namespace

bool WindowsPackageContext::isValidFamilyName(const QString& name) {
  // Anchoring makes the whole name match: "Abc_0123456789abc" passes with 3 and 13 characters
  // around the underscore, while "Ab_0123456789abc" is too short in front.
  static const QRegularExpression pattern(
      QRegularExpression::anchoredPattern(QStringLiteral("[A-Za-z0-9.\\-]{3,50}_[a-z0-9]{13}")));
  return pattern.match(name).hasMatch();
}

// Desktop installations carry no package identity.
WindowsPackageContext WindowsPackageContext::_detect() {
  return notPackaged();
}

PackagedDataFolderUnavailableException::PackagedDataFolderUnavailableException(const QString& message)
    : std::runtime_error("PackagedDataFolderUnavailableException: " + message.toStdString()) {}

bool AppDataLocation::isPackaged() {
  return context().isPackaged;
}

std::optional<QString> AppDataLocation::_knownFolder(bool local) {
  const LocationState& s = state();
  if (s.test) return local ? s.test->localAppData : s.test->roamingAppData;
  // Outside tests both values of local give this same base. The generic location carries no
  // organisation or application name, so callers append the folder names themselves.
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty()) return std::nullopt;
  return base;
}

QString AppDataLocation::supportDirectory() {
  LocationState& s = state();
  if (s.redirectedFolder) return ensureFolder(*s.redirectedFolder);
  if (isPackaged()) return ensureFolder(packagedDataPath());
  const std::optional<QString> unpackaged = unpackagedDataPathForImport();
  if (!unpackaged) throw PackagedDataFolderUnavailableException(QStringLiteral("no application-data folder"));
  return ensureFolder(*unpackaged);
}

QString AppDataLocation::packagedDataDir(const QString& localAppData, const QString& familyName) {
  return QDir(localAppData)
      .filePath(QStringLiteral("Packages/") + familyName + QStringLiteral("/LocalState/") +
                QString::fromLatin1(kFolderName));
}

QString AppDataLocation::packagedDataPath() {
  LocationState& s = state();
  // Only a successful result is cached; after an exception the next call tries the lookup again.
  if (s.packagedPath) return *s.packagedPath;
  const WindowsPackageContext& c = context();
  if (!c.familyName) throw PackagedDataFolderUnavailableException(QStringLiteral("no package family name"));
  const std::optional<QString> local = _knownFolder(true);
  if (!local || local->isEmpty()) {
    throw PackagedDataFolderUnavailableException(QStringLiteral("no LocalAppData folder"));
  }
  s.packagedPath = packagedDataDir(*local, *c.familyName);
  return *s.packagedPath;
}

std::optional<QString> AppDataLocation::unpackagedDataPathForImport() {
  const std::optional<QString> roaming = _knownFolder(false);
  if (!roaming || roaming->isEmpty()) return std::nullopt;
  return QDir(*roaming).filePath(QString::fromLatin1(kFolderName) + u'/' + QString::fromLatin1(kFolderName));
}

bool AppDataLocation::installPackagedRedirects() {
  LocationState& s = state();
  if (!isPackaged()) return false;
  if (s.redirectsInstalled) return true;
  std::exception_ptr failure;
  std::optional<QString> path;
  try {
    path = packagedDataPath();
  } catch (...) {
    failure = std::current_exception();
  }
  // Set before the failure is rethrown, so a second call returns true without repeating the lookup
  // or the exception.
  s.redirectsInstalled = true;
  s.redirectedFolder = path;
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const PackagedDataFolderUnavailableException&) {
      throw;
    } catch (...) {
      // Callers have one exception type to catch; a foreign error is reduced to its type name.
      throw PackagedDataFolderUnavailableException(QStringLiteral("lookup failed (") +
                                                   currentErrorTypeName() + u')');
    }
  }
  return true;
}

void AppDataLocation::setPreferencesStore(PreferencesStore* preferences) {
  state().preferences = preferences;
}

void AppDataLocation::reloadPreferencesAfterImport() {
  LocationState& s = state();
  if (!s.redirectsInstalled || s.preferences == nullptr) return;
  try {
    s.preferences->reload();
  } catch (...) {
    // A failed reload is logged and swallowed, so it does not reach the caller.
    log::print(QStringLiteral("AppDataLocation: preferences reload failed (") + currentErrorTypeName() +
               u')');
  }
}

void AppDataLocation::overrideForTesting(std::optional<TestEnvironment> environment) {
  LocationState& s = state();
  // The store is registered from outside and cannot be detected again, so it survives the reset.
  // Passing no environment brings back normal detection.
  PreferencesStore* preferences = s.preferences;
  s = LocationState{};
  s.preferences = preferences;
  s.test = std::move(environment);
}

}  // namespace kv
