#pragma once

// The password-protected backup file "kestravin_backup.json": the whole vault, its payloads opened and sealed
// again as one text under a key derived from a password the user picks at export, so it can be brought into
// any unlocked vault. One instance per state container; used on the UI thread, the sealing and opening of the
// whole text run on workers.

#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/models/password_policy.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/state/provider.h"

class QWidget;

namespace kv {

class DatabaseService;
class FileDialogs;
class KeyFileIo;

class WeakBackupPasswordException : public std::runtime_error {
 public:
  explicit WeakBackupPasswordException(BackupPasswordProblem problem);
  BackupPasswordProblem problem;
};

// What one import did, for its caller's notice.
struct BackupImportCounts {
  int imported = 0;
  int keptNewer = 0;
  int unreadable = 0;
  int inFile = 0;
};

class BackupService {
 public:
  explicit BackupService(ProviderScope& scope);
  BackupService(DatabaseService& database, std::shared_ptr<FileDialogs> dialogs, std::shared_ptr<KeyFileIo> io);

  static inline const QString kFileName = QStringLiteral("kestravin_backup.json");
  static constexpr int kVersion = 3;
  static constexpr int kIterations = 600'000;
  static constexpr int kDefaultIterations = 100'000;
  static constexpr int kMaxIterations = 2'400'000;
  static constexpr qint64 kMaxBytes = 67'108'864;
  static constexpr int kSaltBytes = 32;

  // True when written, none when the dialog was cancelled, false when it failed. WeakBackupPasswordException
  // before anything else for a password the backup policy refuses.
  // `isUnlocked`, when given, is asked again once the dialog has closed: a vault locked meanwhile writes nothing.
  QCoro::Task<std::optional<bool>> exportVault(QString backupPassword, QString dialogTitle, QWidget* parent = nullptr,
                                               std::function<bool()> isUnlocked = {});
  QCoro::Task<QString> createExportContent(QString backupPassword);
  // Never fails: false for every refused or broken file.
  QCoro::Task<bool> importVault(QString path, QString backupPassword);
  QCoro::Task<bool> importVaultFromContent(QString text, QString backupPassword);

  static QCoro::Task<SecureBytes> _deriveKey(QString password, QByteArray salt, int iterations);

  bool lastImportTooLarge = false;
  // The last import's file could not be read (missing, not a regular file, a read error).
  bool lastImportUnreadable = false;
  // The counts of the last import that opened its file.
  BackupImportCounts lastImportCounts;
  // The file the last successful export wrote (it differs from the chosen path when an extension was added).
  QString lastExportPath;

 private:
  QCoro::Task<bool> _import(QString text, QString backupPassword);

  DatabaseService& _database;
  std::shared_ptr<FileDialogs> _dialogs;
  std::shared_ptr<KeyFileIo> _io;
};

extern const Provider<BackupService> backupServiceProvider;

}  // namespace kv
