/*
 * Moves a vault's files from the unpackaged data folder into the packaged one. An instance works
 * on one source and one target: run() turns down cases that need no copy, _runSteps fills and
 * checks a staging folder beside the target, and _placeStaging renames that folder into place as
 * the last step, so an earlier failure leaves the target as it was. The static functions share one
 * process-wide state: configure() has to supply a protector before an import runs,
 * prepareAtStartup() or retry() stores the outcome, and noticeOutcome() and throwIfSetupBlocked()
 * read it.
 */
#include "app/services/packaged_vault_import.h"

#include "app/services/app_data_location.h"
#include "app/state/error_type_name.h"
#include "app/services/guarded_secure_storage.h"
#include "app/services/key_file_io.h"
#include "app/services/secure_storage_guard.h"
#include "app/services/serial_queue.h"
#include "platform/crypto/hash.h"
#include "platform/json/json.h"
#include "platform/log/log.h"
#include "platform/sql/database.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMap>

#include <cerrno>

namespace kv {

namespace {

// Callers pass fixed texts, outcome names and error type names, so no path and no key name reaches
// the log.
void logLine(const QString& what) {
  log::print(QStringLiteral("PackagedVaultImport: ") + what);
}

// outcome is empty until a start-up step or retry has ended. retryDone is set only while a retry
// runs, and retryResult is written before it completes, so whoever waited reads a finished value.
struct ImportState {
  std::optional<PackagedVaultImportOutcome> outcome;
  bool newVaultChosen = false;
  std::shared_ptr<Completion> retryDone;
  PackagedVaultImportOutcome retryResult = PackagedVaultImportOutcome::failed;
  PackagedVaultImport::Dependencies dependencies;
};

ImportState& state() {
  // Built at the first call, so it does not depend on the order in which other statics are
  // initialised.
  static ImportState s;
  return s;
}

// The digest stands in for the bytes in later comparisons, which lets the copied key file be wiped
// at once.
QByteArray digestOf(const QByteArray& bytes) {
  return crypto::sha256(byteView(bytes)).toByteArray();
}

}  // namespace

QString packagedVaultImportOutcomeName(PackagedVaultImportOutcome outcome) {
  switch (outcome) {
    case PackagedVaultImportOutcome::notPackaged:
      return QStringLiteral("notPackaged");
    case PackagedVaultImportOutcome::alreadyHasVault:
      return QStringLiteral("alreadyHasVault");
    case PackagedVaultImportOutcome::noZipVault:
      return QStringLiteral("noZipVault");
    case PackagedVaultImportOutcome::imported:
      return QStringLiteral("imported");
    case PackagedVaultImportOutcome::blockedSourceInUse:
      return QStringLiteral("blockedSourceInUse");
    case PackagedVaultImportOutcome::failed:
      return QStringLiteral("failed");
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can point
  // at a new enumerator without a name.
  return QString();
}

QString stagedDatabaseCheckName(StagedDatabaseCheck check) {
  return check == StagedDatabaseCheck::opened ? QStringLiteral("opened") : QStringLiteral("needsUnlock");
}

PackagedVaultImportNotDoneException::PackagedVaultImportNotDoneException(PackagedVaultImportOutcome outcome)
    : std::runtime_error("PackagedVaultImportNotDoneException(" +
                         packagedVaultImportOutcomeName(outcome).toStdString() + ")"),
      _outcome(outcome) {}

// The only names read from the source, in the order they are copied and listed in the record. The
// journal files are not among them, hence the sourceInUse() checks.
const QStringList& PackagedVaultImport::movedFiles() {
  static const QStringList files{QStringLiteral("kestravin.db"), QStringLiteral("secure_storage.dat"),
                                 QStringLiteral("secure_storage.dat.bak"),
                                 QStringLiteral("preferences.json")};
  return files;
}

// One of these names in an opened key file is enough for it to count as a vault, for the source as
// well as the target.
const QStringList& PackagedVaultImport::vaultKeyNames() {
  static const QStringList names{QStringLiteral("setup_complete"), QStringLiteral("wrapped_dek_master"),
                                 QStringLiteral("master_salt"),    QStringLiteral("wrapped_dek_recovery"),
                                 QStringLiteral("recovery_salt"),  QStringLiteral("verification_token"),
                                 QStringLiteral("db_key_wrapped"), QStringLiteral("master_hash")};
  return names;
}

PackagedVaultImport::PackagedVaultImport(QString sourceDir, QString targetDir, Dependencies dependencies)
    : _source(std::move(sourceDir)), _target(std::move(targetDir)), _deps(std::move(dependencies)) {
  // Only the protector has no default. The others are filled in here, so the methods below use
  // them without a null check.
  if (!_deps.protector) throw std::invalid_argument("PackagedVaultImport: no protector");
  if (!_deps.databaseCheck) _deps.databaseCheck = &PackagedVaultImport::verifyDatabase;
  if (!_deps.clock) _deps.clock = std::make_shared<SystemClock>();
  if (!_deps.timers) _deps.timers = std::make_shared<QtTimerFactory>();
  if (!_deps.io) _deps.io = std::make_shared<PosixKeyFileIo>();
}

bool PackagedVaultImport::sourceInUse() const {
  // SQLite keeps changes that are not yet in the main file, or are needed to undo a broken write,
  // in these side files, so a copy of the database alone could be incomplete. An empty side file
  // does not count: a -wal of 0 bytes passes, one of 32 bytes blocks.
  for (const char* suffix : {"-journal", "-wal"}) {
    const QFileInfo side(_source + QStringLiteral("/kestravin.db") + QString::fromLatin1(suffix));
    if (side.exists() && side.size() > 0) return true;
  }
  return false;
}

// Gives two answers: the return value says whether a vault key name was found, `opened` whether
// the file could be read and opened at all. Unreadable and vanished files leave both false, which
// targetHasVault() takes as a possible vault.
QCoro::Task<bool> PackagedVaultImport::_opensAsVault(QString path, bool* opened) {
  KeyFileIo& io = *_deps.io;
  *opened = false;
  std::optional<QByteArray> bytes;
  try {
    bytes = io.readIfExists(path);
  } catch (...) {
    co_return false;
  }
  if (!bytes) co_return false;
  const GuardedSecureStorage::Opened result =
      co_await GuardedSecureStorage::openKeyFile(*_deps.protector, *bytes);
  if (!result.values) co_return false;
  *opened = true;
  for (const auto& entry : *result.values) {
    if (vaultKeyNames().contains(entry.first)) co_return true;
  }
  co_return false;
}

QCoro::Task<bool> PackagedVaultImport::targetHasVault() {
  // The record travels inside the staging folder, so finding it in the target means an import was
  // put in place, and no key file needs opening.
  if (QFileInfo::exists(_target + u'/' + QString::fromLatin1(kRecordFileName))) co_return true;
  // Both copies are asked, since the main file may open without vault names while the backup still
  // holds them. A target counts as free only when each key file present opens and holds none of
  // the names.
  for (const QString& name :
       {QStringLiteral("secure_storage.dat"), QStringLiteral("secure_storage.dat.bak")}) {
    const QString path = _target + u'/' + name;
    if (!QFileInfo::exists(path)) continue;
    bool opened = false;
    const bool vault = co_await _opensAsVault(path, &opened);
    // A key file that does not open may still be a vault: never overwrite it.
    if (vault || !opened) co_return true;
  }
  co_return false;
}

QCoro::Task<> PackagedVaultImport::_retryIo(std::function<void()> operation) {
  co_await retryFileOperation(*_deps.timers, std::move(operation));
}

// Clears the staging folder and passes the outcome through. A failed removal is only logged,
// because the next _runSteps clears the folder again and throws if it cannot.
QCoro::Task<PackagedVaultImportOutcome> PackagedVaultImport::_abort(PackagedVaultImportOutcome outcome) {
  QDir staging(stagingDir());
  if (staging.exists() && !staging.removeRecursively()) {
    logLine(QStringLiteral("staging folder not removed (FileSystemException)"));
  }
  co_return outcome;
}

QCoro::Task<> PackagedVaultImport::_placeStaging() {
  KeyFileIo& io = *_deps.io;
  QDir target(_target);
  std::optional<QString> setAside;
  // The target's name must be free for the rename. An empty folder is removed, while one with
  // content, hidden files included, is renamed and so keeps its files: at clock value 5000 the
  // folder `data` becomes `data.pre-import-5000`.
  if (target.exists()) {
    if (target.isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
      QDir().rmdir(_target);
    } else {
      setAside = _target + QStringLiteral(".pre-import-") + QString::number(_deps.clock->nowMs());
      const QString aside = *setAside;
      std::function<void()> move = [&io, this, aside] { io.rename(_target, aside); };
      co_await _retryIo(std::move(move));
    }
  }
  std::exception_ptr failure;
  try {
    std::function<void()> place = [&io, this] { io.rename(stagingDir(), _target); };
    co_await _retryIo(std::move(place));
  } catch (...) {
    failure = std::current_exception();
  }
  // The folder set aside goes back only if nothing has taken the target's name. If that rename
  // fails too, the files stay under the .pre-import- name, and the caller still gets the first
  // failure, which tells the cause.
  if (failure) {
    if (setAside && !QFileInfo::exists(_target)) {
      try {
        io.rename(*setAside, _target);
      } catch (...) {
      }
    }
    std::rethrow_exception(failure);
  }
}

// The checks before _runSteps write nothing. A key file or its backup is required, a database is
// not: a source holding only kestravin.db ends as noZipVault.
QCoro::Task<PackagedVaultImportOutcome> PackagedVaultImport::run() {
  const bool hasVault = co_await targetHasVault();
  if (hasVault) co_return PackagedVaultImportOutcome::alreadyHasVault;
  if (!QFileInfo::exists(_source + QStringLiteral("/secure_storage.dat")) &&
      !QFileInfo::exists(_source + QStringLiteral("/secure_storage.dat.bak"))) {
    co_return PackagedVaultImportOutcome::noZipVault;
  }
  if (sourceInUse()) co_return PackagedVaultImportOutcome::blockedSourceInUse;
  std::optional<PackagedVaultImportOutcome> outcome;
  try {
    outcome = co_await _runSteps();
  } catch (...) {
    logLine(QStringLiteral("import failed (") + currentErrorTypeName() + u')');
  }
  // co_await is not allowed inside a catch handler, so the empty outcome carries the failure to
  // this point, where the staging folder can be cleared.
  if (!outcome) outcome = co_await _abort(PackagedVaultImportOutcome::failed);
  const PackagedVaultImportOutcome result = *outcome;
  co_return result;
}

QCoro::Task<PackagedVaultImportOutcome> PackagedVaultImport::_runSteps() {
  KeyFileIo& io = *_deps.io;
  const QString staging = stagingDir();
  QDir stagingFolder(staging);
  // Files left by an interrupted run must not mix with this one: an old backup key file could
  // otherwise be moved along although the source no longer has it.
  if (stagingFolder.exists() && !stagingFolder.removeRecursively()) {
    throw FileSystemException(QStringLiteral("staging folder not cleared"), staging);
  }
  if (!QDir().mkpath(staging))
    throw FileSystemException(QStringLiteral("staging folder not created"), staging);
  // Narrowed to the owner before the first key file is written into it.
  QFile::setPermissions(staging, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

  QMap<QString, QByteArray> digests;
  QStringList copied;
  for (const QString& name : movedFiles()) {
    std::optional<QByteArray> bytes = io.readIfExists(_source + u'/' + name);
    // A file the source lacks gets no digest, and the second pass expects it to be lacking still.
    if (!bytes) continue;
    digests.insert(name, digestOf(*bytes));
    io.writeFlushed(staging + u'/' + name, *bytes);
    copied << name;
    wipe(*bytes);
  }
  if (sourceInUse()) co_return co_await _abort(PackagedVaultImportOutcome::blockedSourceInUse);
  // The second reading detects a source that changed during the copy. If preferences.json was
  // missing at first and is there now, has_value() is true and `kept` false, so the import stops
  // as blocked; a changed digest ends the same way.
  for (const QString& name : movedFiles()) {
    std::optional<QByteArray> again = io.readIfExists(_source + u'/' + name);
    const bool kept = digests.contains(name);
    if (again.has_value() != kept || (again && digestOf(*again) != digests.value(name))) {
      co_return co_await _abort(PackagedVaultImportOutcome::blockedSourceInUse);
    }
    if (!kept) continue;
    // The source has just proved unchanged, so a difference here comes from the copy itself and
    // counts as failed, not as blocked.
    std::optional<QByteArray> staged = io.readIfExists(staging + u'/' + name);
    if (!staged || digestOf(*staged) != digests.value(name)) {
      logLine(QStringLiteral("staged copy differs from the source"));
      co_return co_await _abort(PackagedVaultImportOutcome::failed);
    }
  }

  std::optional<KeyFileValues> keys;
  // The main key file goes first and the backup is used only if it is missing, unreadable or does
  // not open. The staged copies are opened, not the source, so the check covers the bytes that
  // will be moved.
  for (const QString& name :
       {QStringLiteral("secure_storage.dat"), QStringLiteral("secure_storage.dat.bak")}) {
    std::optional<QByteArray> bytes;
    try {
      bytes = io.readIfExists(staging + u'/' + name);
    } catch (...) {
    }
    if (!bytes) continue;
    GuardedSecureStorage::Opened opened =
        co_await GuardedSecureStorage::openKeyFile(*_deps.protector, *bytes);
    if (opened.values) {
      keys = std::move(opened.values);
      break;
    }
  }
  if (!keys) {
    logLine(QStringLiteral("the zip key file does not open"));
    co_return co_await _abort(PackagedVaultImportOutcome::failed);
  }
  QMap<QString, QString> byName;
  for (const auto& [key, value] : *keys) byName.insert(key, value);
  const bool holdsVault = std::any_of(vaultKeyNames().begin(), vaultKeyNames().end(),
                                      [&](const QString& name) { return byName.contains(name); });
  // A key file that opens but holds no vault key name belongs to an installation without a set-up
  // vault, so there is nothing to import.
  if (!holdsVault) co_return co_await _abort(PackagedVaultImportOutcome::noZipVault);

  // The database is optional. If it is there, the check has to return: an exception leaves
  // _runSteps and becomes failed in run(), while needsUnlock is accepted, because a wrapped key
  // cannot be tried before the user unlocks. Keys are tried in the order listed.
  if (copied.contains(QStringLiteral("kestravin.db"))) {
    QStringList plainKeys;
    for (const char* name : {"db_key", "db_key__misplaced"}) {
      if (byName.contains(QString::fromLatin1(name))) plainKeys << byName.value(QString::fromLatin1(name));
    }
    const StagedDatabaseCheck check =
        co_await _deps.databaseCheck(staging + QStringLiteral("/kestravin.db"), plainKeys,
                                     byName.contains(QStringLiteral("db_key_wrapped")));
    logLine(QStringLiteral("staged database ") + stagedDatabaseCheckName(check));
  }

  // Written after all checks and before the rename, so the files and their record appear in the
  // target together.
  Json record = Json::object();
  record["v"] = 1;
  record["importedAt"] =
      toUtf8(QDateTime::fromMSecsSinceEpoch(_deps.clock->nowMs(), Qt::UTC).toString(Qt::ISODateWithMs));
  record["files"] = toJson(copied);
  io.writeFlushed(staging + u'/' + QString::fromLatin1(kRecordFileName), dumpJson(record));

  // Asked again because the copying and checking were awaited, and a vault may have been created
  // in the target meanwhile.
  const bool hasVaultNow = co_await targetHasVault();
  if (hasVaultNow) co_return co_await _abort(PackagedVaultImportOutcome::alreadyHasVault);
  co_await _placeStaging();
  co_return PackagedVaultImportOutcome::imported;
}

QCoro::Task<StagedDatabaseCheck> PackagedVaultImport::verifyDatabase(QString path, QStringList plainKeys,
                                                                     bool wrappedKeyPresent) {
  PosixKeyFileIo io;
  const std::optional<QByteArray> bytes = io.readIfExists(path);
  // An unencrypted SQLite file starts with this text. It is then opened once without a key and
  // plainKeys is ignored; otherwise each plain key gets one attempt.
  const bool plain = bytes && bytes->startsWith("SQLite format 3");
  std::vector<std::optional<QString>> attempts;
  if (plain) {
    attempts.emplace_back(std::nullopt);
  } else {
    for (const QString& key : plainKeys) attempts.emplace_back(key);
  }
  std::exception_ptr last;
  for (const std::optional<QString>& key : attempts) {
    sql::OpenOptions options;
    options.readOnly = true;
    options.singleInstance = false;
    if (key) {
      const QByteArray passphrase = key->toUtf8();
      // The passphrase is captured by value, since the options outlive the block that declares it.
      options.onConfigure = [passphrase](sql::Executor& executor) { executor.key(byteView(passphrase)); };
    }
    std::shared_ptr<sql::Database> database;
    bool passed = false;
    try {
      database = co_await sql::openDatabase(path, std::move(options));
      passed = co_await sql::quickCheck(*database);
      if (!passed) throw std::runtime_error("quick_check failed");
    } catch (...) {
      last = std::current_exception();
    }
    // Closed after a failed check too, before the next key is tried. This stands after the handler
    // because co_await may not appear inside it.
    if (database) co_await database->close();
    if (passed) co_return StagedDatabaseCheck::opened;
  }
  // A wrapped key outweighs failed plain keys: two wrong keys with db_key_wrapped present give
  // needsUnlock, without it the second key's error is rethrown. An unencrypted file that fails its
  // check throws in either case.
  if (!plain && wrappedKeyPresent) co_return StagedDatabaseCheck::needsUnlock;
  if (last) std::rethrow_exception(last);
  throw std::runtime_error("no database key in the zip key file");
}

// ---- the process-wide step ------------------------------------------------------------------------------

void PackagedVaultImport::configure(Dependencies dependencies) {
  // Applies to imports started later; one already constructed works with its own copy.
  state().dependencies = std::move(dependencies);
}

QCoro::Task<PackagedVaultImportOutcome> PackagedVaultImport::_importNow() {
  ImportState& s = state();
  PackagedVaultImportOutcome outcome = PackagedVaultImportOutcome::failed;
  bool quiet = false;
  try {
    const QString target = AppDataLocation::packagedDataPath();
    const std::optional<QString> source = AppDataLocation::unpackagedDataPathForImport();
    // Without a source, or with source and target the same folder, there is nothing to move. The
    // paths are cleaned first, so that a trailing slash does not make one folder look like two.
    if (!source || QDir::cleanPath(*source) == QDir::cleanPath(target)) {
      quiet = true;
      outcome = PackagedVaultImportOutcome::noZipVault;
    } else {
      PackagedVaultImport move(*source, target, s.dependencies);
      outcome = co_await move.run();
    }
  } catch (...) {
    logLine(QStringLiteral("import step failed (") + currentErrorTypeName() + u')');
    outcome = PackagedVaultImportOutcome::failed;
  }
  s.outcome = outcome;
  // alreadyHasVault is the usual result of each start after an import, so it is stored but not
  // logged.
  if (!quiet && outcome != PackagedVaultImportOutcome::alreadyHasVault) {
    logLine(packagedVaultImportOutcomeName(outcome));
  }
  co_return outcome;
}

QCoro::Task<PackagedVaultImportOutcome> PackagedVaultImport::prepareAtStartup() {
  ImportState& s = state();
  if (!AppDataLocation::isPackaged()) {
    s.outcome = PackagedVaultImportOutcome::notPackaged;
    co_return PackagedVaultImportOutcome::notPackaged;
  }
  // The redirects come before the import. If they fail, no import is tried, and the stored failure
  // makes noticeOutcome() report it and setup stay blocked.
  try {
    AppDataLocation::installPackagedRedirects();
  } catch (...) {
    logLine(QStringLiteral("data folder unavailable (") + currentErrorTypeName() + u')');
    s.outcome = PackagedVaultImportOutcome::failed;
    co_return PackagedVaultImportOutcome::failed;
  }
  co_return co_await _importNow();
}

// The files are already in place here, so a failed reload is logged and retry() still reports
// imported.
QCoro::Task<> PackagedVaultImport::_reloadAfterImport() {
  try {
    AppDataLocation::reloadPreferencesAfterImport();
    if (auto storage = SecureStorageGuard::installedStorage()) co_await storage->recheck();
  } catch (...) {
    logLine(QStringLiteral("reload after import failed (") + currentErrorTypeName() + u')');
  }
}

QCoro::Task<PackagedVaultImportOutcome> PackagedVaultImport::retry() {
  ImportState& s = state();
  if (!AppDataLocation::isPackaged()) co_return s.outcome.value_or(PackagedVaultImportOutcome::notPackaged);
  if (s.retryDone) {
    // The waiter holds its own reference, because the running retry drops the shared one before it
    // completes. Joining that run keeps two retries out of the same staging folder.
    std::shared_ptr<Completion> running = s.retryDone;
    co_await *running;
    co_return s.retryResult;
  }
  auto done = std::make_shared<Completion>();
  s.retryDone = done;
  PackagedVaultImportOutcome outcome = PackagedVaultImportOutcome::failed;
  try {
    outcome = co_await _importNow();
    if (outcome == PackagedVaultImportOutcome::imported) co_await _reloadAfterImport();
  } catch (...) {
  }
  // The order matters: the result is stored first for the waiters, then the slot is emptied so
  // that a waiter calling retry() again starts a new run, and only then are they resumed.
  s.retryResult = outcome;
  s.retryDone.reset();
  done->complete();
  co_return outcome;
}

// Only blockedSourceInUse and failed are worth a notice; the other outcomes, and the time before
// the first one, give none.
std::optional<PackagedVaultImportOutcome> PackagedVaultImport::noticeOutcome() {
  const ImportState& s = state();
  if (s.newVaultChosen || !s.outcome) return std::nullopt;
  if (*s.outcome == PackagedVaultImportOutcome::blockedSourceInUse ||
      *s.outcome == PackagedVaultImportOutcome::failed) {
    return s.outcome;
  }
  return std::nullopt;
}

void PackagedVaultImport::throwIfSetupBlocked() {
  if (const auto outcome = noticeOutcome()) throw PackagedVaultImportNotDoneException(*outcome);
}

void PackagedVaultImport::chooseNewVault() {
  // The choice counts only while a notice stands. Once made it lasts for the process, so a later
  // failed retry brings neither the notice nor the setup block back.
  if (noticeOutcome()) state().newVaultChosen = true;
}

void PackagedVaultImport::resetForTesting() {
  state() = ImportState{};
}

}  // namespace kv
