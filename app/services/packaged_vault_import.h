#pragma once

#include "platform/async/clock.h"
#include "platform/async/timer.h"
#include "platform/storage/key_file_protector.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kv {

class KeyFileIo;

enum class PackagedVaultImportOutcome {
  notPackaged,
  alreadyHasVault,
  noZipVault,
  imported,
  blockedSourceInUse,
  failed
};
QString packagedVaultImportOutcomeName(PackagedVaultImportOutcome outcome);

enum class StagedDatabaseCheck { opened, needsUnlock };
QString stagedDatabaseCheckName(StagedDatabaseCheck check);

class PackagedVaultImportNotDoneException : public std::runtime_error {
 public:
  explicit PackagedVaultImportNotDoneException(PackagedVaultImportOutcome outcome);
  PackagedVaultImportOutcome outcome() const { return _outcome; }

 private:
  PackagedVaultImportOutcome _outcome;
};

// The one-time move of an unpackaged installation's vault into the package's data folder: copy into a staging
// folder, check every copy, the key file and the database, write a record, and only then put the staging
// folder in place. The unpackaged folder is only read. Inactive in a process without package identity.
class PackagedVaultImport {
 public:
  static constexpr const char* kRecordFileName = "zip_vault_import.json";
  static const QStringList& movedFiles();
  static const QStringList& vaultKeyNames();

  // path, plain keys in order, whether a wrapped key exists.
  using DatabaseCheck = std::function<QCoro::Task<StagedDatabaseCheck>(QString, QStringList, bool)>;

  struct Dependencies {
    std::shared_ptr<KeyFileProtector> protector;
    DatabaseCheck databaseCheck;           // default: verifyDatabase
    std::shared_ptr<const Clock> clock;    // default: the system clock
    std::shared_ptr<TimerFactory> timers;  // default: Qt timers
    std::shared_ptr<KeyFileIo> io;         // default: PosixKeyFileIo
  };

  PackagedVaultImport(QString sourceDir, QString targetDir, Dependencies dependencies);

  QString stagingDir() const { return _target + QStringLiteral(".import-staging"); }

  QCoro::Task<PackagedVaultImportOutcome> run();
  bool sourceInUse() const;
  QCoro::Task<bool> targetHasVault();

  static QCoro::Task<StagedDatabaseCheck> verifyDatabase(QString path, QStringList plainKeys,
                                                         bool wrappedKeyPresent);

  // Process-wide start-up step and its notice. `configure` sets what later runs use (a protector at least).
  static void configure(Dependencies dependencies);
  static QCoro::Task<PackagedVaultImportOutcome> prepareAtStartup();
  static QCoro::Task<PackagedVaultImportOutcome> retry();
  static std::optional<PackagedVaultImportOutcome> noticeOutcome();
  static void throwIfSetupBlocked();
  static void chooseNewVault();
  static void resetForTesting();

 private:
  static QCoro::Task<PackagedVaultImportOutcome> _importNow();
  static QCoro::Task<> _reloadAfterImport();
  QCoro::Task<PackagedVaultImportOutcome> _runSteps();
  QCoro::Task<PackagedVaultImportOutcome> _abort(PackagedVaultImportOutcome outcome);
  QCoro::Task<> _placeStaging();
  QCoro::Task<> _retryIo(std::function<void()> operation);
  QCoro::Task<bool> _opensAsVault(QString path, bool* opened);

  QString _source;
  QString _target;
  Dependencies _deps;
};

}  // namespace kv
