#pragma once

// The vault reset: deletes every secret and vault file of this installation and keeps the appearance and
// window settings. A marker in the preferences store is set before the first delete and removed after the
// last step, so a reset cut short is run again from the start at the next start-up.

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <stdexcept>

namespace kv {

class PreferencesStore;

// A reset step failed (or the marker could not be stored); `step` is the first one that failed.
class VaultResetException : public std::runtime_error {
 public:
  explicit VaultResetException(QString step);
  const QString& step() const { return _step; }
  QString toString() const;

 private:
  QString _step;
};

class VaultResetService {
 public:
  static inline const QString kPendingKey = QStringLiteral("vault_reset_pending_v1");
  static inline const QString kFirstRunKey = QStringLiteral("first_run");
  // The step name of a marker that could not be stored.
  static inline const QString kMarkerStep = QStringLiteral("marker");
  static constexpr qint64 kCloudSignOutBoundMs = 5'000;

  // Each collaborator left empty gets its default.
  struct Collaborators {
    std::function<PreferencesStore*()> prefs;
    std::function<QCoro::Task<>()> wipeSecureStorage;
    std::function<QStringList()> vaultDirectories;
    std::function<QStringList()> leftoverDirectories;
    std::function<QCoro::Task<>()> resetTransfers;
    std::function<QCoro::Task<>()> cloudSignOut;
  };

  explicit VaultResetService(Collaborators collaborators = {});

  // The preferences a reset keeps; every other key is removed.
  static const QStringList& keptPreferences();

  // Throws VaultResetException.
  QCoro::Task<> reset();
  // Never fails.
  QCoro::Task<> resumeIfPending();
  // Never fails; waits at most kCloudSignOutBoundMs.
  QCoro::Task<> signOutDesktopCloudBeforeWipe();
  // Throws the first failure after trying every file and folder.
  QCoro::Task<> _deleteDatabaseFiles();

  static PreferencesStore* _preferences();
  static QStringList _defaultVaultDirectories();
  static QStringList _defaultLeftoverDirectories();

  // The sign-out of the desktop cloud account that the cloud sign-in service installs; none while no such
  // service is bound, and the reset then has nothing to sign out of.
  static std::function<QCoro::Task<>()>& desktopCloudSignOut();

 private:
  QCoro::Task<> _clearPreferences();

  Collaborators _c;
};

}  // namespace kv
