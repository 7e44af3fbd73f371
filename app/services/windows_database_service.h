#pragma once

// The desktop database service: the vault database in the data folder, every connection keyed with the
// database passphrase, and a database left unencrypted by an earlier build encrypted before its first keyed open.

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/services/database_service.h"

namespace kv {

class WindowsDatabaseService : public DatabaseService {
 public:
  WindowsDatabaseService();

  // The process's instance, bound in place of the database provider's own.
  static WindowsDatabaseService& _instance();

  // Loads the engine once (an in-memory open and close). Calling it again changes nothing.
  static QCoro::Task<> initializeFfi();

  QCoro::Task<Connection> initDB() override;
  QCoro::Task<Connection> openEncryptedAt(QString path, QString passphrase);

  // The file exists, has at least 15 bytes and begins with "SQLite format 3".
  static bool isPlaintextDatabase(const QString& path);
  // The legacy data folder of earlier builds, from "APPDATA"; none when it is not set.
  static std::optional<QString> legacyAppDataDir();

  // Plaintext copies of the database that earlier builds may have left: the backup beside the database and the
  // database and backup in the legacy folder.
  static QStringList plaintextLeftoverCandidates(const QString& databasePath, const std::optional<QString>& legacyFolder);
  // Destroys each candidate whose item ids are all in the vault, with its side files; the paths removed.
  static QCoro::Task<QStringList> removeMigratedPlaintextLeftovers(Connection connection, QStringList candidates);
  // The ids of a plaintext copy's items; none when it cannot be read or has no item table.
  static QCoro::Task<std::optional<QSet<QString>>> _readPlaintextItemIds(QString path);
  static QCoro::Task<> secureDelete(QString file);
  static QCoro::Task<> overwriteWithZeros(QString file);
  // Never fails: every failure is only logged.
  QCoro::Task<> _removeLeftoversSafely(Connection connection, QString path, std::optional<QString> legacyFolder);

  // The folder holding the database; the data folder of the installation unless a test sets another.
  void setDataFolderForTesting(std::function<QString()> folder) { _dataFolder = std::move(folder); }
  // The opens that the key worked out here opened, without the engine's own derivation.
  int rawKeyOpens() const { return _rawKeyOpens; }
  // The opens that the page key kept from an earlier open opened, with no derivation at all.
  int keptKeyOpens() const { return _keptKeyOpens; }
  // The iteration count the key is worked out with, in place of the engine's; none: the engine's.
  void setRawKeyIterationsForTesting(std::optional<uint32_t> iterations) { _rawKeyIterations = iterations; }

 private:
  // How an open keys the file besides the passphrase, shared with the engine's worker.
  struct RawKeying {
    // A page key kept from an earlier open: keyed with as it is.
    std::shared_ptr<const SecureBytes> kept;
    // Else the key worked out here from the passphrase, when the file has a salt (set on the worker).
    std::shared_ptr<const SecureBytes> derived;
    std::atomic<bool> used{false};
  };

  QCoro::Task<Connection> _openEncrypted(QString path, QString passphrase);
  // Keys with the kept or derived raw key when `raw` is given (and then marks it used), else with the passphrase.
  QCoro::Task<Connection> _openKeyed(QString path, std::shared_ptr<const SecureBytes> key,
                                     std::shared_ptr<RawKeying> raw);
  QCoro::Task<> _encryptPlaintextDatabase(QString path, QString passphrase);

  std::function<QString()> _dataFolder;
  std::optional<uint32_t> _rawKeyIterations;
  int _rawKeyOpens = 0;
  int _keptKeyOpens = 0;
};

}  // namespace kv
