// Bringing rows back with an archived vault key: reading the rows of a set-aside database file, and the
// import that repairs live rows only an archived key opens and adds or replaces items from archived rows.
#include "app/services/crypto_errors.h"
#include "app/services/crypto_service.h"
#include "app/services/database_service_archived_rows.h"
#include "app/state/error_type_name.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/log/log.h"

namespace kv {

namespace {

// Reads the rows of a set-aside database and feeds archived rows through an import that runs
// inside one exclusive write. The import loads the live ciphers and the legacy rows, then makes
// two passes: the first re-encrypts live rows in place, the second weighs archived rows against
// the live ones. Both passes share two maps, the current cipher by id and the opened text by id,
// and update them as they go, so the repair pass has to finish before archived rows are compared.
// Updates name the cipher they expect to replace, so a row that changed underneath is passed over.
const QString kItems = QStringLiteral("VaultItems");

void logLine(const QString& line) { log::print(line); }

QString textOf(const sql::Value& value) { return value.toText().value_or(QString()); }

// The payload's "updated_at" for the newer-copy test: 0 when missing, -1 for no text or text that is no map.
qint64 updatedAtOf(const std::optional<QString>& plain) {
  // Unusable text ranks below a payload that merely lacks the field: an archived map without
  // updated_at (0) replaces live text that is no map (-1), while two maps without it tie at 0 and
  // the live one stays.
  if (!plain) return -1;
  try {
    const Json payload = parseJson(*plain);
    if (!payload.is_object()) return -1;
    const auto it = payload.find("updated_at");
    if (it == payload.end()) return 0;
    if (const auto whole = jsonInt(*it)) return *whole;
    // The cast drops the fraction, so a value of 1700.9 handled here counts as 1700.
    if (const auto real = jsonDouble(*it)) return static_cast<qint64>(*real);
    return 0;
  } catch (...) {
    return -1;
  }
}

// Accepts both forms of the flag: true and the number 1 (also 1.0) count as deleted, while a
// missing key, null, a string or another number does not.
bool isDeletedFlag(const Json& payload) {
  const auto it = payload.find("deleted");
  if (it == payload.end()) return false;
  return (it->is_boolean() && it->get<bool>()) || (it->is_number() && it->get<double>() == 1);
}

// Closes a connection of a set-aside file; a failure is only logged.
QCoro::Task<> closeSetAsideFile(DatabaseService::Connection db) {
  // Swallowing the error lets the reader close a file without losing rows it has already collected
  // or the passphrases still to be tried.
  try {
    auto closing = db->close();
    co_await closing;
  } catch (...) {
    logLine(QStringLiteral("DatabaseService: set-aside file not closed (") + currentErrorTypeName() + u')');
  }
}

// Whether the stored row holds exactly `cipher` and it opens to `plain` with the current key.
QCoro::Task<bool> storedOpensTo(DatabaseService::Connection db, QString id, QString cipher, QString plain) {
  try {
    auto query = db->rawQuery(QStringLiteral("SELECT encrypted_payload FROM VaultItems WHERE id = ?"), {id});
    const sql::Rows rows = co_await query;
    // The cipher is compared before decrypting, so a row rewritten in the meantime fails here even
    // if its new content would open. Errors count as a mismatch too, which makes the repair pass
    // put the old cipher back.
    if (rows.size() != 1 || textOf(rows[0].at(0)) != cipher) co_return false;
    auto opening = CryptoService::decrypt(cipher);
    QString opened = co_await opening;
    const bool same = opened == plain;
    wipe(opened);
    co_return same;
  } catch (...) {
    logLine(QStringLiteral("DatabaseService: moved row not read back (") + currentErrorTypeName() + u')');
    co_return false;
  }
}

// Turns a throwing opener into an empty result, so one unreadable row is counted by the import
// instead of ending it. The opener is held by reference and must outlive the task.
QCoro::Task<std::optional<QString>> openWith(const DatabaseArchivedRows::Opener& opener, QString cipher) {
  try {
    auto opening = opener(cipher);
    QString plain = co_await opening;
    co_return plain;
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace

// Keys the old rows by id, the last one winning on a duplicate. A missing table and a failed read
// both give an empty map, so callers carry on without metadata.
QCoro::Task<std::map<QString, sql::Row>> DatabaseArchivedRows::_legacyRowsOf(Connection db) {
  std::map<QString, sql::Row> rows;
  try {
    // Selecting from a table that does not exist would raise an error, so its presence is looked
    // up first.
    auto probe = db->rawQuery(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND "
                                             "name = 'VaultItems_legacy'"));
    const sql::Rows tables = co_await probe;
    if (tables.empty()) co_return rows;
    auto query = db->rawQuery(QStringLiteral("SELECT * FROM VaultItems_legacy"));
    const sql::Rows legacy = co_await query;
    for (const sql::Row& row : legacy) rows.insert_or_assign(textOf(row.value(u"id")), row);
  } catch (...) {
    logLine(QStringLiteral("DatabaseService: legacy rows not read (") + currentErrorTypeName() + u')');
    rows.clear();
  }
  co_return rows;
}

// Falls back to the unchanged text when there is no legacy row, the text is not a map or the merge
// throws, so missing metadata never costs the item itself.
QString DatabaseArchivedRows::_withLegacyMetadata(const QString& plain, const std::optional<sql::Row>& legacy) {
  if (!legacy) return plain;
  try {
    // Empty text starts from an empty map, so the result is then built from the old row's columns
    // alone.
    Json payload = plain.isEmpty() ? Json::object() : parseJson(plain);
    if (!payload.is_object()) return plain;
    putLegacyMetadata(payload, *legacy);
    QString merged = QString::fromUtf8(dumpJson(payload));
    return merged;
  } catch (...) {
    logLine(QStringLiteral("DatabaseService: legacy metadata not merged (") + currentErrorTypeName() + u')');
    return plain;
  }
}

// Tries the passphrases in order until one both opens the file and gets through all reads. An
// empty list means the file was read but held no row with a cipher; no value means that no
// passphrase worked or none was given.
QCoro::Task<std::optional<QList<SetAsideRow>>> DatabaseArchivedRows::readSetAsideRows(QString path,
                                                                                       QStringList passphrases) {
  for (const QString& passphrase : passphrases) {
    Connection db;
    try {
      sql::OpenOptions options;
      options.readOnly = true;
      options.singleInstance = false;
      // The configure callback shares ownership of the key bytes, so they stay valid for as long
      // as the callback exists.
      auto key = std::make_shared<const SecureBytes>(QByteArray(passphrase.toUtf8()));
      options.onConfigure = [key](sql::Executor& e) { DatabaseService::configureConnection(e, *key); };
      auto opening = sql::openDatabase(path, std::move(options));
      db = co_await opening;
      auto info = db->rawQuery(QStringLiteral("PRAGMA table_info('VaultItems')"));
      const sql::Rows columns = co_await info;
      bool versionOne = false;
      for (const sql::Row& column : columns) {
        // A title column marks the version-1 layout, whose item rows carry their own plain
        // metadata. Such a row is passed along whole as its own legacy row.
        if (textOf(column.value(u"name")) == QLatin1String("title")) versionOne = true;
      }
      QList<SetAsideRow> out;
      if (versionOne) {
        auto query = db->rawQuery(QStringLiteral("SELECT * FROM VaultItems"));
        const sql::Rows rows = co_await query;
        for (const sql::Row& row : rows) {
          const QString cipher = textOf(row.value(u"encrypted_payload"));
          if (cipher.isEmpty()) continue;
          out.append(SetAsideRow{cipher, textOf(row.value(u"id")), row});
        }
      } else {
        auto query = db->rawQuery(QStringLiteral("SELECT id, encrypted_payload FROM VaultItems"));
        const sql::Rows rows = co_await query;
        auto legacyReading = _legacyRowsOf(db);
        const std::map<QString, sql::Row> legacy = co_await legacyReading;
        for (const sql::Row& row : rows) {
          const QString id = textOf(row.at(0));
          const QString cipher = textOf(row.at(1));
          if (cipher.isEmpty()) continue;
          std::optional<sql::Row> own;
          const auto it = legacy.find(id);
          // An old row is used only while it holds the same cipher as the item. If they differ,
          // the item was written again since, and the old columns could overwrite newer values.
          if (it != legacy.end() && textOf(it->second.value(u"encrypted_payload")) == cipher) own = it->second;
          out.append(SetAsideRow{cipher, id, own});
        }
      }
      auto closing = closeSetAsideFile(db);
      co_await closing;
      co_return out;
    } catch (...) {
      logLine(QStringLiteral("DatabaseService: set-aside file did not open with an archived key (") +
              currentErrorTypeName() + u')');
    }
    // A coroutine cannot await inside a catch block, so a connection left over from a failed read
    // is closed here, before the next passphrase.
    if (db) {
      auto closing = closeSetAsideFile(db);
      co_await closing;
    }
  }
  co_return std::nullopt;
}

// The body keeps its own copies of the opener and the rows but refers to the database, which the
// caller has to keep alive until the task ends.
QCoro::Task<ArchivedRowsImport> DatabaseArchivedRows::importArchivedRows(DatabaseService& database, Opener opener,
                                                                         QList<SetAsideRow> rows, bool dryRun) {
  const QString placeholder = QStringLiteral("dry-run");
  std::function<QCoro::Task<ArchivedRowsImport>(WriteMark)> body =
      [&database, opener, rows, dryRun, placeholder](WriteMark mark) -> QCoro::Task<ArchivedRowsImport> {
    auto checking = dekRenewalPending();
    const bool pending = co_await checking;
    if (pending) throw StateError(QStringLiteral("A vault key renewal is pending"));
    auto opening = database.database(mark);
    Connection db = co_await opening;
    ArchivedRowsImport result;
    std::map<QString, QString> live;
    auto liveQuery = db->rawQuery(QStringLiteral("SELECT id, encrypted_payload FROM VaultItems"));
    const sql::Rows liveRows = co_await liveQuery;
    for (const sql::Row& row : liveRows) live.insert_or_assign(textOf(row.at(0)), textOf(row.at(1)));
    auto legacyReading = _legacyRowsOf(db);
    const std::map<QString, sql::Row> legacy = co_await legacyReading;
    // Readable plain texts by id; wiped however the import ends.
    std::map<QString, std::optional<QString>> plains;
    // Declared after the map, so its destructor runs while the map still exists, on an exception
    // as well as on a normal return.
    struct Wipe {
      std::map<QString, std::optional<QString>>& texts;
      ~Wipe() {
        for (auto& entry : texts) {
          if (entry.second) wipe(*entry.second);
        }
      }
    } wipeTexts{plains};

    // Repair pass: live rows no current key opens but the archived key does are sealed again in place.
    for (auto& [id, payload] : live) {
      // Empty rows get no entry in the text map; the second pass treats them as free to fill.
      if (payload.isEmpty()) continue;
      auto currentOpening = database._openPayload(payload);
      std::optional<OpenedPayload> current = co_await currentOpening;
      if (current) {
        plains[id] = std::move(current->plain);
        continue;
      }
      // A filled row without text stands for an unreadable one. If the repair does not succeed
      // this entry stays, and archived rows with the same id are then skipped.
      plains[id] = std::nullopt;
      auto archivedOpening = openWith(opener, payload);
      std::optional<QString> opened = co_await archivedOpening;
      if (!opened) {
        ++result.failed;
        continue;
      }
      std::optional<sql::Row> own;
      const auto it = legacy.find(id);
      if (it != legacy.end() && textOf(it->second.value(u"encrypted_payload")) == payload) own = it->second;
      QString text = _withLegacyMetadata(*opened, own);
      // True only when the old columns really altered the text; otherwise the read-back and the
      // removal of the legacy row are both left out.
      const bool merged = own.has_value() && text != *opened;
      wipe(*opened);
      QString sealed = placeholder;
      if (!dryRun) {
        auto sealing = CryptoService::encrypt(text);
        sealed = co_await sealing;
        auto update = db->update(kItems, {{QStringLiteral("encrypted_payload"), sealed}},
                                 QStringLiteral("id = ? AND encrypted_payload = ?"), {id, payload});
        const int changed = co_await update;
        // The row no longer holds the cipher that was opened, so it is left as it is and counted
        // neither as repaired nor as failed.
        if (changed == 0) {
          wipe(text);
          continue;
        }
      }
      bool readsBack = true;
      // The legacy row is about to be deleted, so the merged copy must first prove that it is
      // stored and opens with the current key.
      if (merged && !dryRun) {
        auto checking = storedOpensTo(db, id, sealed, text);
        readsBack = co_await checking;
      }
      if (readsBack) {
        plains[id] = std::move(text);
        if (merged && !dryRun) {
          auto removing = db->delete_(QStringLiteral("VaultItems_legacy"), QStringLiteral("id = ? AND encrypted_payload = ?"),
                                      {id, payload});
          co_await removing;
        }
        // The archived rows' writes compare against what the row holds now.
        payload = sealed;
        ++result.repaired;
      } else {
        // The old cipher goes back in place and the legacy row is kept, so a later import can try
        // the repair again.
        auto restoring = db->update(kItems, {{QStringLiteral("encrypted_payload"), payload}},
                                    QStringLiteral("id = ? AND encrypted_payload = ?"), {id, sealed});
        co_await restoring;
        ++result.failed;
      }
      wipe(text);
    }

    // Archived rows pass: add what the vault lacks, replace what the archive holds newer.
    for (const SetAsideRow& row : rows) {
      auto archivedOpening = openWith(opener, row.cipher);
      std::optional<QString> opened = co_await archivedOpening;
      if (!opened) {
        ++result.failed;
        continue;
      }
      QString text = _withLegacyMetadata(*opened, row.legacy);
      wipe(*opened);
      // Stays null when parsing throws, so the map check below handles broken text and non-map
      // text alike.
      Json payload;
      try {
        payload = parseJson(text);
      } catch (...) {
      }
      if (!payload.is_object()) {
        wipe(text);
        ++result.failed;
        continue;
      }
      // An item deleted in the archive is not brought back, and no counter records it.
      if (isDeletedFlag(payload)) {
        wipe(text);
        continue;
      }
      QString sealed = placeholder;
      if (!dryRun) {
        auto sealing = CryptoService::encrypt(text);
        sealed = co_await sealing;
      }
      const auto liveRow = live.find(row.id);
      if (liveRow == live.end()) {
        if (!dryRun) {
          auto inserting = db->insert(kItems, {{QStringLiteral("id"), row.id}, {QStringLiteral("encrypted_payload"), sealed}});
          co_await inserting;
        }
        // Recording the new row, in a dry run too, makes a second archived row with this id
        // compare against it: updated_at 100 then 200 gives one added and one replaced, 200 then
        // 100 one added and one kept newer.
        live.insert_or_assign(row.id, sealed);
        plains[row.id] = std::move(text);
        ++result.added;
        continue;
      }
      // A reference, not a copy: a shared copy would keep the text alive past its wipe.
      std::optional<QString>& livePlain = plains[row.id];
      // A live row that neither key opened is never overwritten, since nothing tells whether it is
      // newer than the archived one.
      if (!livePlain && !liveRow->second.isEmpty()) {
        ++result.skippedUnreadable;
        wipe(text);
        continue;
      }
      // A tie keeps the live row: 200 against 200 counts as kept, 200 against 201 is replaced.
      if (livePlain && updatedAtOf(livePlain) >= updatedAtOf(text)) {
        ++result.keptNewer;
        wipe(text);
        continue;
      }
      if (!dryRun) {
        auto update = db->update(kItems, {{QStringLiteral("encrypted_payload"), sealed}},
                                 QStringLiteral("id = ? AND encrypted_payload = ?"), {row.id, liveRow->second});
        const int changed = co_await update;
        if (changed == 0) {
          wipe(text);
          continue;
        }
      }
      liveRow->second = sealed;
      if (livePlain) {
        ++result.replaced;
        // The old text is wiped before the new one takes its place, because the wipe at the end
        // sees only what the map holds then.
        wipe(*livePlain);
      } else {
        // The live row existed but was empty, so filling it counts as an addition.
        ++result.added;
      }
      livePlain = std::move(text);
    }
    co_return result;
  };
  auto writing = database._exclusiveWriteMarked<ArchivedRowsImport>(std::move(body));
  const ArchivedRowsImport result = co_await writing;
  // A dry run, or an import that changed nothing, sends no change notice.
  if (!dryRun && result.repaired + result.added + result.replaced > 0) {
    logLine(QStringLiteral("DatabaseService: archived vault rows brought back (") +
            QString::number(result.repaired + result.added) + u')');
    database.changes.add();
  }
  co_return result;
}

}  // namespace kv
