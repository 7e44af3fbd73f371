#pragma once

// Bringing rows back with an archived vault key, for the vault-archive service: the rows of a set-aside
// database file, and the import that repairs live rows only an archived key opens and adds or replaces items
// from archived rows.

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>

#include "app/services/database_service.h"

namespace kv {

// A row read from a set-aside database file: its cipher text, id and the version-1 row that carries its
// plaintext metadata (none when the file's schema is current and no such row matches).
struct SetAsideRow {
  QString cipher;
  QString id;
  std::optional<sql::Row> legacy;
};

// What bringing archived rows back did (or, in a dry run, would do).
struct ArchivedRowsImport {
  int repaired = 0;
  int added = 0;
  int replaced = 0;
  int keptNewer = 0;
  int skippedUnreadable = 0;
  int failed = 0;
};

class DatabaseArchivedRows {
 public:
  DatabaseArchivedRows() = delete;
  using Connection = DatabaseService::Connection;
  // Cipher text to plain text with an archived key; throws when the key does not open it.
  using Opener = std::function<QCoro::Task<QString>(QString cipher)>;

  // The rows of a set-aside file, read with the first passphrase that opens it; none when none does. The file
  // is only read.
  static QCoro::Task<std::optional<QList<SetAsideRow>>> readSetAsideRows(QString path, QStringList passphrases);
  // In one exclusive write of `database`; refused while a key renewal is pending. A dry run writes nothing.
  static QCoro::Task<ArchivedRowsImport> importArchivedRows(DatabaseService& database, Opener opener,
                                                            QList<SetAsideRow> rows, bool dryRun = false);
  static QCoro::Task<std::map<QString, sql::Row>> _legacyRowsOf(Connection db);
  static QString _withLegacyMetadata(const QString& plain, const std::optional<sql::Row>& legacy);
};

// Writes the plaintext metadata columns of a version-1 row into a payload.
void putLegacyMetadata(Json& payload, const sql::Row& legacy);

// Whether a key renewal is pending; an unreadable renewal record counts as pending.
QCoro::Task<bool> dekRenewalPending();

}  // namespace kv
