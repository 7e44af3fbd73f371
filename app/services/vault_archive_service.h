#pragma once

// The settings screen's window on archived vaults: the key sets the key service kept when a vault was replaced,
// and the rows and database files set aside with them. It lists archives, counts what lies aside, brings an
// archived vault's items back with that vault's master password or recovery key, and deletes archives. Used on
// the UI thread.

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/services/brake_ops.h"
#include "platform/state/provider.h"

namespace kv {

class DatabaseService;
class PreferencesStore;

struct VaultArchiveEntry {
  int index = 0;
  // "archived_at" in milliseconds: the archive's stamp (0 when absent).
  qint64 stamp = 0;
  QDateTime archivedAt;
  QString reason;
  bool restored = false;
  bool restorable = false;
};

struct VaultArchiveOverview {
  int unreadableRows = 0;
  int setAsideFiles = 0;
};

struct VaultArchiveRestoreResult {
  int broughtBack = 0;
  int replaced = 0;
  int keptNewer = 0;
  int keptUnreadable = 0;
  int unreadable = 0;
  int unopenedFiles = 0;
};

class ArchiveRestoreThrottledException : public std::runtime_error {
 public:
  explicit ArchiveRestoreThrottledException(int s)
      : std::runtime_error("ArchiveRestoreThrottledException(" + std::to_string(s) + ")"), seconds(s) {}
  int seconds;
};
class WrongArchiveSecretException : public std::runtime_error {
 public:
  WrongArchiveSecretException() : std::runtime_error("WrongArchiveSecretException") {}
};
class ArchiveRestoreCancelledException : public std::runtime_error {
 public:
  ArchiveRestoreCancelledException() : std::runtime_error("ArchiveRestoreCancelledException") {}
};

class VaultArchiveService {
 public:
  explicit VaultArchiveService(ProviderScope& scope);
  VaultArchiveService(DatabaseService& database, PreferencesStore& preferences, std::shared_ptr<ArchiveBrakes> brakes);

  static inline const QString kRestoredKey = QStringLiteral("vault_archives_restored");

  using Confirmation = std::function<QCoro::Task<bool>(VaultArchiveRestoreResult dryRun)>;

  QCoro::Task<QList<VaultArchiveEntry>> archives();
  QCoro::Task<VaultArchiveOverview> overview();
  QCoro::Task<VaultArchiveRestoreResult> restore(VaultArchiveEntry entry, QString secret, Confirmation confirm);
  QCoro::Task<bool> delete_(VaultArchiveEntry entry);

  QList<qint64> _restoredStamps() const;
  void _markRestored(qint64 stamp);

 private:
  DatabaseService& _database;
  PreferencesStore& _preferences;
  std::shared_ptr<ArchiveBrakes> _brakes;
};

extern const Provider<VaultArchiveService> vaultArchiveServiceProvider;

}  // namespace kv
