/*
 * Lists the key sets of replaced vaults and brings their rows back into the current one. A restore
 * runs as a chain: the archive's secret unwraps its old key, that key opens the database
 * passphrases, those open the database files lying aside, and the collected rows go through the
 * import twice, first as a dry run. The archive's stamp links the parts: it identifies the record
 * between calls, selects the brake on wrong secrets and marks the archive as restored in the
 * preferences.
 */
#include "app/services/vault_archive_service.h"

#include "app/services/crypto_errors.h"
#include "app/services/crypto_service.h"
#include "app/services/database_service.h"
#include "app/services/database_service_archived_rows.h"
#include "app/state/preferences_store_provider.h"
#include "platform/crypto/secure_bytes.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/storage/preferences_store.h"

#include <QScopeGuard>

#include <algorithm>

namespace kv {

namespace {

const QString kLocked = QStringLiteral("The vault is locked");

// Copies the record's "keys" object into a hash. A value that is no string is kept as its JSON
// text, and a record of another shape gives an empty hash, so callers need no checks of their own.
QHash<QString, QString> keysOf(const Json& record) {
  QHash<QString, QString> keys;
  const auto at = record.is_object() ? record.find("keys") : record.end();
  if (!record.is_object() || at == record.end() || !at->is_object()) return keys;
  for (auto it = at->begin(); it != at->end(); ++it) {
    keys.insert(fromUtf8(it.key()), it.value().is_string() ? fromUtf8(it.value().get_ref<const Json::string_t&>())
                                                           : fromUtf8(it.value().dump()));
  }
  return keys;
}

qint64 stampOf(const Json& record) { return jsonInt(record, "archived_at").value_or(0); }

// Replaced rows count twice, in the total and on their own: 2 repaired, 3 added and 1 replaced
// give 6 brought back, 1 of them replaced.
VaultArchiveRestoreResult resultOf(const ArchivedRowsImport& run, int unopenedFiles) {
  VaultArchiveRestoreResult result;
  result.broughtBack = run.repaired + run.added + run.replaced;
  result.replaced = run.replaced;
  result.keptNewer = run.keptNewer;
  result.keptUnreadable = run.skippedUnreadable;
  result.unreadable = run.failed;
  result.unopenedFiles = unopenedFiles;
  return result;
}

}  // namespace

VaultArchiveService::VaultArchiveService(ProviderScope& scope)
    : VaultArchiveService(scope.read(databaseServiceProvider), scope.read(preferencesStoreProvider),
                          scope.readShared(archiveBrakesProvider)) {}

VaultArchiveService::VaultArchiveService(DatabaseService& database, PreferencesStore& preferences,
                                         std::shared_ptr<ArchiveBrakes> brakes)
    : _database(database), _preferences(preferences), _brakes(std::move(brakes)) {}

// Text that does not parse, or is no list, counts as nothing restored, and an element that is no
// integer is skipped, so bad stored text cannot stop the listing.
QList<qint64> VaultArchiveService::_restoredStamps() const {
  QList<qint64> stamps;
  const std::optional<QString> text = _preferences.getString(kRestoredKey);
  if (!text) return stamps;
  try {
    const Json list = parseJson(*text);
    if (!list.is_array()) return {};
    for (const Json& element : list) {
      if (const auto stamp = jsonInt(element)) stamps << *stamp;
    }
  } catch (const std::exception&) {
    return {};
  }
  return stamps;
}

void VaultArchiveService::_markRestored(qint64 stamp) {
  QList<qint64> stamps = _restoredStamps();
  if (!stamps.contains(stamp)) stamps << stamp;
  std::sort(stamps.begin(), stamps.end());
  Json list = Json::array();
  for (qint64 s : stamps) list.push_back(s);
  _preferences.setString(kRestoredKey, QString::fromUtf8(dumpJson(list)));
}

QCoro::Task<QList<VaultArchiveEntry>> VaultArchiveService::archives() {
  auto listing = CryptoService::listVaultArchives();
  const Json list = co_await std::move(listing);
  const QList<qint64> restored = _restoredStamps();
  QList<VaultArchiveEntry> entries;
  int index = 0;
  for (const Json& record : list) {
    VaultArchiveEntry entry;
    entry.index = index++;
    entry.stamp = stampOf(record);
    entry.archivedAt = QDateTime::fromMSecsSinceEpoch(entry.stamp);
    entry.reason = jsonString(record, "reason").value_or(QString());
    entry.restored = restored.contains(entry.stamp);
    const QHash<QString, QString> keys = keysOf(record);
    for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
      // Matching by prefix also accepts names with a suffix. One such key is enough here; whether
      // it opens is found out only in restore.
      if (it.key().startsWith(QStringLiteral("wrapped_dek_master")) ||
          it.key().startsWith(QStringLiteral("wrapped_dek_recovery"))) {
        entry.restorable = true;
        break;
      }
    }
    entries << entry;
  }
  co_return entries;
}

QCoro::Task<VaultArchiveOverview> VaultArchiveService::overview() {
  VaultArchiveOverview overview;
  auto counting = _database.countSetAsideRows();
  overview.unreadableRows = co_await std::move(counting);
  auto listing = _database.setAsideDatabaseFiles();
  overview.setAsideFiles = static_cast<int>((co_await std::move(listing)).size());
  co_return overview;
}

// The checks that need no secret come first, so a locked vault, a pending renewal, a stale entry
// or a running wait ends the call before the secret is tried and without counting as a failure.
QCoro::Task<VaultArchiveRestoreResult> VaultArchiveService::restore(VaultArchiveEntry entry, QString secret,
                                                                    Confirmation confirm) {
  if (!CryptoService::isUnlocked()) throw StateError(kLocked);
  auto checking = dekRenewalPending();
  const bool renewalPending = co_await std::move(checking);
  if (renewalPending) throw StateError(QStringLiteral("A vault key renewal is pending"));
  auto listing = CryptoService::listVaultArchives();
  const Json list = co_await std::move(listing);
  // The list is read afresh, so an older entry may point elsewhere. With three archives, index 2
  // is out of range once one is removed; an index still in range must also hold the same stamp.
  if (entry.index < 0 || entry.index >= static_cast<int>(list.size()) ||
      stampOf(list[static_cast<size_t>(entry.index)]) != entry.stamp) {
    throw StateError(QStringLiteral("The archive is no longer there"));
  }
  const Json record = list[static_cast<size_t>(entry.index)];
  auto waiting = _brakes->waitSeconds(entry.stamp);
  const int wait = co_await std::move(waiting);
  if (wait > 0) throw ArchiveRestoreThrottledException(wait);

  auto unwrapping = CryptoService::unwrapArchivedVaultDek(record, std::move(secret));
  std::optional<SecureBytes> unwrapped = co_await std::move(unwrapping);
  if (!unwrapped) {
    // The failure is on record before the throw, so the next attempt's waitSeconds can take it
    // into account.
    auto failing = _brakes->recordFailure(entry.stamp);
    co_await std::move(failing);
    throw WrongArchiveSecretException();
  }
  // The only copy of the archived key: it is wiped when the last holder (this frame or the opener) lets go,
  // whichever way the restore ends.
  auto key = std::make_shared<const SecureBytes>(std::move(*unwrapped));
  unwrapped.reset();
  // Counted as soon as the key is out: an error later in the restore says nothing about the
  // secret.
  auto succeeding = _brakes->recordSuccess(entry.stamp);
  co_await std::move(succeeding);

  QHash<QString, QString> keys = keysOf(record);
  QStringList passphrases;
  // The database passphrases go on every way out, once the readers that shared them are done.
  const auto wipePassphrases = qScopeGuard([&] {
    for (QString& passphrase : passphrases) wipe(passphrase);
    for (QString& value : keys) wipe(value);
  });
  // Drops empty and repeated passphrases, so an empty list afterwards means that there is nothing
  // to open a file with.
  const auto add = [&passphrases](const QString& passphrase) {
    if (!passphrase.isEmpty() && !passphrases.contains(passphrase)) passphrases << passphrase;
  };
  for (const QString& name : {key_store::kDbKeyWrapped, key_store::kDbKeyWrapped + QStringLiteral("__misplaced")}) {
    if (!keys.contains(name)) continue;
    // A wrapped passphrase that does not open is passed over; the other names may still give one
    // that works.
    try {
      auto opening = CryptoService::decryptWithKey(keys.value(name), *key);
      add(co_await std::move(opening));
    } catch (...) {
    }
  }
  // These are taken as they stand, without decrypting. A missing name gives an empty string, which
  // add ignores.
  for (const QString& name : {QStringLiteral("db_key"), QStringLiteral("db_key__misplaced")}) add(keys.value(name));

  auto files = _database.setAsideDatabaseFiles();
  QStringList setAside = co_await std::move(files);
  setAside.sort();
  QList<SetAsideRow> rows;
  int unopened = 0;
  for (const QString& path : setAside) {
    // A file counts as unopened when there is no passphrase to try, or when the read gives no
    // result or no rows.
    if (passphrases.isEmpty()) {
      ++unopened;
      continue;
    }
    auto reading = DatabaseArchivedRows::readSetAsideRows(path, passphrases);
    const std::optional<QList<SetAsideRow>> read = co_await std::move(reading);
    if (!read || read->isEmpty()) {
      ++unopened;
      continue;
    }
    rows += *read;
  }
  // Orphan files are tried as well, but one that gives nothing is left out of the unopened count.
  if (!passphrases.isEmpty()) {
    auto orphansListing = _database.orphanDatabaseFiles();
    const QStringList orphans = co_await std::move(orphansListing);
    for (const QString& path : orphans) {
      auto reading = DatabaseArchivedRows::readSetAsideRows(path, passphrases);
      const std::optional<QList<SetAsideRow>> read = co_await std::move(reading);
      if (read) rows += *read;
    }
  }

  const DatabaseArchivedRows::Opener opener = [key](QString cipher) -> QCoro::Task<QString> {
    auto opening = CryptoService::decryptWithKey(std::move(cipher), *key);
    QString plain = co_await std::move(opening);
    co_return plain;
  };
  auto dry = DatabaseArchivedRows::importArchivedRows(_database, opener, rows, true);
  const ArchivedRowsImport dryRun = co_await std::move(dry);
  // Only overwriting needs consent: a run that just adds or repairs goes ahead unasked, while a
  // missing callback counts as a refusal.
  if (dryRun.replaced > 0) {
    if (!confirm) throw ArchiveRestoreCancelledException();
    auto asking = confirm(resultOf(dryRun, unopened));
    const bool agreed = co_await std::move(asking);
    if (!agreed) throw ArchiveRestoreCancelledException();
    // The vault may have been locked while the question was open, so the check made at the start
    // no longer holds.
    if (!CryptoService::isUnlocked()) throw StateError(kLocked);
  }
  auto real = DatabaseArchivedRows::importArchivedRows(_database, opener, std::move(rows));
  const ArchivedRowsImport run = co_await std::move(real);
  // Reached only when the import did not throw, so a failed one leaves the archive unmarked.
  _markRestored(entry.stamp);
  const VaultArchiveRestoreResult result = resultOf(run, unopened);
  log::print(QStringLiteral("VaultArchiveService: archive brought back (%1 item(s))").arg(result.broughtBack));
  co_return result;
}

// False means that nothing was removed, and then the restored marks and the brake stay as they
// are. After a removal the stamp's mark goes too, as it would have no archive to belong to.
QCoro::Task<bool> VaultArchiveService::delete_(VaultArchiveEntry entry) {
  if (!CryptoService::isUnlocked()) throw StateError(kLocked);
  auto removing = CryptoService::removeVaultArchive(entry.stamp, entry.index);
  const bool removed = co_await std::move(removing);
  if (!removed) co_return false;
  QList<qint64> stamps = _restoredStamps();
  if (stamps.removeAll(entry.stamp) > 0) {
    std::sort(stamps.begin(), stamps.end());
    Json list = Json::array();
    for (qint64 s : stamps) list.push_back(s);
    _preferences.setString(kRestoredKey, QString::fromUtf8(dumpJson(list)));
  }
  auto clearing = _brakes->recordSuccess(entry.stamp);
  co_await std::move(clearing);
  log::print(QStringLiteral("VaultArchiveService: an archive was removed"));
  co_return true;
}

const Provider<ArchiveBrakes> archiveBrakesProvider("archiveBrakes");
const Provider<VaultBrake> vaultBrakeProvider("vaultBrake");

const Provider<VaultArchiveService> vaultArchiveServiceProvider(
    "vaultArchiveService", [](ProviderScope& scope) { return std::make_shared<VaultArchiveService>(scope); });

}  // namespace kv
